#include "dashboard/ProgramDashboard.h"

#include "Fakes.h"
#include "TempDir.h"
#include "main/MainController.h"
#include "model/Components.h"
#include "web/Handler.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using namespace kestrano;
namespace fs = std::filesystem;
using kestrano::testing::ReadBytes;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

const std::string kMx = "A,00,61,21,44,161,00,00,000,01,134,000,000,052";
const std::string kFx = "0,00,00,01,120,120,00,03,000,02,548,024,000,036";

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
        main = std::make_unique<MainController>(platform, dir.string() + "/", nullptr);
        main->Guarded([this] { main->FormCreate(); });
        data = std::make_unique<ProgramDashboard>(*main);
    }
    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    std::unique_ptr<MainController> main;
    std::unique_ptr<ProgramDashboard> data;
};

double Live(const web::DeviceSnapshot& d, const std::string& key, web::Unit unit) {
    for (const auto& r : d.live)
        if (r.key == key && r.unit == unit)
            return r.value;
    ADD_FAILURE() << "no " << key;
    return -1;
}

} // namespace

TEST_F(DashboardFixture, SnapshotCountsRecordsErrorsAndSilence) {
    Start();
    EXPECT_TRUE(data->GetSnapshot().devices.empty());
    main->DispatchRecord(kMx);
    platform.clockValue.Advance(1000);
    main->DispatchRecord(kFx);
    // A record that does not convert counts as one, and as an error.
    EXPECT_ANY_THROW(main->DispatchRecord("A,00,6x,21,44,161,00,00,000,01,134,000,000,052"));
    web::Snapshot s = data->GetSnapshot();
    ASSERT_EQ(s.devices.size(), 2u);
    const web::DeviceSnapshot& fx = s.devices[0];
    const web::DeviceSnapshot& mx = s.devices[1];
    EXPECT_EQ(fx.address, '0');
    EXPECT_EQ(fx.kind, "fx");
    EXPECT_EQ(mx.kind, "mx");
    EXPECT_EQ(mx.records, 2u);
    EXPECT_EQ(mx.conversionErrors, 1u);
    EXPECT_EQ(fx.records, 1u);
    EXPECT_EQ(fx.conversionErrors, 0u);
    EXPECT_EQ(Live(mx, "pv", web::Unit::Volts), 44.0);
    EXPECT_EQ(Live(mx, "battery", web::Unit::Volts), 13.4);
    EXPECT_EQ(Live(fx, "ac_output", web::Unit::Volts), 120.0);
    EXPECT_EQ(fx.lastRecordText, "10:00:01");
    EXPECT_EQ(mx.lastRecordText, "10:00:01");
    ASSERT_TRUE(mx.lastRecordUnix);
    EXPECT_EQ(s.nowUnix - *mx.lastRecordUnix, 0);
    EXPECT_FALSE(mx.silent);
    EXPECT_FALSE(s.stargate.enabled);
    EXPECT_FALSE(s.mqtt.connected);

    // The MX speaks on, the FX has gone quiet for the alert's time.
    platform.clockValue.Advance(MainController::kSilenceMs - 1000);
    main->DispatchRecord(kMx);
    platform.clockValue.Advance(1000);
    s = data->GetSnapshot();
    EXPECT_TRUE(s.devices[0].silent);
    EXPECT_EQ(s.devices[0].silenceText, "No record from this device since 10:00:01");
    EXPECT_FALSE(s.devices[1].silent);
}

TEST_F(DashboardFixture, LastThirtyDaysDatesEachEntry) {
    // Today is 2004-03-19; February 2004 has 29 days.
    Start("[MXA-Days]\r\ntoday=1,2,3,4,5\r\n18=1.5,0,0,0,0\r\n20=2.5,0,0,0,0\r\n"
          "31=9,0,0,0,0\r\n19=7,0,0,0,0\r\nxx=8,0,0,0,0\r\n01=3.5,0,0,0,0\r\n");
    const auto rows = data->LastThirtyDays('A');
    ASSERT_TRUE(rows.ok());
    std::vector<std::pair<std::string, double>> got;
    for (const auto& r : rows.value())
        got.emplace_back(r.period, r.energies.at(0).value);
    const std::vector<std::pair<std::string, double>> want = {
        {"2004-03-19", 1.0}, {"2004-03-18", 1.5}, {"2004-03-01", 3.5}, {"2004-02-20", 2.5}};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(data->LastThirtyDays('%').ok());
}

TEST_F(DashboardFixture, MonthEnergiesTakeOnlyTheDevicesMonthSections) {
    Start("[MXA-2004-2]\r\npvKwh=20\r\n[MXA-Days]\r\ntoday=1,2,3,4,5\r\n[MXA-today]\r\n"
          "pvKwh=1\r\n[MXB-2004-1]\r\npvKwh=99\r\n[MXA-2003-12]\r\npvKwh=12.5\r\nccKwh=11\r\n"
          "[MXA-2004-13]\r\npvKwh=5\r\n[MXA-2004-02x]\r\npvKwh=6\r\n");
    const auto rows = data->MonthEnergies('A');
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value().size(), 2u);
    EXPECT_EQ(rows.value()[0].period, "2003-12");
    EXPECT_EQ(rows.value()[0].energies[0].value, 12.5);
    EXPECT_EQ(rows.value()[0].energies[1].value, 11.0);
    EXPECT_EQ(rows.value()[1].period, "2004-02");
    EXPECT_EQ(rows.value()[1].energies[0].value, 20.0);
}

TEST(DayLogToCsv, KeepsEntriesAndDropsEverythingElse) {
    const std::string log = "0000.000 : **** Logging Enabled\r\n\r\n"
                            "0001.100 : 10:05,A,00,61,21\r\n"
                            "0002.200 : 10:06,A,00,\"62\x01,22\n" // LF alone, a quote, a control
                            "garbage line\r\n"
                            "0003.300 : 1x:07,A,00,63,23\r\n"
                            "0004.400 : 10:08,A,00,64,24,99";
    EXPECT_EQ(DayLogToCsv('A', log), "time,address,field_1,charger_amps,pv_amps,pv_volts\r\n"
                                     "10:05,A,00,61,21\r\n"
                                     "10:06,A,00,62,22\r\n"
                                     "10:08,A,00,64,24,99\r\n");
    EXPECT_EQ(DayLogToCsv('0', "0001.100 : 10:05,0,07\r\n"),
              "time,address,inverter_amps\r\n10:05,0,07\r\n");
    EXPECT_EQ(DayLogToCsv('0', ""), "time\r\n");
}

TEST_F(DashboardFixture, FilesAreCappedAndNothingIsWritten) {
    Start();
    const std::string log = "0000.000 : 10:05," + kMx + "\r\n0000.000 : 10:06," + kMx + "\r\n";
    WriteBytes(dir / "logs" / "A20040318.log", log);
    WriteBytes(dir / "logs" / "A200402.log", log);
    const std::string ini = ReadBytes(dir / "solvik.ini");

    const auto prior = data->PriorDaySeries('A', {2004, 3, 18});
    ASSERT_TRUE(prior.ok());
    EXPECT_EQ(prior.value().date, "2004-03-18");
    ASSERT_EQ(prior.value().series.size(), 5u);
    EXPECT_EQ(prior.value().series[0].key, "chrgr_amps");
    EXPECT_EQ(prior.value().series[0].unit, web::Unit::Amps);
    ASSERT_EQ(prior.value().series[0].points.size(), 2u);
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
    fs::resize_file(dir / "logs" / "A20040318.log", ProgramDashboard::kMaxFileBytes);
    EXPECT_TRUE(data->DayLogCsv('A', {2004, 3, 18}).ok());
}

TEST_F(DashboardFixture, TodaysSeriesAreThinnedKeepingTheLatestPoint) {
    Start();
    main->DispatchRecord(kMx);
    DeviceMonitor& w = *main->Device('A');
    ui::Series& s = w.chart.series[0];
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

TEST_F(DashboardFixture, PollsWithinASecondShareOneRenderingUntilARecordComes) {
    Start();
    main->DispatchRecord(kMx);
    const web::Handler handler(*data, {});
    web::Request get;
    get.method = "GET";
    get.path = "/api/devices";
    const std::string first = handler.Handle(get).body;
    ASSERT_NE(first.find("\"records\":1"), std::string::npos) << first;
    const auto v1 = data->SnapshotVersion();
    EXPECT_EQ(data->SnapshotVersion(), v1);
    EXPECT_EQ(handler.Handle(get).body, first);

    main->DispatchRecord(kMx); // same second, one record more
    EXPECT_NE(data->SnapshotVersion(), v1);
    EXPECT_NE(handler.Handle(get).body.find("\"records\":2"), std::string::npos);
    const auto v2 = data->SnapshotVersion();
    platform.clockValue.Advance(1000); // a second later, no record
    EXPECT_NE(data->SnapshotVersion(), v2);

    get.path = "/metrics";
    const std::string metrics = handler.Handle(get).body;
    EXPECT_NE(metrics.find("kestrano_records_total{address=\"A\",kind=\"mx\"} 2"),
              std::string::npos);
    main->DispatchRecord(kMx);
    EXPECT_NE(handler.Handle(get).body.find("kestrano_records_total{address=\"A\",kind=\"mx\"} 3"),
              std::string::npos);
}
