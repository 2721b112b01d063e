#include "dashboard/ProgramDashboard.h"

#include "../mqtt/FakeMqtt.h"
#include "Fakes.h"
#include "Records.h"
#include "TempDir.h"
#include "main/MainController.h"
#include "model/Components.h"
#include "monitors/ReadingCatalogue.h"
#include "text/Text.h"
#include "web/Handler.h"
#include "web/System.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

using namespace kestrano;
using namespace kestrano::dashboard;
namespace fs = std::filesystem;
using kestrano::testing::ReadBytes;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

const std::string kMx = fakes::MxRecord({});
const std::string kFx = fakes::FxRecord({});
// FLEXnet DC records as captured: shunt C off in both; 'c' with shunt A
// negative, then 'b' with A and B negative and the relay automatic. The first
// 'c' brings shunt B's accumulated Ah (extra id 2).
const std::string kDcFirst = "c,0000,0126,0000,02,00023,287,099,001,00,33,109";
const std::string kDc = "c,0583,0596,0000,05,00000,266,099,001,08,35,141";
const std::string kDcB = "b,0004,0003,0000,12,00000,251,100,001,26,35,086";

class DashboardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir / "logs");
        platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    void Start(const std::string& more = "") {
        WriteBytes(dir / "solvik.ini",
                   "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n[Logging]\r\nEnabled=0\r\n" +
                       more);
        main = std::make_unique<main::MainController>(platform, dir.string() + "/", nullptr);
        main->Guarded([this] { main->FormCreate(); });
        data = std::make_unique<ProgramDashboard>(*main);
    }
    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    std::unique_ptr<main::MainController> main;
    std::unique_ptr<ProgramDashboard> data;
};

// A number of the last record's or of the day's, by its key.
double Live(const web::DeviceSnapshot& d, const std::string& key, web::Unit unit) {
    for (const auto* group : {&d.live, &d.today})
        for (const auto& r : *group)
            if (r.key == key && r.unit == unit)
                return r.value;
    ADD_FAILURE() << "no " << key;
    return -1;
}

bool HasLive(const web::DeviceSnapshot& d, const std::string& key) {
    // Unlike Live, a missing key is no failure here, which lets a test assert that a reading is
    // absent.
    for (const auto& r : d.live)
        if (r.key == key)
            return true;
    return false;
}

std::string Status(const web::DeviceSnapshot& d, const std::string& key) {
    for (const auto& t : d.status)
        if (t.key == key)
            return t.flag ? (*t.flag ? "yes" : "no") : t.value;
    return "(none)";
}

} // namespace

TEST_F(DashboardFixture, SnapshotCountsRecordsErrorsAndSilence) {
    Start();
    EXPECT_TRUE(data->GetSnapshot().devices.empty());
    main->DispatchRecord(kMx);
    platform.clockValue.Advance(1000);
    main->DispatchRecord(kFx);
    // A record whose checksum fails counts only as that, under its
    // address, with or without a device.
    std::string damaged = kMx;
    damaged[5] = '9'; // charger 61 -> 91
    main->DispatchRecord(damaged);
    main->DispatchRecord("B" + kMx.substr(1));
    web::Snapshot s = data->GetSnapshot();
    ASSERT_EQ(s.checksumFailures.size(), 3u);
    const auto failures = [&](std::size_t i) {
        const web::ChecksumFailures& c = s.checksumFailures[i];
        return std::string(1, c.address) + " " + std::string(c.kind) + " " +
               std::to_string(c.count);
    };
    EXPECT_EQ(failures(0), "0 fx 0");
    EXPECT_EQ(failures(1), "A mx 1");
    EXPECT_EQ(failures(2), "B mx 1");
    ASSERT_EQ(s.devices.size(), 2u);
    const web::DeviceSnapshot& fx = s.devices[0];
    const web::DeviceSnapshot& mx = s.devices[1];
    EXPECT_EQ(fx.address, '0');
    EXPECT_EQ(fx.kind, "fx");
    EXPECT_EQ(mx.kind, "mx");
    EXPECT_EQ(mx.records, 1u);
    EXPECT_EQ(mx.conversionErrors, 0u);
    EXPECT_EQ(Live(mx, "charger_amps", web::Unit::Amps), 61.0);
    EXPECT_EQ(Live(mx, "charger_amps_max", web::Unit::Amps), 61.0); // not the damaged 91
    EXPECT_EQ(fx.records, 1u);
    EXPECT_EQ(fx.conversionErrors, 0u);
    EXPECT_EQ(Live(mx, "panel_volts", web::Unit::Volts), 44.0);
    EXPECT_EQ(Live(mx, "battery_volts", web::Unit::Volts), 13.4);
    EXPECT_EQ(Live(fx, "inverter_volts", web::Unit::Volts), 120.0);
    EXPECT_EQ(fx.model, "FX");
    EXPECT_EQ(mx.model, "MX/FLEXmax"); // an old MATE's record: either
    EXPECT_EQ(fx.lastRecordText, "10:00:01");
    EXPECT_EQ(mx.lastRecordText, "10:00:00"); // the damaged record's moment is not its
    ASSERT_TRUE(mx.lastRecordUnix);
    EXPECT_EQ(s.nowUnix - *mx.lastRecordUnix, 1);
    EXPECT_FALSE(mx.silent);
    EXPECT_FALSE(s.stargate.enabled);
    EXPECT_FALSE(s.mqtt.connected);

    // The MX speaks on, the FX has gone quiet for the alert's time.
    platform.clockValue.Advance(main::MainController::kSilenceMs - 1000);
    main->DispatchRecord(kMx);
    platform.clockValue.Advance(1000);
    s = data->GetSnapshot();
    EXPECT_TRUE(s.devices[0].silent);
    EXPECT_EQ(s.devices[0].silenceText, "No record from this device since 10:00:01");
    EXPECT_FALSE(s.devices[1].silent);
}

// The links and a silent device say since when, as the program's clock saw
// it: the time on the same day, the date too once a day has passed.
TEST_F(DashboardFixture, DownLinksAndSilenceSaySinceWhen) {
    platform.clockValue.Set({2004, 3, 18, 23, 50, 0, 0});
    WriteBytes(dir / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n"
                                   "[Logging]\r\nEnabled=0\r\n[Stargate]\r\nEnabled=1\r\n"
                                   "host=sg.local\r\n[Mqtt]\r\nEnabled=1\r\nhost=127.0.0.1\r\n");
    main = std::make_unique<main::MainController>(platform, dir.string() + "/", nullptr);
    fakes::FakeMqttClient* broker = nullptr;
    main->makeMqttClient = [&broker]() -> std::unique_ptr<platform::MqttClient> {
        auto c = std::make_unique<fakes::FakeMqttClient>();
        broker = c.get();
        return c;
    };
    main->Guarded([this] { main->FormCreate(); });
    data = std::make_unique<ProgramDashboard>(*main);
    ASSERT_NE(broker, nullptr);
    web::Snapshot s = data->GetSnapshot();
    EXPECT_TRUE(s.mqtt.since.empty()); // still trying
    EXPECT_FALSE(s.stargate.failed);

    broker->Fail(platform::MqttFailure::Unreachable, "Connection refused");
    platform.clockValue.SetTime(23, 51, 30);
    main->DispatchRecord(kMx); // the StarGate's second: a session
    ASSERT_EQ(platform.streams.size(), 1u);
    platform.streams[0]->Fail(platform::TcpError::Refused);
    s = data->GetSnapshot();
    EXPECT_EQ(s.mqtt.since, "23:50");
    ASSERT_TRUE(s.mqtt.sinceUnix);
    EXPECT_EQ(s.nowUnix - *s.mqtt.sinceUnix, 90);
    EXPECT_TRUE(s.stargate.failed);
    EXPECT_EQ(s.stargate.since, "23:51");
    EXPECT_EQ(s.stargate.text, "unable to connect to sg.local.");

    // Past midnight: each moment with its date, the silent device's too.
    platform.clockValue.Advance(13 * 60000 + 30000); // 00:05:00
    s = data->GetSnapshot();
    EXPECT_EQ(s.mqtt.since, "2004-03-18 23:50");
    EXPECT_EQ(s.stargate.since, "2004-03-18 23:51");
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_TRUE(s.devices[0].silent);
    EXPECT_EQ(s.devices[0].silenceText, "No record from this device since 2004-03-18 23:51:30");

    // A session that writes every value ends the failure; a connection to
    // the broker ends its own.
    platform.clockValue.SetTime(0, 6, 30);
    main->DispatchRecord(kMx);
    ASSERT_EQ(platform.streams.size(), 2u);
    fakes::FakeTcpStream& sg = *platform.streams[1];
    sg.AcceptConnection();
    sg.Receive("PassThru");
    for (int i = 0; i < 4; ++i)
        sg.Receive("##0");
    broker->Accept();
    s = data->GetSnapshot();
    EXPECT_FALSE(s.stargate.failed);
    EXPECT_TRUE(s.stargate.since.empty());
    EXPECT_TRUE(s.mqtt.since.empty());
    EXPECT_FALSE(s.mqtt.sinceUnix);
}

TEST_F(DashboardFixture, LastThirtyDaysDatesEachEntry) {
    // Today is 2004-03-19; February 2004 has 29 days.
    Start("[MXA-Days]\r\ntoday=1,2,3,4,5\r\n18=1.5,0,0,0,0\r\n20=2.5,0,0,0,0\r\n"
          "31=9,0,0,0,0\r\n19=7,0,0,0,0\r\nxx=8,0,0,0,0\r\n01=3.5,0,0,0,0\r\n");
    // Entries are keyed by day of the month alone. A number below today's 19 belongs to March, a
    // higher one to February, so 20 becomes 2004-02-20. 31 is dropped because February had no such
    // day, 19 because it is today's own number, and xx because it is no day.
    const auto rows = data->LastThirtyDays('A');
    ASSERT_TRUE(rows.ok());
    std::vector<std::pair<std::string, double>> got;
    for (const auto& r : rows.value())
        got.emplace_back(r.period, r.energies.at(0).value);
    // Newest first, each with the first of the five values of its entry.
    const std::vector<std::pair<std::string, double>> want = {
        {"2004-03-19", 1.0}, {"2004-03-18", 1.5}, {"2004-03-01", 3.5}, {"2004-02-20", 2.5}};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(data->LastThirtyDays('%').ok());
}

// An FX's day rows get what was bought and sold from the entries beside its
// lists, by the date each names: an entry an earlier month left, or a
// "today" of another day, is no row's.
TEST_F(DashboardFixture, FxDaysTakeTheGridEntriesOfTheirOwnDates) {
    Start("[MX0-Days]\r\ntoday=0,1,2,0,0,0\r\n18=0,0.5,3,0,0,0\r\n17=0,-1,4,0,0,0\r\n"
          "25=0,2,5,0,0,0\r\n"
          "[MX0-GridDays]\r\ntoday=20040318,0.9,0.4\r\n18=20040318,0.9,0.4\r\n"
          "17=20040217,7,7\r\n25=20040225,2.5,0.5\r\n");
    const auto rows = data->LastThirtyDays('0');
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> got;
    for (const auto& r : rows.value()) {
        std::string line = r.period;
        for (const auto& e : r.energies)
            if (e.key == "buy" || e.key == "sell")
                line += " " + std::string(e.key) + "=" + text::FloatText(e.value);
        got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2004-03-19", "2004-03-18 buy=0.9 sell=0.4",
                                             "2004-03-17", "2004-02-25 buy=2.5 sell=0.5"}));
}

// On the 31st the month holds thirty listed days and today: the 1st is
// this month's, not a month ago's.
TEST_F(DashboardFixture, TheMonthToDateOnThe31stKeepsItsFirst) {
    platform.clockValue.Set({2004, 3, 31, 10, 0, 0, 0});
    std::string days = "[MXA-Days]\r\ntoday=0,0,0,0,0\r\n";
    for (int d = 1; d <= 30; ++d)
        days += text::TwoDigits(d) + "=0," + text::IntText(d) + ",0,0,0\r\n";
    Start(days);
    main->DispatchRecord(kMx);
    const web::Snapshot snap = data->GetSnapshot();
    const web::SystemTotals t = web::BuildSystemTotals(*data, snap, "2004-03-31");
    ASSERT_TRUE(t.month.production);
    double today = 0.0;
    for (const auto& r : snap.devices.at(0).today)
        if (r.key == "charger_kwh")
            today = r.value;
    EXPECT_DOUBLE_EQ(*t.month.production, 30 * 31 / 2 + today);
    EXPECT_EQ(t.days.front().period, "2004-03-25");
    EXPECT_EQ(t.days.front().production, 25.0);
}

TEST_F(DashboardFixture, MonthEnergiesTakeOnlyTheDevicesMonthSections) {
    Start("[MXA-2004-2]\r\npvKwh=20\r\n[MXA-Days]\r\ntoday=1,2,3,4,5\r\n[MXA-today]\r\n"
          "pvKwh=1\r\n[MXB-2004-1]\r\npvKwh=99\r\n[MXA-2003-12]\r\npvKwh=12.5\r\nccKwh=11\r\n"
          "[MXA-2004-13]\r\npvKwh=5\r\n[MXA-2004-02x]\r\npvKwh=6\r\n");
    // The section name must be the device's own and end in a real year and month. That leaves out
    // the Days and today sections, device B, month 13 and the name with a trailing x.
    const auto rows = data->MonthEnergies('A');
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 2u);
    // Oldest first, the reverse of the daily rows, and regardless of the order in the file. The
    // month is padded, so 2004-2 becomes 2004-02.
    EXPECT_EQ(rows.value()[0].period, "2003-12");
    EXPECT_EQ(rows.value()[0].energies[0].value, 12.5);
    EXPECT_EQ(rows.value()[0].energies[1].value, 11.0);
    EXPECT_EQ(rows.value()[1].period, "2004-02");
    EXPECT_EQ(rows.value()[1].energies[0].value, 20.0);
}

// A Radian's month records hold its day record's keys; only its own
// archives are months (not its running month, not another unit's, not the
// "MX" sections of its letter). The system's months take its consumption and
// grid energies beside a controller's production.
TEST_F(DashboardFixture, RadianMonthsAreItsOwnArchivesAndCountInTheSystem) {
    Start("[GS01-2004-2]\r\nday=29\r\nmonth=2\r\nyear=2004\r\nchrgrKwh=3.5\r\n"
          "lineKwh=-1.5\r\nloadKwh=40.25\r\nchrgrImax=12\r\nlineImax=20\r\nloadImax=30\r\n"
          "buyKwh=2\r\nsellKwh=3.5\r\n[GS01-thisMonth]\r\nday=18\r\nmonth=3\r\nyear=2004\r\n"
          "loadKwh=9\r\n[GS02-2004-1]\r\nloadKwh=99\r\n[MXM-2004-1]\r\npvKwh=99\r\n"
          "[MXA-2004-2]\r\npvKwh=20\r\nccKwh=18\r\n");
    const auto rows = data->MonthEnergies('M');
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_EQ(rows.value()[0].period, "2004-02");
    std::vector<std::pair<std::string, double>> got;
    for (const web::Reading& e : rows.value()[0].energies)
        got.emplace_back(e.key, e.value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"charger", 3.5},
                                                                {"line", -1.5},
                                                                {"inverter", 40.25},
                                                                {"charger_amps_max", 12},
                                                                {"line_amps_max", 20},
                                                                {"buy", 2},
                                                                {"sell", 3.5}}));

    web::Snapshot snap;
    for (const auto& [address, kind] : {std::pair{'A', "mx"}, std::pair{'M', "gs"}}) {
        web::DeviceSnapshot d;
        d.address = address;
        d.kind = kind;
        snap.devices.push_back(d);
    }
    const web::SystemHistory h = web::BuildSystemHistory(*data, snap, "2004-03-19");
    ASSERT_EQ(h.months.size(), 1u);
    const web::SystemFigures& feb = h.months[0];
    EXPECT_EQ(feb.period, "2004-02");
    EXPECT_EQ(feb.production, 18.0);
    EXPECT_EQ(feb.consumption, 40.25);
    EXPECT_EQ(feb.gridImport, 2.0);
    EXPECT_EQ(feb.gridExport, 3.5);
    EXPECT_EQ(feb.gridNet, -1.5);
}

// The CSV holds the decoder's values of each logged record, one column a
// catalogue row: a 230 V unit scaled, texts with commas quoted, a record that
// does not convert with empty cells, other devices' and other lines left out.
TEST_F(DashboardFixture, DayLogCsvHoldsTheDecodedValuesOfEachEntry) {
    Start();
    const std::string log = "0000.000 : **** Logging Enabled\r\n\r\n"
                            "0001.100 : 10:05," +
                            kFx +
                            "\r\n"
                            "garbage line\r\n"
                            "0001.200 : 1x:06," +
                            kFx +
                            "\r\n"
                            "0001.300 : 10:06,1," +
                            kFx.substr(2) +
                            "\r\n"
                            // misc 025: the 230 V bit; errors 012 and warnings
                            // 003: two texts each
                            "0001.400 : 10:07,0,04,00,01,060,060,00,03,012,02,548,025,003,036\n"
                            "0001.500 : 10:08,0,0x,00,01,120,120,00,03,000,02,548,024,000,036";
    const std::string csv = DayLogToCsv(main->rt, platform.clock(), '0', log);
    EXPECT_EQ(csv,
              "time,address,inverter_amps,charger_amps,buy_amps,sell_amps,line_amps,"
              "line_volts,inverter_volts,battery_volts,line_watts,charger_watts,"
              "inverter_watts,is_230v,operating_mode,error_mode,ac_mode,misc_info,warn_mode\r\n"
              "10:05,0,0,0,1,0,1,120,120,54.8,120,0,0,0,Charge,none,AC Use,Aux OFF,none\r\n"
              "10:07,0,2,0,0.5,0,0.5,120,120,54.8,60,0,240,1,Charge,"
              "\"Low Battery, Over Temp\",AC Use,Aux OFF,"
              "\"AC input freq low, AC input freq high\"\r\n"
              "10:08,0,,,,,,,,,,,,,,,,,\r\n")
        << csv;
    EXPECT_EQ(DayLogToCsv(main->rt, platform.clock(), '0', ""),
              "time,address,inverter_amps,charger_amps,buy_amps,sell_amps,line_amps,line_volts,"
              "inverter_volts,battery_volts,line_watts,charger_watts,inverter_watts,is_230v,"
              "operating_mode,error_mode,ac_mode,misc_info,warn_mode\r\n");
}

// A day log as a power cut leaves it: line 2 cut short and padded with NULs,
// the restart's line right after them. The chart and the CSV pass the torn
// line over and read on; the owner is told once which file and line, however
// often the day is asked for.
TEST_F(DashboardFixture, TornLogLinesAreSkippedNamedOnceAndReadPast) {
    Start();
    const std::string nuls(4096, '\0');
    const fs::path log = dir / "logs" / "A20040318.log";
    WriteBytes(log, "0000.000 : 10:05," + kMx + "\r\n0060.000 : 10:06,A,00,6" + nuls +
                        "0001.000 : 10:07," + kMx + "\r\n");
    for (int ask = 0; ask < 2; ++ask) {
        const auto prior = data->PriorDaySeries('A', {2004, 3, 18});
        ASSERT_TRUE(prior.ok());
        ASSERT_FALSE(prior.value().series.empty());
        const auto& points = prior.value().series[0].points;
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[1].seconds, 10 * 3600 + 7 * 60);
        const auto csv = data->DayLogCsv('A', {2004, 3, 18});
        ASSERT_TRUE(csv.ok());
        EXPECT_NE(csv.value().find("\r\n10:05,A,"), std::string::npos) << csv.value();
        EXPECT_NE(csv.value().find("\r\n10:07,A,"), std::string::npos) << csv.value();
        EXPECT_EQ(csv.value().find("10:06"), std::string::npos) << csv.value();
    }
    const std::string said =
        "Skipped the torn line 2 of " + log.string() + ": '0060.000 : 10:06,A,00,6'";
    EXPECT_EQ(platform.messageSink.errors, std::vector<std::string>{said});
}

TEST_F(DashboardFixture, FilesAreCappedAndNothingIsWritten) {
    Start();
    const std::string log = "0000.000 : 10:05," + kMx + "\r\n0000.000 : 10:06," + kMx + "\r\n";
    WriteBytes(dir / "logs" / "A20040318.log", log);
    // A name with year and month only is a month file; AverageDay reads this one for February.
    WriteBytes(dir / "logs" / "A200402.log", log);
    // Taken after Start, so the comparison further down shows only what the requests themselves
    // would change.
    const std::string ini = ReadBytes(dir / "solvik.ini");

    const auto prior = data->PriorDaySeries('A', {2004, 3, 18});
    ASSERT_TRUE(prior.ok());
    EXPECT_EQ(prior.value().date, "2004-03-18");
    ASSERT_EQ(prior.value().series.size(), 5u);
    EXPECT_EQ(prior.value().series[0].key, "chrgr_amps");
    EXPECT_EQ(prior.value().series[0].unit, web::Unit::Amps);
    ASSERT_EQ(prior.value().series[0].points.size(), 2u);
    // Points are placed by seconds since midnight: 10:06 is 36000 + 360 = 36360.
    EXPECT_EQ(prior.value().series[0].points[1].seconds, 10 * 3600 + 6 * 60);
    EXPECT_EQ(prior.value().series[0].points[1].value, 61.0);
    EXPECT_TRUE(data->AverageDay('A', 2004, 2).ok());
    EXPECT_EQ(data->AverageDay('A', 2004, 1).error().kind, web::ErrorKind::NotFound);
    EXPECT_EQ(data->PriorDaySeries('A', {2004, 3, 17}).error().kind, web::ErrorKind::NotFound);
    ASSERT_TRUE(data->DayLogCsv('A', {2004, 3, 18}).ok());

    // The requests wrote nothing: no settings, no month file, no log.
    EXPECT_EQ(ReadBytes(dir / "solvik.ini"), ini);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "logs"))
        ++files;
    EXPECT_EQ(files, 2u);

    // One byte over the cap is not read.
    fs::resize_file(dir / "logs" / "A20040318.log", ProgramDashboard::kMaxFileBytes + 1);
    EXPECT_EQ(data->DayLogCsv('A', {2004, 3, 18}).error().kind, web::ErrorKind::Unavailable);
    EXPECT_EQ(data->PriorDaySeries('A', {2004, 3, 18}).error().kind, web::ErrorKind::Unavailable);
    // Exactly at the cap the file is still read.
    fs::resize_file(dir / "logs" / "A20040318.log", ProgramDashboard::kMaxFileBytes);
    EXPECT_TRUE(data->DayLogCsv('A', {2004, 3, 18}).ok());
}

// The running month has no month file yet: its average day is worked out
// from its logs as the tool does (days over 1 kWh only), and written nowhere.
TEST_F(DashboardFixture, AMonthWithoutItsFileIsAveragedFromItsLogs) {
    Start("[MXA-Days]\r\n16=3,0,0,0,0\r\n17=0.5,0,0,0,0\r\n18=2.5,0,0,0,0\r\n");
    const auto log = [](const char* amps) {
        return "0000.000 : 10:05,A,00," + std::string(amps) +
               ",21,44,161,00,00,000,01,134,000,000,052\r\n";
    };
    WriteBytes(dir / "logs" / "A20040316.log", log("40"));
    WriteBytes(dir / "logs" / "A20040317.log", log("99")); // under 1 kWh: left out
    WriteBytes(dir / "logs" / "A20040318.log", log("60"));
    const std::string ini = ReadBytes(dir / "solvik.ini");

    const auto chargerAt1005 = [](const web::DaySeries& day) {
        for (const auto& p : day.series.at(0).points)
            if (p.seconds == 10 * 3600 + 5 * 60)
                return p.value;
        return -1.0;
    };
    const auto average = data->AverageDay('A', 2004, 3);
    ASSERT_TRUE(average.ok()) << average.error().message;
    EXPECT_EQ(average.value().date, "2004-03-01");
    EXPECT_EQ(average.value().series.at(0).key, "chrgr_amps");
    EXPECT_EQ(chargerAt1005(average.value()), 50.0);
    EXPECT_FALSE(fs::exists(dir / "logs" / "A200403.log"));
    EXPECT_EQ(ReadBytes(dir / "solvik.ini"), ini);

    // Other devices do not wait for this one, nor for each other, in the
    // same second (neither has logs: no average)...
    EXPECT_EQ(data->AverageDay('B', 2004, 3).error().kind, web::ErrorKind::NotFound);
    EXPECT_EQ(data->AverageDay('C', 2004, 3).error().kind, web::ErrorKind::NotFound);
    // ...while another month of the same device waits its turn; a month
    // without days over 1 kWh has no average.
    EXPECT_EQ(data->AverageDay('A', 2004, 2).error().kind, web::ErrorKind::Unavailable);
    platform.clockValue.Advance(1000);
    EXPECT_EQ(data->AverageDay('A', 2004, 2).error().kind, web::ErrorKind::NotFound);

    // The average is kept a while, then worked out again from the logs.
    WriteBytes(dir / "logs" / "A20040318.log", log("80"));
    platform.clockValue.Advance(1000);
    EXPECT_EQ(chargerAt1005(data->AverageDay('A', 2004, 3).value()), 50.0);
    platform.clockValue.Advance(ProgramDashboard::kKeepAverageMs);
    EXPECT_EQ(chargerAt1005(data->AverageDay('A', 2004, 3).value()), 60.0);
}

TEST_F(DashboardFixture, TodaysSeriesAreThinnedKeepingTheLatestPoint) {
    Start();
    main->DispatchRecord(kMx);
    monitors::DeviceMonitor& w = *main->Device('A');
    model::Series& s = w.chart.series[0];
    s.Clear();
    for (int i = 0; i < 10000; ++i)
        s.AddXY(i / 86400.0, i);
    const auto series = ChartSeries(w, 1000);
    ASSERT_FALSE(series.empty());
    const auto& pts = series[0].points;
    EXPECT_LE(pts.size(), 1001u);
    EXPECT_GE(pts.size(), 900u);
    EXPECT_EQ(pts.front().value, 0.0);
    EXPECT_EQ(pts.back().value, 9999.0);
    EXPECT_EQ(ChartSeries(w, 20000)[0].points.size(), 10000u);
    const auto today = data->TodaySeries('A');
    ASSERT_TRUE(today.ok());
    EXPECT_EQ(today.value().date, "2004-03-19");
    EXPECT_FALSE(data->TodaySeries('B').ok());
}

// Today's log replayed at the first record, then the live records: the
// minute where they meet is one point, and every stamp a whole second.
TEST_F(DashboardFixture, TodaysSeriesHaveOneWholeSecondStampEach) {
    Start();
    WriteBytes(dir / "logs" / "A20040319.log", "0000.000 : 10:05," + kMx + "\r\n0000.000 : 10:06," +
                                                   kMx + "\r\n0000.000 : 10:06," + kMx + "\r\n");
    platform.clockValue.Set({2004, 3, 19, 10, 6, 0, 0});
    main->DispatchRecord(kMx);
    platform.clockValue.Set({2004, 3, 19, 10, 7, 0, 0});
    main->DispatchRecord(kMx);
    const auto today = data->TodaySeries('A');
    ASSERT_TRUE(today.ok());
    ASSERT_FALSE(today.value().series.empty());
    for (const auto& series : today.value().series) {
        SCOPED_TRACE(series.key);
        std::vector<double> stamps;
        for (const auto& p : series.points)
            stamps.push_back(p.seconds);
        EXPECT_EQ(stamps, (std::vector<double>{36300, 36360, 36420}));
    }
}

TEST_F(DashboardFixture, PollsWithinASecondShareOneRenderingUntilARecordComes) {
    Start();
    main->DispatchRecord(kMx);
    const web::Handler handler(*data, {});
    web::Request get;
    get.method = "GET";
    get.path = "/api/devices";
    const web::Response held = handler.Handle(get); // an answer still being sent
    const std::string first(held.Body());
    ASSERT_NE(first.find("\"records\":1"), std::string::npos) << first;
    const auto v1 = data->SnapshotVersion();
    EXPECT_EQ(data->SnapshotVersion(), v1);
    const web::Response second = handler.Handle(get);
    EXPECT_EQ(second.Body(), first);
    EXPECT_EQ(second.Body().data(), held.Body().data()); // one buffer, not a copy each

    main->DispatchRecord(kMx); // same second, one record more
    EXPECT_NE(data->SnapshotVersion(), v1);
    EXPECT_NE(handler.Handle(get).Body().find("\"records\":2"), std::string::npos);
    EXPECT_EQ(held.Body(), first); // the new rendering did not write over it
    const auto v2 = data->SnapshotVersion();
    platform.clockValue.Advance(1000); // a second later, no record
    EXPECT_NE(data->SnapshotVersion(), v2);

    get.path = "/metrics";
    const std::string metrics(handler.Handle(get).Body());
    EXPECT_NE(metrics.find("kestrano_records_total{address=\"A\",kind=\"mx\"} 2"),
              std::string::npos);
    EXPECT_NE(metrics.find("# TYPE kestrano_checksum_failures_total counter\n"
                           "kestrano_checksum_failures_total{address=\"A\",kind=\"mx\"} 0\n"),
              std::string::npos)
        << metrics;
    main->DispatchRecord(kMx);
    main->DispatchRecord("c,0000,0126,0000,02,00023,287,099,001,00,33,108");
    const std::string after(handler.Handle(get).Body());
    EXPECT_NE(after.find("kestrano_records_total{address=\"A\",kind=\"mx\"} 3"), std::string::npos);
    EXPECT_NE(after.find("kestrano_checksum_failures_total{address=\"c\",kind=\"dc\"} 1"),
              std::string::npos)
        << after;
}

TEST_F(DashboardFixture, FlexnetDcCardHasItsValuesUnitsAndGauges) {
    Start();
    main->DispatchRecord(kDcFirst);
    main->DispatchRecord(kDc);
    main->DispatchRecord(kDcB);
    const web::Snapshot s = data->GetSnapshot();
    ASSERT_EQ(s.devices.size(), 2u);
    const web::DeviceSnapshot& b = s.devices[0];
    const web::DeviceSnapshot& c = s.devices[1];
    EXPECT_EQ(b.address, 'b');
    EXPECT_EQ(c.kind, "dc");
    EXPECT_EQ(b.kind, "dc");
    EXPECT_EQ(c.records, 2u);

    using web::Unit;
    EXPECT_EQ(Live(c, "battery_volts", web::Unit::Volts), 26.6);
    EXPECT_EQ(Live(c, "soc", web::Unit::Percent), 99.0);
    EXPECT_EQ(Live(c, "temperature", web::Unit::Celsius), 25.0);
    EXPECT_EQ(Live(c, "shunt_a_amps", web::Unit::Amps), -58.3);
    EXPECT_EQ(Live(c, "shunt_b_amps", web::Unit::Amps), 59.6);
    EXPECT_EQ(Live(c, "shunt_b_ah", web::Unit::AmpHours), 23.0);
    // Switched off: none of its values, whatever the record sent.
    EXPECT_FALSE(HasLive(c, "shunt_c_amps"));
    EXPECT_FALSE(HasLive(c, "shunt_c_kwh"));
    // Rounded to the record's tenths: -58.3 + 59.6 is 1.3000000000000043.
    EXPECT_EQ(Live(c, "net_amps", web::Unit::Amps), 1.3);
    EXPECT_EQ(Live(c, "net_watts", web::Unit::Watts), 34.58);
    EXPECT_EQ(Live(c, "soc_low", web::Unit::Percent), 99.0);
    EXPECT_EQ(Live(c, "battery_volts_low", web::Unit::Volts), 26.6);
    EXPECT_EQ(Live(c, "battery_volts_high", web::Unit::Volts), 28.7);
    EXPECT_EQ(Status(c, "relay"), "Open, Manual");
    EXPECT_EQ(Status(c, "charge_parameters_met"), "no");
    EXPECT_EQ(Live(b, "net_amps", web::Unit::Amps), -0.7);
    EXPECT_EQ(Live(b, "soc", web::Unit::Percent), 100.0);
    EXPECT_EQ(Status(b, "relay"), "Open, Auto");

    // Today's energies: into the battery for 'c', out of it for 'b'.
    const double divisor = main->Device('c')->Factors().divisor;
    ASSERT_GT(divisor, 0.0);
    ASSERT_EQ(c.today.size(), 6u);
    EXPECT_EQ(c.today[0].key, "charge_kwh");
    EXPECT_EQ(c.today[0].unit, web::Unit::KilowattHours);
    EXPECT_EQ(c.today[0].value, monitors::RoundTo((12.6 * 28.7 + 1.3 * 26.6) / divisor, 3));
    EXPECT_EQ(c.today[1].value, 0.0);
    EXPECT_EQ(b.today[0].value, 0.0);
    EXPECT_EQ(b.today[1].value, monitors::RoundTo(0.7 * 25.1 / divisor, 3));

    // The chart: SOC, battery volts and net current, with their units.
    const auto today = data->TodaySeries('c');
    ASSERT_TRUE(today.ok());
    std::vector<std::pair<std::string, web::Unit>> series;
    for (const auto& x : today.value().series)
        series.emplace_back(x.key, x.unit);
    const std::vector<std::pair<std::string, web::Unit>> want = {{"soc", web::Unit::Percent},
                                                                 {"batt_volts", web::Unit::Volts},
                                                                 {"net_amps", web::Unit::Amps}};
    EXPECT_EQ(series, want);
    ASSERT_FALSE(today.value().series[1].points.empty());
    EXPECT_EQ(today.value().series[1].points.back().value, 26.6);

    const web::Handler handler(*data, {});
    web::Request get;
    get.method = "GET";
    get.path = "/api/devices/c";
    const web::Response card = handler.Handle(get);
    EXPECT_EQ(card.status, 200);
    EXPECT_NE(card.Body().find("\"kind\":\"dc\""), std::string::npos) << card.Body();
    EXPECT_NE(card.Body().find("\"unit\":\"\u00b0C\""), std::string::npos) << card.Body();
    get.path = "/metrics";
    const std::string metrics(handler.Handle(get).Body());
    // In base units: a ratio, coulombs, joules.
    for (const char* line :
         {"kestrano_state_of_charge_ratio{address=\"c\",kind=\"dc\"} 0.99\n",
          "kestrano_battery_voltage_volts{address=\"b\",kind=\"dc\"} 25.1\n",
          "kestrano_battery_temperature_celsius{address=\"c\",kind=\"dc\"} 25\n",
          "kestrano_shunt_charge_coulombs{address=\"c\",kind=\"dc\",shunt=\"B\"} 82800\n",
          "kestrano_charge_parameters_met{address=\"c\",kind=\"dc\"} 0\n",
          "kestrano_device_info{address=\"c\",kind=\"dc\",model=\"FLEXnet DC\"} 1\n",
          "# TYPE kestrano_battery_discharge_energy_today_joules gauge\n",
          // One HELP over the three shunts' series.
          "# HELP kestrano_shunt_current_amperes Shunt current\n",
          "kestrano_records_total{address=\"b\",kind=\"dc\"} 1\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line;
}

TEST_F(DashboardFixture, FlexnetDcHistoryComesFromItsOwnSectionsAndLogs) {
    // 'c' is hub port 3: "DC3". An "MXc" section is another device's to a
    // case-insensitive settings file (an MX at 'C'), never the DC's.
    Start("[DC3-Days]\r\ntoday=4.5,1.25,80,99,24.8\r\n18=3,2,70,100,24.1\r\n"
          "[MXc-Days]\r\ntoday=9,9,9,9,9\r\n17=9,9,9,9,9\r\n[MXc-2004-2]\r\npvKwh=20\r\n");
    main->DispatchRecord(kDc);
    const auto rows = data->LastThirtyDays('c');
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 2u);
    const web::EnergyRow& today = rows.value()[0];
    EXPECT_EQ(today.period, "2004-03-19");
    std::vector<std::tuple<std::string, web::Unit, double>> got;
    for (const auto& e : today.energies)
        got.emplace_back(e.key, e.unit, e.value);
    const std::vector<std::tuple<std::string, web::Unit, double>> want = {
        {"charge", web::Unit::KilowattHours, 4.5},
        {"discharge", web::Unit::KilowattHours, 1.25},
        {"soc_low", web::Unit::Percent, 80.0},
        {"soc_high", web::Unit::Percent, 99.0},
        {"battery_volts_low", web::Unit::Volts, 24.8}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(rows.value()[1].period, "2004-03-18");
    EXPECT_EQ(rows.value()[1].energies[1].value, 2.0);

    // A DC keeps no month sections; the MX's are not taken for its own.
    const auto months = data->MonthEnergies('c');
    ASSERT_TRUE(months.ok());
    EXPECT_TRUE(months.value().empty());
    EXPECT_EQ(data->AverageDay('c', 2004, 2).error().kind, web::ErrorKind::NotFound);

    // Its day log is "DC3" + the date; a "c" log is not its own.
    WriteBytes(dir / "logs" / "c20040318.log", "0000.000 : 10:05," + kDcB + "\r\n");
    EXPECT_EQ(data->PriorDaySeries('c', {2004, 3, 18}).error().kind, web::ErrorKind::NotFound);
    WriteBytes(dir / "logs" / "DC320040318.log", "0000.000 : 10:05," + kDc + "\r\n");
    const auto prior = data->PriorDaySeries('c', {2004, 3, 18});
    ASSERT_TRUE(prior.ok());
    ASSERT_EQ(prior.value().series.size(), 3u);
    ASSERT_EQ(prior.value().series[0].points.size(), 1u);
    EXPECT_EQ(prior.value().series[0].points[0].seconds, 10 * 3600 + 5 * 60);
    EXPECT_EQ(prior.value().series[0].points[0].value, 99.0);
    const auto csv = data->DayLogCsv('c', {2004, 3, 18});
    ASSERT_TRUE(csv.ok());
    // Shunt C is off: none of its cells hold anything.
    EXPECT_EQ(csv.value(), "time,address,battery_volts,soc,temperature,net_amps,net_watts,"
                           "shunt_a_amps,shunt_b_amps,shunt_c_amps,shunt_a_ah,shunt_b_ah,"
                           "shunt_c_ah,shunt_a_kwh,shunt_b_kwh,shunt_c_kwh,days_since_full,"
                           "min_soc_today,net_in_ah,net_out_ah,net_in_kwh,net_out_kwh,"
                           "net_battery_ah,net_battery_kwh,charge_parameters_met,relay\r\n"
                           "10:05,c,26.6,99,25,1.3,34.58,-58.3,59.6" +
                               std::string(15, ',') + ",0,\"Open, Manual\"\r\n");
}

// Local wall times of three zones against the UTC instants they name, on both
// sides of their daylight-saving changes (Santiago skips its midnight).
TEST(UnixOfLocal, FollowsTheZoneOnBothSidesOfAChange) {
    struct Case {
        const char* tz;
        text::DateTime local;
        text::DateTime utc;
    };
    const Case cases[] = {
        {"UTC", {1969, 12, 31, 23, 59, 59, 0}, {1969, 12, 31, 23, 59, 59, 0}},
        {"Europe/Berlin", {2024, 1, 15, 12, 0, 0, 0}, {2024, 1, 15, 11, 0, 0, 0}},
        {"Europe/Berlin", {2024, 7, 1, 12, 0, 0, 0}, {2024, 7, 1, 10, 0, 0, 0}},
        {"Europe/Berlin", {2024, 3, 31, 1, 59, 59, 0}, {2024, 3, 31, 0, 59, 59, 0}},
        {"Europe/Berlin", {2024, 3, 31, 3, 0, 0, 0}, {2024, 3, 31, 1, 0, 0, 0}},
        {"Europe/Berlin", {2024, 10, 27, 3, 0, 0, 0}, {2024, 10, 27, 2, 0, 0, 0}},
        {"America/Santiago", {2022, 9, 10, 23, 59, 59, 0}, {2022, 9, 11, 3, 59, 59, 0}},
        {"America/Santiago", {2022, 9, 11, 1, 0, 0, 0}, {2022, 9, 11, 4, 0, 0, 0}},
    };
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        std::tm tm{};
        tm.tm_year = c.utc.year - 1900;
        tm.tm_mon = c.utc.month - 1;
        tm.tm_mday = c.utc.day;
        tm.tm_hour = c.utc.hour;
        tm.tm_min = c.utc.minute;
        tm.tm_sec = c.utc.second;
        EXPECT_EQ(UnixOfLocal(c.local), static_cast<std::int64_t>(timegm(&tm)))
            << c.tz << " " << c.local.year << "-" << c.local.month << "-" << c.local.day << " "
            << c.local.hour << ":" << c.local.minute << ":" << c.local.second;
    }
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
