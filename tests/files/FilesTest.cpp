/*
 * Checks whole-file reading, atomic replacement of a file and an owning file descriptor against
 * real files. Each test makes its own TempDir, lays files down with WriteBytes and looks at the
 * result with ReadBytes or system calls, so the code under test is not its own judge. Failures are
 * followed down to the errno, which comes out of FileError for the throwing read and out of
 * WriteOutcome for the write.
 */
#include "files/Files.h"

#include "TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::files {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

TEST(ReadWholeFileTest, MissingFileNamesItselfAndItsErrno) {
    TempDir dir;
    const std::string name = (dir / "gone.log").string();
    std::string buf = "left over";
    try {
        ReadWholeFile(name, buf);
        FAIL() << "no error";
    } catch (const FileError& e) {
        // The message is the bare text; the name and the errno travel beside it in file() and
        // error().
        EXPECT_STREQ(e.what(), "File not found");
        EXPECT_EQ(e.file(), name);
        EXPECT_EQ(e.error(), ENOENT);
    }
}

TEST(ReadWholeFileTest, ReadsEmptyAndLargerThanStatedFiles) {
    TempDir dir;
    WriteBytes(dir / "empty", "");
    // The old text shows that reading an empty file empties the buffer instead of leaving it
    // untouched.
    std::string buf = "stale";
    ReadWholeFile((dir / "empty").string(), buf);
    EXPECT_EQ(buf, "");
    // /proc files state size 0 and still hold text: the buffer grows.
    ASSERT_TRUE(TryReadWholeFile("/proc/self/status", buf));
    EXPECT_NE(buf.find("Pid:"), std::string::npos);
}

TEST(WriteFileAtomicallyTest, ReplacesKeepsTheModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "solvik.ini";
    WriteBytes(target, "old");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically(target.string(), "new\r\n", ".tmp"));
    EXPECT_EQ(ReadBytes(target), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // 0640 is not what a new file gets under the common umask of 022, so finding it here shows
    // that the old file's mode was carried over. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The target is the one entry; a temporary file left behind would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomicallyTest, PassesOverAPlantedLinkAtTheTemporaryName) {
    TempDir dir;
    const fs::path target = dir / "B20240501.log";
    const fs::path victim = dir / "victim";
    WriteBytes(victim, "keep me");
    // The link's name is the target's name, the suffix, the process id and "-0". A write that
    // followed the link would land in victim, which the check on its bytes would show.
    fs::create_symlink(victim, dir / ("B20240501.log.copying" + std::to_string(::getpid()) + "-0"));
    ASSERT_TRUE(WriteFileAtomically(target.string(), "copied", ".copying"));
    EXPECT_EQ(ReadBytes(victim), "keep me");
    EXPECT_EQ(ReadBytes(target), "copied");
}

TEST(WriteFileAtomicallyTest, AMissingFolderFailsAtCreateWithItsErrno) {
    TempDir dir;
    const WriteOutcome done = WriteFileAtomically((dir / "no-such" / "file").string(), "x", ".tmp");
    EXPECT_EQ(done.failed, WriteStep::create);
    EXPECT_EQ(done.error, ENOENT);
}

TEST(FileDescriptorTest, ClosesOnceWhenMovedAndReleased) {
    TempDir dir;
    WriteBytes(dir / "f", "x");
    FileDescriptor a(::open((dir / "f").c_str(), O_RDONLY));
    ASSERT_TRUE(a.valid());
    const int raw = a.get();
    // The moved-from object is looked at on purpose: it must give up the number, or two
    // destructors would close the same descriptor.
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(b.Close());
    EXPECT_FALSE(b.valid());
    // fcntl fails on a closed number. Nothing may be opened between Close and this line, as the
    // kernel hands out the lowest free number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

} // namespace
} // namespace kestrano::files
