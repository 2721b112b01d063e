#pragma once
// The FX mode table as the settings file keeps it.

#include "acquisition/CodeTables.h"

#include <string>
#include <string_view>

namespace kestrano::settings {

// "3.30" or "classic", as written to the settings file.
std::string FxModeTableText(acquisition::FxModeTable table);
// "classic" in any case reads as Classic; anything else as the default 3.30,
// which almost every MATE in service runs.
acquisition::FxModeTable FxModeTableFromText(std::string_view text);

} // namespace kestrano::settings
