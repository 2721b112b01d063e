#pragma once
// The data sources: where record lines come from in each operating mode.
// Every source hands out lines framed like a serial packet, LF + record + CR;
// consumers strip the framing with CleanLine.

#include "files/Files.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano {

class RecordSource {
  public:
    virtual ~RecordSource() = default;

    virtual void Open() {}
    virtual void Close() {}
    // The line without leading and trailing characters of code 32 or less.
    virtual std::string CleanLine(std::string_view line);
    // One framed record line; empty when there is none.
    virtual std::string GetRecord() { return {}; }

    // Three-character checksum of a record text up to its last comma.
    static std::string Checksum(std::string_view text);
};

// Live serial records arrive through the packet framer; nothing to produce.
class TObStream : public RecordSource {};

// The one fixed test record, on every call.
class TestRecordSource : public RecordSource {
  public:
    static constexpr std::string_view kRecord = "A,00,61,21,44,161,00,00,000,01,134,000,000,";
    std::string GetRecord() override;
};

// Records replayed from a data file ("stamp : hh:mm,record" lines); the
// checksum is computed and appended to each record.
class DataFileSource : public RecordSource {
  public:
    bool endOfData = false;
    std::string fileName;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string lineText;
    std::array<int, 14> fields{}; // 1..13 used

    ~DataFileSource() override = default;

    void Open() override;
    void Close() override;
    std::string GetRecord() override;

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

} // namespace kestrano
