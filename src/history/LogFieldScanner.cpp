#include "history/LogFieldScanner.h"

#include "files/Files.h"
#include "history/RecordLines.h"
#include "text/Text.h"

namespace kestrano::history {

namespace {

int Integer(std::string_view s) {
    int v = 0;
    if (!text::TryStrToInt(s, v))
        return text::StrToInt(s); // throws with the text's own message
    return v;
}

} // namespace

void LogFieldScanner::Open(const std::string& fileName) {
    files::ReadWholeFile(fileName, data_);
    pos_ = 0;
    lineNumber_ = 1;
    torn.clear();
}

bool LogFieldScanner::NextLine(std::string_view& line) {
    bool cut = false;
    while (NextLogLine(data_, pos_, lineNumber_, line, cut)) {
        if (!cut)
            return true;
        if (!IsBlankLine(line))
            torn.emplace_back(lineNumber_, std::string(line));
    }
    return false;
}

// The common line, "stamp : h:m,X,n1,...,n12,...", with plain decimal
// numbers: read in one pass. Anything else returns false and is left to the
// exact reading below.
bool LogFieldScanner::FastRecord(std::string_view rest) {
    const char* c = rest.data();
    const char* const end = c + rest.size();
    const auto number = [&c, end](char stop, int& out) {
        bool neg = false;
        if (c < end && (*c == '-' || *c == '+')) {
            neg = *c == '-';
            ++c;
        }
        const char* const first = c;
        int v = 0;
        while (c < end && *c >= '0' && *c <= '9' && c - first < 9)
            v = v * 10 + (*c++ - '0');
        if (c == first || c >= end || *c != stop)
            return false;
        ++c;
        out = neg ? -v : v;
        return true;
    };
    int h = 0;
    int m = 0;
    if (!number(':', h) || !number(',', m))
        return false;
    while (c < end && *c != ',')
        ++c;
    if (c >= end)
        return false;
    ++c;
    std::array<int, 13> f{};
    for (std::size_t k = 1; k <= 12; ++k)
        if (!number(',', f[k]))
            return false;
    hour = h;
    minute = m;
    fields = f;
    return true;
}

void LogFieldScanner::ExactRecord(std::string_view rest) {
    std::string_view timeText = text::NextToken(rest, ",");
    hour = Integer(text::NextToken(timeText, ":"));
    minute = Integer(timeText);

    // The source frames the rest as LF + rest + CR; the splitter drops the
    // first token (LF and address) and reads the next twelve. The token that
    // runs to the end of the text carries the CR, and every token after it
    // is empty.
    bool carriesCR = true;
    std::size_t p = rest.find(',');
    if (p == std::string_view::npos) {
        rest = {};
        carriesCR = false;
    } else {
        rest.remove_prefix(p + 1);
    }
    for (std::size_t k = 1; k <= 12; ++k) {
        p = rest.find(',');
        if (p != std::string_view::npos) {
            fields[k] = Integer(rest.substr(0, p));
            rest.remove_prefix(p + 1);
        } else if (carriesCR) {
            carriesCR = false;
            fields[k] = text::StrToInt(std::string(rest) + "\r");
            rest = {};
        } else {
            fields[k] = text::StrToInt(std::string_view{});
        }
    }
}

bool LogFieldScanner::Next() {
    std::string_view line;
    while (NextLine(line)) {
        if (IsBlankLine(line))
            continue;
        std::string_view rest = line;
        // Without the stamp's " : " nothing is left: no record.
        text::NextToken(rest, " : ");
        if (rest.empty() || rest.front() == '*')
            continue;
        if (!FastRecord(rest))
            ExactRecord(rest);
        return true;
    }
    return false;
}

} // namespace kestrano::history
