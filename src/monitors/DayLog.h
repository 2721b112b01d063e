#pragma once
// The buffered day log behind each device window. Entries collect in a
// 65536-byte ring and reach the file only when the log is flushed.

#include "platform/Platform.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace kestrano {

class DayLog {
  public:
    static constexpr std::size_t kRingBytes = 65536;
    static constexpr std::size_t kEntryOverhead = 20;

    // The creation tick is the clock's tick now. A new log is enabled.
    explicit DayLog(const ui::Clock& clock);

    void SetFileName(std::string name) { fileName_ = std::move(name); }
    const std::string& FileName() const { return fileName_; }
    void SetAppend(bool append) { append_ = append; }
    bool Append() const { return append_; }

    // Switching on always adds "**** Logging Enabled"; switching an enabled
    // log off adds "**** Logging Disabled" first.
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }

    // Ignored while disabled; the oldest entries make room; an entry that
    // cannot fit even into the empty ring is dropped.
    void AddText(const std::string& text);

    // Writes the buffered entries oldest first and empties the ring. Throws
    // std::runtime_error ("Cannot create file %s" / "Cannot open file %s",
    // "Cannot write file %s" when the disk refuses the data) and keeps every
    // entry, with the file as it was, when the file cannot be written.
    void FlushBuffer();

    std::size_t BufferedBytes() const { return used_; }
    std::size_t BufferedEntries() const { return entries_.size(); }

    // Stamp text of an entry `ms` after creation: at least 7 digits, "."
    // after the fourth.
    static std::string StampText(std::uint32_t ms);

  private:
    struct Entry {
        std::uint32_t tick;
        std::string text; // a marker's text carries its own CR LF
        std::size_t size; // what the entry takes of the ring
    };
    void Push(std::string text, std::size_t size);

    const ui::Clock& clock_;
    std::uint32_t created_;
    std::string fileName_;
    bool append_ = true;
    bool enabled_ = true;
    std::deque<Entry> entries_;
    std::size_t used_ = 0;
};

} // namespace kestrano
