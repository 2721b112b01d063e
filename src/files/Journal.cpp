/*
 * Reads JOURNAL_STREAM afresh on each call and compares its two decimal numbers with the
 * descriptor's fstat result; an unset, empty or malformed variable, or a failed fstat, counts as
 * no journal.
 */
#include "files/Journal.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace kestrano::files {

bool JournalReads(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0')
        return false;
    char* end = nullptr;
    const unsigned long long dev = std::strtoull(stream, &end, 10);
    if (end == stream || *end != ':')
        return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    // The inode must run to the end of the text, so "8:12x" is refused.
    if (end == inodeText || *end != '\0')
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string JournalPrefix(int fd, JournalPriority priority) {
    if (!JournalReads(fd))
        return {};
    return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

} // namespace kestrano::files
