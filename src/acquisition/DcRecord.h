#pragma once
// Field-by-field decoding of a FLEXnet DC battery monitor's record body (the
// records at 'a'..'j', MATE 4.00 and later).

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano::acquisition {

// What the rotating extra value of field 5 holds, by its id.
enum class DcExtraKind {
    Ah,       // whole amp-hours
    Kwh,      // sent in hundredths of a kWh
    Days,     // days since full, sent in tenths
    Soc,      // today's minimum state of charge, %
    Reserved, // ids 14..63: the value as sent
};

DcExtraKind DcExtraKindOf(int id);
// A short name of the item, e.g. "Shunt B Ah" or "Days since full".
std::string DcExtraName(int id);

struct DcRecord {
    // 1..3: shunt A, B, C, sent as tenths of an amp without sign; the sign
    // comes from the status flags of field 9 once that is decoded.
    std::array<double, 3> shuntAmps{};
    int extraCode = 0;          // 4 as sent
    int extraId = 0;            // its bits 1..32
    bool extraNegative = false; // its bit 64
    int extraRaw = 0;           // 5 as sent
    double extraValue = 0.0;    // 5 scaled for its id, with its sign
    double battVolts = 0.0;     // 6, sent in tenths of a volt
    int soc = 0;                // 7, %
    // 8: one digit per shunt A, B, C; 0 is enabled.
    std::array<bool, 3> shuntEnabled{true, true, true};
    int statusFlags = 0; // 9
    int tempCode = 0;    // 10 as sent
    // Battery temperature in °C; none when the monitor sends 99 (no sensor,
    // or out of range).
    std::optional<int> tempC;
    // Fields 1..n taken so far; 10 when complete (11 is the checksum).
    int fieldsDone = 0;

    bool ChargeParamsMet() const { return (statusFlags & 1) != 0; }
    bool RelayAutomatic() const { return (statusFlags & 2) != 0; }
    bool RelayClosed() const { return (statusFlags & 4) != 0; }
};

// Fills `rec` field by field. A field that does not convert throws the
// conversion error; `rec` then holds the fields before it and `fieldsDone`
// counts them.
void DecodeDc(std::string_view body, DcRecord& rec);
DcRecord DecodeDc(std::string_view body);

} // namespace kestrano::acquisition
