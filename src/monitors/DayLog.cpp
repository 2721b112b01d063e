#include "monitors/DayLog.h"

#include "files/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace kestrano {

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

DayLog::DayLog(const ui::Clock& clock) : clock_(clock), created_(Low32(clock.TickMs())) {}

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
    entries_.push_back(Entry{Low32(clock_.TickMs()), std::move(text), size});
    used_ += size;
}

std::string DayLog::StampText(std::uint32_t ms) {
    std::string digits = std::to_string(ms);
    if (digits.size() < 7)
        digits.insert(0, 7 - digits.size(), '0');
    digits.insert(4, 1, '.');
    return digits;
}

void DayLog::FlushBuffer() {
    // The whole flush is one buffer, so a failure leaves either all of the
    // entries in the file or none of them.
    std::string out;
    for (const Entry& e : entries_) {
        out += StampText(e.tick - created_);
        out += " : ";
        out += e.text;
        out += "\r\n";
    }

    // Never through a link planted in the log's place: the entries stay in
    // the ring and the error names the file.
    FileDescriptor file;
    if (append_) {
        file = OpenExistingForWriting(fileName_);
        if (!file.valid() && errno != ENOENT)
            throw std::runtime_error("Cannot open file " + fileName_);
    }
    if (!file.valid()) {
        file = CreateForWriting(fileName_);
        if (!file.valid())
            throw std::runtime_error("Cannot create file " + fileName_);
    }

    const off_t start = ::lseek(file.get(), 0, SEEK_END);
    if (start < 0)
        throw std::runtime_error("Cannot open file " + fileName_);

    if (!WriteAll(file.get(), out)) {
        // Take back what got in, since the entries stay in the ring; the
        // write error is what gets reported either way.
        [[maybe_unused]] const int undone = ::ftruncate(file.get(), start);
        throw std::runtime_error("Cannot write file " + fileName_);
    }

    entries_.clear();
    used_ = 0;
}

} // namespace kestrano
