/*
 * Adds up the energies of the devices into figures for the whole system and writes them as JSON.
 * Today's figures come from the snapshot's running sums, earlier days from each device's day list,
 * and the history's months from the month records. A device's kind decides which of its readings
 * go into which figure. Figures stay empty until some device adds to them, and an empty one is
 * written as null. Grid import and export are cleared by DropUnsplit, which must run after
 * everything for a period has been added.
 */
#include "web/System.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

namespace kestrano::web {

namespace {

// The first value turns an empty sum into a number, so an empty sum means that nothing was
// counted, which is not the same as a sum of 0.
void Add(std::optional<double>& sum, double v) {
    sum = sum.value_or(0.0) + v;
}

// The result points into `rs` and is valid as long as that list is unchanged; null when no reading
// has the key.
const Reading* Find(const std::vector<Reading>& rs, std::string_view key) {
    for (const Reading& r : rs)
        if (r.key == key)
            return &r;
    return nullptr;
}

// A list without the key leaves the sum as it was, so an empty sum stays empty.
void AddReading(std::optional<double>& sum, const std::vector<Reading>& rs, std::string_view key) {
    if (const Reading* r = Find(rs, key))
        Add(sum, r->value);
}

// A day list's row into the day's figures, by the kind of its device.
void AddDayRow(SystemFigures& f, std::string_view kind, const EnergyRow& row) {
    if (kind == "mx") {
        AddReading(f.production, row.energies, "charger");
    } else if (kind == "fx" || kind == "gs") {
        AddReading(f.consumption, row.energies, "inverter");
        AddReading(f.gridNet, row.energies, "line");
        // Both parts are needed. If one inverter has buy 3 and sell 1 and another has its line
        // alone, import stands at 3 for now, but the flag makes DropUnsplit clear it later. The
        // net still covers both.
        if (Find(row.energies, "buy") && Find(row.energies, "sell")) {
            AddReading(f.gridImport, row.energies, "buy");
            AddReading(f.gridExport, row.energies, "sell");
        } else {
            f.gridUnsplit = true;
        }
    } else if (kind == "dc") {
        AddReading(f.batteryCharge, row.energies, "charge");
        AddReading(f.batteryDischarge, row.energies, "discharge");
    }
}

// The running sums have keys of their own, ending in "_kwh". gridUnsplit is not touched here, so
// today's import and export are kept even if a device lacks them.
void AddToday(SystemFigures& f, const DeviceSnapshot& d) {
    if (d.kind == "mx") {
        AddReading(f.production, d.today, "charger_kwh");
    } else if (d.kind == "fx" || d.kind == "gs") {
        AddReading(f.consumption, d.today, "inverter_kwh");
        AddReading(f.gridImport, d.today, "buy_kwh");
        AddReading(f.gridExport, d.today, "sell_kwh");
        AddReading(f.gridNet, d.today, "line_kwh");
    } else if (d.kind == "dc") {
        AddReading(f.batteryCharge, d.today, "charge_kwh");
        AddReading(f.batteryDischarge, d.today, "discharge_kwh");
    }
}

void Merge(std::optional<double>& into, const std::optional<double>& v) {
    if (v)
        Add(into, *v);
}

// The period is not merged: `into` keeps its own. One unsplit part marks the whole sum as unsplit.
void MergeInto(SystemFigures& into, const SystemFigures& f) {
    Merge(into.production, f.production);
    Merge(into.consumption, f.consumption);
    Merge(into.gridImport, f.gridImport);
    Merge(into.gridExport, f.gridExport);
    Merge(into.gridNet, f.gridNet);
    Merge(into.batteryCharge, f.batteryCharge);
    Merge(into.batteryDischarge, f.batteryDischarge);
    into.gridUnsplit = into.gridUnsplit || f.gridUnsplit;
}

// A part of the grid's import or export would read as the whole.
void DropUnsplit(SystemFigures& f) {
    // Clearing before the last addition would let a later one start the sum again and show a part
    // after all. The net is kept.
    if (!f.gridUnsplit)
        return;
    f.gridImport.reset();
    f.gridExport.reset();
}

// "YYYY-MM-DD" of `days` before the date `iso` (a checked date).
std::string DaysBefore(const std::string& iso, int days) {
    std::tm t{};
    t.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
    // The day may fall to zero or below, and timegm carries it into the month before: 2024-03-02
    // less 6 days gives day -4 of March, which becomes 2024-02-25. timegm works in UTC, so no
    // clock change can shift the date.
    t.tm_mday = std::stoi(iso.substr(8, 2)) - days;
    t.tm_hour = 12;
    (void)timegm(&t); // normalizes the fields
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &t);
    return out;
}

// Rounds to three decimals, halves away from zero. The cast cuts toward zero, so the half takes
// the value's sign: 1.2346 becomes 1234.6, then 1235.1, then 1.235, and -0.0127 becomes -12.7,
// then -13.2, then -0.013.
nlohmann::json Number(const std::optional<double>& v) {
    if (!v)
        return nullptr;
    // Watt-hours are as fine as the sums are worth.
    return static_cast<double>(static_cast<long long>(*v * 1000.0 + (*v < 0 ? -0.5 : 0.5))) /
           1000.0;
}

// gridUnsplit is not written; a reader sees its effect as null for import and export.
nlohmann::json FiguresJson(const SystemFigures& f) {
    return {{"period", f.period},
            {"production", Number(f.production)},
            {"consumption", Number(f.consumption)},
            {"gridImport", Number(f.gridImport)},
            {"gridExport", Number(f.gridExport)},
            {"gridNet", Number(f.gridNet)},
            {"batteryCharge", Number(f.batteryCharge)},
            {"batteryDischarge", Number(f.batteryDischarge)}};
}

} // namespace

// The date is that of the process's time zone, so the same Unix time can give another day
// elsewhere.
std::string LocalDateOf(std::int64_t unix) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm local{};
    localtime_r(&t, &local);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &local);
    return out;
}

SystemTotals BuildSystemTotals(const DashboardData& data, const Snapshot& snap,
                               const std::string& today) {
    SystemTotals t;
    const std::string month = today.substr(0, 7);
    t.today.period = today;
    t.month.period = month;
    for (const DeviceSnapshot& d : snap.devices)
        AddToday(t.today, d);
    // The days before today, by date; the running day's own entry in a list
    // may lag its sums, which are taken from the snapshot instead.
    std::map<std::string, SystemFigures> days;
    // With seven days and today at 2024-05-17 this is 2024-05-11: today is one of the seven.
    const std::string first = DaysBefore(today, kSystemDays - 1);
    const std::string monthStart = month + "-01";
    for (const DeviceSnapshot& d : snap.devices) {
        // NotFound is passed over without a note. After another error the device's address goes
        // into `missing`, and the totals are built without its earlier days.
        const Result<std::vector<EnergyRow>> rows = data.LastThirtyDays(d.address);
        if (!rows.ok()) {
            if (rows.error().kind != ErrorKind::NotFound)
                t.missing.emplace_back(1, d.address);
            continue;
        }
        for (const EnergyRow& row : rows.value()) {
            // Dates in this form sort as text, so plain comparison orders them. The length test is
            // needed as well, since a month such as "2024-05" sorts before "2024-05-17".
            if (row.period >= today || row.period.size() != 10)
                continue;
            // Month and week are tested apart because neither contains the other. On 2024-05-03
            // the row of 2024-04-28 counts for the week alone; on 2024-05-17 the row of 2024-05-05
            // counts for the month alone.
            if (row.period >= monthStart)
                AddDayRow(t.month, d.kind, row);
            if (row.period >= first) {
                SystemFigures& f = days[row.period];
                f.period = row.period;
                AddDayRow(f, d.kind, row);
            }
        }
    }
    // Today joins the month from the snapshot. The loop above left out today's row, so it is not
    // counted twice.
    MergeInto(t.month, t.today);
    DropUnsplit(t.month);
    // Runs from six days ago to yesterday. A date without rows still gets an entry with empty
    // figures, so the list has seven days once today is added.
    for (int n = kSystemDays - 1; n >= 1; --n) {
        const std::string date = DaysBefore(today, n);
        const auto it = days.find(date);
        SystemFigures f = it != days.end() ? it->second : SystemFigures{};
        f.period = date;
        DropUnsplit(f);
        t.days.push_back(std::move(f));
    }
    t.days.push_back(t.today);
    return t;
}

SystemHistory BuildSystemHistory(const DashboardData& data, const Snapshot& snap,
                                 const std::string& today) {
    SystemHistory h;
    std::map<std::string, SystemFigures> days;
    std::map<std::string, SystemFigures> months;
    // Creates today's entry at once, so the history has it even when the snapshot lists no
    // devices.
    SystemFigures& running = days[today];
    running.period = today;
    for (const DeviceSnapshot& d : snap.devices)
        AddToday(running, d);
    auto missing = [&h](char address, const Error& e) {
        if (e.kind != ErrorKind::NotFound)
            h.missing.emplace_back(1, address);
    };
    for (const DeviceSnapshot& d : snap.devices) {
        const Result<std::vector<EnergyRow>> rows = data.LastThirtyDays(d.address);
        // A day list that fails does not end the device's turn: its month records are still asked
        // for below.
        if (!rows.ok())
            missing(d.address, rows.error());
        else
            for (const EnergyRow& row : rows.value()) {
                // Today's row is skipped because the snapshot's sums already fill that entry.
                if (row.period >= today || row.period.size() != 10)
                    continue;
                SystemFigures& f = days[row.period];
                f.period = row.period;
                AddDayRow(f, d.kind, row);
            }
        // The month records: a charge controller's and a Radian's.
        if (d.kind != "mx" && d.kind != "gs")
            continue;
        const Result<std::vector<EnergyRow>> ms = data.MonthEnergies(d.address);
        if (!ms.ok()) {
            missing(d.address, ms.error());
            continue;
        }
        // Month rows go through the same sums as day rows, so a "gs" month without both buy and
        // sell loses its import and export too.
        for (const EnergyRow& row : ms.value()) {
            SystemFigures& f = months[row.period];
            f.period = row.period;
            AddDayRow(f, d.kind, row);
        }
    }
    // The map is sorted by date, so walking it backwards gives the newest day first; the months
    // below are walked forwards, oldest first.
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        DropUnsplit(it->second);
        h.days.push_back(it->second);
    }
    for (auto& [period, f] : months) {
        DropUnsplit(f);
        h.months.push_back(f);
    }
    return h;
}

std::string SystemHistoryJson(const SystemHistory& h) {
    nlohmann::json days = nlohmann::json::array(), months = nlohmann::json::array();
    for (const SystemFigures& f : h.days)
        days.push_back(FiguresJson(f));
    for (const SystemFigures& f : h.months)
        months.push_back(FiguresJson(f));
    // With the replace handler, text that is not valid UTF-8 is substituted, where the default
    // handler would throw.
    return nlohmann::json{
        {"days", days}, {"months", months}, {"missing", h.missing}, {"unit", "kWh"}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SystemTotalsJson(const SystemTotals& t) {
    nlohmann::json days = nlohmann::json::array();
    for (const SystemFigures& f : t.days)
        days.push_back(FiguresJson(f));
    return nlohmann::json{{"today", FiguresJson(t.today)},
                          {"month", FiguresJson(t.month)},
                          {"days", days},
                          {"missing", t.missing},
                          {"unit", "kWh"}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kestrano::web
