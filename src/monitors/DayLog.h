#pragma once
// The buffered day log behind each device window. Entries collect in a
// 65536-byte ring and reach the file only when the log is flushed. Entries
// a flush could not write stay in the ring, bound to the file they were
// meant for, so a day whose log failed keeps its lines when the next day's
// log takes over.

#include "files/Files.h"
#include "platform/Platform.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::monitors {

class DayLog {
  public:
    static constexpr std::size_t kRingBytes = 65536;
    static constexpr std::size_t kEntryOverhead = 20;

    // The creation tick is the clock's tick now. A new log is enabled.
    explicit DayLog(const platform::Clock& clock);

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

    // Writes the buffered entries oldest first and empties the ring: the
    // entries of an earlier failed flush into their own file, the others
    // into FileName(). Throws FileError ("Cannot create file %s" / "Cannot
    // open file %s", "Cannot write file %s" when the disk refuses the data;
    // with the file's name and the errno) for the first file that cannot be
    // written, after trying every one, and keeps that file's entries, with
    // the file as it was. Only a regular file is written.
    void FlushBuffer();
    // The same, returning a FileError for each file that could not be
    // written, in order, instead of throwing.
    std::vector<files::FileError> Flush();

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
        // The file a failed flush meant the entry for; empty: FileName().
        std::string file;
    };
    // Writes `out` at the end of `name`; false, with the error set, when it
    // cannot.
    bool WriteOut(const std::string& name, const std::string& out, std::string& error,
                  int& err) const;
    void Push(std::string text, std::size_t size);

    const platform::Clock& clock_;
    std::uint32_t created_;
    std::string fileName_;
    bool append_ = true;
    bool enabled_ = true;
    std::deque<Entry> entries_;
    std::size_t used_ = 0;
};

} // namespace kestrano::monitors
