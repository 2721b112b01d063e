#pragma once
// The file work every layer shares, on plain POSIX calls: a descriptor that
// closes itself, whole-file reads, writes that finish or report, and the
// atomic replacement of a file (temporary file in the same folder, flushed,
// renamed, folder flushed) that settings, copies and month files rely on.

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrano::files {

// A file that cannot be opened, read or written. what() is the user's text
// ("File not found", "Cannot create file ...", ...); file() and error() say
// which file and which errno, for callers that decide on them.
class FileError : public std::runtime_error {
  public:
    explicit FileError(const std::string& text, std::string file = {}, int error = 0)
        : std::runtime_error(text), file_(std::move(file)), error_(error) {}
    const std::string& file() const { return file_; }
    int error() const { return error_; }

  private:
    std::string file_;
    int error_ = 0;
};

// Owns a descriptor and closes it on every way out.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (errno set) when close reports an error, which for
    // a file just written can be the write's own failure.
    bool Close();

  private:
    int fd_ = -1;
};

// The errno of an open refused because the name is no regular file (a FIFO,
// a device, a socket); a folder gives EISDIR.
inline constexpr int kNotRegularFile = ENODEV;

// Opens `name` with `flags` (O_CLOEXEC added) without ever waiting: with
// O_NONBLOCK, so that a FIFO or a device in the file's place cannot block the
// program, and only when it is a regular file (checked on the descriptor,
// after the open). Invalid, with errno set (kNotRegularFile, EISDIR, or the
// open's own), otherwise.
FileDescriptor OpenRegularFile(const std::string& name, int flags, mode_t mode = 0);

// Throws the FileError for an open of `name` that failed with `err`: "File
// not found", "File access denied", "Too many open files", "Not a regular
// file" or "I/O error: ...".
[[noreturn]] void ThrowOpenError(int err, const std::string& name = {});

// The whole file into `buf`, whose capacity carries over from call to call.
// False, with errno set, when the file cannot be opened; a failed read
// throws FileError("I/O error: ...").
bool TryReadWholeFile(const std::string& name, std::string& buf);
// The same; a failed open throws as ThrowOpenError does.
void ReadWholeFile(const std::string& name, std::string& buf);

// Writes all of `data`, going on after short writes and interruptions.
// False, with errno set, when the file refuses it.
bool WriteAll(int fd, std::string_view data);

// Where an atomic write failed, with the errno of the failing call.
enum class WriteStep { none, create, write, rename, syncFolder };
struct WriteOutcome {
    WriteStep failed = WriteStep::none;
    int error = 0;
    explicit operator bool() const { return failed == WriteStep::none; }
};

// Opens `name` for writing, never through a symbolic link in its place
// (O_NOFOLLOW: a link planted there fails the open with ELOOP). The first
// opens an existing file as it is; the second creates the file or empties
// it. Invalid, with errno set, when the open fails.
FileDescriptor OpenExistingForWriting(const std::string& name);
FileDescriptor CreateForWriting(const std::string& name);

// Replaces `target` with `data` so that a crash leaves the old file or the
// new one, never a mix: a new file "<target><tempTag><pid>-<n>" (created
// with O_EXCL and O_NOFOLLOW, so nothing planted under that name is
// followed), written, flushed, given the old file's mode (and its owner
// where the writer may give it, as root may), renamed over
// `target`, and the folder flushed. On failure the temporary file is gone
// and `target` is as it was (unless only the folder flush failed). First the
// temporary files of earlier writes that were killed are swept away
// (RemoveStaleTemps).
WriteOutcome WriteFileAtomically(const std::string& target, std::string_view data,
                                 const std::string& tempTag);

// Writes `data` into the existing file `target` itself, from its start,
// cuts it to that length and flushes it: for a folder that refuses new
// files while the file in it may be written. Not atomic; a crash can leave
// a mix. Never follows a link in place of `target` and never creates it.
WriteOutcome WriteFileInPlace(const std::string& target, std::string_view data);

// The file a name finally stands for: symbolic links in place of the last
// part of `full` (an absolute name) followed, a relative link read against
// its own folder, so that a save replaces the link's target and keeps the
// link. A target that does not exist yet is still named. Empty, with errno
// set (ELOOP after 40 links), when the links cannot be followed.
std::string FollowFileLinks(const std::string& full);

// Removes the temporary files "<target><tempTag><pid>-<n>" that a write
// killed between creating and renaming left behind, once their process is
// gone. Best effort: a file that cannot be removed stays.
void RemoveStaleTemps(const std::string& target, const std::string& tempTag);

// `path` made absolute against the working folder; the folder part of a
// full name ("/" or "." where there is none).
std::string FullFileName(const std::string& path);
std::string FolderOf(const std::string& full);

} // namespace kestrano::files
