#include "acquisition/CodeTables.h"

#include <array>

namespace kestrano {

namespace {

// Looks a code up in a table indexed from 0; anything outside reads "unknown".
template <std::size_t N> std::string TableText(const std::array<const char*, N>& table, int code) {
    if (code < 0 || static_cast<std::size_t>(code) >= N)
        return "unknown";
    return table[static_cast<std::size_t>(code)];
}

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

constexpr int kLowBatteryBit = 8;
constexpr int kHighBatteryBit = 32;
constexpr int kAuxOnBit = 128;

} // namespace

std::string OpModeText(int code) {
    return TableText(kOpModes, code);
}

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

std::string ChargerModeText(int code) {
    return TableText(kChargerModes, code);
}

} // namespace kestrano
