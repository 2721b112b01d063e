#include "files/Files.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::files {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool FileDescriptor::Close() {
    if (fd_ < 0)
        return true;
    // Ownership is given up before the close, so the destructor can't close the same number again,
    // even when this close fails.
    return ::close(release()) == 0;
}

void ThrowOpenError(int err, const std::string& name) {
    switch (err) {
    case kNotRegularFile:
        throw FileError("Not a regular file", name, err);
    case ENOENT:
    case ENOTDIR:
        throw FileError("File not found", name, err);
    case EACCES:
    case EPERM:
        throw FileError("File access denied", name, err);
    case EMFILE:
    case ENFILE:
        throw FileError("Too many open files", name, err);
    default:
        throw FileError(std::string("I/O error: ") + std::strerror(err), name, err);
    }
}

bool TryReadWholeFile(const std::string& name, std::string& buf) {
    FileDescriptor fd = OpenRegularFile(name, O_RDONLY);
    if (!fd.valid())
        return false;
    // Sized from the file, with one byte more so that the end shows at once.
    struct stat st {};
    std::size_t size = 0;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        size = static_cast<std::size_t>(st.st_size);
    buf.resize(size + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == buf.size())
            buf.resize(buf.size() * 2);
        const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno != 0 ? errno : EIO;
            buf.clear();
            throw FileError(std::string("I/O error: ") + std::strerror(err), name, err);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return true;
}

void ReadWholeFile(const std::string& name, std::string& buf) {
    // errno is still that of the failed open, because destroying an invalid descriptor makes no
    // system call.
    if (!TryReadWholeFile(name, buf))
        ThrowOpenError(errno, name);
}

bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller; it also ends a
            // loop that would make no progress.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FullFileName(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // When the working folder can't be read, the path comes back still relative.
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    std::string dir(cwd);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + path;
}

std::string FolderOf(const std::string& full) {
    const std::size_t p = full.rfind('/');
    if (p == std::string::npos)
        return ".";
    if (p == 0)
        return "/";
    return full.substr(0, p);
}

namespace {

std::string BaseName(const std::string& full) {
    const std::size_t p = full.rfind('/');
    return p == std::string::npos ? full : full.substr(p + 1);
}

// The folder part to prefix a sibling's name with: "" for a bare name.
std::string FolderPrefix(const std::string& path) {
    const std::size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Closes a file just written: 0 when the writing (`ok`) and the close both
// held, else the errno of the first that failed (EIO where none was set).
int CloseWritten(FileDescriptor& fd, bool ok) {
    // Read before Close, which may overwrite errno.
    int err = ok ? 0 : errno;
    if (!fd.Close() && ok) {
        ok = false;
        err = errno;
    }
    return ok ? 0 : (err != 0 ? err : EIO);
}

} // namespace

void RemoveStaleTemps(const std::string& target, const std::string& tempTag) {
    // For "/d/a.ini" and the tag ".tmp" the prefix is "a.ini.tmp", so "a.ini.tmp4711-0" yields
    // process 4711.
    const std::string prefix = BaseName(target) + tempTag;
    const std::string folder = FolderPrefix(target);
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (dir == nullptr)
        return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == std::string_view::npos || dash == 0)
            continue;
        long pid = 0;
        const auto r = std::from_chars(rest.data(), rest.data() + dash, pid);
        // The digits must reach right up to the dash. Zero and negative numbers are refused
        // because kill would take them for process groups, and larger ones would not survive the
        // cast.
        if (r.ec != std::errc() || r.ptr != rest.data() + dash || pid <= 0 || pid > INT_MAX)
            continue;
        const auto p = static_cast<pid_t>(pid);
        // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; EPERM, for
        // one, means it runs under another user. This process's own files stay, as a write may be
        // under way.
        if (p == ::getpid() || ::kill(p, 0) == 0 || errno != ESRCH)
            continue;
        ::unlink((folder + std::string(name)).c_str());
    }
    ::closedir(dir);
}

FileDescriptor OpenRegularFile(const std::string& name, int flags, mode_t mode) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for its other end, and
    // a device may wait for its hardware. Regular files ignore the flag.
    FileDescriptor fd(::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd.valid())
        return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return FileDescriptor();
    if (!S_ISREG(st.st_mode)) {
        fd = FileDescriptor();
        errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    }
    return fd;
}

FileDescriptor OpenExistingForWriting(const std::string& name) {
    return OpenRegularFile(name, O_WRONLY | O_NOFOLLOW);
}

FileDescriptor CreateForWriting(const std::string& name) {
    return OpenRegularFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

WriteOutcome WriteFileAtomically(const std::string& target, std::string_view data,
                                 const std::string& tempTag) {
    RemoveStaleTemps(target, tempTag);
    const auto fail = [](WriteStep step, int err) {
        return WriteOutcome{step, err != 0 ? err : EIO};
    };
    // A new name in the same folder, so that the rename stays on one file
    // system; a name taken (by a file or a planted link) is passed over.
    std::string temp;
    FileDescriptor fd;
    for (unsigned n = 0; n < 100 && !fd.valid(); ++n) {
        temp = target + tempTag + std::to_string(::getpid()) + "-" + std::to_string(n);
        fd = FileDescriptor(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid())
        return fail(WriteStep::create, errno);

    struct stat old {};
    bool ok = true;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Root writing a service account's file leaves it that account's;
        // anyone else cannot give a file away, and keeps it as before.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int given = ::fchown(fd.get(), old.st_uid, old.st_gid);
        }
        ok = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    if (const int err = CloseWritten(fd, ok); err != 0) {
        ::unlink(temp.c_str());
        return fail(WriteStep::write, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(WriteStep::rename, err);
    }

    // The rename itself must reach the disk too.
    FileDescriptor dir(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return fail(WriteStep::syncFolder, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return fail(WriteStep::syncFolder, errno);
    return {};
}

WriteOutcome WriteFileInPlace(const std::string& target, std::string_view data) {
    FileDescriptor fd = OpenExistingForWriting(target);
    if (!fd.valid())
        return {WriteStep::create, errno};
    // Written before it is cut, so that a failure part way loses no more
    // of the old contents than it must.
    const bool ok = WriteAll(fd.get(), data) &&
                    ::ftruncate(fd.get(), static_cast<off_t>(data.size())) == 0 &&
                    ::fsync(fd.get()) == 0;
    // With 100 old bytes and 60 new ones, the write covers the first 60 and the cut drops the
    // remaining 40.
    if (const int err = CloseWritten(fd, ok); err != 0)
        return {WriteStep::write, err};
    return {};
}

std::string FollowFileLinks(const std::string& full) {
    std::string name = full;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name; // the file itself, or a name still to be made
        // The link's size is the length of its text; where the file system reports 0, PATH_MAX
        // bytes are set aside instead.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
        if (n < 0)
            return {};
        link.resize(static_cast<std::size_t>(n));
        // "/a/b" linking to "c" becomes "/a/c", while a link to "/x" replaces the whole name. The
        // next round checks whether the result is itself a link.
        name = !link.empty() && link[0] == '/' ? link : FolderPrefix(name) + link;
    }
    errno = ELOOP;
    return {};
}

} // namespace kestrano::files
