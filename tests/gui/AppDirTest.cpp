#include "ui/qt/AppDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts it back.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class AppDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrano-appdir-XXXXXX";
        root = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root / "ro", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST_F(AppDirTest, AWritableFolderOfTheExecutableIsUsedAsItIs) {
    EnvVar xdg("XDG_DATA_HOME", (root / "xdg").string());
    EXPECT_EQ(DefaultAppDir(root.string()), root.string());
    EXPECT_FALSE(fs::exists(root / "xdg")) << "nothing is made for a writable folder";
}

struct Fallback {
    const char* what;
    std::optional<std::string> xdgDataHome; // relative to the test's root unless absolute-marked
    bool xdgAbsolute;
    const char* expectedUnderRoot; // where kestrano/ must come
};

class AppDirFallbackTest : public AppDirTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(AppDirFallbackTest, AFolderThatCannotBeWrittenGivesTheUserDataFolderWithItsLogs) {
    const Fallback& c = GetParam();
    EnvVar home("HOME", (root / "home").string());
    std::optional<std::string> xdgValue;
    if (c.xdgDataHome)
        xdgValue = c.xdgAbsolute ? (root / *c.xdgDataHome).string() : *c.xdgDataHome;
    EnvVar xdg("XDG_DATA_HOME", xdgValue);
    // A folder that does not exist cannot be written to, even by root.
    const std::string installed = (root / "usr" / "bin").string();
    const fs::path expected = root / c.expectedUnderRoot / "kestrano";

    EXPECT_EQ(DefaultAppDir(installed), expected.string() + "/") << c.what;
    EXPECT_TRUE(fs::is_directory(expected / "logs")) << c.what;
    // A second start finds the folders there and keeps them.
    EXPECT_EQ(DefaultAppDir(installed), expected.string() + "/") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDirFallbackTest,
    ::testing::Values(Fallback{"XDG_DATA_HOME set", "data", true, "data"},
                      Fallback{"XDG_DATA_HOME unset", std::nullopt, false, "home/.local/share"},
                      Fallback{"XDG_DATA_HOME empty", "", false, "home/.local/share"},
                      Fallback{"XDG_DATA_HOME relative is ignored", "rel/data", false,
                               "home/.local/share"}));

TEST_F(AppDirTest, AReadOnlyFolderCountsAsNotWritable) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write to any folder";
    fs::create_directory(root / "ro");
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EnvVar xdg("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(DefaultAppDir((root / "ro").string()), (root / "data" / "kestrano").string() + "/");
}

} // namespace
} // namespace kestrano
