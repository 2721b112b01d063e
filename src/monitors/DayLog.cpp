#include "monitors/DayLog.h"

#include "files/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kestrano::monitors {

namespace {

// Markers carry their own line end, so each is followed by an empty line.
const char* const kEnabledMarker = "**** Logging Enabled\r\n";
const char* const kDisabledMarker = "**** Logging Disabled\r\n";

// The ring holds one byte less than its size.
constexpr std::size_t kCapacity = DayLog::kRingBytes - 1;

std::uint32_t Low32(std::uint64_t tick) {
    return static_cast<std::uint32_t>(tick);
}

} // namespace

DayLog::DayLog(const platform::Clock& clock) : clock_(clock), created_(Low32(clock.TickMs())) {}

void DayLog::SetEnabled(bool on) {
    if (on) {
        enabled_ = true;
        Push(kEnabledMarker, kEntryOverhead);
    } else if (enabled_) {
        Push(kDisabledMarker, kEntryOverhead);
        enabled_ = false;
    }
}

void DayLog::AddText(const std::string& text) {
    if (!enabled_)
        return;
    Push(text, kEntryOverhead + text.size());
}

void DayLog::Push(std::string text, std::size_t size) {
    if (size > kCapacity)
        return;
    while (used_ + size > kCapacity) {
        used_ -= entries_.front().size;
        entries_.pop_front();
    }
    entries_.push_back(Entry{Low32(clock_.TickMs()), std::move(text), size, {}});
    used_ += size;
}

std::string DayLog::StampText(std::uint32_t ms) {
    std::string digits = std::to_string(ms);
    if (digits.size() < 7)
        digits.insert(0, 7 - digits.size(), '0');
    digits.insert(4, 1, '.');
    return digits;
}

bool DayLog::WriteOut(const std::string& name, const std::string& out, std::string& error,
                      int& err) const {
    // Never through a link planted in the log's place, never into a FIFO or
    // a device: the entries stay in the ring and the error names the file.
    files::FileDescriptor file;
    if (append_) {
        file = files::OpenExistingForWriting(name);
        if (!file.valid() && errno != ENOENT) {
            err = errno;
            error = "Cannot open file " + name;
            return false;
        }
    }
    if (!file.valid()) {
        file = files::CreateForWriting(name);
        if (!file.valid()) {
            err = errno;
            error = "Cannot create file " + name;
            return false;
        }
    }

    const off_t start = ::lseek(file.get(), 0, SEEK_END);
    if (start < 0) {
        err = errno;
        error = "Cannot open file " + name;
        return false;
    }
    if (!files::WriteAll(file.get(), out)) {
        err = errno;
        // Take back what got in, since the entries stay in the ring; the
        // write error is what gets reported either way.
        [[maybe_unused]] const int undone = ::ftruncate(file.get(), start);
        error = "Cannot write file " + name;
        return false;
    }
    return true;
}

void DayLog::FlushBuffer() {
    std::vector<files::FileError> failed = Flush();
    if (!failed.empty())
        throw failed.front();
}

std::vector<files::FileError> DayLog::Flush() {
    std::vector<files::FileError> failed;
    std::deque<Entry> kept;
    std::size_t keptBytes = 0;
    bool wroteCurrent = false;
    // Runs of entries for one file, in order. Each run is one buffer, so a
    // failure leaves either all of its entries in the file or none of them.
    auto it = entries_.begin();
    while (it != entries_.end()) {
        const std::string target = it->file.empty() ? fileName_ : it->file;
        auto runEnd = it;
        std::string out;
        while (runEnd != entries_.end() &&
               (runEnd->file.empty() ? fileName_ : runEnd->file) == target) {
            out += StampText(runEnd->tick - created_);
            out += " : ";
            out += runEnd->text;
            out += "\r\n";
            ++runEnd;
        }
        std::string error;
        int err = 0;
        wroteCurrent = wroteCurrent || target == fileName_;
        if (!WriteOut(target, out, error, err)) {
            for (; it != runEnd; ++it) {
                it->file = target;
                keptBytes += it->size;
                kept.push_back(std::move(*it));
            }
            failed.emplace_back(error, target, err);
        }
        it = runEnd;
    }
    // The day's file is made (or opened) by every flush, entries or not.
    if (!wroteCurrent) {
        std::string error;
        int err = 0;
        if (!WriteOut(fileName_, {}, error, err))
            failed.emplace_back(error, fileName_, err);
    }
    entries_ = std::move(kept);
    used_ = keptBytes;
    return failed;
}

} // namespace kestrano::monitors
