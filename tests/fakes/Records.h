#pragma once
// Record lines as a MATE sends them, made from named fields: each field at
// the width the MATE writes it, and the checksum the MATE would send. A
// test names the values it is about and leaves the others at a plain
// working day's.

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano::fakes {

// `text` (an address and its fields, no trailing comma) with the checksum
// appended: the sum of (code - 48) over every character but the commas.
inline std::string WithChecksum(std::string_view text) {
    int sum = 0;
    for (const char c : text)
        if (c != ',')
            sum += static_cast<unsigned char>(c) - '0';
    char buf[8];
    std::snprintf(buf, sizeof buf, ",%03d", sum);
    return std::string(text) + buf;
}

// A record of `address` whose fields are `values`, each written with its
// width (`{61, 2}` is "61", `{44, 3}` is "044").
struct Field {
    int value = 0;
    int width = 2;
};
inline std::string RecordLine(char address, std::initializer_list<Field> fields) {
    std::string text(1, address);
    for (const Field& f : fields) {
        char buf[24];
        std::snprintf(buf, sizeof buf, ",%0*d", f.width, f.value);
        text += buf;
    }
    return WithChecksum(text);
}

// An FX inverter: currents in amps, voltages in volts, the battery in tenths.
struct Fx {
    char address = '0';
    int inverterAmps = 0;
    int chargerAmps = 0;
    int buyAmps = 1;
    int acInputVolts = 120;
    int acOutputVolts = 120;
    int sellAmps = 0;
    int operatingMode = 3; // Charge
    int error = 0;
    int acMode = 2; // AC Use
    int batteryTenths = 548;
    int misc = 24;
    int warnings = 0;
};
inline std::string FxRecord(const Fx& r) {
    return RecordLine(r.address, {{r.inverterAmps, 2},
                                  {r.chargerAmps, 2},
                                  {r.buyAmps, 2},
                                  {r.acInputVolts, 3},
                                  {r.acOutputVolts, 3},
                                  {r.sellAmps, 2},
                                  {r.operatingMode, 2},
                                  {r.error, 3},
                                  {r.acMode, 2},
                                  {r.batteryTenths, 3},
                                  {r.misc, 3},
                                  {r.warnings, 3}});
}

// An MX or FLEXmax charge controller. Without `dayAh` the record has the
// old MATE's last two fields ("000,000"); with it a MATE 4.01's ("0480,00").
struct Mx {
    char address = 'A';
    int chargerAmps = 61;
    int pvAmps = 21;
    int pvVolts = 44;
    int dayKwhTenths = 161;
    int chargerTenths = 0; // FLEXmax only
    int auxMode = 0;
    int error = 0;
    int chargerMode = 1; // Float
    int batteryTenths = 134;
    std::optional<int> dayAh = std::nullopt;
};
inline std::string MxRecord(const Mx& r) {
    const Field f11 = r.dayAh ? Field{*r.dayAh, 4} : Field{0, 3};
    const Field f12 = r.dayAh ? Field{0, 2} : Field{0, 3};
    return RecordLine(r.address, {{0, 2},
                                  {r.chargerAmps, 2},
                                  {r.pvAmps, 2},
                                  {r.pvVolts, 3},
                                  {r.dayKwhTenths, 3},
                                  {r.chargerTenths, 2},
                                  {r.auxMode, 2},
                                  {r.error, 3},
                                  {r.chargerMode, 2},
                                  {r.batteryTenths, 3},
                                  f11,
                                  f12});
}

// A FLEXnet DC battery monitor: shunt currents in tenths of an amp (the
// sign is in the status flags), the extra value with its id.
struct Dc {
    char address = 'a';
    int shuntATenths = 0;
    int shuntBTenths = 126;
    int shuntCTenths = 0;
    int extraId = 2;
    int extraValue = 23;
    int batteryTenths = 287;
    int soc = 99;
    const char* shuntsDisabled = "001"; // A, B, C: '1' disabled
    int statusFlags = 0;
    int temperature = 33; // degrees + 10
};
inline std::string DcRecord(const Dc& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%c,%04d,%04d,%04d,%02d,%05d,%03d,%03d,%.3s,%02d,%02d",
                  r.address, r.shuntATenths, r.shuntBTenths, r.shuntCTenths, r.extraId,
                  r.extraValue, r.batteryTenths, r.soc, r.shuntsDisabled, r.statusFlags,
                  r.temperature);
    return WithChecksum(text);
}

} // namespace kestrano::fakes
