/*
 * Turns a fixed record or the text of a log into record lines framed by LF and CR, and computes or
 * verifies their checksums. For a log, Open loads the file and hands it to OpenText; each
 * GetRecord then pulls raw lines through ReadLine, and NextRecordText passes over those without a
 * record and takes the time off the front. Buffer, position and line number are shared by these
 * steps, so records come out strictly in file order. SplitFields works on the line the preceding
 * GetRecord left behind.
 */
#include "acquisition/Sources.h"

#include "acquisition/Records.h"
#include "text/Text.h"

#include <utility>

namespace kestrano::acquisition {

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';

// Leaves the CR to the caller, because a checksum may still have to go between record and CR; the
// 5 spare bytes hold LF, three digits and CR.
std::string Framed(std::string_view record) {
    std::string s;
    s.reserve(record.size() + 5);
    s += kLF;
    s += record;
    return s;
}

} // namespace

std::string RecordSource::CleanLine(std::string_view line) {
    return text::Trim(line);
}

std::string RecordSource::Checksum(std::string_view text) {
    if (IsBlankText(text))
        return "000";
    // The address counts by its code less 48, so 'A' gives 17; kRecord adds 35 in digits, which
    // makes "052".
    int sum = static_cast<unsigned char>(text[0]) - '0';
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            sum += c - '0';
    }
    const std::string s = "000" + std::to_string(sum);
    // Keeps the last three digits, so a sum of 1000 or more loses its thousands.
    return s.substr(s.size() - 3);
}

bool ChecksumHolds(std::string_view line) {
    const std::size_t last = line.rfind(',');
    // The size test comes first so that line[1] exists; 4 is the last comma plus three digits.
    if (line.size() < 2 || line[1] != ',' || last == std::string_view::npos ||
        line.size() - last != 4)
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    int sum = static_cast<unsigned char>(line[0]) - '0';
    for (std::size_t i = 1; i < last; ++i) {
        const char c = line[i];
        if (c == ',')
            continue;
        if (!digit(c))
            return false;
        sum += c - '0';
    }
    int sent = 0;
    for (std::size_t i = last + 1; i < line.size(); ++i) {
        if (!digit(line[i]))
            return false;
        sent = sent * 10 + (line[i] - '0');
    }
    // "A,12,020" holds: 17 + 1 + 2 = 20. Unlike in Checksum the sum is not cut to three digits, so
    // one above 999 matches nothing.
    return sum == sent;
}

std::string TestRecordSource::GetRecord() const {
    std::string s = Framed(kRecord);
    s += Checksum(kRecord);
    s += kCR;
    return s;
}

void DataFileSource::Open() {
    // Closed before the read, so a read that throws leaves no old data open.
    Close();
    std::string data;
    files::ReadWholeFile(fileName, data);
    OpenText(std::move(data));
}

void DataFileSource::OpenText(std::string text) {
    Close();
    data_ = std::move(text);
    pos_ = 0;
    lineNumber_ = 1;
    tornLines.clear();
    open_ = true;
    endOfData = false;
}

// Leaves tornLines, endOfData and the last time readable until the next OpenText.
void DataFileSource::Close() {
    if (!open_)
        return;
    open_ = false;
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
}

// The view points into data_ and is valid only until the source is closed or reopened.
bool DataFileSource::ReadLine(std::string_view& line) {
    const std::string_view all(data_);
    while (pos_ < all.size()) {
        std::size_t end = all.find(kLF, pos_);
        std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        if (end == std::string_view::npos)
            end = all.size();
        // A NUL ends a torn line; what follows the run of NULs is read on.
        const std::size_t nul = all.substr(0, end).find('\0', pos_);
        if (nul != std::string_view::npos) {
            if (!IsBlankText(all.substr(pos_, nul - pos_)))
                tornLines.push_back({lineNumber_, std::string(all.substr(pos_, nul - pos_))});
            pos_ = all.find_first_not_of('\0', nul);
            if (pos_ == std::string_view::npos)
                pos_ = all.size();
            continue;
        }
        // Without the first test an empty line would look at the byte before its own start.
        if (end > pos_ && all[end - 1] == kCR)
            --end;
        line = all.substr(pos_, end - pos_);
        pos_ = next;
        ++lineNumber_;
        return true;
    }
    return false;
}

bool DataFileSource::NextRecordText(std::string& rest) {
    if (!open_)
        throw files::FileError("File not open");
    std::string_view line;
    while (ReadLine(line)) {
        // No record, and no " : " to look for.
        if (IsBlankText(line))
            continue;
        rest.assign(line);
        text::NextToken(rest, " : ");
        if (rest.empty() || rest.front() == '*')
            continue;
        // The line is consumed before the time is read: a bad time fails
        // this call and the next call goes on with the following line.
        endOfData = false;
        std::string timeText = text::NextToken(rest, ",");
        hour = text::StrToInt(text::NextToken(timeText, ":"));
        minute = text::StrToInt(timeText);
        second = 0;
        return true;
    }
    // Set by the call that finds nothing, not by the one that returns the last record.
    endOfData = true;
    return false;
}

std::string DataFileSource::GetRecord() {
    std::string rest;
    if (!NextRecordText(rest))
        return {};
    std::string s = Framed(rest);
    if (!keepsChecksum)
        s += Checksum(rest);
    s += kCR;
    return s;
}

std::string DayLogReader::GetRecord() {
    std::string rest;
    if (!NextRecordText(rest)) {
        lineText.clear();
        return {};
    }
    lineText = Framed(rest);
    lineText += kCR;
    return lineText;
}

void DayLogReader::SplitFields() {
    // Cut on a view, the history tools run this for every line of years of
    // logs; lineText keeps what is left, also when a field fails.
    std::string_view rest(lineText);
    struct Keep {
        std::string& text;
        std::string_view& rest;
        // Runs on an exception too, so lineText then starts after the field that failed.
        ~Keep() { text.assign(rest); }
    } keep{lineText, rest};
    // This token also takes the leading LF with it.
    text::NextToken(rest, ",");
    for (std::size_t i = 1; i <= 12; ++i)
        fields[i] = text::StrToInt(text::NextToken(rest, ","));
}

} // namespace kestrano::acquisition
