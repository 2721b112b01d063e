/*
 * Checks how the program picks its data folder, fills it on first use and locks it against a
 * second process. DefaultAppDir keeps a writable executable folder and otherwise falls back to a
 * kestrano folder under the user's data directory. SeedSampleData then copies the installed sample
 * into a folder that holds neither settings nor data, and LockAppDir reports who holds the folder.
 * The tests work under a temporary root and point the environment variables into it, so the
 * fallback never lands in the real home folder.
 */
#include "settings/AppDir.h"

#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrano::settings {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;
using testing::TempDir;

// Gives each test its own temporary root. TearDown runs before the members are destroyed, so it
// can give back the rights that deleting the tree needs.
class AppDirTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The overload with an error code does not throw, which matters because most tests never
        // create "ro".
        std::error_code ec;
        fs::permissions(root / "ro", fs::perms::owner_all, ec);
    }
    TempDir tmp;
    // Initialised from tmp, so it must be declared after it.
    const fs::path root = tmp.path();
};

TEST_F(AppDirTest, AWritableFolderOfTheExecutableIsUsedAsItIs) {
    // Set although it should not be used: a wrong fallback would then show up as a folder under
    // the root.
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").string());
    EXPECT_EQ(DefaultAppDir(root.string()), root.string());
    EXPECT_FALSE(fs::exists(root / "xdg")) << "nothing is made for a writable folder";
}

// One setting of XDG_DATA_HOME and the folder it must lead to.
struct Fallback {
    const char* what;
    std::optional<std::string> xdgDataHome; // relative to the test's root unless absolute-marked
    // The root is known only at run time, so a row cannot hold an absolute path; true asks the
    // test to put the root in front.
    bool xdgAbsolute;
    const char* expectedUnderRoot; // where kestrano/ must come
};

// AppDirTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class AppDirFallbackTest : public AppDirTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(AppDirFallbackTest, AFolderThatCannotBeWrittenGivesTheUserDataFolderWithItsLogs) {
    const Fallback& c = GetParam();
    // Moves the default place below the root: "home/.local/share" in a row means this HOME plus
    // /.local/share.
    ScopedEnv home("HOME", (root / "home").string());
    std::optional<std::string> xdgValue;
    // No value stays nullopt and means unset, which is a different case from a variable set to
    // empty text.
    if (c.xdgDataHome)
        xdgValue = c.xdgAbsolute ? (root / *c.xdgDataHome).string() : *c.xdgDataHome;
    ScopedEnv xdg("XDG_DATA_HOME", xdgValue);
    // A folder that does not exist cannot be written to, even by root.
    const std::string installed = (root / "usr" / "bin").string();
    const fs::path expected = root / c.expectedUnderRoot / "kestrano";

    // The fallback path ends with a slash, unlike the executable's folder, which comes back
    // exactly as given.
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
    // Permission bits do not stop root, so the folder would count as writable and the check would
    // mean nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write to any folder";
    fs::create_directory(root / "ro");
    // Read and execute still let the folder be entered and listed; only writing is denied.
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    ScopedEnv xdg("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(DefaultAppDir((root / "ro").string()), (root / "data" / "kestrano").string() + "/");
}

// The package puts the sample day at <prefix>/share/kestrano/sample/data.txt
// beside <prefix>/bin/kestrano; only a fresh folder gets it.
TEST_F(AppDirTest, AFreshFolderGetsTheInstalledSampleDay) {
    const fs::path bin = root / "usr" / "bin";
    const fs::path sample = root / "usr" / "share" / "kestrano" / "sample" / "data.txt";
    fs::create_directories(bin);
    fs::create_directories(sample.parent_path());
    testing::WriteBytes(sample, "0,00,00,00,119,000,00,00,000,01,254,008,000,031\r\n");
    struct Case {
        const char* what;
        const char* present; // a file already in the folder, or nullptr
        bool installed;      // the sample is where the package puts it
        bool seeded;
    } cases[] = {
        {"fresh folder", nullptr, true, true},
        {"settings already there", "solvik.ini", true, false},
        {"data file already there", "data.txt", true, false},
        {"no sample installed", nullptr, false, false},
    };
    // Numbers the folders app0 to app3, so no case sees files left by another.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = root / ("app" + std::to_string(n++));
        fs::create_directory(dir);
        if (c.present != nullptr)
            testing::WriteBytes(dir / c.present, "mine");
        // Nothing lies beside "elsewhere/bin", so the search relative to the executable finds no
        // sample.
        const fs::path exeDir = c.installed ? bin : root / "elsewhere" / "bin";
        const std::string said = SeedSampleData(dir.string() + "/", exeDir.string());
        // Text comes back only when something was copied; an empty result means the folder was
        // left alone.
        EXPECT_EQ(!said.empty(), c.seeded) << said;
        if (c.seeded) {
            EXPECT_EQ(testing::ReadBytes(dir / "data.txt"), testing::ReadBytes(sample));
            EXPECT_NE(said.find("config set General/Stream 1"), std::string::npos) << said;
        } else if (c.present != nullptr) {
            EXPECT_EQ(testing::ReadBytes(dir / c.present), "mine"); // never overwritten
        } else {
            EXPECT_FALSE(fs::exists(dir / "data.txt"));
        }
    }
}

TEST_F(AppDirTest, TheFolderLockKeepsOutASecondProcess) {
    EXPECT_EQ(LockAppDir(root.string()), "");
    // A child process stands for the second program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since a failed expectation there would not reach
    // the parent's results. It leaves with _exit, which skips destructors that would delete the
    // temporary folder the parent still uses.
    if (child == 0) {
        const std::string why = LockAppDir(root.string());
        // The child's parent is the process that holds the lock, so its number must appear in the
        // message.
        const std::string expected = "another Kestrano (process " + std::to_string(::getppid()) +
                                     ") is already running in '" + root.string() + "'";
        ::_exit(why == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal is ruled
    // out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "second holder was not refused with the message";
}

} // namespace
} // namespace kestrano::settings
