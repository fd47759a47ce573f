// For tests: locales made with localedef into a folder of the build, as the machine may have
// none but C; a child process finds them through LOCPATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kx::test {

// Makes each locale ("de_DE.UTF-8": source de_DE, character set UTF-8; "fr_FR": ISO-8859-1) in
// aFolder once. Gives "" or what went wrong.
inline std::string MakeLocales(const std::filesystem::path& aFolder, const std::vector<std::string>& aNames) {
    std::string lCommand;
    for (const std::string& lName : aNames) {
        if (std::filesystem::exists(aFolder / lName / "LC_NUMERIC")) continue;
        const size_t lDot = lName.find('.');
        const std::string lSource = lName.substr(0, lDot);
        const std::string lCharset = lDot == std::string::npos ? "ISO-8859-1" : lName.substr(lDot + 1);
        // Made under another name and renamed, so that a run stopped half-way leaves no locale
        // that looks whole.
        const std::string lPart = (aFolder / (lName + ".part")).string();
        lCommand += "rm -rf '" + lPart + "' && localedef -c -i " + lSource + " -f " + lCharset + " '" +
                    lPart + "' && mv '" + lPart + "' '" + (aFolder / lName).string() + "' & ";
    }
    if (lCommand.empty()) return {};
    std::filesystem::create_directories(aFolder);
    const std::string lLog = (aFolder / "localedef.log").string();
    lCommand = "{ " + lCommand + "wait; } >'" + lLog + "' 2>&1";
    if (std::system(lCommand.c_str()) != 0) return "cannot run localedef";
    for (const std::string& lName : aNames)
        if (!std::filesystem::exists(aFolder / lName / "LC_NUMERIC"))
            return "localedef (package locales) made no " + lName + "; see " + lLog;
    return {};
}

} // namespace kx::test
