/*
 * Holds a fixed scene in the public snapshot and csv members, and answers the dashboard's queries
 * from them and from small formulas. The constructor fills the scene, Advance moves it on a second
 * at a time, and the const queries compute their answers on each call, so changes a test makes to
 * the members show in the next answer. The series and energy queries check the address with Known
 * first; the day curves then all come from Day, which differs by address and scale. Only the CSV
 * query goes by the csv map instead.
 */
#include "FakeDashboard.h"

#include <cstdio>

namespace kestrano::web::testing {

FakeDashboard::FakeDashboard() {
    snapshot.nowUnix = 1797933600; // 2026-12-22 10:00 UTC
    DeviceSnapshot fx;
    fx.address = '0';
    fx.kind = "fx";
    // Order matters here: Advance raises the first entry of live and of today, so battery voltage
    // must stay first. The later battery_volts entry is separate and keeps its 26.4.
    fx.live = {{"battery", "Battery voltage", Unit::Volts, 26.4},
               {"inverter", "Inverter current", Unit::Amps, 4.0},
               {"ac_output", "AC output", Unit::Watts, 480.0},
               // The catalogue's keys the overview's drawing is made of: the
               // inverter feeds 480 W, takes 120 W from the grid, charges nothing.
               {"inverter_watts", "Inverter power", Unit::Watts, 480.0, 0},
               {"charger_watts", "Charger power", Unit::Watts, 0.0, 0},
               {"line_watts", "Line power", Unit::Watts, 120.0, 0},
               {"line_volts", "Line voltage", Unit::Volts, 240.0, 0},
               {"battery_volts", "Battery voltage", Unit::Volts, 26.4, 1}};
    fx.status = {{"mode", "Operating mode", "Inverting"},
                 {"error", "Error", "None"},
                 {"operating_mode", "Operating mode", "Inverting"}};
    // The figures agree with each other: 0.75 bought less 0.125 sold is the 0.625 net.
    fx.today = {{"inverter", "inverter energy", Unit::KilowattHours, 1.25},
                {"inverter_kwh", "Inverter output today", Unit::KilowattHours, 1.25, 3},
                {"buy_kwh", "Grid import today", Unit::KilowattHours, 0.75, 3},
                {"sell_kwh", "Grid export today", Unit::KilowattHours, 0.125, 3},
                {"line_kwh", "Grid net today", Unit::KilowattHours, 0.625, 3}};
    fx.lastRecordText = "10:00:00";
    fx.lastRecordUnix = snapshot.nowUnix - 1;
    fx.records = 100;
    DeviceSnapshot mx;
    mx.address = 'A';
    mx.kind = "mx";
    mx.live = {{"pv", "PV voltage", Unit::Volts, 61.0},
               {"charger", "Charger current", Unit::Amps, 12.5},
               {"panel_watts", "PV power", Unit::Watts, 780.0, 0},
               {"charger_watts", "Charger power", Unit::Watts, 750.5, 2},
               {"battery_volts", "Battery voltage", Unit::Volts, 26.3, 1}};
    mx.status = {{"mode", "Charger mode", "Bulk"}, {"charger_mode", "Charger mode", "Bulk"}};
    mx.today = {{"charge", "charge energy", Unit::KilowattHours, 3.5},
                {"charger_kwh", "Solar production today", Unit::KilowattHours, 3.5, 3}};
    mx.lastRecordText = "10:00:00";
    mx.lastRecordUnix = snapshot.nowUnix - 1;
    mx.records = 90;
    mx.conversionErrors = 2;
    // The devices are copied in here, so fx and mx must be complete by this point.
    snapshot.devices = {fx, mx};
    snapshot.stargate.enabled = true;
    snapshot.stargate.connected = true;
    snapshot.stargate.text = "Connected to 192.168.1.20";
    snapshot.mqtt.enabled = true;
    snapshot.mqtt.text = "MQTT broker refused the login";
    snapshot.mqtt.since = "09:58"; // as the program's own clock saw it
    // 120 seconds before 10:00 is the 09:58 given as text above. Advance leaves both alone, so the
    // failure grows older as the clock moves.
    snapshot.mqtt.sinceUnix = snapshot.nowUnix - 120;
    // Only the FX gets a log; asking for the MX's gives NotFound until a test adds one.
    csv['0'] = "Time,Battery,Inverter\r\n10:00:00,26.4,4\r\n";
}

// Needs at least one live and one today entry in each device, since both are indexed without a
// check.
void FakeDashboard::Advance() {
    ++step_;
    snapshot.nowUnix += 1;
    for (auto& d : snapshot.devices) {
        d.live[0].value += 0.1;
        d.today[0].value += 0.01;
        d.records += 1;
        d.lastRecordUnix = snapshot.nowUnix;
        char text[16];
        // The text comes from the step count, not from nowUnix: step 61 gives 10:01:01. The hour
        // is fixed, so after 3600 steps the text starts again at 10:00:00 while lastRecordUnix
        // goes on.
        std::snprintf(text, sizeof text, "10:%02d:%02d", (step_ / 60) % 60, step_ % 60);
        d.lastRecordText = text;
    }
}

bool FakeDashboard::Known(char address) const {
    for (const auto& d : snapshot.devices)
        if (d.address == address)
            return true;
    return false;
}

// Does not check the address: anything but '0' gets the charger's curve, so callers test Known
// first.
DaySeries FakeDashboard::Day(char address, std::string date, double scale) const {
    DaySeries day{std::move(date), {}};
    Series s{address == '0' ? "ac_output" : "charger",
             address == '0' ? "AC output" : "Charger current",
             address == '0' ? Unit::Watts : Unit::Amps,
             {}};
    // 61 points, ten minutes apart, from 06:00 to 16:00 in seconds of the day. The value is a
    // sawtooth that falls back to 0 at 11:00 and 16:00; with scale 10 it peaks at 290.
    for (int i = 0; i <= 60; ++i)
        s.points.push_back({6 * 3600.0 + i * 600.0, scale * (i % 30)});
    day.series.push_back(std::move(s));
    // A controller's day has its battery's voltage too: a unit of its own.
    if (address == 'A') {
        Series v{"battery_volts", "Battery voltage", Unit::Volts, {}};
        // Same times as the first series, but scale plays no part: the voltage runs from 24.0 to
        // 25.45.
        for (int i = 0; i <= 60; ++i)
            v.points.push_back({6 * 3600.0 + i * 600.0, 24.0 + 0.05 * (i % 30)});
        day.series.push_back(std::move(v));
    }
    return day;
}

Result<DaySeries> FakeDashboard::TodaySeries(char address) const {
    if (!Known(address))
        return Error{ErrorKind::NotFound, "No device at that address"};
    // The scale grows with each Advance, so today's curve rises between calls while the prior and
    // average days stay put.
    return Day(address, "2026-12-22", 10.0 + step_);
}

Result<DaySeries> FakeDashboard::PriorDaySeries(char address, const Date& date) const {
    if (!Known(address) || date.day != 21 || date.month != 12)
        return Error{ErrorKind::NotFound, "No log of that day"};
    return Day(address, "2026-12-21", 5.0);
}

Result<std::vector<EnergyRow>> FakeDashboard::LastThirtyDays(char address) const {
    if (!Known(address))
        return Error{ErrorKind::NotFound, "No device at that address"};
    std::vector<EnergyRow> rows;
    // Newest day first, 21 rows in all, ending the day before the snapshot's date.
    for (int d = 21; d >= 1; --d) {
        char period[16];
        std::snprintf(period, sizeof period, "2026-12-%02d", d);
        // The kinds' own columns: an MX's output, an FX's line and inverter.
        if (address == 'A')
            rows.push_back({period,
                            {{"pv", "PV energy", Unit::KilowattHours, 0.5 * d + 0.25},
                             {"charger", "Charger energy", Unit::KilowattHours, 0.5 * d}}});
        else {
            rows.push_back({period,
                            {{"charger", "Charger energy", Unit::KilowattHours, 0.0},
                             {"line", "Line energy", Unit::KilowattHours, 0.125 * d},
                             {"inverter", "Inverter energy", Unit::KilowattHours, 0.25 * d}}});
            // Bought 0.25, sold 0.125 a day's number: the net above.
            if (!unsplitDays.count(d)) {
                rows.back().energies.push_back(
                    {"buy", "Grid import", Unit::KilowattHours, 0.25 * d});
                rows.back().energies.push_back(
                    {"sell", "Grid export", Unit::KilowattHours, 0.125 * d});
            }
        }
    }
    return rows;
}

Result<std::vector<EnergyRow>> FakeDashboard::MonthEnergies(char address) const {
    if (!Known(address))
        return Error{ErrorKind::NotFound, "No device at that address"};
    // Oldest month first, unlike the daily rows, and the same figures for either device.
    return std::vector<EnergyRow>{{"2026-11",
                                   {{"pv", "PV energy", Unit::KilowattHours, 99.0},
                                    {"charger", "Charger energy", Unit::KilowattHours, 95.5}}},
                                  {"2026-12",
                                   {{"pv", "PV energy", Unit::KilowattHours, 62.0},
                                    {"charger", "Charger energy", Unit::KilowattHours, 60.25}}}};
}

Result<DaySeries> FakeDashboard::AverageDay(char address, int year, int month) const {
    if (!Known(address) || year != 2026 || month != 11)
        return Error{ErrorKind::NotFound, "No statistics of that month"};
    // The month's average is labelled with its first day.
    return Day(address, "2026-11-01", 3.0);
}

Result<std::string> FakeDashboard::DayLogCsv(char address, const Date& date) const {
    const auto it = csv.find(address);
    if (it == csv.end() || date.day != 21)
        return Error{ErrorKind::NotFound, "No log of that day"};
    return it->second;
}

} // namespace kestrano::web::testing
