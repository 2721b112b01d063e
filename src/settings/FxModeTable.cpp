#include "settings/FxModeTable.h"

#include <algorithm>
#include <cctype>

namespace kestrano {

std::string FxModeTableText(FxModeTable table) {
    return table == FxModeTable::Classic ? "classic" : "3.30";
}

FxModeTable FxModeTableFromText(std::string_view text) {
    constexpr std::string_view kClassic = "classic";
    const bool classic =
        std::equal(text.begin(), text.end(), kClassic.begin(), kClassic.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return classic ? FxModeTable::Classic : FxModeTable::V330;
}

} // namespace kestrano
