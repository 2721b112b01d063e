/*
 * Turns the numeric codes and bit masks of device records into display texts. A code that names
 * one state indexes a table, and one outside it reads "unknown"; a mask is walked bit by bit,
 * giving either its highest bit's text or all of them joined. The FX functions pick between the
 * classic and the 3.30 tables by the caller's choice. Alarm flags are only ever raised here, so a
 * caller that wants fresh ones clears them before decoding. Nothing is remembered between calls.
 */
#include "acquisition/CodeTables.h"

#include "text/Text.h"

#include <array>
#include <span>
#include <string>

namespace kestrano::acquisition {

namespace {

// Looks a code up in a table indexed from 0; anything outside reads "unknown".
template <std::size_t N> std::string TableText(const std::array<const char*, N>& table, int code) {
    // A code equal to N is already outside: with the five classic AC modes, 4 gives "Sell" and 5
    // gives "unknown".
    if (code < 0 || static_cast<std::size_t>(code) >= N)
        return "unknown";
    return table[static_cast<std::size_t>(code)];
}

// The position is the code, so the order must stay as it is, unused entries included.
constexpr std::array<const char*, 13> kOpModes = {
    "Inv Off", "Search",  "Inv On", "Charge",  "Silent",  "Float",  "EQ",
    "Error",   "Chr Off", "Unused", "Support", "Zeroing", "Selling"};

constexpr std::array<const char*, 5> kAcModes = {"No AC", "AC Drop", "AC Use", "Zero", "Sell"};

constexpr std::array<const char*, 6> kAuxModes = {"Disabled", "Diversion", "Remote",
                                                  "Manual",   "Vent Fan",  "PV Trigger"};

constexpr std::array<const char*, 5> kChargerModes = {"Silent", "Float", "Bulk", "Absorb",
                                                      "Equilize"};

// Error bits 1, 2, 4, ..., 128 in that order.
constexpr std::array<const char*, 8> kErrorBits = {"Low AC output",  "Stacking Err", "Over Temp",
                                                   "Low Battery",    "Phase Loss",   "High Battery",
                                                   "shorted output", "BackFeed"};

// MATE 3.30 and later: the grid-tie modes, errors as 90..92.
constexpr std::array<const char*, 11> kOpModes330 = {
    "Inv Off", "Search",      "Inv On",  "Charge",       "Silent",   "Float",
    "EQ",      "Charger Off", "Support", "Sell Enabled", "Pass Thru"};
// Indexed by the code less kFxErrorMode, not by the code itself.
constexpr std::array<const char*, 3> kOpModes330Errors = {"FX Error", "AGS Error", "Com Error"};

constexpr std::array<const char*, 3> kAcModes330 = {"No AC", "AC Drop", "AC Use"};

// Bits 1, 2, 4, ..., 128 in that order.
constexpr std::array<const char*, 8> kWarningBits = {
    "AC input freq high",    "AC input freq low",  "Input VAC high", "Input VAC low",
    "Buy amps > input size", "Temp sensor failed", "Comm error",     "Fan failure"};

constexpr std::array<const char*, 11> kMxAuxModes = {
    "Disabled", "Diversion",    "Remote",      "Manual",        "Vent Fan",   "PV Trigger",
    "Float",    "ERROR Output", "Night Light", "PWM Diversion", "Low Battery"};
// Splits an aux code in two: 73 is 64 + 9, which is "PWM Diversion" with the output active.
constexpr int kMxAuxModeMask = 0x3F;
constexpr int kMxAuxActiveBit = 0x40;

// MX error bits 1..128; only the top three are in use.
constexpr std::array<const char*, 8> kMxErrorBits = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "Shorted battery sensor", "Too hot", "High VOC"};

// The texts of the set bits of `bits`, highest first, joined by ", ".
// Bits without a text are left out.
std::string JoinedBitTexts(std::span<const char* const, 8> table, int bits) {
    std::string text;
    // The index is unsigned, so it is tested before it is decremented; the body sees 7 down to 0
    // and the loop ends without using a wrapped value.
    for (std::size_t i = table.size(); i-- > 0;) {
        if ((bits & (1 << i)) == 0 || table[i] == nullptr)
            continue;
        // Tests the text rather than the index, so skipped bits leave no stray comma.
        if (!text.empty())
            text += ", ";
        text += table[i];
    }
    return text;
}

// These two must match the places of "Low Battery" and "High Battery" in kErrorBits: 1 << 3 and 1
// << 5.
constexpr int kLowBatteryBit = 8;
constexpr int kHighBatteryBit = 32;
constexpr int kAuxOnBit = 128;

} // namespace

std::string OpModeText(int code) {
    return TableText(kOpModes, code);
}

// For 40 (32 + 8) the text is "High Battery", yet both flags are raised, since the loop visits
// every bit. For 0 the text is empty and the flags are left alone.
std::string ErrorModeText(int bits, FxFlags* flags) {
    // Each set bit overwrites the text so far: the highest set bit wins.
    std::string text;
    for (std::size_t i = 0; i < kErrorBits.size(); ++i) {
        const int bit = 1 << i;
        if ((bits & bit) == 0)
            continue;
        text = kErrorBits[i];
        if (flags != nullptr) {
            if (bit == kLowBatteryBit)
                flags->lowBattery = true;
            if (bit == kHighBatteryBit)
                flags->highBattery = true;
        }
    }
    return text;
}

std::string AcModeText(int code, FxFlags* flags) {
    if (code == 0 && flags != nullptr)
        flags->noAc = true;
    return TableText(kAcModes, code);
}

// The lookup is written out because codes 11 and 14 lie beyond the shared table; 12 and 13 between
// them stay "unknown".
std::string RadianOpModeText(int code) {
    if (code >= 0 && code < static_cast<int>(kOpModes330.size()))
        return kOpModes330[static_cast<std::size_t>(code)];
    if (code == 11)
        return "Slave On";
    if (code == 14)
        return "Offsetting";
    return "unknown";
}

// 0, which RadianLineOf sends when the input is not known, reads "unknown" here.
std::string RadianAcInputText(int code) {
    if (code == 1)
        return "Grid";
    if (code == 2)
        return "Gen";
    return "unknown";
}

std::string MiscText(int bits) {
    return (bits & kAuxOnBit) != 0 ? "Aux ON" : "Aux OFF";
}

std::string WarnModeText(const std::string& text) {
    return text;
}

std::string AuxModeText(int code) {
    return TableText(kAuxModes, code);
}

std::string MxErrorText() {
    return "n/a";
}

std::string FxOpModeText(int code, FxModeTable table) {
    if (table == FxModeTable::Classic)
        return OpModeText(code);
    if (code >= kFxErrorMode && code < kFxErrorMode + static_cast<int>(kOpModes330Errors.size()))
        return kOpModes330Errors[static_cast<std::size_t>(code - kFxErrorMode)];
    return TableText(kOpModes330, code);
}

// The classic path leaves raising the flag to AcModeText.
std::string FxAcModeText(int code, FxModeTable table, FxFlags* flags) {
    if (table == FxModeTable::Classic)
        return AcModeText(code, flags);
    if (code == 0 && flags != nullptr)
        flags->noAc = true;
    return TableText(kAcModes330, code);
}

std::string FxErrorText(int bits) {
    return JoinedBitTexts(kErrorBits, bits);
}

std::string FxWarningTexts(int bits) {
    return JoinedBitTexts(kWarningBits, bits);
}

// The range is checked before masking, or 129 would be cut down to 1 and read "Diversion".
std::string MxAuxModeText(int code) {
    if (code < 0 || code > 127)
        return "unknown";
    return TableText(kMxAuxModes, code & kMxAuxModeMask);
}

bool MxAuxOutputActive(int code) {
    return code >= 0 && code <= 127 && (code & kMxAuxActiveBit) != 0;
}

// Bits without a text add nothing, so 5 gives "n/a", while 160 (128 + 32) gives "High VOC, Shorted
// battery sensor".
std::string MxErrorText(int bits) {
    const std::string text = JoinedBitTexts(kMxErrorBits, bits);
    return text.empty() ? MxErrorText() : text;
}

// An FX or MX falls through to its bare address. The tests can stand in any order because the
// address ranges do not overlap.
std::string DeviceFileKey(char c) {
    if (IsDcAddress(c))
        return "DC" + std::to_string(DeviceIndex(c));
    if (IsRadianAddress(c))
        return "GS" + text::TwoDigits(DeviceIndex(c));
    return std::string(1, c);
}

std::string ChargerModeText(int code) {
    return TableText(kChargerModes, code);
}

} // namespace kestrano::acquisition
