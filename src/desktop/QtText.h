#pragma once
// The models keep UTF-8 std::strings; Qt wants QStrings.

#include <QString>
#include <string>

namespace kestrano::desktop {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace kestrano::desktop
