#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the built tool on a copy of the good fixture in a temporary folder.
class TablegenRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* lTool = std::getenv("TABLEGEN");
        if (!lTool) GTEST_SKIP() << "TABLEGEN names no tool";
        FTool = lTool;
        char lTemplate[] = "/tmp/kxtablegenXXXXXX";
        ASSERT_NE(::mkdtemp(lTemplate), nullptr);
        FRoot = lTemplate;
        const char* lFixtures = std::getenv("TABLEGEN_FIXTURES");
        fs::copy(std::string(lFixtures ? lFixtures : "tools/tablegen/fixtures") + "/good", Schema(),
                 fs::copy_options::recursive);
    }

    void TearDown() override {
        std::error_code lIgnored;
        if (!FRoot.empty()) fs::remove_all(FRoot, lIgnored);
    }

    std::string Schema() const { return FRoot + "/schema"; }

    // The exit status of tablegen --root <schema> --classids <list> with aArgs; its messages go to Errors.
    int Run(const std::string& aArgs, const std::string& aClassIds = {}) {
        const std::string lCommand = FTool + " --root " + Schema() + " --classids " +
                                     (aClassIds.empty() ? Schema() + "/classids.lst" : aClassIds) + " " +
                                     aArgs + " 2>" + FRoot + "/errors";
        const int lStatus = std::system(lCommand.c_str());
        std::ifstream lIn(FRoot + "/errors");
        std::stringstream lText;
        lText << lIn.rdbuf();
        Errors = lText.str();
        return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }

    static void Write(const std::string& aPath, const std::string& aText) { std::ofstream(aPath) << aText; }

    std::string FTool, FRoot, Errors;
};

TEST_F(TablegenRun, AMissingOutputFolderIsCreated) {
    EXPECT_EQ(Run("--out " + FRoot + "/out/tables --domain reference"), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/out/tables/reference.cpp"));
    EXPECT_EQ(Run("--out " + FRoot + "/index --index"), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/index/TableClassIds.h"));
}

TEST_F(TablegenRun, FilesThatCannotBeReadOrWrittenExitWithThree) {
    Write(FRoot + "/plain", "");
    fs::create_directories(FRoot + "/taken/reference.h");
    const std::pair<std::string, std::string> kCases[] = {
        {"--out " + FRoot + "/plain/tables --domain reference", "cannot create the output folder"},
        {"--out " + FRoot + "/taken --domain reference", "cannot replace " + FRoot + "/taken/reference.h"},
    };
    for (const auto& [lArgs, lMessage] : kCases) {
        SCOPED_TRACE(lArgs);
        EXPECT_EQ(Run(lArgs), 3);
        EXPECT_NE(Errors.find(lMessage), std::string::npos) << Errors;
    }
    EXPECT_EQ(Run("--check", FRoot + "/missing.lst"), 3);
    EXPECT_NE(Errors.find("missing.lst:0: error: cannot read the class-id list"), std::string::npos)
        << Errors;
}

TEST_F(TablegenRun, SchemaErrorsExitWithOneAndWithThreeWhenAFileCannotBeReadAsWell) {
    Write(Schema() + "/views/DEMOVIEW.tbl", "table DEMOVIEW\nclass-id 2\n");
    EXPECT_EQ(Run("--check"), 1) << Errors;
    fs::create_symlink(FRoot + "/nowhere", Schema() + "/reference/GONE.tbl");
    EXPECT_EQ(Run("--check"), 3) << Errors;
    EXPECT_NE(Errors.find("GONE.tbl:0: error: cannot read the schema file"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("DEMOVIEW.tbl:1: error: table DEMOVIEW has no flags line"), std::string::npos)
        << Errors;
}

} // namespace
