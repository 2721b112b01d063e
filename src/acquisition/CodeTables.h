#pragma once
// Display texts of the MATE record's mode fields, and the shared alarm flags
// some of them raise.

#include <string>

namespace kestrano::acquisition {

struct FxFlags {
    bool lowBattery = false;  // error bit 8
    bool highBattery = false; // error bit 32
    bool noAc = false;        // AC mode 0
};

std::string OpModeText(int code);
// The text of the highest of the eight error bits set; sets the flags of
// bits 8 and 32 in `flags` when given.
std::string ErrorModeText(int bits, FxFlags* flags = nullptr);
std::string AcModeText(int code, FxFlags* flags = nullptr);
std::string MiscText(int bits);
std::string WarnModeText(const std::string& text);
std::string AuxModeText(int code);
std::string MxErrorText();
std::string ChargerModeText(int code);

// Which FX mode tables a MATE speaks: those of MATE firmware 3.30 and later,
// or the classic ones of older MATEs.
enum class FxModeTable { V330, Classic };

// The FX op-mode and AC-mode texts of the table the MATE speaks. A code
// outside its table shows "unknown". AC mode 0 raises the No AC flag under
// both tables, as it means "No AC" in both.
std::string FxOpModeText(int code, FxModeTable table);
std::string FxAcModeText(int code, FxModeTable table, FxFlags* flags = nullptr);
// The 3.30 op mode that says the FX shut down for the reason in its error byte.
constexpr int kFxErrorMode = 90;

// Every set bit of an FX error byte, highest first, joined by ", "; the empty
// text for none. Shown for an FX in error mode, where all the reasons matter.
std::string FxErrorText(int bits);
// Every set bit of an FX warning byte, highest first, joined by ", "; the
// empty text for none. Joined rather than the highest alone because warnings
// leave the FX running and often come together.
std::string FxWarningTexts(int bits);

// FLEXmax aux mode: the low six bits name the mode (0..10), bit 64 says the
// aux output is active. Codes outside 0..127, or modes above 10 (27 and 63 come
// from a FLEXmax behind an outdated MATE), show "unknown".
std::string MxAuxModeText(int code);
bool MxAuxOutputActive(int code);
// The error bits 32, 64 and 128 of an MX or FM, highest first, joined by
// ", "; "n/a" when none of them is set (bits 1..16 are unused).
std::string MxErrorText(int bits);

// A Radian-class inverter's operating mode: the FX's 3.30 codes 0..10, then
// 11 "Slave On" (a stacked unit following its master) and 14 "Offsetting";
// others "unknown". Its error and warning bits are the FX's (FxErrorText,
// FxWarningTexts), its AC modes the 3.30 ones (FxAcModeText).
std::string RadianOpModeText(int code);
// The AC input the unit uses: 1 "Grid", 2 "Gen"; "unknown" otherwise.
std::string RadianAcInputText(int code);

// Address characters: '0'..'9', ':' are FX inverters, 'A'..'K' MX chargers.
inline bool IsFxAddress(char c) {
    return c >= '0' && c <= ':';
}
inline bool IsMxAddress(char c) {
    return c >= 'A' && c <= 'K';
}
// FLEXnet DC battery monitors sit on hub ports 1..10 only: 'a'..'j'.
inline bool IsDcAddress(char c) {
    return c >= 'a' && c <= 'j';
}
// Radian-class inverters (Radian GS, FXR), which only a MATE3 reports, get
// the letters after the MX range: 'L'..'V' for hub ports 0..10.
inline bool IsRadianAddress(char c) {
    return c >= 'L' && c <= 'V';
}
// Any device address of the four kinds.
inline bool IsDeviceAddress(char c) {
    return IsFxAddress(c) || IsMxAddress(c) || IsDcAddress(c) || IsRadianAddress(c);
}
// Index within the kind, 0..10: the hub port, 0 for a direct device. A
// FLEXnet DC is never direct: 'a' is port 1.
inline int DeviceIndex(char c) {
    if (IsDcAddress(c))
        return c - 'a' + 1;
    if (IsRadianAddress(c))
        return c - 'L';
    return IsFxAddress(c) ? c - '0' : c - 'A';
}
// What names a device's day logs and statistics sections: the address
// itself for an FX or MX; "DC" and the hub port for a FLEXnet DC ("DC2" for
// 'b'), since 'b' and an MX's 'B' are one name to a case-insensitive file
// system and to the settings file. A Radian's is "GS" and the hub port in
// two digits ("GS01" for 'M'), so that no key is the start of another.
std::string DeviceFileKey(char c);

} // namespace kestrano::acquisition
