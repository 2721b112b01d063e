#pragma once
// The FLEXmax (FM80, FM60) additions to the MX record: charger-current
// tenths in field 6 and, from MATE 4.01 on, the day's amp-hours in a
// four-digit field 11. Older MATEs end the record with "000,000", newer
// ones with "0000,00"; both read here.

#include <optional>
#include <string_view>

namespace kestrano::acquisition {

struct MxTail {
    // Field 2 plus the tenths of field 6 (an MX60 sends 0 there).
    double chargerAmps = 0.0;
    // Field 11 has four digits: a MATE of 4.01 or later.
    bool dailyAhField = false;
    // The day's amp-hours; none from an older MATE, or 9999 from an MX60.
    std::optional<int> dailyAh;
};

// Converts fields 2, 6 and, when it has four digits, 11 of an MX record
// body. A field that does not convert throws the conversion error.
MxTail DecodeMxTail(std::string_view body);

} // namespace kestrano::acquisition
