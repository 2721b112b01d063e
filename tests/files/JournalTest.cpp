#include "files/Journal.h"

#include "TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::files {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The prefixes go only to the stream JOURNAL_STREAM names: a terminal, a
// pipe or another file a service's output is sent to gets plain lines.
TEST(Journal, PrefixOnlyForTheStreamTheJournalReads) {
    TempDir dir;
    const std::string path = dir / "stream";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int other = ::open((dir / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    struct Case {
        std::optional<std::string> stream; // JOURNAL_STREAM, none for unset
        int fd;
        bool reads;
    };
    const Case cases[] = {
        {id, fd, true},
        {id, other, false},
        {std::nullopt, fd, false},
        {"", fd, false},
        {id + "x", fd, false},
        {":" + std::to_string(st.st_ino), fd, false},
        {std::to_string(st.st_dev) + ":", fd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.value_or("(unset)"));
        const ScopedEnv env("JOURNAL_STREAM", c.stream);
        EXPECT_EQ(JournalReads(c.fd), c.reads);
        EXPECT_EQ(JournalPrefix(c.fd, JournalPriority::Error), c.reads ? "<3>" : "");
        EXPECT_EQ(JournalPrefix(c.fd, JournalPriority::Warning), c.reads ? "<4>" : "");
    }
    ::close(other);
    ::close(fd);
}

} // namespace
} // namespace kestrano::files
