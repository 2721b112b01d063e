#pragma once
// The record lines of a day log held in memory, for the tools that rework
// whole logs, and what they say of a torn line.

#include "text/Printable.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano::history {

// Only blanks and control characters.
inline bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Cuts the next line off `data` at `pos`, as every log reader does: a line
// ends at LF (a CR before it dropped) or at a NUL. A line that a NUL ends is
// torn (what a power cut leaves of a write): `torn` is set, and the run of
// NULs is passed over, so the bytes after it start a line of their own.
// `lineNumber` counts the LF-ended lines, from 1. False at the end.
inline bool NextLogLine(std::string_view data, std::size_t& pos, std::size_t& lineNumber,
                        std::string_view& line, bool& torn) {
    if (pos >= data.size())
        return false;
    std::size_t end = data.find('\n', pos);
    if (end == std::string_view::npos)
        end = data.size();
    const std::size_t nul = data.substr(0, end).find('\0', pos);
    torn = nul != std::string_view::npos;
    if (torn) {
        line = data.substr(pos, nul - pos);
        pos = data.find_first_not_of('\0', nul);
        if (pos == std::string_view::npos)
            pos = data.size();
        return true;
    }
    line = data.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// What a reader says of a torn line it passed over: the file, the line and
// the line's text, its NUL and other control bytes escaped.
inline std::string TornLineText(const std::string& file, std::size_t lineNumber,
                                std::string_view text) {
    return "Skipped the torn line " + std::to_string(lineNumber) + " of " + file + ": '" +
           text::Printable(text, 120) + "'";
}

// Calls `f` with every line of `data` that holds a record, without its line
// end: blank lines and the logger's marker lines are left out. The last line
// counts without a line end too. A torn line goes to `onTorn` with its
// number instead.
template <typename F, typename T>
void ForEachRecordLine(const std::string& data, F&& f, T&& onTorn) {
    std::size_t pos = 0;
    std::size_t number = 1;
    std::string_view line;
    bool torn = false;
    while (NextLogLine(data, pos, number, line, torn)) {
        if (IsBlankLine(line))
            continue;
        if (torn) {
            onTorn(number, line);
            continue;
        }
        if (line.find("***") != std::string_view::npos)
            continue;
        f(line);
    }
}

} // namespace kestrano::history
