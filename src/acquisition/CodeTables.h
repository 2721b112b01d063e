#pragma once
// Display texts of the MATE record's mode fields, and the shared alarm flags
// some of them raise.

#include <string>

namespace kestrano {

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

// Address characters: '0'..'9', ':' are FX inverters, 'A'..'K' MX chargers.
inline bool IsFxAddress(char c) {
    return c >= '0' && c <= ':';
}
inline bool IsMxAddress(char c) {
    return c >= 'A' && c <= 'K';
}
// Index within the kind, 0..10.
inline int DeviceIndex(char c) {
    return IsFxAddress(c) ? c - '0' : c - 'A';
}

} // namespace kestrano
