// The day boundary of a live MX window fed at the clock's time: silence over
// midnight, a missed close second, clock steps either way, zones that skip or
// repeat an hour, a shutdown in minute 23:59. The test keeps its own sums of
// what it sent, day by day, and checks the day table, the running month and
// the log files against them. The charger carries no current from 23:59:40
// to midnight, so a day's energy is the plain sum of that day's records,
// whenever in minute 23:59 the day is closed.

#include "MonitorFixture.h"
#include "TempDir.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrano::monitors {
namespace {

using testing::MonitorFixture;

constexpr double kDivisor = 3600000.0;
constexpr int kBattTenths = 130;

std::string DayKey(const text::DateTime& t) {
    return text::DateStamp(t);
}

// A wall clock in a real zone: it runs in UTC and shows local fields.
class ZoneClock : public platform::Clock {
  public:
    explicit ZoneClock(std::time_t utc) : utc_(utc) {}
    text::DateTime Now() const override {
        std::tm tm{};
        ::localtime_r(&utc_, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    }
    std::uint64_t TickMs() const override { return static_cast<std::uint64_t>(utc_) * 1000; }
    void Advance(int s) { utc_ += s; }

  private:
    std::time_t utc_;
};

struct DayTotals {
    double ccKwh = 0.0;
    int ccImax = -99;
    double pvKwh = 0.0;
    std::multiset<std::string> logLines; // "hh:mm" of the lines written that day
};

// Feeds one MX window and keeps the test's own account, by the date each
// record was stamped with.
class Feeder {
  public:
    Feeder(MxMonitor& w, const platform::Clock& clock) : w_(w), clock_(clock) {}

    void Record() {
        const text::DateTime t = clock_.Now();
        const bool quiet = t.hour == 23 && t.minute == 59 && t.second >= 40;
        const int amps = quiet ? 0 : 5 + (t.minute * 7 + t.second) % 23;
        const int dayKwhTenths = t.hour * 3 + t.minute / 20;
        const std::string body = "00," + text::IntText(amps) + ",10,50," +
                                 text::IntText(dayKwhTenths) + ",00,00,000,01," +
                                 text::IntText(kBattTenths) + ",000,000,052";
        w_.TakeRecord(body);
        // The window counts a record of an earlier date in its running day.
        if (running_.empty() || DayKey(t) > running_)
            running_ = DayKey(t);
        if (t.second == 15) { // the dispatcher's part
            w_.WriteLogLine(std::string("A,") + body);
            days[running_].logLines.insert(text::TwoDigits(t.hour) + ":" +
                                           text::TwoDigits(t.minute));
        }
        DayTotals& d = days[running_];
        d.ccKwh += amps * (kBattTenths / 10.0) / kDivisor;
        d.ccImax = std::max(d.ccImax, amps);
        d.pvKwh = dayKwhTenths / 10.0;
    }

    std::map<std::string, DayTotals> days; // by yyyymmdd

  private:
    MxMonitor& w_;
    const platform::Clock& clock_;
    std::string running_;
};

class DayBoundaryTest : public MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        rt.energyDivisor = kDivisor;
        rt.settings.loggingEnabled = true;
    }
    std::unique_ptr<MxMonitor> Make(const platform::Clock& c) {
        auto w = std::make_unique<MxMonitor>(rt, c, 'A');
        w->form.name = "chartA";
        w->SetKeepsStats(true);
        return w;
    }
    // Records every `gap` seconds from the clock's time until `to` (a
    // DateTime compared by fields).
    static void Until(fakes::FakeClock& c, Feeder& f, const text::DateTime& to, int gap = 1) {
        while (text::DateStamp(c.Now()) + ClockSeconds(c.Now()) <
               text::DateStamp(to) + ClockSeconds(to)) {
            f.Record();
            c.Advance(static_cast<std::uint64_t>(gap) * 1000);
        }
    }
    static std::string ClockSeconds(const text::DateTime& t) {
        return text::TwoDigits(t.hour) + text::TwoDigits(t.minute) + text::TwoDigits(t.second);
    }

    // The day entry "dd" holds the day's sums; the log file of the day holds
    // the lines written that day (the day before's 23:59 lines at its head
    // aside), and no line is lost or written twice.
    void ExpectDay(const std::string& ymd, const DayTotals& want) {
        SCOPED_TRACE(ymd);
        const settings::IniFile ini = Settings();
        const std::string entry = ini.ReadString("MXA-Days", ymd.substr(6, 2), "");
        ASSERT_FALSE(entry.empty()) << "no day entry";
        std::string rest = entry;
        const double pv = text::StrToFloat(text::NextToken(rest, ","));
        const double cc = text::StrToFloat(text::NextToken(rest, ","));
        text::NextToken(rest, ",");
        text::NextToken(rest, ",");
        const double imax = text::StrToFloat(text::NextToken(rest, ","));
        EXPECT_NEAR(cc, want.ccKwh, 0.05 + 1e-9);
        EXPECT_DOUBLE_EQ(pv, want.pvKwh);
        EXPECT_EQ(imax, want.ccImax);
    }
    // The "hh:mm" of the record lines of a day file, without its head of
    // 23:59 lines.
    std::multiset<std::string> LogMinutes(const std::string& ymd, std::size_t* head = nullptr) {
        std::multiset<std::string> out;
        std::istringstream text(FileText(rt.appDir + "logs/A" + ymd + ".log"));
        bool atHead = true;
        std::size_t n = 0;
        std::string line;
        while (std::getline(text, line)) {
            const std::size_t at = line.find(" : ");
            if (at == std::string::npos || line.find("***") != std::string::npos)
                continue;
            const std::string hm = line.substr(at + 3, 5);
            if (atHead && hm == "23:59") {
                ++n;
                continue;
            }
            atHead = false;
            out.insert(hm);
        }
        if (head)
            *head = n;
        return out;
    }
    // Every line written on a day is in its file or, for its 23:59 lines, at
    // the head of the next day's file.
    void ExpectLogs(const Feeder& f) {
        std::size_t lines = 0, found = 0;
        for (const auto& [ymd, d] : f.days) {
            SCOPED_TRACE(ymd);
            std::size_t head = 0;
            auto got = LogMinutes(ymd, &head);
            found += got.size() + head;
            lines += d.logLines.size();
            auto want = d.logLines;
            want.erase("23:59");
            got.erase("23:59");
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(found, lines);
    }
    double MonthCc(const std::string& section) {
        return Settings().ReadFloat(section, "ccKwh", -1);
    }
};

TEST_F(DayBoundaryTest, SilenceAcrossMidnightStartsTheNewMonthAndDay) {
    clock.Set({2004, 3, 31, 23, 30, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2004, 3, 31, 23, 59, 58, 0});
    clock.Set({2004, 4, 1, 0, 0, 2, 0}); // silent 23:59:58 .. 00:00:01
    Until(clock, f, {2004, 4, 1, 0, 30, 0, 0});
    clock.Set({2004, 4, 1, 23, 40, 0, 0});
    Until(clock, f, {2004, 4, 2, 0, 20, 0, 0});
    w->FormDestroy();

    EXPECT_EQ(w->Day(), 2);
    ExpectDay("20040331", f.days["20040331"]);
    ExpectDay("20040401", f.days["20040401"]);
    // March's running month went to its archive; April's holds the 1st.
    EXPECT_NEAR(MonthCc("MXA-2004-3"), text::RoundTenth(f.days["20040331"].ccKwh), 1e-9);
    EXPECT_NEAR(MonthCc("MXA-thisMonth"), text::RoundTenth(f.days["20040401"].ccKwh), 1e-9);
    EXPECT_EQ(Settings().ReadInteger("MXA-thisMonth", "month", 0), 4);
    ExpectLogs(f);
}

struct GapCase {
    const char* name;
    text::DateTime silentFrom, silentTo; // no record in between
};
void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class MissedCloseTest : public DayBoundaryTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(MissedCloseTest, TheDayIsClosedOnceWithItsWholeEnergy) {
    const GapCase& c = GetParam();
    clock.Set({2004, 3, 18, 23, 30, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2004, 3, 18, 23, 50, 0, 0});
    Until(clock, f, c.silentFrom);
    clock.Set(c.silentTo);
    Until(clock, f, {2004, 3, 19, 0, 30, 0, 0});
    w->FormDestroy();

    EXPECT_EQ(w->Day(), 19);
    ExpectDay("20040318", f.days["20040318"]);
    // Counted into the month once: the first close started it with the day.
    EXPECT_NEAR(MonthCc("MXA-thisMonth"), text::RoundTenth(f.days["20040318"].ccKwh), 1e-9);
    EXPECT_EQ(Settings().ReadInteger("MXA-thisMonth", "day", 0), 18);
    EXPECT_EQ(Settings().ReadInteger("MXA-today", "day", 0), 19);
    EXPECT_NEAR(Settings().ReadFloat("MXA-today", "ccKwh", -1),
                text::RoundTenth(f.days["20040319"].ccKwh), 1e-9);
    ExpectLogs(f);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, MissedCloseTest,
    ::testing::Values(
        GapCase{"Missed2359_45", {2004, 3, 18, 23, 59, 45, 0}, {2004, 3, 18, 23, 59, 47, 0}},
        GapCase{"Missed2359_15And45", {2004, 3, 18, 23, 59, 14, 0}, {2004, 3, 18, 23, 59, 50, 0}},
        GapCase{"NoRecordInMinute2359", {2004, 3, 18, 23, 58, 50, 0}, {2004, 3, 19, 0, 0, 9, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DayBoundaryTest, ForwardClockStepClosesTheOldDayAndStartsTheNew) {
    clock.Set({2004, 3, 9, 21, 30, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2004, 3, 9, 22, 0, 0, 0});
    clock.Set({2004, 3, 10, 8, 4, 0, 0}); // NTP steps the clock
    Until(clock, f, {2004, 3, 10, 8, 30, 0, 0});
    w->FormDestroy();

    ExpectDay("20040309", f.days["20040309"]);
    EXPECT_EQ(Settings().ReadInteger("MXA-today", "day", 0), 10);
    EXPECT_NEAR(Settings().ReadFloat("MXA-today", "ccKwh", -1),
                text::RoundTenth(f.days["20040310"].ccKwh), 1e-9);
    EXPECT_GT(f.days["20040310"].ccKwh, 0.05);
    ExpectLogs(f);
}

TEST_F(DayBoundaryTest, BackwardClockStepNeverReopensAClosedDay) {
    clock.Set({2004, 3, 9, 23, 30, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2004, 3, 10, 0, 10, 0, 0});
    const std::string entry9 = Settings().ReadString("MXA-Days", "09", "");
    const double month = MonthCc("MXA-thisMonth");
    clock.Set({2004, 3, 9, 23, 50, 0, 0}); // stepped back over midnight
    Until(clock, f, {2004, 3, 10, 0, 30, 0, 0});
    w->FormDestroy();

    EXPECT_EQ(w->Day(), 10);
    EXPECT_EQ(Settings().ReadString("MXA-Days", "09", ""), entry9);
    EXPECT_EQ(MonthCc("MXA-thisMonth"), month);
    ExpectDay("20040309", f.days["20040309"]);
    // Everything after the step counted in the 10th, its lines in its file.
    EXPECT_NEAR(Settings().ReadFloat("MXA-today", "ccKwh", -1),
                text::RoundTenth(f.days["20040310"].ccKwh), 1e-9);
    EXPECT_FALSE(Settings().ValueExists("MXA-Days", "10"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "logs" / "A20040311.log"));
    ExpectLogs(f);
}

TEST_F(DayBoundaryTest, ShutdownInMinute2359KeepsDayEntryAndMonthTogether) {
    for (int stopAt : {30, 50}) { // before and after the close second
        SCOPED_TRACE(stopAt);
        std::filesystem::remove(rt.SettingsPath());
        clock.Set({2004, 3, 5, 23, 50, 0, 0});
        auto w = Make(clock);
        Feeder f(*w, clock);
        Until(clock, f, {2004, 3, 5, 23, 59, stopAt, 0});
        w->FormDestroy();
        const settings::IniFile ini = Settings();
        std::string entry = ini.ReadString("MXA-Days", "05", "");
        ASSERT_FALSE(entry.empty());
        text::NextToken(entry, ",");
        EXPECT_EQ(text::StrToFloat(text::NextToken(entry, ",")),
                  ini.ReadFloat("MXA-thisMonth", "ccKwh", -1));
        EXPECT_NEAR(ini.ReadFloat("MXA-thisMonth", "ccKwh", -1),
                    text::RoundTenth(f.days["20040305"].ccKwh), 1e-9);
    }
}

// A month whose 1st the program never saw (the box off, the clock stepped
// over it) still goes to its own archive; the new month starts with the
// first day closed in it.
TEST_F(DayBoundaryTest, MissedFirstOfTheMonthStillClosesTheMonth) {
    clock.Set({2004, 4, 29, 23, 50, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2004, 4, 30, 0, 20, 0, 0});
    clock.Set({2004, 5, 3, 23, 40, 0, 0}); // 30 April to 3 May at once
    Until(clock, f, {2004, 5, 4, 0, 10, 0, 0});
    w->FormDestroy();

    ExpectDay("20040429", f.days["20040429"]);
    ExpectDay("20040430", f.days["20040430"]);
    ExpectDay("20040503", f.days["20040503"]);
    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadInteger("MXA-2004-4", "month", 0), 4);
    EXPECT_EQ(ini.ReadInteger("MXA-2004-4", "day", 0), 30);
    EXPECT_NEAR(MonthCc("MXA-2004-4"),
                text::RoundTenth(f.days["20040429"].ccKwh) +
                    text::RoundTenth(f.days["20040430"].ccKwh),
                1e-9);
    EXPECT_EQ(ini.ReadInteger("MXA-thisMonth", "month", 0), 5);
    EXPECT_NEAR(MonthCc("MXA-thisMonth"), text::RoundTenth(f.days["20040503"].ccKwh), 1e-9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("MXA-thisMonth", "pvKwh", -1), f.days["20040503"].pvKwh);
}

// A box without a clock of its own starts at 2000-01-01 and learns the time
// later: what it counted before is logged under its date and goes into no
// day entry and no month; the day the clock gives then counts from zero.
TEST_F(DayBoundaryTest, UnsetClockFilesNothingIntoTheStatistics) {
    rt.clockFloor = 20040101;
    clock.Set({2000, 1, 1, 10, 0, 0, 0});
    auto w = Make(clock);
    Feeder f(*w, clock);
    Until(clock, f, {2000, 1, 1, 10, 30, 0, 0});
    EXPECT_TRUE(w->ClockUnset());
    clock.Set({2004, 6, 15, 10, 0, 0, 0}); // the time is set
    Until(clock, f, {2004, 6, 15, 10, 30, 0, 0});
    EXPECT_FALSE(w->ClockUnset());
    w->FormDestroy();

    const settings::IniFile ini = Settings();
    EXPECT_EQ(ini.ReadSection("MXA-Days"), (std::vector<std::string>{"today"}));
    EXPECT_FALSE(ini.SectionExists("MXA-thisMonth"));
    EXPECT_EQ(ini.ReadInteger("MXA-today", "year", 0), 2004);
    EXPECT_EQ(ini.ReadInteger("MXA-today", "day", 0), 15);
    EXPECT_NEAR(ini.ReadFloat("MXA-today", "ccKwh", -1), text::RoundTenth(f.days["20040615"].ccKwh),
                1e-9);
    EXPECT_GT(f.days["20000101"].ccKwh, 0.05);
    // Its lines are in the file of the date the clock gave.
    EXPECT_EQ(LogMinutes("20000101"), f.days["20000101"].logLines);
    EXPECT_EQ(LogMinutes("20040615"), f.days["20040615"].logLines);
}

struct ZoneCase {
    const char* name;
    const char* tz;
    std::time_t startUtc; // a little before the change
    int seconds;
    std::vector<std::string> days; // expected closed days
    std::string running;           // yyyymmdd after the run
};
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoneTest : public DayBoundaryTest, public ::testing::WithParamInterface<ZoneCase> {};

// The fake clock of the other tests gives local fields; this one runs in a
// real zone, so local time jumps as the zone says.
TEST_P(ZoneTest, TheDayFollowsTheLocalDate) {
    const ZoneCase& c = GetParam();
    testing::ScopedEnv tz("TZ", c.tz);
    ::tzset();
    ZoneClock zc(c.startUtc);
    auto w = Make(zc);
    Feeder f(*w, zc);
    for (int i = 0; i < c.seconds; ++i) {
        f.Record();
        zc.Advance(1);
    }
    w->FormDestroy();
    EXPECT_EQ(text::DateStamp({w->Year(), w->Month(), w->Day()}), c.running);
    for (const std::string& d : c.days)
        ExpectDay(d, f.days[d]);
    EXPECT_NEAR(Settings().ReadFloat("MXA-today", "ccKwh", -1),
                text::RoundTenth(f.days[c.running].ccKwh), 1e-9);
    // The running month began with the one day closed, all of it.
    EXPECT_NEAR(MonthCc("MXA-thisMonth"), text::RoundTenth(f.days[c.days.back()].ccKwh), 1e-9);
    ExpectLogs(f);
    ::tzset();
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values(
                             // 2022-09-11 00:00 -04 is 01:00 -03: local midnight never comes.
                             ZoneCase{"SantiagoSkipsMidnight",
                                      "America/Santiago",
                                      1662868800 - 1800, // 2022-09-10 23:30 -04
                                      3 * 3600,
                                      {"20220910"},
                                      "20220911"},
                             // 2022-10-30 03:00 CEST is 02:00 CET: an hour comes twice.
                             ZoneCase{"BerlinRepeatsAnHour",
                                      "Europe/Berlin",
                                      1667091600 - 4 * 3600, // 2022-10-29 23:00 CEST
                                      6 * 3600,
                                      {"20221029"},
                                      "20221030"},
                             // 2023-04-02 00:00 -03 is 2023-04-01 23:00 -04: the hour
                             // before midnight comes twice, after the day's first close.
                             ZoneCase{"SantiagoRepeatsTheHourBeforeMidnight",
                                      "America/Santiago",
                                      1680399000, // 2023-04-01 22:30 -03
                                      3 * 3600,
                                      {"20230401"},
                                      "20230402"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace kestrano::monitors
