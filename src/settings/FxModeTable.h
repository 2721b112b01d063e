#pragma once
// Which FX mode tables a MATE speaks: those of MATE firmware 3.30 and later,
// or the classic ones of older MATEs. Kept as text in the settings file.

#include <string>
#include <string_view>

namespace kestrano::settings {

enum class FxModeTable { V330, Classic };

// "3.30" or "classic", as written to the settings file.
std::string FxModeTableText(FxModeTable table);
// "classic" in any case reads as Classic; anything else as the default 3.30,
// which almost every MATE in service runs.
FxModeTable FxModeTableFromText(std::string_view text);

} // namespace kestrano::settings
