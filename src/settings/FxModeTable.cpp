#include "settings/FxModeTable.h"

#include "text/Text.h"

namespace kestrano::settings {

std::string FxModeTableText(FxModeTable table) {
    return table == FxModeTable::Classic ? "classic" : "3.30";
}

FxModeTable FxModeTableFromText(std::string_view text) {
    return text::SameText(text, "classic") ? FxModeTable::Classic : FxModeTable::V330;
}

} // namespace kestrano::settings
