/*
 * Checks which folder DefaultAppDir picks: the one it is given when that can be written to,
 * otherwise kestrano/ under the user's data folder. ScopedEnv points the variables that matter
 * into a TempDir for the length of a test, so results stay inside it. The fallback runs once per
 * Fallback row, and a separate test covers a folder that exists but is read-only.
 */
#include "qt/AppDir.h"

#include "TempDir.h"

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

using testing::ScopedEnv;
using testing::TempDir;

class AppDirTest : public ::testing::Test {
  protected:
    // Gives a read-only folder its owner rights back before tmp removes the tree. Tests that never
    // made "ro" end up in the error code, which is ignored.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root / "ro", fs::perms::owner_all, ec);
    }
    TempDir tmp;
    // Initialised from tmp, so it has to be declared after it.
    const fs::path root = tmp.path();
};

TEST_F(AppDirTest, AWritableFolderOfTheExecutableIsUsedAsItIs) {
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").string());
    // Comes back exactly as given, without a trailing slash; the fallback results end in one.
    EXPECT_EQ(DefaultAppDir(root.string()), root.string());
    EXPECT_FALSE(fs::exists(root / "xdg")) << "nothing is made for a writable folder";
}

struct Fallback {
    const char* what;
    std::optional<std::string> xdgDataHome; // relative to the test's root unless absolute-marked
    // True puts the test's root in front of the value when the test runs, since the temporary
    // folder is not known yet when the rows are built.
    bool xdgAbsolute;
    const char* expectedUnderRoot; // where kestrano/ must come
};

class AppDirFallbackTest : public AppDirTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(AppDirFallbackTest, AFolderThatCannotBeWrittenGivesTheUserDataFolderWithItsLogs) {
    const Fallback& c = GetParam();
    ScopedEnv home("HOME", (root / "home").string());
    std::optional<std::string> xdgValue;
    // Three states reach ScopedEnv: no value clears the variable, "" sets it empty, and a text
    // sets it. "rel/data" is passed on unchanged and so stays relative.
    if (c.xdgDataHome)
        xdgValue = c.xdgAbsolute ? (root / *c.xdgDataHome).string() : *c.xdgDataHome;
    ScopedEnv xdg("XDG_DATA_HOME", xdgValue);
    // A folder that does not exist cannot be written to, even by root.
    const std::string installed = (root / "usr" / "bin").string();
    // With XDG_DATA_HOME unset this is root/home/.local/share/kestrano. Not even root/home exists
    // beforehand, so the whole chain has to be made.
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
    // Readable and searchable but not writable: unlike the fallback rows, the folder is there and
    // only the permission is lacking.
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    ScopedEnv xdg("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(DefaultAppDir((root / "ro").string()), (root / "data" / "kestrano").string() + "/");
}

} // namespace
} // namespace kestrano
