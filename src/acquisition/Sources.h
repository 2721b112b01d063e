#pragma once
// The data sources: where record lines come from in each operating mode.
// Every source hands out lines framed like a serial packet, LF + record + CR;
// consumers strip the framing with CleanLine.

#include "files/Files.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::acquisition {

// Where the record of one dispatch comes from. The base class is the live
// source: records arrive through the packet framer and are passed on cleaned.
// The test sources produce their own records instead.
class RecordSource {
  public:
    // The time a replayed line was logged at.
    struct LineTime {
        int hour = 0;
        int minute = 0;
    };

    virtual ~RecordSource() = default;

    // The record line of one dispatch without its framing: the packet that
    // arrived, or the next record of a source that makes its own.
    virtual std::string NextLine(std::string_view arrived) { return CleanLine(arrived); }
    // True once a source that makes its own records has none left.
    virtual bool Exhausted() const { return false; }
    // The time the last line carries; none for records that happen now.
    virtual std::optional<LineTime> TimeOfLine() const { return std::nullopt; }

    // The line without leading and trailing characters of code 32 or less.
    static std::string CleanLine(std::string_view line);
    // Three-character checksum of a record text up to its last comma.
    static std::string Checksum(std::string_view text);
    // True when the source's lines carry the checksum the MATE sent (or the
    // file holds), so that the dispatcher can verify it; false for lines
    // whose checksum the source worked out itself.
    virtual bool CarriesChecksum() const { return true; }
};

// True for a record line as a MATE sends it: an address character, then
// fields of digits separated by commas, the last one three digits that equal
// the sum of (code - 48) over every character before it but the commas.
// Line noise that damages a digit or the address changes the sum; a byte
// that is neither a digit nor a comma has no place in a record at all.
bool ChecksumHolds(std::string_view line);

// The one fixed test record, on every call.
class TestRecordSource : public RecordSource {
  public:
    static constexpr std::string_view kRecord = "A,00,61,21,44,161,00,00,000,01,134,000,000,";
    std::string GetRecord() const;
    std::string NextLine(std::string_view) override { return CleanLine(GetRecord()); }
    bool CarriesChecksum() const override { return false; }
};

// Records replayed from a data file ("stamp : hh:mm,record" lines). A file
// whose records carry their checksums (`keepsChecksum`) yields them as they
// stand; otherwise the checksum is computed and appended to each record.
class DataFileSource : public RecordSource {
  public:
    bool endOfData = false;
    bool keepsChecksum = false;
    std::string fileName;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string lineText;
    std::array<int, 14> fields{}; // 1..13 used
    // The lines read so far that a NUL cut short (what a power cut leaves of
    // a write), passed over: their number (from 1) and their text up to the
    // NUL. The bytes after a run of NULs start a line of their own.
    struct TornLine {
        std::size_t line = 0;
        std::string text;
    };
    std::vector<TornLine> tornLines;

    void Open();
    // Reads `text` as the file's contents.
    void OpenText(std::string text);
    void Close();
    // One framed record line; empty at the end of the data.
    virtual std::string GetRecord();

    std::string NextLine(std::string_view) override { return CleanLine(GetRecord()); }
    bool Exhausted() const override { return endOfData; }
    std::optional<LineTime> TimeOfLine() const override { return LineTime{hour, minute}; }
    bool CarriesChecksum() const override { return keepsChecksum; }

    bool IsOpen() const { return open_; }

  protected:
    // Finds the next line that holds a record and returns the text after its
    // " : ", with the time already taken into hour/minute/second. Returns
    // false at the end of the file (endOfData set).
    bool NextRecordText(std::string& rest);

  private:
    // Next raw line without its line end; false at the end of the buffer.
    bool ReadLine(std::string_view& line);

    std::string data_;
    std::size_t pos_ = 0;
    std::size_t lineNumber_ = 1; // of the line at pos_
    bool open_ = false;
};

// Records replayed from a device log: returned as logged, checksum included.
class DayLogReader : public DataFileSource {
  public:
    std::string GetRecord() override;
    // After a successful GetRecord: drops the address token of lineText and
    // converts the next 12 tokens into fields[1..12], consuming lineText.
    void SplitFields();
};

} // namespace kestrano::acquisition
