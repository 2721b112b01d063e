/*
 * Reads files whole through POSIX calls and words their failures for the user. TryReadWholeFile
 * returns false on a failed open and leaves errno set, which ReadWholeFile hands straight to
 * ThrowOpenError; a failure later, while reading, throws from the first of them.
 */
#include "acquisition/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano {

void ThrowOpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        throw FileError("File not found");
    case EACCES:
    case EPERM:
        throw FileError("File access denied");
    case EMFILE:
    case ENFILE:
        throw FileError("Too many open files");
    default:
        throw FileError(std::string("I/O error: ") + std::strerror(err));
    }
}

bool TryReadWholeFile(const std::string& name, std::string& buf) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Closes the descriptor on the throwing path too.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Sized from the file, with one byte more so that the end shows at once.
    struct stat st {};
    std::size_t size = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        size = static_cast<std::size_t>(st.st_size);
    // A 100-byte file gets 101 bytes: the first read normally takes 100 and the next returns 0
    // without the buffer growing. A file of reported size 0 starts at one byte and doubles.
    buf.resize(size + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == buf.size())
            buf.resize(buf.size() * 2);
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw FileError(std::string("I/O error: ") + std::strerror(err != 0 ? err : EIO));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return true;
}

void ReadWholeFile(const std::string& name, std::string& buf) {
    if (!TryReadWholeFile(name, buf))
        ThrowOpenError(errno);
}

} // namespace kestrano
