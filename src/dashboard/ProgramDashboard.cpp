#include "dashboard/ProgramDashboard.h"

#include "files/Files.h"
#include "history/History.h"
#include "history/LogReplay.h"
#include "history/RecordLines.h"
#include "main/MainController.h"
#include "monitors/DeviceMonitor.h"
#include "monitors/MonitorFactory.h"
#include "monitors/ReadingCatalogue.h"
#include "monitors/Statistics.h"
#include "mqtt/MqttPublisher.h"
#include "settings/IniFile.h"
#include "settings/LogNames.h"
#include "stargate/StargateSession.h"
#include "text/Dates.h"
#include "text/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>

namespace kestrano::dashboard {

using web::Error;
using web::ErrorKind;
using web::Reading;
using web::Unit;

namespace {

// Zero-padded, so that for four-digit years text order is date order; LastThirtyDays sorts by it.
std::string DateText(int y, int m, int d) {
    char t[16];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
    return t;
}

std::string ClockSeconds(const text::DateTime& t) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return s;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the counted year.
    y -= m <= 2 ? 1 : 0;
    // The - 399 makes the division round down for negative years: -1 belongs to era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (153 * n + 2) / 5 is the number of days before month n counted from March: 0, 31, 61, 92.
    // For 1970-01-01 the year is 1969, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t OffsetAt(std::int64_t unix) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    // Seconds east of UTC, daylight saving included; an instant that localtime_r cannot convert
    // counts as UTC.
    return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

} // namespace

// The wall time read as UTC, less the zone's offset: first the offset at that
// reading, then the offset at the instant it gives, which is right on both
// sides of a daylight-saving change. mktime would do the same but reloads the
// zone (a stat of /etc/localtime) on every call, two dozen times a second
// while clients poll; localtime_r uses the zone the program last loaded.
std::int64_t UnixOfLocal(const text::DateTime& t) {
    const std::int64_t wall =
        DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return wall - OffsetAt(wall - OffsetAt(wall));
}

namespace {

// A device's values, row by row of its kind's catalogue: numbers under the
// last record's or the day's, texts and flags as its status. A value not
// had yet (or of a shunt switched off) is left out.
void Fill(web::DeviceSnapshot& d, const monitors::DeviceReadings& r) {
    for (const monitors::CatalogueRow& row : monitors::CatalogueOf(r.kind).rows) {
        const monitors::CatalogueValue v = monitors::ValueOf(row, r);
        if (const double* x = std::get_if<double>(&v)) {
            std::vector<Reading>& to =
                row.group == monitors::ReadingGroup::Today ? d.today : d.live;
            to.push_back({row.key, row.label, row.unit, *x, row.precision, &row});
        } else if (const std::string* t = std::get_if<std::string>(&v)) {
            d.status.push_back({row.key, row.label, *t, std::nullopt, &row});
        } else if (const bool* b = std::get_if<bool>(&v)) {
            d.status.push_back({row.key, row.label, std::string(), *b, &row});
        }
    }
}

// Units of the chart series by their titles (the monitors name them).
Unit SeriesUnit(const std::string& title) {
    // Lower case first, so that "PV Watts" and "pv watts" match alike. The cast to unsigned char
    // is needed because tolower is undefined for negative values other than EOF.
    std::string t;
    for (const char c : title)
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first match wins, so a title holding two of these words takes the unit tested earlier.
    if (t.find("watts") != std::string::npos)
        return Unit::Watts;
    if (t.find("volts") != std::string::npos)
        return Unit::Volts;
    if (t.find("amps") != std::string::npos)
        return Unit::Amps;
    if (t.find('%') != std::string::npos)
        return Unit::Percent;
    return Unit::None;
}

bool KnownAddress(char c) {
    return acquisition::IsDeviceAddress(c);
}

Error NoDevice() {
    return {ErrorKind::NotFound, "No device at that address"};
}

// The file's bytes when it is a regular file no larger than the cap.
web::Result<std::string> ReadCapped(const std::string& name, const char* missing) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec))
        return Error{ErrorKind::NotFound, missing};
    const std::uintmax_t size = std::filesystem::file_size(name, ec);
    if (ec)
        return Error{ErrorKind::Unavailable, "The file cannot be read now"};
    if (size > ProgramDashboard::kMaxFileBytes)
        return Error{ErrorKind::Unavailable, "The file is too large to serve"};
    std::string bytes;
    try {
        if (files::TryReadWholeFile(name, bytes))
            return bytes;
    } catch (const files::FileError&) {
    }
    return Error{ErrorKind::Unavailable, "The file cannot be read now"};
}

double Number(const std::string& s) {
    double v = 0.0;
    return text::TryStrToFloat(s, v) ? v : 0.0;
}

int IntOr(const std::string& s, int def) {
    int v = 0;
    return text::TryStrToInt(s, v) ? v : def;
}

} // namespace

std::vector<web::Series> ChartSeries(const monitors::DeviceMonitor& w, std::size_t maxPoints) {
    std::vector<web::Series> out;
    for (const model::Series& s : w.chart.series) {
        if (s.title == model::kUnnamedSeries)
            continue;
        web::Series ws{web::SnakeCase(s.title), s.title, SeriesUnit(s.title), {}};
        const auto& pts = s.Points();
        const std::size_t step =
            pts.size() > maxPoints ? (pts.size() + maxPoints - 1) / maxPoints : 1;
        ws.points.reserve(pts.size() / step + 1);
        // Whole seconds of the day; where the replayed log meets the live
        // records a second comes more than once, and the latest value of it
        // stands.
        const auto add = [&ws](const model::ChartPoint& p) {
            const double seconds = std::round(p.x * 86400.0);
            if (!ws.points.empty() && ws.points.back().seconds == seconds)
                ws.points.back().value = p.y;
            else
                ws.points.push_back({seconds, p.y});
        };
        for (std::size_t i = 0; i < pts.size(); i += step)
            add(pts[i]);
        if (step > 1 && !pts.empty() && (pts.size() - 1) % step != 0)
            add(pts.back()); // the latest point
        out.push_back(std::move(ws));
    }
    return out;
}

namespace {

// A moment as a status names it: its time on the day of `now`, its date and
// time before (a silence or a failure that went on over midnight).
std::string SinceText(const text::DateTime& t, const text::DateTime& now, bool seconds) {
    std::string time =
        seconds ? ClockSeconds(t) : text::TwoDigits(t.hour) + ":" + text::TwoDigits(t.minute);
    if (t.year == now.year && t.month == now.month && t.day == now.day)
        return time;
    return DateText(t.year, t.month, t.day) + " " + time;
}

void LinkDownSince(web::LinkState& l, const text::DateTime& since, const text::DateTime& now) {
    l.since = SinceText(since, now, false);
    l.sinceUnix = UnixOfLocal(since);
}

} // namespace

web::Snapshot ProgramDashboard::GetSnapshot() const {
    const platform::Clock& clock = program_.Platform().clock();
    web::Snapshot snap;
    const text::DateTime now = clock.Now();
    snap.nowUnix = UnixOfLocal(now);
    const std::vector<monitors::DeviceMonitor*> monitors = program_.Devices();
    snap.devices.reserve(monitors.size());
    const std::uint64_t tick = clock.TickMs();
    for (const monitors::DeviceMonitor* w : monitors) {
        const monitors::DeviceReadings r = w->Readings();
        web::DeviceSnapshot d;
        d.live.reserve(24); // the most a kind shows (a DC with its three shunts)
        d.today.reserve(8);
        d.status.reserve(8);
        d.address = w->Address();
        d.kind = monitors::CatalogueOf(r.kind).token;
        d.model = monitors::ModelName(r);
        Fill(d, r);
        const main::MainController::DeviceCounters& n = program_.Counters(w->Address());
        d.records = n.records;
        d.conversionErrors = n.conversionErrors;
        if (n.records > 0) {
            d.lastRecordText = ClockSeconds(n.lastTime);
            d.lastRecordUnix = UnixOfLocal(n.lastTime);
        }
        if (program_.Silent()) {
            d.silent = true;
            d.silenceText = "No data from the MATE since " + SinceText(n.lastTime, now, true);
        } else if (n.records > 0 && tick - n.lastTickMs >= main::MainController::kSilenceMs) {
            d.silent = true;
            d.silenceText = "No record from this device since " + SinceText(n.lastTime, now, true);
        }
        snap.devices.push_back(std::move(d));
    }
    std::sort(snap.devices.begin(), snap.devices.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    // Every device's count (zero too), and that of any address whose only
    // records failed.
    std::vector<char> failing = program_.ChecksumFailedAddresses();
    for (const web::DeviceSnapshot& d : snap.devices)
        failing.push_back(d.address);
    std::sort(failing.begin(), failing.end());
    failing.erase(std::unique(failing.begin(), failing.end()), failing.end());
    for (const char a : failing)
        snap.checksumFailures.push_back({a,
                                         acquisition::IsFxAddress(a)       ? "fx"
                                         : acquisition::IsDcAddress(a)     ? "dc"
                                         : acquisition::IsRadianAddress(a) ? "gs"
                                                                           : "mx",
                                         program_.Counters(a).checksumFailures});
    const settings::GeneralSettings& s = program_.rt.settings;
    snap.stargate.enabled = s.sgEnabled;
    snap.stargate.connected = program_.Stargate() && program_.Stargate()->Connected();
    snap.stargate.text = !s.sgEnabled              ? "StarGate publishing is off"
                         : snap.stargate.connected ? "StarGate session open"
                                                   : "StarGate between sessions";
    if (const auto& f = program_.StargateFailure(); s.sgEnabled && f) {
        snap.stargate.failed = true;
        snap.stargate.text = f->text;
        LinkDownSince(snap.stargate, f->since, now);
    }
    snap.mqtt.enabled = s.mqttEnabled;
    snap.mqtt.connected = program_.Mqtt() && program_.Mqtt()->Connected();
    snap.mqtt.text = !s.mqttEnabled        ? "MQTT publishing is off"
                     : snap.mqtt.connected ? "Connected to the MQTT broker"
                                           : "Not connected to the MQTT broker";
    if (const mqtt::MqttPublisher* m = program_.Mqtt(); s.mqttEnabled && m && m->DownSince())
        LinkDownSince(snap.mqtt, *m->DownSince(), now);
    snap.control = program_.ControlEnabled();
    return snap;
}

void ProgramDashboard::SubmitCommand(char address, control::FxCommand command, Done done) const {
    program_.Guarded([&] { program_.SubmitCommand(address, command, "web", std::move(done)); });
}

std::optional<std::uint64_t> ProgramDashboard::SnapshotVersion() const {
    std::uint64_t v = 1469598103934665603ull; // FNV-1a over the parts
    const auto mix = [&v](std::uint64_t x) {
        v ^= x;
        v *= 1099511628211ull;
    };
    mix(static_cast<std::uint64_t>(UnixOfLocal(program_.Platform().clock().Now())));
    for (const monitors::DeviceMonitor* w : program_.Devices()) {
        const main::MainController::DeviceCounters& n = program_.Counters(w->Address());
        mix(static_cast<unsigned char>(w->Address()));
        mix(n.records);
        mix(n.conversionErrors);
    }
    for (const char a : program_.ChecksumFailedAddresses())
        mix(program_.Counters(a).checksumFailures);
    mix(program_.Silent() ? 1 : 0);
    mix(program_.Stargate() && program_.Stargate()->Connected() ? 2 : 3);
    mix(program_.Mqtt() && program_.Mqtt()->Connected() ? 4 : 5);
    mix(program_.rt.settings.sgEnabled ? 6 : 7);
    mix(program_.rt.settings.mqttEnabled ? 8 : 9);
    mix(program_.ControlEnabled() ? 10 : 11);
    return v;
}

web::Result<web::DaySeries> ProgramDashboard::TodaySeries(char address) const {
    const monitors::DeviceMonitor* w = program_.Device(address);
    if (!w)
        return NoDevice();
    return web::DaySeries{DateText(w->Year(), w->Month(), w->Day()), ChartSeries(*w, kMaxPoints)};
}

web::Result<web::DaySeries> ProgramDashboard::Replayed(char address, const std::string& file,
                                                       std::string date) const {
    // The size check first: a replay reads the whole file.
    web::Result<std::string> bytes = ReadCapped(file, "No log of that day");
    if (!bytes.ok())
        return bytes.error();
    return ReplayedText(address, bytes.value(), std::move(date), file);
}

web::Result<web::DaySeries> ProgramDashboard::ReplayedText(char address, std::string text,
                                                           std::string date,
                                                           const std::string& file) const {
    settings::RunTime& rt = program_.rt;
    // A viewer that keeps no statistics and no log, released without its
    // destroy handler so that no geometry is written for it.
    std::unique_ptr<monitors::DeviceMonitor> w =
        monitors::CreateReplayMonitor(rt, program_.Platform().clock(), address,
                                      {.name = std::string("webChart") + address, .when = date});
    try {
        history::ReplayLogText(*w, std::move(text), file);
    } catch (const std::exception&) {
        // What came before the faulty line is shown, as in the tool.
    }
    ReportSkipped(w->TakeReports());
    return web::DaySeries{std::move(date), ChartSeries(*w, kMaxPoints)};
}

web::Result<web::DaySeries> ProgramDashboard::PriorDaySeries(char address,
                                                             const web::Date& date) const {
    if (!KnownAddress(address))
        return NoDevice();
    return Replayed(
        address, settings::DayLogName(program_.rt.appDir, address, date.year, date.month, date.day),
        DateText(date.year, date.month, date.day));
}

web::Result<web::DaySeries> ProgramDashboard::AverageDay(char address, int year, int month) const {
    if (!KnownAddress(address))
        return NoDevice();
    // The month file the average-day tool and the 1st of each month write.
    web::Result<web::DaySeries> r =
        Replayed(address, settings::MonthFileName(program_.rt.appDir, address, year, month),
                 DateText(year, month, 1));
    if (r.ok() || r.error().kind != ErrorKind::NotFound)
        return r;
    // None yet (the running month, or one the program was not running to
    // close): averaged from the month's logs as the tool does, in memory and
    // written nowhere. A month of logs is some milliseconds of reading, so an
    // average is kept a while and a new one worked out at most once a second.
    const std::uint64_t tick = program_.Platform().clock().TickMs();
    const auto key = std::make_tuple(address, year, month);
    if (const auto kept = averages_.find(key);
        kept != averages_.end() && tick - kept->second.tick < kKeepAverageMs)
        return kept->second.series;
    // Each device has its own turn: one device's average (or its lack of
    // one) does not hold up another's.
    if (const auto last = lastAverageTick_.find(address);
        last != lastAverageTick_.end() && tick - last->second < kAverageEveryMs)
        return Error{ErrorKind::Unavailable,
                     "An average was worked out a moment ago; try again in a second"};
    lastAverageTick_[address] = tick;
    web::Result<web::DaySeries> averaged =
        Error{ErrorKind::NotFound, "No average day of that month"};
    try {
        history::MonthAverage sums =
            history::SumMonth(program_.rt.appDir, address, year, month, program_.rt.settingsCache);
        if (sums.daysAveraged > 0)
            averaged = ReplayedText(address, history::MonthFileText(*sums.table),
                                    DateText(year, month, 1), "the month's average");
    } catch (const std::exception&) {
        averaged = Error{ErrorKind::Unavailable, "The logs of that month cannot be averaged"};
    }
    if (averages_.size() >= kKeptAverages) {
        auto oldest = averages_.begin();
        for (auto it = averages_.begin(); it != averages_.end(); ++it)
            if (it->second.tick < oldest->second.tick)
                oldest = it;
        averages_.erase(oldest);
    }
    averages_.insert_or_assign(key, KeptAverage{tick, averaged});
    return averaged;
}

web::Result<std::vector<web::EnergyRow>> ProgramDashboard::LastThirtyDays(char address) const {
    if (!KnownAddress(address))
        return NoDevice();
    // A Radian keeps an FX's day lists.
    const bool fx = acquisition::IsFxAddress(address) || acquisition::IsRadianAddress(address);
    const text::DateTime now = program_.Platform().clock().Now();
    std::vector<history::DayTableRow> rows;
    try {
        rows = kestrano::history::LastThirtyDays(program_.rt.appDir, address);
    } catch (const std::exception&) {
        return Error{ErrorKind::Unavailable, "The statistics cannot be read now"};
    }
    bool haveToday = false;
    for (const history::DayTableRow& row : rows)
        haveToday = haveToday || row.key == "today";
    // An FX's import and export apart, by the date each entry names.
    std::map<std::string, monitors::GridDay> grid;
    if (fx) {
        try {
            const settings::IniFile ini(program_.rt.SettingsPath(), program_.rt.settingsCache);
            const std::string section = monitors::StatsSection(address, monitors::kGridDaysSuffix);
            for (const std::string& key : ini.ReadSection(section))
                if (const std::optional<monitors::GridDay> g =
                        monitors::ParseGridDay(ini.ReadString(section, key, "")))
                    grid[DateText(g->year, g->month, g->day)] = *g;
        } catch (const std::exception&) {
            return Error{ErrorKind::Unavailable, "The statistics cannot be read now"};
        }
    }
    std::vector<web::EnergyRow> out;
    for (const history::DayTableRow& row : rows) {
        int y = now.year, m = now.month, d = now.day;
        if (row.key != "today") {
            d = IntOr(row.key, 0);
            // A day after today's is of the month before; today's own
            // number is the "today" entry when there is one.
            if (d < 1 || d > 31 || (d == now.day && haveToday))
                continue;
            if (d > now.day) {
                m = now.month == 1 ? 12 : now.month - 1;
                y = now.month == 1 ? now.year - 1 : now.year;
            }
            if (d > text::DaysInMonth(y, m))
                continue;
        }
        web::EnergyRow e{DateText(y, m, d), {}};
        const auto& c = row.cols;
        if (acquisition::IsDcAddress(address)) {
            // Its "-Days" lists: into and out of the battery, SOC low and
            // high, the lowest battery voltage.
            e.energies = {{"charge", "Charge energy", Unit::KilowattHours, Number(c[0])},
                          {"discharge", "Discharge energy", Unit::KilowattHours, Number(c[1])},
                          {"soc_low", "SOC low", Unit::Percent, Number(c[2])},
                          {"soc_high", "SOC high", Unit::Percent, Number(c[3])},
                          {"battery_volts_low", "Battery voltage low", Unit::Volts, Number(c[4])}};
        } else if (fx) {
            e.energies = {{"charger", "Charger energy", Unit::KilowattHours, Number(c[0])},
                          {"line", "Line energy", Unit::KilowattHours, Number(c[1])},
                          {"inverter", "Inverter energy", Unit::KilowattHours, Number(c[2])},
                          {"charger_amps_max", "Charger current max", Unit::Amps, Number(c[3])},
                          {"line_amps_max", "Line current max", Unit::Amps, Number(c[4])}};
            if (const auto g = grid.find(e.period); g != grid.end()) {
                e.energies.push_back({"buy", "Grid import", Unit::KilowattHours, g->second.buyKwh});
                e.energies.push_back(
                    {"sell", "Grid export", Unit::KilowattHours, g->second.sellKwh});
            }
        } else {
            e.energies = {{"pv", "PV energy", Unit::KilowattHours, Number(c[0])},
                          {"charger", "Charger energy", Unit::KilowattHours, Number(c[1])},
                          {"pv_volts_max", "PV voltage max", Unit::Volts, Number(c[2])},
                          {"pv_amps_max", "PV current max", Unit::Amps, Number(c[3])},
                          {"charger_amps_max", "Charger current max", Unit::Amps, Number(c[4])}};
        }
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.period > b.period; });
    return out;
}

web::Result<std::vector<web::EnergyRow>> ProgramDashboard::MonthEnergies(char address) const {
    if (!KnownAddress(address))
        return NoDevice();
    // A FLEXnet DC keeps its day record and "-Days" list only: no month
    // sections are written for it.
    if (acquisition::IsDcAddress(address))
        return std::vector<web::EnergyRow>{};
    std::vector<std::pair<std::pair<int, int>, web::EnergyRow>> months;
    try {
        const settings::IniFile ini(program_.rt.SettingsPath(), program_.rt.settingsCache);
        const std::string prefix = monitors::StatsSection(address, "-");
        for (const std::string& section : ini.ReadSections()) {
            if (section.size() <= prefix.size() || section.compare(0, prefix.size(), prefix) != 0)
                continue;
            // "MX<a>-yyyy-m": anything else with that prefix is not a month.
            const std::string rest = section.substr(prefix.size());
            const std::size_t dash = rest.find('-');
            if (dash != 4)
                continue;
            const int y = IntOr(rest.substr(0, 4), 0);
            const int m = IntOr(rest.substr(5), 0);
            if (y < 1 || m < 1 || m > 12 || section != monitors::MonthArchiveSection(address, y, m))
                continue;
            char period[16];
            std::snprintf(period, sizeof period, "%04d-%02d", y, m);
            if (acquisition::IsRadianAddress(address)) {
                // A Radian's month holds its day record's keys, in the order
                // of its day rows.
                const auto value = [&](const char* key) {
                    return ini.ReadFloat(section, key, 0.0);
                };
                web::EnergyRow e{
                    period,
                    {{"charger", "Charger energy", Unit::KilowattHours, value("chrgrKwh")},
                     {"line", "Line energy", Unit::KilowattHours, value("lineKwh")},
                     {"inverter", "Inverter energy", Unit::KilowattHours, value("loadKwh")},
                     {"charger_amps_max", "Charger current max", Unit::Amps, value("chrgrImax")},
                     {"line_amps_max", "Line current max", Unit::Amps, value("lineImax")},
                     {"buy", "Grid import", Unit::KilowattHours, value("buyKwh")},
                     {"sell", "Grid export", Unit::KilowattHours, value("sellKwh")}}};
                months.emplace_back(std::pair{y, m}, std::move(e));
                continue;
            }
            web::EnergyRow e{
                period,
                {{"pv", "PV energy", Unit::KilowattHours, ini.ReadFloat(section, "pvKwh", 0.0)},
                 {"charger", "Charger energy", Unit::KilowattHours,
                  ini.ReadFloat(section, "ccKwh", 0.0)},
                 {"pv_volts_max", "PV voltage max", Unit::Volts,
                  ini.ReadFloat(section, "pvVmax", 0.0)},
                 {"pv_amps_max", "PV current max", Unit::Amps,
                  ini.ReadFloat(section, "pvImax", 0.0)},
                 {"charger_amps_max", "Charger current max", Unit::Amps,
                  ini.ReadFloat(section, "ccImax", 0.0)}}};
            months.emplace_back(std::pair{y, m}, std::move(e));
        }
    } catch (const std::exception&) {
        return Error{ErrorKind::Unavailable, "The statistics cannot be read now"};
    }
    std::sort(months.begin(), months.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<web::EnergyRow> out;
    out.reserve(months.size());
    for (auto& m : months)
        out.push_back(std::move(m.second));
    return out;
}

web::Result<std::string> ProgramDashboard::DayLogCsv(char address, const web::Date& date) const {
    if (!KnownAddress(address))
        return NoDevice();
    web::Result<std::string> bytes = ReadCapped(
        settings::DayLogName(program_.rt.appDir, address, date.year, date.month, date.day),
        "No log of that day");
    if (!bytes.ok())
        return bytes.error();
    const std::string file =
        settings::DayLogName(program_.rt.appDir, address, date.year, date.month, date.day);
    std::vector<std::string> skipped;
    std::string csv = DayLogToCsv(program_.rt, program_.Platform().clock(), address, bytes.value(),
                                  file, &skipped);
    ReportSkipped(skipped);
    return csv;
}

void ProgramDashboard::ReportSkipped(const std::vector<std::string>& texts) const {
    for (const std::string& text : texts) {
        // Bounded: a service asked for years of torn days forgets what it said.
        if (skippedSaid_.size() >= 1000)
            skippedSaid_.clear();
        if (skippedSaid_.insert(text).second)
            program_.Platform().messages().ReportWarning(text);
    }
}

namespace {

// A CSV cell: quoted when it holds a comma, a quote or a line end.
void AppendCell(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string NumberText(double x) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

} // namespace

std::string DayLogToCsv(settings::RunTime& rt, const platform::Clock& clock, char address,
                        std::string_view log, const std::string& file,
                        std::vector<std::string>* skipped) {
    // The entries go through a viewer as a prior day's replay does: each
    // line's values are the decoder's, with what the record before left
    // (a monitor's rotating counts) as the window would show it.
    std::unique_ptr<monitors::DeviceMonitor> w = monitors::CreateReplayMonitor(
        rt, clock, address, {.name = std::string("webCsv") + address, .when = "csv"});
    const monitors::KindCatalogue& kind = monitors::CatalogueOf(w->Readings().kind);
    std::string csv = "time,address";
    for (const monitors::CatalogueRow& row : kind.rows)
        if (row.csvColumn != nullptr)
            csv += std::string(",") + row.csvColumn;
    csv += "\r\n";
    std::size_t pos = 0;
    std::size_t number = 1;
    std::string_view line;
    bool torn = false;
    while (history::NextLogLine(log, pos, number, line, torn)) {
        if (torn) {
            if (skipped != nullptr && !history::IsBlankLine(line))
                skipped->push_back(history::TornLineText(file, number, line));
            continue;
        }
        const std::size_t mark = line.find(" : ");
        if (mark == std::string_view::npos)
            continue;
        const std::string_view entry = line.substr(mark + 3);
        // "hh:mm," then the record as it came, of this device.
        const auto digit = [&](std::size_t i) {
            return std::isdigit(static_cast<unsigned char>(entry[i])) != 0;
        };
        if (entry.size() < 8 || entry[2] != ':' || entry[5] != ',' || !digit(0) || !digit(1) ||
            !digit(3) || !digit(4) || entry[6] != address || entry[7] != ',')
            continue;
        const int hour = (entry[0] - '0') * 10 + (entry[1] - '0');
        const int minute = (entry[3] - '0') * 10 + (entry[4] - '0');
        bool whole = true;
        try {
            w->TakeLogged(std::string(entry.substr(8, 255)), hour, minute);
        } catch (const std::exception&) {
            whole = false; // a record that did not convert: its cells stay empty
        }
        csv.append(entry.substr(0, 5));
        csv += ',';
        csv += address;
        const monitors::DeviceReadings r = w->Readings();
        for (const monitors::CatalogueRow& row : kind.rows) {
            if (row.csvColumn == nullptr)
                continue;
            csv += ',';
            if (!whole)
                continue;
            const monitors::CatalogueValue v = monitors::ValueOf(row, r);
            if (const double* x = std::get_if<double>(&v))
                csv += NumberText(*x);
            else if (const std::string* t = std::get_if<std::string>(&v))
                AppendCell(csv, *t);
            else if (const bool* b = std::get_if<bool>(&v))
                csv += *b ? '1' : '0';
        }
        csv += "\r\n";
    }
    return csv;
}

} // namespace kestrano::dashboard
