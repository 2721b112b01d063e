#pragma once
// Counts the writes of solvik.ini in a folder, as the kernel sees them, from
// the moment it is made: a rename onto the name is one atomic save, a close
// after writing the file itself one save in place.

#include <climits>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrano::testing {

class SaveWatch {
  public:
    explicit SaveWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 &&
            ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SaveWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;
    bool Ok() const { return fd_ >= 0; }

    // Takes in what has come since the last call; returns the saves among it.
    long long Drain() {
        const long long before = atomic + inPlace;
        alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                inotify_event ev;
                std::memcpy(&ev, buf + at, sizeof ev);
                const std::string name = ev.len > 0 ? std::string(buf + at + sizeof ev) : "";
                if (name == "solvik.ini") {
                    if (ev.mask & IN_MOVED_TO)
                        ++atomic;
                    else if (ev.mask & IN_CLOSE_WRITE)
                        ++inPlace;
                }
                at += static_cast<ssize_t>(sizeof ev + ev.len);
            }
        }
        return atomic + inPlace - before;
    }
    long long atomic = 0;
    long long inPlace = 0;

  private:
    int fd_;
};

} // namespace kestrano::testing
