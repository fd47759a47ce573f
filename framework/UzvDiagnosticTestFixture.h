// Shared fixture of the diagnostics tests: a temporary application folder standing in for the executable's, a
// fixed clock and a POSIX time zone, so no time-zone database is needed.
#pragma once

#include "framework/MainSubSystemLog.h"
#include "framework/UzvDiagnostic.h"
#include "framework/UzvDiagnosticSupport.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kx::testing_diag {

// 2012-05-04 13:45:30.250
inline constexpr TDateTime kFixedMoment = 41033.0 + 49530.25 / 86400.0;
inline TDateTime gFixedNow = kFixedMoment;
inline TDateTime FixedNow() {
    return gFixedNow;
}

inline void SetTimeZone(const char* aTZ) {
    if (aTZ)
        ::setenv("TZ", aTZ, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

class TDiagnosticFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* lOldTZ = std::getenv("TZ");
        FHadTZ = lOldTZ != nullptr;
        if (FHadTZ) FOldTZ = lOldTZ;
        SetTimeZone("UTC0");
        char lTemplate[] = "/tmp/kxdiagXXXXXX";
        ASSERT_NE(::mkdtemp(lTemplate), nullptr);
        FRoot = lTemplate;
        SetDiagnosticExecutablePath(FromUtf8(FRoot + "/Server.exe"));
        gFixedNow = kFixedMoment;
        SetNowSource(&FixedNow);
        InitializeUzvDiagnostic();
        ResetDiagnosticBackupFolder();
    }

    void TearDown() override {
        SetMainSubSystemLog(nullptr);
        FinalizeUzvDiagnostic();
        InitializeUzvDiagnostic();
        SetNowSource(nullptr);
        SetDiagnosticExecutablePath(u"");
        SetTimeZone(FHadTZ ? FOldTZ.c_str() : nullptr);
        std::error_code lIgnored;
        std::filesystem::remove_all(FRoot, lIgnored);
    }

    std::string LogFolder(const std::string& aSubfolder = "Log") const {
        return FRoot + "/" + aSubfolder + "/";
    }

    static std::string ReadAll(const std::string& aPath) {
        std::ifstream lIn(aPath, std::ios::binary);
        std::stringstream lText;
        lText << lIn.rdbuf();
        return lText.str();
    }

    // The file's lines, split at CR LF; a missing final line break shows as a last line.
    static std::vector<std::string> Lines(const std::string& aPath) {
        std::vector<std::string> lLines;
        const std::string lText = ReadAll(aPath);
        size_t lStart = 0;
        for (size_t p; (p = lText.find("\r\n", lStart)) != std::string::npos; lStart = p + 2)
            lLines.push_back(lText.substr(lStart, p - lStart));
        if (lStart < lText.size()) lLines.push_back(lText.substr(lStart));
        return lLines;
    }

    static std::vector<std::string> Files(const std::string& aFolder) {
        std::vector<std::string> lNames;
        std::error_code lIgnored;
        for (const auto& lEntry : std::filesystem::directory_iterator(aFolder, lIgnored))
            if (!lEntry.is_directory()) lNames.push_back(lEntry.path().filename().string());
        std::sort(lNames.begin(), lNames.end());
        return lNames;
    }

    // Follows a log's chain of split files from aFirst and gives its files in order. Every file must begin
    // with its own header and hold no other; every "Continue in" line must name a file whose "Beginning in"
    // line, right after its header, names the file before.
    static std::vector<std::string> Chain(const std::string& aFirst) {
        const std::string kContinue = "----- Continue in ", kBeginning = "----- Beginning in ",
                          kEnd = " -----";
        std::vector<std::string> lChain;
        for (std::string lFile = aFirst; !lFile.empty();) {
            if (std::find(lChain.begin(), lChain.end(), lFile) != lChain.end()) {
                ADD_FAILURE() << "the chain comes back to " << lFile;
                break;
            }
            lChain.push_back(lFile);
            const std::vector<std::string> lLines = Lines(lFile);
            const auto lHeaders = std::count_if(lLines.begin(), lLines.end(), [](const std::string& aLine) {
                return aLine.find("New File: ") != std::string::npos;
            });
            EXPECT_EQ(lHeaders, 1) << lFile;
            if (lLines.empty() || !lLines[0].ends_with("New File: " + lFile)) {
                ADD_FAILURE() << lFile << " does not begin with its own header";
                break;
            }
            if (lChain.size() > 1 && (lLines.size() < 2 || lLines[1] != kBeginning + lChain.end()[-2] + kEnd))
                ADD_FAILURE() << lFile << " does not begin in " << lChain.end()[-2];
            lFile.clear();
            const std::string& lLast = lLines.back();
            if (lLast.starts_with(kContinue) && lLast.ends_with(kEnd))
                lFile = lLast.substr(kContinue.size(), lLast.size() - kContinue.size() - kEnd.size());
        }
        return lChain;
    }

    static void Touch(const std::string& aPath, const std::string& aText = "old\r\n") {
        std::ofstream(aPath, std::ios::binary) << aText;
    }

    std::string FRoot;

private:
    bool FHadTZ = false;
    std::string FOldTZ;
};

// Frees a safe-reference log at the end of a scope (the owner's release).
template <class T> struct TOwned {
    T* Object;
    explicit TOwned(T* aObject) : Object(aObject) {}
    ~TOwned() {
        if (Object) Object->Free();
    }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
    T* operator->() const { return Object; }
    T* release() { return std::exchange(Object, nullptr); }
};

} // namespace kx::testing_diag
