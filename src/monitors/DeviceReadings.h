#pragma once
// What a device monitor knows, as values: the one read-only view that the
// window's grid and labels are rendered from and that MQTT (and whatever
// else publishes the system's state) reads. Values a monitor has not had yet
// are empty optionals.
//
// A record that fails to convert stops at the failing field (the window
// shows the fields before it), so after such a record the record values
// before that field are its own and the ones after it those of the record
// before; the values worked out from a whole record (watts, energies,
// maxima) stay those of the last whole one.

#include <array>
#include <optional>
#include <string>

namespace kestrano::monitors {

// The kind of device by its MATE address.
enum class DeviceKind { FX, MX, DC, Radian };

// Time of day of a record, as the record was stamped (live: the clock's;
// data files and log replays: the file's).
struct RecordTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const RecordTime&, const RecordTime&) = default;
};

// FX inverter. Units: A, V, W, kWh.
struct FxReadings {
    // The last record, field by field.
    std::optional<double> inverterAmps; // 1
    std::optional<double> chargerAmps;  // 2
    std::optional<double> buyAmps;      // 3, drawn from the AC source
    // 4 and 5: the texts as received (the grid shows them so, leading zeros
    // included, even a text that did not convert) and their values (empty
    // when the text did not convert).
    std::optional<std::string> acInVoltsText;
    std::optional<double> acInVolts;
    std::optional<std::string> acOutVoltsText;
    std::optional<double> acOutVolts;
    std::optional<double> sellAmps;         // 6, fed back to the AC source
    std::optional<int> operatingModeCode;   // 7
    std::optional<int> errorBits;           // 8
    std::optional<int> acModeCode;          // 9
    std::optional<double> batteryVolts;     // 10; the window does not show it
    std::optional<int> miscBits;            // 11
    std::optional<std::string> warningBits; // 12, as received
    std::optional<int> warningCode;         // 12 as a number, when it is one
    // Misc bit 1 of the last record that had one: a 230 V unit. Its currents
    // above are halved and its voltages doubled from what it sends.
    bool is230V = false;

    // Of the last whole record: line amps are buy minus sell (negative when
    // selling); line and charger watts use the AC input voltage, inverter
    // watts the output voltage.
    std::optional<double> lineAmps;
    std::optional<double> lineWatts;
    std::optional<double> chargerWatts;
    std::optional<double> inverterWatts;

    // The running day: energies summed over its records (watts / the energy
    // divisor), the largest currents. The maxima start at 0 when the
    // monitor is made and at -999 after each midnight.
    double lineKwh = 0.0;
    double chargerKwh = 0.0;
    double inverterKwh = 0.0;
    // Bought from and sold to the AC source, apart: the line's net energy
    // falls while selling, and a meter of import or export never does.
    double buyKwh = 0.0;
    double sellKwh = 0.0;
    double lineAmpsMax = 0.0;
    double chargerAmpsMax = 0.0;
    double inverterAmpsMax = 0.0;

    // The status labels' values, without their captions: "Silent",
    // "Low Battery" (the highest error bit set; "" for none), "AC Use",
    // "Aux ON", and the texts of the warning bits set, highest first, joined
    // by ", " ("" for none; a byte that is no number as received). An FX in
    // error mode (90) shows the texts of its error bits after the mode:
    // "FX Error: Over temp., Low battery".
    std::optional<std::string> operatingMode;
    std::optional<std::string> errorMode;
    std::optional<std::string> acMode;
    std::optional<std::string> miscInfo;
    std::optional<std::string> warnMode;
    // Every error bit's text, highest first, joined by ", " as the warnings
    // are ("" for none): what is published; the label above shows the
    // highest alone.
    std::optional<std::string> errorTexts;
};

// MX charge controller. Units: A, V, W, kWh.
struct MxReadings {
    // The last record, field by field.
    // 2, battery side, with a FLEXmax's tenths of field 6 added.
    std::optional<double> chargerAmps;
    std::optional<int> pvAmps;            // 3
    std::optional<double> pvVolts;        // 4
    std::optional<int> auxModeCode;       // 7
    std::optional<std::string> errorText; // 8, as received
    std::optional<int> errorBits;         // 8 as a number, when it is one
    std::optional<int> chargerModeCode;   // 9
    std::optional<double> batteryVolts;   // 10
    // 11: a four-digit field (MATE 4.01 and later) holds the day's Ah; an
    // MX60 sends 9999 there, an older MATE a three-digit 000. Empty for both.
    bool dailyAhField = false;
    std::optional<int> dailyAh;
    // What the records showed of the model: true for a FLEXmax (tenths in
    // field 6, the day's Ah, an aux mode only it has), false for an MX60
    // (9999 in field 11), empty while nothing told them apart.
    std::optional<bool> flexmax;
    // The PV voltage smoothed as for the StarGate, from this device's
    // records alone, in whole volts.
    std::optional<int> pvVoltsSmoothed;

    // PV volts times PV amps, both taken as the grid shows them, whole
    // numbers (a PV voltage with a fraction fails the record there); set
    // once a record got that far.
    std::optional<long long> pvWatts;
    // Battery volts times charger amps, of the last whole record.
    std::optional<double> chargerWatts;

    // The running day. chargerKwh is summed here over the records;
    // controllerKwh is the controller's own count of the day (field 5) as
    // last received, kept over midnight until the next record brings it.
    double chargerKwh = 0.0;
    double controllerKwh = 0.0;
    // Largest currents and PV voltage; 0 when the monitor is made, -99 amps
    // and 0 V after each midnight.
    double chargerAmpsMax = 0.0;
    int pvAmpsMax = 0;
    double pvVoltsMax = 0.0;
    // Lowest and highest battery voltage: 999.9 and 0 until a record brings
    // one.
    double batteryLow = 999.9;
    double batteryHigh = 0.0;

    // The status labels' values, without their captions: "Disabled" (the
    // aux mode, "PWM Diversion (active)" while the aux output is on), "n/a"
    // (no error bit; else their texts, highest first, joined by ", "),
    // "Float". The last two labels change only when their maxima do, so
    // they can show a value other than the day's: the charger amps maximum
    // as last shown, and the battery low and high as last shown.
    std::optional<std::string> auxMode;
    std::optional<std::string> errorMode;
    std::optional<std::string> chargerMode;
    std::optional<double> shownChargerAmpsMax;
    std::optional<double> shownBatteryLow;
    std::optional<double> shownBatteryHigh;
};

// FLEXnet DC battery monitor. Units: A, V, W, kWh, Ah, %, °C. Currents are
// positive into the battery.
struct DcReadings {
    // The last record, field by field.
    std::array<std::optional<double>, 3> shuntAmps;     // 1..3, signed by field 9
    std::array<bool, 3> shuntEnabled{true, true, true}; // 8
    std::optional<int> extraId;                         // 4
    std::optional<double> extraValue;                   // 5, scaled, signed
    std::optional<double> batteryVolts;                 // 6
    std::optional<int> soc;                             // 7
    std::optional<int> statusFlags;                     // 9
    std::optional<int> tempCode;                        // 10 as sent
    std::optional<int> tempC;                           // empty for 99 (no sensor)

    // The rotating extra values, each as last received (ids 0..13).
    std::array<std::optional<double>, 3> accumulatedAh;  // 0, 2, 4
    std::array<std::optional<double>, 3> accumulatedKwh; // 1, 3, 5
    std::optional<double> daysSinceFull;                 // 6
    std::optional<double> todayMinSoc;                   // 7
    std::optional<double> netInAh, netOutAh;             // 8, 9
    std::optional<double> netInKwh, netOutKwh;           // 10, 11
    std::optional<double> netBatteryAh, netBatteryKwh;   // 12, 13

    // Of the last whole record: the enabled shunts' sum and its power.
    std::optional<double> netAmps;
    std::optional<double> netWatts;

    // The running day, summed here over the records (watts / the energy
    // divisor): energy into the battery and out of it; SOC and battery range.
    double chargeKwh = 0.0;
    double dischargeKwh = 0.0;
    std::optional<int> socLow, socHigh;
    std::optional<double> batteryLow, batteryHigh;
};

// Radian-class inverter (Radian GS split-phase or single-phase, FXR), from
// a MATE3. Units: A, V, W, kWh. Its AC values are the unit's own, real volts
// and amps (no 230 V halving as on the FX's serial record).
struct RadianLegReadings {
    std::optional<double> inverterAmps, chargerAmps, buyAmps, sellAmps;
    std::optional<double> gridInVolts, genInVolts, outVolts;
};
struct RadianReadings {
    // The last record, field by field.
    std::optional<int> formCode;           // 1 single-phase, 2 split-phase, 3 FXR
    std::array<RadianLegReadings, 2> legs; // the second empty on one leg
    std::optional<int> operatingModeCode;
    std::optional<int> errorBits;
    std::optional<int> warningBits;
    std::optional<int> acModeCode;  // 0 no AC, 1 AC drop, 2 AC use
    std::optional<int> acInputCode; // 1 grid, 2 generator
    std::optional<double> batteryVolts;
    std::optional<int> miscBits; // 1 AUX output on, 2 relay closed
    // The inverter's own counts of its day, as last received.
    std::optional<double> unitBuyKwh, unitSellKwh, unitOutKwh, unitChargerKwh;

    // Of the last record, the legs summed: currents, the voltage of the AC
    // input in use and of the output (the first leg's), and the powers, each
    // leg's current times that leg's voltage (line and charger: the input's,
    // inverter: the output's). Line amps are buy minus sell.
    std::optional<double> inverterAmps, chargerAmps, buyAmps, sellAmps, lineAmps;
    std::optional<double> acInVolts, acOutVolts;
    std::optional<double> lineWatts, chargerWatts, inverterWatts;

    // The running day as the FX keeps it: energies summed over the records
    // (watts / the energy divisor), bought and sold apart, the largest
    // currents (0 when the monitor is made, -999 after each midnight).
    double lineKwh = 0.0;
    double chargerKwh = 0.0;
    double inverterKwh = 0.0;
    double buyKwh = 0.0;
    double sellKwh = 0.0;
    double lineAmpsMax = 0.0;
    double chargerAmpsMax = 0.0;
    double inverterAmpsMax = 0.0;

    // The states in words: "Inv On"; the error and warning bits set,
    // highest first, joined by ", " ("" for none); "AC Use"; "Grid"; "On" /
    // "Off" for the AUX output and "Closed" / "Open" for the relay.
    std::optional<std::string> operatingMode;
    std::optional<std::string> errorTexts;
    std::optional<std::string> warnTexts;
    std::optional<std::string> acMode;
    std::optional<std::string> acInput;
    std::optional<std::string> auxOutput;
    std::optional<std::string> relay;
};

// The readings of one monitor; exactly one of fx, mx, dc and gs is set for a device
// monitor (neither for the bare base the tests build). They point into the
// monitor and are valid while it lives.
struct DeviceReadings {
    DeviceKind kind = DeviceKind::FX;
    char address = 0;
    // The time the last record was stamped with, whether it converted or
    // not (a blank one does not count); empty before the first.
    std::optional<RecordTime> lastRecord;
    const FxReadings* fx = nullptr;
    const MxReadings* mx = nullptr;
    const DcReadings* dc = nullptr;
    const RadianReadings* gs = nullptr;
};

// The status labels' texts, caption and value, as the window shows them; a
// label that never had a value reads kUnsetLabel.
inline constexpr const char* kUnsetLabel = "lbl5";
std::string FxOperatingModeLabel(const FxReadings& r);
std::string FxErrorModeLabel(const FxReadings& r);
std::string FxAcModeLabel(const FxReadings& r);
std::string FxMiscInfoLabel(const FxReadings& r);
std::string FxWarnModeLabel(const FxReadings& r);
std::string MxAuxModeLabel(const MxReadings& r);
std::string MxErrorModeLabel(const MxReadings& r);
std::string MxChargerModeLabel(const MxReadings& r);
std::string MxMaxChargerAmpsLabel(const MxReadings& r);
std::string MxBatteryRangeLabel(const MxReadings& r);
// "State of Charge: 99%", " (charged)" added while the charge parameters are met.
std::string DcSocLabel(const DcReadings& r);
// "Battery Temp: 23 C"; "Battery Temp: n/a" without a sensor.
std::string DcTempLabel(const DcReadings& r);
std::string DcDaysSinceFullLabel(const DcReadings& r);
std::string DcMinSocLabel(const DcReadings& r);
// "Closed, Auto" / "Open, Manual"; empty before the first status flags.
std::optional<std::string> DcRelayText(const DcReadings& r);
// "Relay: Closed, Auto" / "Relay: Open, Manual".
std::string DcRelayLabel(const DcReadings& r);

// A number as the grid shows it: FloatText's 15 significant digits read
// back. Throws ConvertError for a value that is not finite, as reading the
// cell would.
double AsShown(double x);

} // namespace kestrano::monitors
