#pragma once
// Reads the twelve numbers of every record of a device log, line for line as
// the log source and its field splitter read them (same lines skipped, same
// tokens, same errors), but without making a string per line: the average
// day reads a whole month of logs in one go.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano::history {

class LogFieldScanner {
  public:
    // Reads the whole file once; the buffer is kept for the next file.
    // Throws FileError as the log source does ("File not found", ...).
    void Open(const std::string& fileName);
    // The next record: hour, minute and fields[1..12]. False at the end of
    // the file. Throws ConvertError for a time or field that is no integer;
    // the line is consumed and the next call goes on after it.
    bool Next();

    int hour = 0;
    int minute = 0;
    std::array<int, 13> fields{}; // 1..12 used
    // The torn lines (see NextLogLine) of the file passed over so far: their
    // number and text.
    std::vector<std::pair<std::size_t, std::string>> torn;

  private:
    bool NextLine(std::string_view& line);
    bool FastRecord(std::string_view rest);
    void ExactRecord(std::string_view rest);

    std::string data_;
    std::size_t pos_ = 0;
    std::size_t lineNumber_ = 1;
};

} // namespace kestrano::history
