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

#include <optional>
#include <string>

namespace kestrano {

// The kind of device by its MATE address. A FLEXnet DC battery monitor will
// be the third.
enum class DeviceKind { FX, MX };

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
    // "Aux ON", and the warning bits as received.
    std::optional<std::string> operatingMode;
    std::optional<std::string> errorMode;
    std::optional<std::string> acMode;
    std::optional<std::string> miscInfo;
    std::optional<std::string> warnMode;
};

// MX charge controller. Units: A, V, W, kWh.
struct MxReadings {
    // The last record, field by field.
    std::optional<int> chargerAmps;       // 2, battery side
    std::optional<int> pvAmps;            // 3
    std::optional<double> pvVolts;        // 4
    std::optional<int> auxModeCode;       // 7
    std::optional<std::string> errorText; // 8, as received (not examined)
    std::optional<int> chargerModeCode;   // 9
    std::optional<double> batteryVolts;   // 10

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
    int chargerAmpsMax = 0;
    int pvAmpsMax = 0;
    double pvVoltsMax = 0.0;
    // Lowest and highest battery voltage: 999.9 and 0 until a record brings
    // one.
    double batteryLow = 999.9;
    double batteryHigh = 0.0;

    // The status labels' values, without their captions: "Disabled", "n/a",
    // "Float". The last two labels change only when their maxima do, so
    // they can show a value other than the day's: the charger amps maximum
    // as last shown, and the battery low and high as last shown.
    std::optional<std::string> auxMode;
    std::optional<std::string> errorMode;
    std::optional<std::string> chargerMode;
    std::optional<int> shownChargerAmpsMax;
    std::optional<double> shownBatteryLow;
    std::optional<double> shownBatteryHigh;
};

// The readings of one monitor; exactly one of fx and mx is set for a device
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

// A number as the grid shows it: FloatText's 15 significant digits read
// back. Throws ConvertError for a value that is not finite, as reading the
// cell would.
double AsShown(double x);

} // namespace kestrano
