/*
 * Turns the FX mode table into settings text and back; Classic and V330 both survive the round
 * trip.
 */
#include "settings/FxModeTable.h"

#include "text/Text.h"

namespace kestrano::settings {

std::string FxModeTableText(acquisition::FxModeTable table) {
    return table == acquisition::FxModeTable::Classic ? "classic" : "3.30";
}

// No error is reported: a misspelt "clasic" or an empty value comes back as V330.
acquisition::FxModeTable FxModeTableFromText(std::string_view text) {
    return text::SameText(text, "classic") ? acquisition::FxModeTable::Classic
                                           : acquisition::FxModeTable::V330;
}

} // namespace kestrano::settings
