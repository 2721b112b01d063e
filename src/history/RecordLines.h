#pragma once
// The record lines of a day log held in memory, for the tools that rework
// whole logs.

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrano {

// Only blanks and control characters.
inline bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Calls `f` with every line of `data` that holds a record, without its line
// end: blank lines and the logger's marker lines are left out. The last line
// counts without a line end too.
template <typename F> void ForEachRecordLine(const std::string& data, F&& f) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string_view line(data.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (IsBlankLine(line) || line.find("***") != std::string_view::npos)
            continue;
        f(line);
    }
}

} // namespace kestrano
