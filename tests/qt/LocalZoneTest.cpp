// The clock's local time across daylight-saving changes and zone changes,
// under zones set in this process's TZ.

#include "text/LocalZone.h"

#include "qt/QtPlatform.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace kestrano::qt {
namespace {

// Sets TZ (and KESTRANO_TEST_CLOCK) for one test and puts them back after.
class ZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedTz_ = Get("TZ");
        savedClock_ = Get("KESTRANO_TEST_CLOCK");
    }
    void TearDown() override {
        Put("TZ", savedTz_);
        Put("KESTRANO_TEST_CLOCK", savedClock_);
        tzset();
    }
    static void SetZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    static std::optional<std::string> Get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Put(const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> savedTz_, savedClock_;
};

// Milliseconds since the epoch of a UTC wall time.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

struct Case {
    const char* tz;
    std::int64_t utcMs;
    text::DateTime local;
};

TEST_F(ZoneTest, WallTimeFollowsDaylightSavingChanges) {
    const Case cases[] = {
        // Berlin springs forward at 01:00 UTC: 02:00 CET becomes 03:00 CEST.
        {"Europe/Berlin", Utc(2022, 3, 27, 0, 59, 59, 500), {2022, 3, 27, 1, 59, 59, 500}},
        {"Europe/Berlin", Utc(2022, 3, 27, 1, 0, 0), {2022, 3, 27, 3, 0, 0, 0}},
        // ... and falls back at 01:00 UTC: the hour from 02:00 comes twice.
        {"Europe/Berlin", Utc(2022, 10, 30, 0, 59, 59), {2022, 10, 30, 2, 59, 59, 0}},
        {"Europe/Berlin", Utc(2022, 10, 30, 1, 0, 0), {2022, 10, 30, 2, 0, 0, 0}},
        {"Europe/Berlin", Utc(2022, 12, 1, 12, 0, 0), {2022, 12, 1, 13, 0, 0, 0}},
        // Before the epoch: the milliseconds stay positive.
        {"Europe/Berlin", -1, {1970, 1, 1, 0, 59, 59, 999}},
        // Santiago skips local midnight: 23:59:59 on the 10th, then 01:00 on the 11th.
        {"America/Santiago", Utc(2022, 9, 11, 3, 59, 59), {2022, 9, 10, 23, 59, 59, 0}},
        {"America/Santiago", Utc(2022, 9, 11, 4, 0, 0), {2022, 9, 11, 1, 0, 0, 0}},
        // ... and in April goes back from midnight to 23:00 of the day before.
        {"America/Santiago", Utc(2022, 4, 3, 2, 59, 59), {2022, 4, 2, 23, 59, 59, 0}},
        {"America/Santiago", Utc(2022, 4, 3, 3, 0, 0), {2022, 4, 2, 23, 0, 0, 0}},
        // A rule of its own, in the TZ text itself.
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 3, 31, 1, 0, 0), {2030, 3, 31, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.utcMs));
        SetZone(c.tz);
        EXPECT_EQ(text::LocalWallTime(c.utcMs), c.local);
        // A fresh zone loads it on first use as well.
        text::LocalZone zone;
        EXPECT_EQ(zone.ToLocal(c.utcMs, 0), c.local);
    }
}

TEST_F(ZoneTest, ZoneChangeIsFollowedWithinTheBound) {
    const std::int64_t t = Utc(2022, 7, 1, 12, 0, 0);
    const text::DateTime berlin{2022, 7, 1, 14, 0, 0, 0};
    const text::DateTime santiago{2022, 7, 1, 8, 0, 0, 0};
    SetZone("Europe/Berlin");
    text::LocalZone zone(60'000);
    EXPECT_EQ(zone.ToLocal(t, 1'000), berlin);
    setenv("TZ", "America/Santiago", 1); // not loaded: the zone does that itself
    // Within the bound the zone is not read again...
    EXPECT_EQ(zone.ToLocal(t, 60'999), berlin);
    // ... after it the new one is used, and kept.
    EXPECT_EQ(zone.ToLocal(t, 61'000), santiago);
    setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(zone.ToLocal(t, 61'500), santiago);
    EXPECT_EQ(zone.ToLocal(t, 121'000), berlin);
}

// The test clock runs through Santiago's skipped midnight: no reading falls in
// the missing hour, and the day changes straight to 01:00.
TEST_F(ZoneTest, TestClockRunsThroughSkippedMidnight) {
    SetZone("America/Santiago");
    setenv("KESTRANO_TEST_CLOCK", "2022-09-10 23:59:58@1000", 1);
    const QtClock clock;
    const text::DateTime first = clock.Now();
    EXPECT_EQ(first.day, 10);
    EXPECT_EQ(first.hour, 23);
    text::DateTime now = first;
    for (int i = 0; i < 100'000'000 && now.day == 10; ++i)
        now = clock.Now();
    ASSERT_EQ(now.day, 11);
    EXPECT_EQ(now.hour, 1);
    EXPECT_EQ(now.minute, 0);
}

// A fast test clock still passes through every second: the schedule acts in
// given seconds of the minute.
TEST_F(ZoneTest, FastTestClockVisitsEverySecondOfTheMinute) {
    SetZone("UTC");
    setenv("KESTRANO_TEST_CLOCK", "2004-03-19 10:00:00@20000", 1);
    const QtClock clock;
    std::set<int> seconds;
    text::DateTime now = clock.Now();
    // Half an hour of the clock: each second of the minute has thirty chances.
    for (long i = 0; i < 1'000'000'000L && now.hour == 10 && now.minute < 30; ++i) {
        seconds.insert(now.second);
        now = clock.Now();
    }
    EXPECT_EQ(seconds.size(), 60u);
}

} // namespace
} // namespace kestrano::qt
