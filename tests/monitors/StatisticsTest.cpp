// The MX running month and its archive, and a month of records compared
// with a golden settings file.

#include "monitors/Statistics.h"

#include "MonitorFixture.h"
#include "Records.h"
#include "Stamp.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;
using Lines = std::vector<std::string>;

const std::string kTestBody = fakes::MxRecord({}).substr(2);
// What a day of kTestBody records saves: pvKwh 16.1, ccKwh 0.8174 to 0.1.
const Lines kTestDay = {"pvKwh=16.1", "ccKwh=0.8", "pvVmax=44", "pvImax=21", "ccImax=61"};

Lines Month(int d, int m, int y, Lines values) {
    Lines out = {"day=" + text::IntText(d), "month=" + text::IntText(m),
                 "year=" + text::IntText(y)};
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

class MonthTest : public MonitorFixture {
  protected:
    void RunningMonth(int d, int m, int y) {
        settings::IniFile ini(rt.SettingsPath());
        WriteMonthRecord(ini, "MXA-thisMonth", d, m, y, {400.5, 300.25, 80.5, 30, 55});
        ini.Save();
    }
    // One record during the last minute, then the save second.
    void LastMinute(MxMonitor& w) {
        w.SetKeepsStats(true);
        w.TakeRecord(kTestBody, fakes::At(w, 23, 59, 0));
        w.TakeRecord(kTestBody, fakes::At(w, 23, 59, 45));
    }
};

TEST_F(MonthTest, ArchiveNamesHaveNoLeadingZeros) {
    EXPECT_EQ(MonthArchiveSection('A', 2004, 3), "MXA-2004-3");
    EXPECT_EQ(MonthArchiveSection('K', 2004, 12), "MXK-2004-12");
}

TEST_F(MonthTest, TheFirstArchivesTheRunningMonthUnchanged) {
    RunningMonth(31, 3, 2004);
    clock.Set({2004, 4, 1, 23, 59, 0, 0});
    MxMonitor w(rt, clock, 'A');
    LastMinute(w);
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadSectionValues("MXA-2004-3"),
              Month(31, 3, 2004,
                    {"pvKwh=400.5", "ccKwh=300.25", "pvVmax=80.5", "pvImax=30", "ccImax=55"}));
    EXPECT_EQ(ini.ReadSectionValues("MXA-thisMonth"), Month(1, 4, 2004, kTestDay));
    EXPECT_EQ(ini.ReadString("MXA-Days", "01", ""), "16.1,0.8,44,21,61");
}

TEST_F(MonthTest, OtherDaysAddSumsAndMaxima) {
    RunningMonth(30, 3, 2004);
    clock.Set({2004, 3, 31, 23, 59, 0, 0});
    MxMonitor w(rt, clock, 'A');
    LastMinute(w);
    // 400.5 + 16.1 = 416.6 and 300.25 + 0.8 = 301.05. Of the maxima only ccImax changes, from 55
    // to 61; the day's 44 V and 21 A are below the stored 80.5 and 30.
    const Lines want = Month(
        31, 3, 2004, {"pvKwh=416.6", "ccKwh=301.05", "pvVmax=80.5", "pvImax=30", "ccImax=61"});
    EXPECT_EQ(Settings().ReadSectionValues("MXA-thisMonth"), want);
    EXPECT_EQ(Settings().ReadSections(),
              (Lines{"MXA-thisMonth", "MXA-today", "MXA-Days"})); // no archive

    // Once more on the same day: already counted.
    const std::string before = SettingsText();
    // A second save on one day must not add that day's energy twice, so the file has to stay the
    // same to the byte.
    w.SaveDay();
    EXPECT_EQ(SettingsText(), before);
    EXPECT_EQ(Settings().ReadSectionValues("MXA-thisMonth"), want);
}

TEST_F(MonthTest, SaveDayIsOnlyCalledWhileSaveStatsIsSet) {
    RunningMonth(30, 3, 2004);
    clock.Set({2004, 3, 31, 23, 59, 0, 0});
    MxMonitor w(rt, clock, 'A');
    w.TakeRecord(kTestBody, fakes::At(w, 23, 59, 45));
    EXPECT_EQ(Settings().ReadInteger("MXA-thisMonth", "day", 0), 30);
    EXPECT_FALSE(Settings().SectionExists("MXA-today"));
}

// Without a running month the first SaveDay starts one with its day; on a
// 1st there is no month before it to archive.
TEST_F(MonthTest, FreshInstallationStartsTheRunningMonth) {
    clock.Set({2004, 3, 5, 23, 59, 0, 0});
    MxMonitor w(rt, clock, 'A');
    LastMinute(w);
    EXPECT_EQ(Settings().ReadSectionValues("MXA-thisMonth"), Month(5, 3, 2004, kTestDay));

    clock.Set({2004, 3, 6, 0, 0, 0, 0});
    w.TakeRecord(kTestBody);
    clock.SetTime(23, 59, 0);
    LastMinute(w);
    // ccKwh: the 5th saved one record (0.8), the 6th two (1.6348 as 1.6)
    EXPECT_EQ(
        Settings().ReadSectionValues("MXA-thisMonth"),
        Month(6, 3, 2004, {"pvKwh=32.2", "ccKwh=2.4", "pvVmax=44", "pvImax=21", "ccImax=61"}));
}

TEST_F(MonthTest, FreshInstallationOnTheFirstWritesNoArchive) {
    clock.Set({2004, 4, 1, 23, 59, 0, 0});
    MxMonitor w(rt, clock, 'A');
    LastMinute(w);
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadSections(), (Lines{"MXA-today", "MXA-Days", "MXA-thisMonth"}));
    EXPECT_EQ(ini.ReadSectionValues("MXA-thisMonth"), Month(1, 4, 2004, kTestDay));
}

// Day k of the simulated month (0 = 1 March 2004) as the controller reports it.
struct SimDay {
    int chrgr, pv, pvVolts, dayKwhTenths, battTenths;
};
// The periods 7, 5, 9 and 4 differ, so the maxima fall on different days and not on the last one.
// Day 0 is 10 A, 5 A, 40 V, 5.0 kWh and 13.0 V.
SimDay DayValues(int k) {
    return {10 + k % 7, 5 + k % 5, 40 + k % 9, 50 + 3 * k, 130 + k % 4};
}

std::string Body(const SimDay& v) {
    return "00," + text::IntText(v.chrgr) + "," + text::IntText(v.pv) + "," +
           text::IntText(v.pvVolts) + "," + text::IntText(v.dayKwhTenths) + ",00,03,000,02," +
           text::IntText(v.battTenths) + ",000,000,000";
}

struct Expected {
    double pvKwh = 0, ccKwh = 0, pvVmax = 0, pvImax = 0, ccImax = 0;
    void Add(const SimDay& v) {
        pvKwh += v.dayKwhTenths / 10.0;
        // three records before the day's last save, each chrgr x batt watts
        ccKwh += text::RoundTenth(3.0 * v.chrgr * (v.battTenths / 10.0) / 1000.0);
        pvVmax = std::max(pvVmax, double(v.pvVolts));
        pvImax = std::max(pvImax, double(v.pv));
        ccImax = std::max(ccImax, double(v.chrgr));
    }
};

std::string DayList(const SimDay& v) {
    return text::FloatText(v.dayKwhTenths / 10.0) + "," +
           text::FloatText(text::RoundTenth(3.0 * v.chrgr * v.battTenths / 10.0 / 1000.0)) + "," +
           text::IntText(v.pvVolts) + "," + text::IntText(v.pv) + "," + text::IntText(v.chrgr);
}

void ExpectMonth(const settings::IniFile& ini, const std::string& section, int d, int m,
                 const Expected& e) {
    SCOPED_TRACE(section);
    EXPECT_EQ(ini.ReadInteger(section, "day", 0), d);
    EXPECT_EQ(ini.ReadInteger(section, "month", 0), m);
    EXPECT_EQ(ini.ReadInteger(section, "year", 0), 2004);
    EXPECT_NEAR(ini.ReadFloat(section, "pvKwh", -1), e.pvKwh, 1e-9);
    EXPECT_NEAR(ini.ReadFloat(section, "ccKwh", -1), e.ccKwh, 1e-9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(section, "pvVmax", -1), e.pvVmax);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(section, "pvImax", -1), e.pvImax);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(section, "ccImax", -1), e.ccImax);
}

TEST_F(MonthTest, ASimulatedMonthMatchesTheGoldenFile) {
    clock.Set({2004, 3, 1, 0, 0, 0, 0});
    MxMonitor w(rt, clock, 'A');
    w.form.name = "chartA";
    w.SetKeepsStats(true);
    // 1 March to 2 April: four records a day, the last in the save second.
    const int kDays = 33;
    for (int k = 0; k < kDays; ++k) {
        const std::string body = Body(DayValues(k));
        for (auto [h, m, s] : {std::tuple{0, 0, 0}, {12, 0, 0}, {12, 5, 45}, {23, 59, 45}}) {
            clock.SetTime(h, m, s);
            w.TakeRecord(body);
        }
        clock.Advance(15 * 1000); // to midnight
    }
    EXPECT_EQ(clock.Now(), (text::DateTime{2004, 4, 3, 0, 0, 0, 0}));

    Expected march, april;
    for (int k = 0; k < 31; ++k)
        march.Add(DayValues(k));
    for (int k = 31; k < kDays; ++k)
        april.Add(DayValues(k));
    const settings::IniFile ini = Settings();
    ExpectMonth(ini, "MXA-2004-3", 31, 3, march);
    ExpectMonth(ini, "MXA-thisMonth", 2, 4, april);
    EXPECT_EQ(ini.ReadSections(), (Lines{"MXA-today", "MXA-Days", "MXA-thisMonth", "MXA-2004-3"}));
    // 01 and 02 were overwritten in April; 03 still holds 3 March.
    EXPECT_EQ(ini.ReadString("MXA-Days", "01", ""), DayList(DayValues(31)));
    EXPECT_EQ(ini.ReadString("MXA-Days", "02", ""), DayList(DayValues(32)));
    EXPECT_EQ(ini.ReadString("MXA-Days", "today", ""), DayList(DayValues(32)));
    EXPECT_EQ(ini.ReadString("MXA-Days", "03", ""), DayList(DayValues(2)));
    EXPECT_EQ(ini.ReadString("MXA-Days", "31", ""), DayList(DayValues(30)));
    EXPECT_EQ(ini.ReadSection("MXA-Days").front(), "today");
    EXPECT_EQ(ini.ReadSection("MXA-Days").size(), 32u);

    const std::string golden = KESTRANO_SOURCE_DIR "/tests/monitors/golden/month.ini";
    if (std::getenv("KESTRANO_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << SettingsText();
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden << " is missing; run with KESTRANO_UPDATE_GOLDEN=1";
    EXPECT_EQ(SettingsText(), FileText(golden));
}

// The grid's day entries: each names its date, so an entry an earlier
// month left reads as that month's; anything else is no entry.
TEST(GridDayTest, EntriesReadBackOnlyWhole) {
    struct Case {
        const char* text;
        bool ok;
        int y, m, d;
        double buy, sell;
    };
    const Case cases[] = {
        {"20040305,1.2,0.4", true, 2004, 3, 5, 1.2, 0.4},
        {"19991231,0,12.5", true, 1999, 12, 31, 0.0, 12.5},
        {"20040305,1.2", false, 0, 0, 0, 0, 0},      // one direction only
        {"2004035,1.2,0.4", false, 0, 0, 0, 0, 0},   // seven digits
        {"20041305,1.2,0.4", false, 0, 0, 0, 0, 0},  // month 13
        {"20040300,1.2,0.4", false, 0, 0, 0, 0, 0},  // day 0
        {"2004-3-5,1.2,0.4", false, 0, 0, 0, 0, 0},  // not the key's form
        {"20040305,x,0.4", false, 0, 0, 0, 0, 0},    // no number
        {"1.2,3.4,0,20,12,8", false, 0, 0, 0, 0, 0}, // a "-Days" list
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<GridDay> g = ParseGridDay(c.text);
        ASSERT_EQ(g.has_value(), c.ok);
        if (!g)
            continue;
        EXPECT_EQ(std::tie(g->year, g->month, g->day), std::tie(c.y, c.m, c.d));
        EXPECT_DOUBLE_EQ(g->buyKwh, c.buy);
        EXPECT_DOUBLE_EQ(g->sellKwh, c.sell);
    }
}

// Written from the day record as saved: nothing without its two keys (a
// section an older program saved), the day's own entry only at the close.
TEST_F(MonthTest, GridDayFollowsTheDayRecord) {
    settings::IniFile ini(rt.SettingsPath());
    ini.WriteInteger("MX3-today", "month", 3);
    ini.WriteInteger("MX3-today", "year", 2004);
    ini.WriteInteger("MX3-today", "day", 7);
    WriteGridDay(ini, '3', true);
    EXPECT_FALSE(ini.SectionExists("MX3-GridDays"));
    ini.WriteFloat("MX3-today", "buyKwh", 2.5);
    ini.WriteFloat("MX3-today", "sellKwh", 0.7);
    WriteGridDay(ini, '3', false);
    EXPECT_EQ(ini.ReadSectionValues("MX3-GridDays"), Lines{"today=20040307,2.5,0.7"});
    WriteGridDay(ini, '3', true);
    EXPECT_EQ(ini.ReadSectionValues("MX3-GridDays"),
              (Lines{"today=20040307,2.5,0.7", "07=20040307,2.5,0.7"}));
}

} // namespace
} // namespace kestrano::monitors
