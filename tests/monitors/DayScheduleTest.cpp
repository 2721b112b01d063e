// A whole day of records, one a second, through a live FX and a live MX
// window: the log file may grow and the settings file may change only in the
// device's own seconds of its minutes.

#include "MonitorFixture.h"
#include "Records.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

struct DeviceCase {
    const char* name;
    char address;
    int devOffset;
    std::string body;
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Hms(int h, int m, int s) {
    return text::TwoDigits(h) + ":" + text::TwoDigits(m) + ":" + text::TwoDigits(s);
}

class DayScheduleTest : public MonitorFixture, public ::testing::WithParamInterface<DeviceCase> {
  protected:
    std::unique_ptr<DeviceMonitor> Make(char address) {
        if (address >= 'A')
            return std::make_unique<MxMonitor>(rt, clock, address);
        return std::make_unique<FxMonitor>(rt, clock, address);
    }
    // The day's energy that the monitor integrates itself.
    static double Energy(DeviceMonitor& w) {
        if (auto* fx = dynamic_cast<FxMonitor*>(&w))
            return fx->Values().lineKwh;
        return dynamic_cast<MxMonitor&>(w).Values().chargerKwh;
    }
    std::uintmax_t LogBytes() const {
        std::uintmax_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "logs"))
            n += FileSize(e.path());
        return n;
    }
};

TEST_P(DayScheduleTest, FlushesAndSavesOnlyInTheDeviceSeconds) {
    const DeviceCase& c = GetParam();
    const std::string a(1, c.address);
    rt.settings.loggingEnabled = true;
    clock.Set({2004, 3, 18, 23, 59, 50, 0});
    auto w = Make(c.address);
    w->form.name = "chart" + a;
    w->SetOffset(c.devOffset);
    w->SetKeepsStats(true);
    const int logAt = 15 + c.devOffset;
    const int statsAt = 45 + c.devOffset;
    const std::string days = "MX" + a + "-Days";

    // The window's first record, at 23:59:50 on the 18th, comes after that
    // day's flush and save seconds: it makes the 18th's flush and close.
    std::vector<std::string> flushes, saves, wantFlushes{"18 23:59:50"}, wantSaves{"18 23:59:50"};
    for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            if (m % 10 == 0 || (h == 23 && m == 59))
                wantFlushes.push_back("19 " + Hms(h, m, logAt));
            if (m % 10 == 5 || (h == 23 && m == 59))
                wantSaves.push_back("19 " + Hms(h, m, statsAt));
        }
    }
    wantFlushes.push_back("20 " + Hms(0, 0, logAt));

    std::uintmax_t logBytes = LogBytes();
    std::string settings = SettingsText();
    double energyAfterReset = -1;
    // 23:59:50 on the 18th to 00:00:30 on the 20th.
    for (int i = 0; i < 10 + 86400 + 31; ++i) {
        const text::DateTime t = clock.Now();
        w->TakeRecord(c.body);
        if (t.second == logAt) // the dispatcher's part
            w->WriteLogLine(a + "," + c.body);

        const std::string when = text::TwoDigits(t.day) + " " + Hms(t.hour, t.minute, t.second);
        const std::uintmax_t nowBytes = LogBytes();
        if (nowBytes != logBytes)
            flushes.push_back(when);
        logBytes = nowBytes;
        std::string nowSettings = SettingsText();
        if (nowSettings != settings)
            saves.push_back(when);
        settings = std::move(nowSettings);

        if (t.day == 19 && t.hour == 23 && t.minute == 59 && t.second == statsAt - 1) {
            EXPECT_FALSE(Settings().ValueExists(days, "19"));
        }
        if (t.day == 19 && t.hour == 23 && t.minute == 59 && t.second == statsAt) {
            const settings::IniFile ini = Settings();
            EXPECT_TRUE(ini.ValueExists(days, "19"));
            EXPECT_EQ(ini.ReadString(days, "19", "?"), ini.ReadString(days, "today", ""));
        }
        if (t.day == 20 && t.hour == 0 && t.minute == 0 && t.second == 0) {
            EXPECT_EQ(w->Day(), 20);
            EXPECT_EQ(w->theLog.FileName(), rt.appDir + "logs/" + a + "20040320.log");
            energyAfterReset = Energy(*w);
            for (std::size_t s = 0; s < 5; ++s)
                EXPECT_LE(w->chart.series[s].Points().size(), 1u);
        }
        if (t.day == 20 && t.hour == 0 && t.minute == 0 && t.second == 1) {
            EXPECT_EQ(w->Day(), 20);
            EXPECT_NEAR(Energy(*w), 2 * energyAfterReset, 1e-9); // no second reset
        }
        clock.Advance(1000);
    }
    EXPECT_GT(energyAfterReset, 0.0);
    EXPECT_EQ(flushes, wantFlushes);
    EXPECT_EQ(saves, wantSaves);
    // The 23:59 line of the 19th was added after that day's last flush and
    // went to the 20th's file.
    const std::string day20 = FileText(rt.appDir + "logs/" + a + "20040320.log");
    EXPECT_NE(day20.find(" : 23:59," + a + ","), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DayScheduleTest,
    ::testing::Values(DeviceCase{"FX3", '3', 3, "02,05,10,120,120,00,02,000,02,252,000,000,040"},
                      DeviceCase{"MXB", 'B', 1, fakes::MxRecord({.address = 'B'}).substr(2)}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace kestrano::monitors
