#pragma once
// Whole-file reads for the log and data readers: one read per file keeps
// line scanning cheap when the history tools walk years of logs, and every
// reader reports a failed open with the same user texts.

#include <stdexcept>
#include <string>

namespace kestrano {

// A file that cannot be opened or read; the message is the user's text
// ("File not found", ...).
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws the FileError for an open that failed with `err`: "File not
// found", "File access denied", "Too many open files" or "I/O error: ...".
[[noreturn]] void ThrowOpenError(int err);

// The whole file into `buf`, whose capacity carries over from call to call.
// False, with errno set, when the file cannot be opened; a failed read
// throws FileError("I/O error: ...").
bool TryReadWholeFile(const std::string& name, std::string& buf);
// The same; a failed open throws as ThrowOpenError does.
void ReadWholeFile(const std::string& name, std::string& buf);

} // namespace kestrano
