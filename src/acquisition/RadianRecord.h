#pragma once
// The record of a Radian-class inverter (Radian GS split-phase or
// single-phase, FXR) at 'L'..'V': this program's own record form, made from
// a MATE3's blocks, since a serial MATE has none for these inverters. The
// fields are described in docs/radian-record.md.

#include <array>
#include <string_view>

namespace kestrano::acquisition {

// What the first field says the unit is.
enum class RadianForm { SinglePhase = 1, SplitPhase = 2, Fxr = 3 };

struct RadianLegRecord {
    double inverterAmps = 0.0;
    double chargerAmps = 0.0;
    double buyAmps = 0.0;
    double sellAmps = 0.0;
    double gridInVolts = 0.0;
    double genInVolts = 0.0;
    double outVolts = 0.0;
};

struct RadianRecord {
    RadianForm form = RadianForm::SinglePhase;   // 1
    std::array<RadianLegRecord, 2> legs;         // 2..8, 9..15
    int opMode = 0;                              // 16, the FX's codes
    int errorBits = 0;                           // 17, the FX's bits
    int warningBits = 0;                         // 18, the FX's bits
    int acMode = 0;                              // 19: 0 no AC, 1 AC drop, 2 AC use
    int acInput = 0;                             // 20: 0 not said, 1 grid, 2 generator
    double batteryVolts = 0.0;                   // 21, sent in tenths
    int misc = 0;                                // 22: 1 AUX output on, 2 relay closed
    double dayBuyKwh = 0.0, daySellKwh = 0.0;    // 23, 24, the inverter's own, in tenths
    double dayOutKwh = 0.0, dayChargerKwh = 0.0; // 25, 26, likewise

    int Legs() const { return form == RadianForm::SplitPhase ? 2 : 1; }
};

// The record body (after the address and its comma). A field that does not
// convert, an unknown form or a body with fewer than 26 fields throws the
// conversion error; nothing of such a record is taken.
RadianRecord DecodeRadianRecord(std::string_view body);

} // namespace kestrano::acquisition
