#include "dashboard/ProgramDashboard.h"

#include "files/Files.h"
#include "history/History.h"
#include "history/LogReplay.h"
#include "history/ToolDates.h"
#include "main/MainController.h"
#include "monitors/DeviceMonitor.h"
#include "monitors/Statistics.h"
#include "mqtt/MqttPublisher.h"
#include "settings/IniFile.h"
#include "stargate/StargateSession.h"
#include "text/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace kestrano {

using web::Error;
using web::ErrorKind;
using web::Reading;
using web::Unit;

namespace {

const char* KindName(DeviceKind k) {
    switch (k) {
    case DeviceKind::FX:
        return "fx";
    case DeviceKind::MX:
        return "mx";
    case DeviceKind::DC:
        break;
    }
    return "dc";
}

std::string DateText(int y, int m, int d) {
    char t[16];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
    return t;
}

std::string ClockSeconds(const DateTime& t) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return s;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t OffsetAt(std::int64_t unix) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

} // namespace

// The wall time read as UTC, less the zone's offset: first the offset at that
// reading, then the offset at the instant it gives, which is right on both
// sides of a daylight-saving change. mktime would do the same but reloads the
// zone (a stat of /etc/localtime) on every call, two dozen times a second
// while clients poll; localtime_r uses the zone the program last loaded.
std::int64_t UnixOfLocal(const DateTime& t) {
    const std::int64_t wall =
        DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return wall - OffsetAt(wall - OffsetAt(wall));
}

namespace {

void Add(std::vector<Reading>& out, const char* key, const char* label, Unit unit,
         std::optional<double> v) {
    if (v)
        out.push_back({key, label, unit, *v});
}

void AddText(std::vector<web::StatusText>& out, const char* key, const char* label,
             const std::optional<std::string>& v) {
    if (v)
        out.push_back({key, label, *v});
}

std::optional<double> AsDouble(const std::optional<int>& v) {
    return v ? std::optional<double>(*v) : std::nullopt;
}

void FillFx(web::DeviceSnapshot& d, const FxReadings& r) {
    Add(d.live, "inverter", "Inverter current", Unit::Amps, r.inverterAmps);
    Add(d.live, "charger", "Charger current", Unit::Amps, r.chargerAmps);
    Add(d.live, "buy", "Buy current", Unit::Amps, r.buyAmps);
    Add(d.live, "sell", "Sell current", Unit::Amps, r.sellAmps);
    Add(d.live, "line", "Line current", Unit::Amps, r.lineAmps);
    Add(d.live, "ac_input", "AC input voltage", Unit::Volts, r.acInVolts);
    Add(d.live, "ac_output", "AC output voltage", Unit::Volts, r.acOutVolts);
    Add(d.live, "battery", "Battery voltage", Unit::Volts, r.batteryVolts);
    Add(d.live, "line", "Line power", Unit::Watts, r.lineWatts);
    Add(d.live, "charger", "Charger power", Unit::Watts, r.chargerWatts);
    Add(d.live, "inverter", "Inverter power", Unit::Watts, r.inverterWatts);
    Add(d.live, "line_max", "Line current max", Unit::Amps, r.lineAmpsMax);
    Add(d.live, "charger_max", "Charger current max", Unit::Amps, r.chargerAmpsMax);
    Add(d.live, "inverter_max", "Inverter current max", Unit::Amps, r.inverterAmpsMax);
    AddText(d.status, "mode", "Operating mode", r.operatingMode);
    AddText(d.status, "error", "Error", r.errorMode);
    AddText(d.status, "ac", "AC mode", r.acMode);
    AddText(d.status, "misc", "Misc", r.miscInfo);
    AddText(d.status, "warning", "Warnings", r.warnMode);
    d.today = {{"line", "Line energy", Unit::KilowattHours, r.lineKwh},
               {"charger", "Charger energy", Unit::KilowattHours, r.chargerKwh},
               {"inverter", "Inverter energy", Unit::KilowattHours, r.inverterKwh}};
}

void FillMx(web::DeviceSnapshot& d, const MxReadings& r) {
    Add(d.live, "charger", "Charger current", Unit::Amps, AsDouble(r.chargerAmps));
    Add(d.live, "pv", "PV current", Unit::Amps, AsDouble(r.pvAmps));
    Add(d.live, "pv", "PV voltage", Unit::Volts, r.pvVolts);
    Add(d.live, "battery", "Battery voltage", Unit::Volts, r.batteryVolts);
    Add(d.live, "pv", "PV power", Unit::Watts,
        r.pvWatts ? std::optional<double>(static_cast<double>(*r.pvWatts)) : std::nullopt);
    Add(d.live, "charger", "Charger power", Unit::Watts, r.chargerWatts);
    Add(d.live, "charger_max", "Charger current max", Unit::Amps, r.chargerAmpsMax);
    Add(d.live, "pv_max", "PV current max", Unit::Amps, r.pvAmpsMax);
    Add(d.live, "pv_max", "PV voltage max", Unit::Volts, r.pvVoltsMax);
    if (r.batteryHigh >= r.batteryLow) { // only once a record brought one
        Add(d.live, "battery_low", "Battery voltage low", Unit::Volts, r.batteryLow);
        Add(d.live, "battery_high", "Battery voltage high", Unit::Volts, r.batteryHigh);
    }
    AddText(d.status, "mode", "Charger mode", r.chargerMode);
    AddText(d.status, "aux", "Aux mode", r.auxMode);
    AddText(d.status, "error", "Error", r.errorMode);
    d.today = {{"charger", "Charger energy", Unit::KilowattHours, r.chargerKwh},
               {"controller", "Controller's count", Unit::KilowattHours, r.controllerKwh}};
}

void FillDc(web::DeviceSnapshot& d, const DcReadings& r) {
    Add(d.live, "battery", "Battery voltage", Unit::Volts, r.batteryVolts);
    Add(d.live, "soc", "State of charge", Unit::Percent, AsDouble(r.soc));
    Add(d.live, "battery_temperature", "Battery temperature", Unit::Celsius, AsDouble(r.tempC));
    Add(d.live, "net", "Net current", Unit::Amps, r.netAmps);
    Add(d.live, "net", "Net power", Unit::Watts, r.netWatts);
    // A shunt switched off sends a current that means nothing.
    static const char* const kShunt[3][3] = {{"shunt_a", "Shunt A current", "Shunt A accumulated"},
                                             {"shunt_b", "Shunt B current", "Shunt B accumulated"},
                                             {"shunt_c", "Shunt C current", "Shunt C accumulated"}};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!r.shuntEnabled[i])
            continue;
        Add(d.live, kShunt[i][0], kShunt[i][1], Unit::Amps, r.shuntAmps[i]);
        Add(d.live, kShunt[i][0], kShunt[i][2], Unit::AmpHours, r.accumulatedAh[i]);
        Add(d.live, kShunt[i][0], kShunt[i][2], Unit::KilowattHours, r.accumulatedKwh[i]);
    }
    Add(d.live, "days_since_full", "Days since full", Unit::None, r.daysSinceFull);
    Add(d.live, "soc_min", "Today's minimum SOC", Unit::Percent, r.todayMinSoc);
    // The monitor's own counts of the day, beside the energies summed here.
    Add(d.live, "monitor_in", "Into the battery (monitor)", Unit::AmpHours, r.netInAh);
    Add(d.live, "monitor_out", "Out of the battery (monitor)", Unit::AmpHours, r.netOutAh);
    Add(d.live, "monitor_in", "Into the battery (monitor)", Unit::KilowattHours, r.netInKwh);
    Add(d.live, "monitor_out", "Out of the battery (monitor)", Unit::KilowattHours, r.netOutKwh);
    Add(d.live, "monitor_net", "Battery net (monitor)", Unit::AmpHours, r.netBatteryAh);
    Add(d.live, "monitor_net", "Battery net (monitor)", Unit::KilowattHours, r.netBatteryKwh);
    Add(d.live, "soc_low", "SOC low", Unit::Percent, AsDouble(r.socLow));
    Add(d.live, "soc_high", "SOC high", Unit::Percent, AsDouble(r.socHigh));
    Add(d.live, "battery_low", "Battery voltage low", Unit::Volts, r.batteryLow);
    Add(d.live, "battery_high", "Battery voltage high", Unit::Volts, r.batteryHigh);
    AddText(d.status, "relay", "Relay", DcRelayText(r));
    if (r.statusFlags)
        d.status.push_back(
            {"charged", "Charge parameters", (*r.statusFlags & 1) != 0 ? "charged" : "not met"});
    if (r.tempCode && !r.tempC)
        d.status.push_back({"temperature", "Battery temperature", "n/a"});
    d.today = {{"charge", "Charge energy", Unit::KilowattHours, r.chargeKwh},
               {"discharge", "Discharge energy", Unit::KilowattHours, r.dischargeKwh}};
}

// Units of the chart series by their titles (the monitors name them).
Unit SeriesUnit(const std::string& title) {
    std::string t;
    for (const char c : title)
        t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
    return IsFxAddress(c) || IsMxAddress(c) || IsDcAddress(c);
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
        if (TryReadWholeFile(name, bytes))
            return bytes;
    } catch (const FileError&) {
    }
    return Error{ErrorKind::Unavailable, "The file cannot be read now"};
}

double Number(const std::string& s) {
    double v = 0.0;
    return TryStrToFloat(s, v) ? v : 0.0;
}

int IntOr(const std::string& s, int def) {
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

} // namespace

std::vector<web::Series> ChartSeries(const DeviceMonitor& w, std::size_t maxPoints) {
    std::vector<web::Series> out;
    for (const ui::Series& s : w.chart.series) {
        if (s.title == ui::kUnnamedSeries)
            continue;
        web::Series ws{web::SnakeCase(s.title), s.title, SeriesUnit(s.title), {}};
        const auto& pts = s.Points();
        const std::size_t step =
            pts.size() > maxPoints ? (pts.size() + maxPoints - 1) / maxPoints : 1;
        ws.points.reserve(pts.size() / step + 1);
        for (std::size_t i = 0; i < pts.size(); i += step)
            ws.points.push_back({pts[i].x * 86400.0, pts[i].y});
        if (step > 1 && !pts.empty() && (pts.size() - 1) % step != 0)
            ws.points.push_back({pts.back().x * 86400.0, pts.back().y}); // the latest point
        out.push_back(std::move(ws));
    }
    return out;
}

web::Snapshot ProgramDashboard::GetSnapshot() const {
    const ui::Clock& clock = program_.Platform().clock();
    web::Snapshot snap;
    snap.nowUnix = UnixOfLocal(clock.Now());
    const std::vector<DeviceMonitor*> monitors = program_.Devices();
    snap.devices.reserve(monitors.size());
    const std::uint64_t tick = clock.TickMs();
    for (const DeviceMonitor* w : monitors) {
        const DeviceReadings r = w->Readings();
        web::DeviceSnapshot d;
        d.live.reserve(32); // the most a kind shows (a DC with its three shunts)
        d.status.reserve(8);
        d.address = w->address;
        d.kind = KindName(r.kind);
        if (r.fx)
            FillFx(d, *r.fx);
        if (r.mx)
            FillMx(d, *r.mx);
        if (r.dc)
            FillDc(d, *r.dc);
        const MainController::DeviceCounters& n = program_.Counters(w->address);
        d.records = n.records;
        d.conversionErrors = n.conversionErrors;
        if (n.records > 0) {
            d.lastRecordText = ClockSeconds(n.lastTime);
            d.lastRecordUnix = UnixOfLocal(n.lastTime);
        }
        if (program_.Silent()) {
            d.silent = true;
            d.silenceText = "No data from the MATE since " + ClockSeconds(n.lastTime);
        } else if (n.records > 0 && tick - n.lastTickMs >= MainController::kSilenceMs) {
            d.silent = true;
            d.silenceText = "No record from this device since " + d.lastRecordText;
        }
        snap.devices.push_back(std::move(d));
    }
    std::sort(snap.devices.begin(), snap.devices.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    const GeneralSettings& s = program_.rt.settings;
    snap.stargate.enabled = s.sgEnabled;
    snap.stargate.connected = program_.Stargate() && program_.Stargate()->Connected();
    snap.stargate.text = !s.sgEnabled              ? "StarGate publishing is off"
                         : snap.stargate.connected ? "StarGate session open"
                                                   : "StarGate between sessions";
    snap.mqtt.enabled = s.mqttEnabled;
    snap.mqtt.connected = program_.Mqtt() && program_.Mqtt()->Connected();
    snap.mqtt.text = !s.mqttEnabled        ? "MQTT publishing is off"
                     : snap.mqtt.connected ? "Connected to the MQTT broker"
                                           : "Not connected to the MQTT broker";
    return snap;
}

std::optional<std::uint64_t> ProgramDashboard::SnapshotVersion() const {
    std::uint64_t v = 1469598103934665603ull; // FNV-1a over the parts
    const auto mix = [&v](std::uint64_t x) {
        v ^= x;
        v *= 1099511628211ull;
    };
    mix(static_cast<std::uint64_t>(UnixOfLocal(program_.Platform().clock().Now())));
    for (const DeviceMonitor* w : program_.Devices()) {
        const MainController::DeviceCounters& n = program_.Counters(w->address);
        mix(static_cast<unsigned char>(w->address));
        mix(n.records);
        mix(n.conversionErrors);
    }
    mix(program_.Silent() ? 1 : 0);
    mix(program_.Stargate() && program_.Stargate()->Connected() ? 2 : 3);
    mix(program_.Mqtt() && program_.Mqtt()->Connected() ? 4 : 5);
    mix(program_.rt.settings.sgEnabled ? 6 : 7);
    mix(program_.rt.settings.mqttEnabled ? 8 : 9);
    return v;
}

web::Result<web::DaySeries> ProgramDashboard::TodaySeries(char address) const {
    const DeviceMonitor* w = program_.Device(address);
    if (!w)
        return NoDevice();
    return web::DaySeries{DateText(w->year, w->month, w->day), ChartSeries(*w, kMaxPoints)};
}

web::Result<web::DaySeries> ProgramDashboard::Replayed(char address, const std::string& file,
                                                       std::string date) const {
    // The size check first: a replay reads the whole file.
    web::Result<std::string> bytes = ReadCapped(file, "No log of that day");
    if (!bytes.ok())
        return bytes.error();
    return ReplayedText(address, bytes.value(), std::move(date));
}

web::Result<web::DaySeries> ProgramDashboard::ReplayedText(char address, std::string text,
                                                           std::string date) const {
    RunTime& rt = program_.rt;
    // A viewer that keeps no statistics and no log, released without its
    // destroy handler so that no geometry is written for it.
    std::unique_ptr<DeviceMonitor> w =
        CreateReplayViewer(rt, program_.Platform().clock(), address,
                           std::string("webChart") + address, date, false, false);
    try {
        ReplayLogText(*w, std::move(text));
    } catch (const std::exception&) {
        // What came before the faulty line is shown, as in the tool.
    }
    return web::DaySeries{std::move(date), ChartSeries(*w, kMaxPoints)};
}

web::Result<web::DaySeries> ProgramDashboard::PriorDaySeries(char address,
                                                             const web::Date& date) const {
    if (!KnownAddress(address))
        return NoDevice();
    return Replayed(address,
                    DayLogName(program_.rt.appDir, address, date.year, date.month, date.day),
                    DateText(date.year, date.month, date.day));
}

web::Result<web::DaySeries> ProgramDashboard::AverageDay(char address, int year, int month) const {
    if (!KnownAddress(address))
        return NoDevice();
    // The month file the average-day tool and the 1st of each month write.
    web::Result<web::DaySeries> r = Replayed(
        address, MonthFileName(program_.rt.appDir, address, year, month), DateText(year, month, 1));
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
    if (lastAverageTick_ && tick - *lastAverageTick_ < kAverageEveryMs)
        return Error{ErrorKind::Unavailable,
                     "An average was worked out a moment ago; try again in a second"};
    lastAverageTick_ = tick;
    web::Result<web::DaySeries> averaged =
        Error{ErrorKind::NotFound, "No average day of that month"};
    try {
        MonthAverage sums =
            SumMonth(program_.rt.appDir, address, year, month, program_.rt.settingsCache);
        if (sums.daysAveraged > 0)
            averaged = ReplayedText(address, MonthFileText(*sums.table), DateText(year, month, 1));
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
    const bool fx = IsFxAddress(address);
    const DateTime now = program_.Platform().clock().Now();
    std::vector<DayTableRow> rows;
    try {
        rows = kestrano::LastThirtyDays(program_.rt.appDir, address);
    } catch (const std::exception&) {
        return Error{ErrorKind::Unavailable, "The statistics cannot be read now"};
    }
    bool haveToday = false;
    for (const DayTableRow& row : rows)
        haveToday = haveToday || row.key == "today";
    std::vector<web::EnergyRow> out;
    for (const DayTableRow& row : rows) {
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
            if (d > DaysInMonth(y, m))
                continue;
        }
        web::EnergyRow e{DateText(y, m, d), {}};
        const auto& c = row.cols;
        if (IsDcAddress(address)) {
            // Its "-Days" lists: into and out of the battery, SOC low and
            // high, the lowest battery voltage.
            e.energies = {{"charge", "Charge energy", Unit::KilowattHours, Number(c[0])},
                          {"discharge", "Discharge energy", Unit::KilowattHours, Number(c[1])},
                          {"soc_low", "SOC low", Unit::Percent, Number(c[2])},
                          {"soc_high", "SOC high", Unit::Percent, Number(c[3])},
                          {"battery_low", "Battery voltage low", Unit::Volts, Number(c[4])}};
        } else if (fx) {
            e.energies = {{"charger", "Charger energy", Unit::KilowattHours, Number(c[0])},
                          {"line", "Line energy", Unit::KilowattHours, Number(c[1])},
                          {"inverter", "Inverter energy", Unit::KilowattHours, Number(c[2])},
                          {"charger_max", "Charger current max", Unit::Amps, Number(c[3])},
                          {"line_max", "Line current max", Unit::Amps, Number(c[4])}};
        } else {
            e.energies = {{"pv", "PV energy", Unit::KilowattHours, Number(c[0])},
                          {"charger", "Charger energy", Unit::KilowattHours, Number(c[1])},
                          {"pv_max", "PV voltage max", Unit::Volts, Number(c[2])},
                          {"pv_max", "PV current max", Unit::Amps, Number(c[3])},
                          {"charger_max", "Charger current max", Unit::Amps, Number(c[4])}};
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
    if (IsDcAddress(address))
        return std::vector<web::EnergyRow>{};
    std::vector<std::pair<std::pair<int, int>, web::EnergyRow>> months;
    try {
        const IniFile ini(program_.rt.SettingsPath(), program_.rt.settingsCache);
        const std::string prefix = StatsSection(address, "-");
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
            if (y < 1 || m < 1 || m > 12 || section != MonthArchiveSection(address, y, m))
                continue;
            char period[16];
            std::snprintf(period, sizeof period, "%04d-%02d", y, m);
            web::EnergyRow e{
                period,
                {{"pv", "PV energy", Unit::KilowattHours, ini.ReadFloat(section, "pvKwh", 0.0)},
                 {"charger", "Charger energy", Unit::KilowattHours,
                  ini.ReadFloat(section, "ccKwh", 0.0)},
                 {"pv_max", "PV voltage max", Unit::Volts, ini.ReadFloat(section, "pvVmax", 0.0)},
                 {"pv_max", "PV current max", Unit::Amps, ini.ReadFloat(section, "pvImax", 0.0)},
                 {"charger_max", "Charger current max", Unit::Amps,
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
    web::Result<std::string> bytes =
        ReadCapped(DayLogName(program_.rt.appDir, address, date.year, date.month, date.day),
                   "No log of that day");
    if (!bytes.ok())
        return bytes.error();
    return DayLogToCsv(address, bytes.value());
}

std::string DayLogToCsv(char address, std::string_view log) {
    static const char* const kFx[] = {
        "address",         "inverter_amps", "charger_amps",   "buy_amps", "ac_input_volts",
        "ac_output_volts", "sell_amps",     "operating_mode", "error",    "ac_mode",
        "battery_volts",   "misc",          "warnings",       "checksum"};
    static const char* const kMx[] = {
        "address",  "field_1", "charger_amps", "pv_amps",       "pv_volts", "day_kwh",  "field_6",
        "aux_mode", "error",   "charger_mode", "battery_volts", "field_11", "field_12", "checksum"};
    static const char* const kDc[] = {"address",       "shunt_a_amps", "shunt_b_amps",
                                      "shunt_c_amps",  "extra_id",     "extra_value",
                                      "battery_volts", "soc",          "shunts_enabled",
                                      "status_flags",  "temperature",  "checksum"};
    using Names = std::span<const char* const>;
    const Names names = IsFxAddress(address)   ? Names(kFx)
                        : IsDcAddress(address) ? Names(kDc)
                                               : Names(kMx);
    std::string rows;
    std::size_t columns = 0;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t mark = line.find(" : ");
        if (mark == std::string_view::npos)
            continue;
        std::string_view entry = line.substr(mark + 3);
        // "hh:mm," then the record as it came.
        const auto digit = [&](std::size_t i) {
            return std::isdigit(static_cast<unsigned char>(entry[i])) != 0;
        };
        if (entry.size() < 7 || entry[2] != ':' || entry[5] != ',' || !digit(0) || !digit(1) ||
            !digit(3) || !digit(4))
            continue;
        std::string row;
        std::size_t fields = 1;
        for (const char c : entry) {
            if (c == ',')
                ++fields;
            // A quote or a control byte has no place in a record field.
            if (c != '"' && static_cast<unsigned char>(c) >= 32)
                row += c;
        }
        columns = std::max(columns, fields);
        rows += row;
        rows += "\r\n";
    }
    std::string csv = "time";
    for (std::size_t i = 1; i < columns; ++i) {
        csv += ',';
        csv += i - 1 < names.size() ? names[i - 1] : "field_" + std::to_string(i - 1);
    }
    csv += "\r\n";
    return csv + rows;
}

} // namespace kestrano
