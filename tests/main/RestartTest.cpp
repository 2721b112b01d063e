// A restart during the day goes on from what was saved, for an MX and an
// FX: with logging on or off, after a clean shutdown or a kill between a save
// and a flush. The test
// works out the day's energy from the records it sent: the saved value (to
// 0.1 kWh) and the replayed log lines (one a minute) each give a floor, the
// larger wins, and the records after the restart add to it.

#include "Fakes.h"
#include "Records.h"
#include "TempDir.h"
#include "acquisition/Sources.h"
#include "main/MainController.h"
#include "monitors/DcMonitor.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::main {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

// One day quantity of a device: the key of its saved energy, the watts and
// amps each record brings, and the monitor's day energy and largest current.
struct Quantity {
    const char* savedKey;
    double watts;
    double amps;
    double (*kwh)(const monitors::DeviceMonitor&);
    double (*ampsMax)(const monitors::DeviceMonitor&);

    double PerRecord() const { return watts / 3600000.0; } // one record a second
    double PerLine() const { return watts / 60000.0; }     // one log line a minute
};

struct Device {
    char address;
    std::string line;
    std::vector<Quantity> quantities;
};

// A record text up to its last comma with its checksum after it.
std::string Summed(const std::string& text) {
    return text + acquisition::RecordSource::Checksum(text);
}

const monitors::MxReadings& Mx(const monitors::DeviceMonitor& w) {
    return dynamic_cast<const monitors::MxMonitor&>(w).Values();
}
const monitors::FxReadings& Fx(const monitors::DeviceMonitor& w) {
    return dynamic_cast<const monitors::FxMonitor&>(w).Values();
}

// 60 A into a 13.0 V battery.
constexpr double kVolts = 13.0;
const Device kMx{
    'A',
    fakes::MxRecord(
        {.chargerAmps = 60, .pvAmps = 10, .pvVolts = 50, .dayKwhTenths = 20, .batteryTenths = 130}),
    {{"ccKwh", 60 * kVolts, 60, [](const monitors::DeviceMonitor& w) { return Mx(w).chargerKwh; },
      [](const monitors::DeviceMonitor& w) { return double(Mx(w).chargerAmpsMax); }}}};
// At 120 V in and out: 12 A charging, 5 A bought, 8 A inverted; each of the
// three energies has its own floor.
const Device kFx{
    '0',
    fakes::FxRecord({.inverterAmps = 8, .chargerAmps = 12, .buyAmps = 5}),
    {{"chrgrKwh", 12 * 120.0, 12, [](const monitors::DeviceMonitor& w) { return Fx(w).chargerKwh; },
      [](const monitors::DeviceMonitor& w) { return Fx(w).chargerAmpsMax; }},
     {"lineKwh", 5 * 120.0, 5, [](const monitors::DeviceMonitor& w) { return Fx(w).lineKwh; },
      [](const monitors::DeviceMonitor& w) { return Fx(w).lineAmpsMax; }},
     {"loadKwh", 8 * 120.0, 8, [](const monitors::DeviceMonitor& w) { return Fx(w).inverterKwh; },
      [](const monitors::DeviceMonitor& w) { return Fx(w).inverterAmpsMax; }}}};

struct RestartCase {
    const char* name;
    bool logging;
    bool kill; // the folder as it was at the kill, nothing flushed or saved after
    const Device* device = &kMx;
};
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class RestartTest : public ::testing::TestWithParam<RestartCase> {
  protected:
    void Settings(const fs::path& d, bool logging) {
        fs::create_directories(d / "logs");
        WriteBytes(d / "solvik.ini", std::string("[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1"
                                                 "\r\n[Logging]\r\nEnabled=") +
                                         (logging ? "1" : "0") + "\r\n");
    }
    std::unique_ptr<MainController> Start(const fs::path& d) {
        auto m = std::make_unique<MainController>(platform, d.string(), nullptr);
        m->Guarded([&] { m->FormCreate(); });
        return m;
    }
    // One record a second from h:m:00 up to, not including, the end.
    void Run(MainController& m, const Device& dev, int h, int mFrom, int mTo) {
        for (int t = (h * 60 + mFrom) * 60; t < (h * 60 + mTo) * 60; ++t) {
            platform.clockValue.SetTime(t / 3600, t / 60 % 60, t % 60);
            m.DispatchRecord(dev.line);
        }
    }
    static double Saved(const fs::path& d, const Device& dev, const Quantity& q) {
        return settings::IniFile((d / "solvik.ini").string())
            .ReadFloat(std::string("MX") + dev.address + "-today", q.savedKey, 0.0);
    }
    static int LoggedLines(const fs::path& d, const Device& dev) {
        std::ifstream in(d / "logs" / (dev.address + std::string("20040319.log")));
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find(std::string(",") + dev.address + ",") != std::string::npos;
        return n;
    }

    TempDir tmp1, tmp2;
    fakes::FakePlatform platform;
};

TEST_P(RestartTest, TheDayGoesOnFromWhatWasSaved) {
    const RestartCase& c = GetParam();
    const Device& dev = *c.device;
    platform.clockValue.Set({2004, 3, 19, 9, 50, 0, 0});
    Settings(tmp1.path(), c.logging);
    auto first = Start(tmp1.path());
    Run(*first, dev, 9, 50, 68); // to 10:07:59; saved at 10:05:45, flushed at 10:00:15
    fs::path dir = tmp1.path();
    if (c.kill) {
        fs::copy(tmp1.path(), tmp2.path(), fs::copy_options::recursive);
        dir = tmp2.path();
    }
    first->ShutDown();
    first.reset();

    // What the folder holds at the restart, from the records sent.
    const int savedRecords = c.kill ? 15 * 60 + 45 : 18 * 60; // a save comes before its record
    const int lines = !c.logging ? 0 : c.kill ? 10 : 18;
    ASSERT_EQ(LoggedLines(dir, dev), lines);
    std::vector<double> floors;
    for (const Quantity& q : dev.quantities) {
        const double saved = text::RoundTenth(savedRecords * q.PerRecord());
        ASSERT_NEAR(Saved(dir, dev, q), saved, 1e-9) << q.savedKey;
        floors.push_back(std::max(saved, lines * q.PerLine()));
    }

    platform.clockValue.SetTime(10, 8, 0);
    auto second = Start(dir);
    Run(*second, dev, 10, 8, 20);
    const monitors::DeviceMonitor* w = second->Device(dev.address);
    ASSERT_NE(w, nullptr);
    for (std::size_t i = 0; i < floors.size(); ++i) {
        const Quantity& q = dev.quantities[i];
        EXPECT_NEAR(q.kwh(*w), floors[i] + 12 * 60 * q.PerRecord(), 1e-9) << q.savedKey;
        EXPECT_EQ(q.ampsMax(*w), q.amps) << q.savedKey;
    }
    second->ShutDown();
    for (std::size_t i = 0; i < floors.size(); ++i) {
        const Quantity& q = dev.quantities[i];
        EXPECT_NEAR(Saved(dir, dev, q), text::RoundTenth(floors[i] + 12 * 60 * q.PerRecord()), 1e-9)
            << q.savedKey;
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartTest,
                         ::testing::Values(RestartCase{"LoggingOff", false, false},
                                           RestartCase{"LoggingOn", true, false},
                                           RestartCase{"KillLoggingOff", false, true},
                                           RestartCase{"KillBetweenSaveAndFlush", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });
// The same for an FX: its restart floor takes the saved charger, line and
// inverter energies and maxima.
INSTANTIATE_TEST_SUITE_P(FxRestarts, RestartTest,
                         ::testing::Values(RestartCase{"LoggingOff", false, false, &kFx},
                                           RestartCase{"LoggingOn", true, false, &kFx},
                                           RestartCase{"KillLoggingOff", false, true, &kFx},
                                           RestartCase{"KillBetweenSaveAndFlush", true, true,
                                                       &kFx}),
                         [](const auto& p) { return std::string(p.param.name); });

// A power cut left today's log with a torn line padded with NULs, and the
// restart appended after them: the start-up replay passes the torn line
// over, says so, and takes the lines around it.
TEST_F(RestartTest, TheStartUpReplayPassesATornLineOver) {
    platform.clockValue.Set({2004, 3, 19, 8, 5, 0, 0});
    Settings(tmp1.path(), true);
    const fs::path log = tmp1.path() / "logs" / "A20040319.log";
    WriteBytes(log, "0001.000 : 08:00," + Summed("A,00,10,10,50,20,00,00,000,01,130,000,000,") +
                        "\r\n0002.000 : 08:01,A,00,4" + std::string(4096, '\0') +
                        "0001.000 : 08:02," + Summed("A,00,20,10,50,20,00,00,000,01,130,000,000,") +
                        "\r\n");
    auto m = Start(tmp1.path());
    platform.clockValue.SetTime(8, 5, 1);
    const std::string record = Summed("A,00,05,10,50,20,00,00,000,01,130,000,000,");
    m->DispatchRecord(record);
    m->DispatchRecord(record);
    auto* w = dynamic_cast<monitors::MxMonitor*>(m->Device('A'));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(platform.messageSink.errors,
              std::vector<std::string>{"Skipped the torn line 2 of " + log.string() +
                                       ": '0002.000 : 08:01,A,00,4'"});
    EXPECT_EQ(w->Values().chargerAmpsMax, 20);
    EXPECT_NEAR(w->Values().chargerKwh, 30 * kVolts / 60000.0 + 2 * 5 * kVolts / 3600000.0, 1e-12);
}

// Today's log opens with the day before's last lines and has no 00:00 line:
// they are not part of today.
TEST_F(RestartTest, TheDayBeforesLinesAtTheHeadOfTodaysLogDoNotCount) {
    platform.clockValue.Set({2004, 3, 19, 8, 5, 0, 0});
    Settings(tmp1.path(), true);
    WriteBytes(tmp1.path() / "logs" / "A20040319.log",
               "0000.001 : 23:59,A,00,40,10,50,20,00,00,000,01,130,000,000,052\r\n"
               "0000.002 : 23:59,A,00,40,10,50,20,00,00,000,01,130,000,000,052\r\n"
               "0000.003 : **** Logging Enabled\r\n\r\n"
               "0001.000 : 08:00,A,00,10,10,50,20,00,00,000,01,130,000,000,052\r\n");
    auto m = Start(tmp1.path());
    // The serial line's device comes with its second record, and takes both.
    for (int s : {1, 2}) {
        platform.clockValue.SetTime(8, 5, s);
        m->DispatchRecord(fakes::MxRecord({.chargerAmps = 5,
                                           .pvAmps = 10,
                                           .pvVolts = 50,
                                           .dayKwhTenths = 20,
                                           .batteryTenths = 130}));
    }
    auto* w = dynamic_cast<monitors::MxMonitor*>(m->Device('A'));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Values().chargerAmpsMax, 10);
    EXPECT_NEAR(w->Values().chargerKwh, 10 * kVolts / 60000.0 + 2 * 5 * kVolts / 3600000.0, 1e-12);
}

} // namespace
} // namespace kestrano::main

namespace kestrano::main {
namespace {

// Every kind of device goes on from each total, minimum and maximum it
// saved, with the values' own precision. The first run sends `before` from
// 9:50 to 10:07:59, the second `after` from 10:08 to 10:19:59.
struct FloorCase {
    const char* name;
    bool logging;
    bool kill;
    std::string before, after;
    std::function<void(const monitors::DeviceMonitor&)> check;
    // An FX's grid entry of the day after the second run's shutdown.
    std::string gridToday = "";
};
class RestartFloorTest : public RestartTest {};

TEST_F(RestartFloorTest, EveryKindKeepsWhatItSaved) {
    constexpr double kRecords = 12 * 60; // sent after the restart
    const FloorCase cases[] = {
        // 12.6 A into a 28.7 V battery at 90 %, then at 29.0 V and 99 %;
        // saved at 10:05:45 and at the shutdown: 1080 records, 0.1 kWh.
        {"DcTotalsAndRanges", false, false, Summed("a,0000,0126,0000,02,00023,287,090,001,00,33,"),
         Summed("a,0000,0126,0000,02,00023,290,099,001,00,33,"),
         [&](const monitors::DeviceMonitor& w) {
             const monitors::DcReadings& r = dynamic_cast<const monitors::DcMonitor&>(w).Values();
             EXPECT_NEAR(r.chargeKwh, 0.1 + kRecords * 12.6 * 29.0 / 3600000.0, 1e-9);
             EXPECT_EQ(r.socLow, 90);
             EXPECT_EQ(r.socHigh, 99);
             EXPECT_EQ(r.batteryLow, 28.7);
             EXPECT_EQ(r.batteryHigh, 29.0);
         }},
        // A FLEXmax's 82.9 A (field 6 holds the tenths), then 10 A.
        {"FlexmaxMaximumKeepsItsTenths", false, false,
         Summed("A,00,82,50,100,031,09,05,000,02,262,000,000,"),
         Summed("A,00,10,50,100,031,00,05,000,02,262,000,000,"),
         [](const monitors::DeviceMonitor& w) {
             const monitors::MxReadings& r = dynamic_cast<const monitors::MxMonitor&>(w).Values();
             EXPECT_EQ(r.chargerAmpsMax, 82.9);
             EXPECT_EQ(r.shownChargerAmpsMax, 82.9);
         }},
        // 5 A sold at 120 V, a kill after the 10:05:45 save: the log holds
        // 9:50 to 9:59 (0.1 kWh sold), the save 15:45 minutes (0.2 kWh).
        // The larger export is kept.
        {"FxExportIsNeitherLostNorCountedTwice", true, true,
         Summed("0,00,00,00,120,120,05,09,000,02,540,152,000,"),
         Summed("0,00,00,00,120,120,05,09,000,02,540,152,000,"),
         [&](const monitors::DeviceMonitor& w) {
             const monitors::FxReadings& r = dynamic_cast<const monitors::FxMonitor&>(w).Values();
             const double sold = 0.2 + kRecords * 600 / 3600000.0;
             EXPECT_NEAR(r.sellKwh, sold, 1e-9);
             EXPECT_NEAR(r.buyKwh, 0.0, 1e-9);
             EXPECT_NEAR(r.lineKwh, -sold, 1e-9);
         },
         "20040319,0,0.3"},
    };
    for (const FloorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir first, copy;
        platform.clockValue.Set({2004, 3, 19, 9, 50, 0, 0});
        Settings(first.path(), c.logging);
        const Device before{c.before[0], c.before, {}};
        const Device after{c.after[0], c.after, {}};
        auto m = Start(first.path());
        Run(*m, before, 9, 50, 68);
        fs::path dir = first.path();
        if (c.kill) {
            fs::copy(first.path(), copy.path(), fs::copy_options::recursive);
            dir = copy.path();
        }
        m->ShutDown();
        m.reset();

        platform.clockValue.SetTime(10, 8, 0);
        auto again = Start(dir);
        Run(*again, after, 10, 8, 20);
        const monitors::DeviceMonitor* w = again->Device(after.address);
        ASSERT_NE(w, nullptr);
        c.check(*w);
        again->ShutDown();
        EXPECT_TRUE(platform.messageSink.errors.empty());
        EXPECT_EQ(settings::IniFile((dir / "solvik.ini").string())
                      .ReadString(std::string("MX") + after.address + "-GridDays", "today", ""),
                  c.gridToday);
    }
}

} // namespace
} // namespace kestrano::main
