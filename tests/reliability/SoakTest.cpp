// Thirty days of eleven FX inverters and eleven MX charge controllers on the
// serial line, played with the fake clock through the main window with
// logging on. Each device sends in its log second of every minute (the log
// line; the flush at minutes 0, 10, ...), at second 0 every five minutes
// (its chart point; 00:00:00 starts the day), and at 23:59 and every hour
// at minute 5 in its statistics second (the saves). The test keeps its own totals of what
// it sent and checks the day table, the month archive and the memory use.
// A second soak runs a week of a misbehaving StarGate through the same
// window.

#include "Fakes.h"
#include "Records.h"
#include "Reliability.h"
#include "main/MainController.h"
#include "settings/IniFile.h"
#include "stargate/StargateSession.h"
#include "text/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::reliability;

namespace {

constexpr int kDays = 30;
constexpr int kPerKind = 11;
constexpr double kDivisor = 3600000.0; // serial mode: one record a second
constexpr long kGrowthBoundKb = 2048;

// AddressSanitizer keeps freed memory in quarantine and adds its shadow, so
// the resident size says nothing about the program's own growth there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Deterministic values that differ by device, day and minute.
int Wave(int dev, int day, int minute, int salt, int span) {
    std::uint32_t x = static_cast<std::uint32_t>(dev * 7919 + day * 104729 + minute * 31 + salt);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int>(x % static_cast<std::uint32_t>(span));
}

std::string Join(std::initializer_list<double> values) {
    std::string s;
    for (double v : values) {
        if (!s.empty())
            s += ',';
        s += text::FloatText(v);
    }
    return s;
}

// The day as this test adds it up from the records it sends.
struct FxDay {
    double chrgrKwh = 0, lineKwh = 0, loadKwh = 0;
    double chrgrImax = -999, lineImax = -999, loadImax = -999;
    std::string Text() const {
        return Join({text::RoundTenth(chrgrKwh), text::RoundTenth(lineKwh),
                     text::RoundTenth(loadKwh), chrgrImax, lineImax, loadImax});
    }
};

struct MxDay {
    double pvKwh = 0, ccKwh = 0, pvVmax = 0, pvImax = -99, ccImax = -99;
    std::string Text() const {
        return Join({pvKwh, text::RoundTenth(ccKwh), pvVmax, pvImax, ccImax});
    }
};

struct MonthSum {
    int day = 0, month = 0, year = 0;
    double pvKwh = 0, ccKwh = 0, pvVmax = 0, pvImax = 0, ccImax = 0;
    bool started = false;
};

struct Device {
    char address;
    int offset;
    bool fx;
    FxDay fxDay;
    MxDay mxDay;
    std::map<std::string, std::string> days; // day key -> expected day list
    MonthSum running;
    std::map<std::string, MonthSum> archives;
};

// One record of device `d` at day index `day`, minute of day `mod`, added
// to the test's own totals of the day.
std::string MakeRecord(Device& d, int day, int mod) {
    std::string record;
    if (d.fx) {
        const int inv = Wave(d.offset, day, mod, 1, 31);
        const int chrgr = Wave(d.offset, day, mod, 2, 21);
        const int buy = Wave(d.offset, day, mod, 3, 21);
        const int acIn = 110 + Wave(d.offset, day, mod, 4, 16);
        const int acOut = 110 + Wave(d.offset, day, mod, 5, 16);
        const int sell = Wave(d.offset, day, mod, 6, 6);
        record = fakes::FxRecord({.address = d.address,
                                  .inverterAmps = inv,
                                  .chargerAmps = chrgr,
                                  .buyAmps = buy,
                                  .acInputVolts = acIn,
                                  .acOutputVolts = acOut,
                                  .sellAmps = sell});
        FxDay& t = d.fxDay;
        const double lineAmps = static_cast<double>(buy) - sell;
        t.lineKwh += acIn * lineAmps / kDivisor;
        t.chrgrKwh += static_cast<double>(acIn) * chrgr / kDivisor;
        t.loadKwh += static_cast<double>(acOut) * inv / kDivisor;
        t.lineImax = std::max(t.lineImax, lineAmps);
        t.chrgrImax = std::max(t.chrgrImax, static_cast<double>(chrgr));
        t.loadImax = std::max(t.loadImax, static_cast<double>(inv));
    } else {
        const int chrgr = Wave(d.offset, day, mod, 7, 61);
        const int pvAmps = Wave(d.offset, day, mod, 8, 41);
        const int pvVolts = 30 + Wave(d.offset, day, mod, 9, 111);
        const int tenths = mod / 10 + d.offset; // the controller's own day count
        const int batt = 120 + Wave(d.offset, day, mod, 10, 31);
        record = fakes::MxRecord({.address = d.address,
                                  .chargerAmps = chrgr,
                                  .pvAmps = pvAmps,
                                  .pvVolts = pvVolts,
                                  .dayKwhTenths = tenths,
                                  .batteryTenths = batt});
        MxDay& t = d.mxDay;
        t.pvKwh = tenths / 10.0;
        t.ccKwh += static_cast<double>(chrgr) * (batt / 10.0) / kDivisor;
        t.pvVmax = std::max(t.pvVmax, static_cast<double>(pvVolts));
        t.pvImax = std::max(t.pvImax, static_cast<double>(pvAmps));
        t.ccImax = std::max(t.ccImax, static_cast<double>(chrgr));
    }
    return record;
}

// The 23:59 save as the test expects it: the day entry and, for an MX, the
// running month and the archive on the 1st.
void DaySaved(Device& d, const text::DateTime& now) {
    const std::string key = text::TwoDigits(now.day);
    if (d.fx) {
        d.days[key] = d.fxDay.Text();
        return;
    }
    d.days[key] = d.mxDay.Text();
    // The day record as the file holds it.
    const MxDay& t = d.mxDay;
    const double cc = text::StrToFloat(text::FloatText(text::RoundTenth(t.ccKwh)));
    MonthSum& r = d.running;
    if (!r.started || now.day == 1) {
        if (r.started)
            d.archives["MX" + std::string(1, d.address) + "-" + text::IntText(r.year) + "-" +
                       text::IntText(r.month)] = r;
        r = MonthSum{now.day, now.month, now.year, t.pvKwh, cc, t.pvVmax, t.pvImax, t.ccImax, true};
        return;
    }
    r.day = now.day;
    r.month = now.month;
    r.year = now.year;
    r.pvKwh += t.pvKwh;
    r.ccKwh += cc;
    r.pvVmax = std::max(r.pvVmax, t.pvVmax);
    r.pvImax = std::max(r.pvImax, t.pvImax);
    r.ccImax = std::max(r.ccImax, t.ccImax);
}

void ExpectMonth(const settings::IniFile& ini, const std::string& section, const MonthSum& m) {
    SCOPED_TRACE(section);
    EXPECT_EQ(ini.ReadInteger(section, "day", -1), m.day);
    EXPECT_EQ(ini.ReadInteger(section, "month", -1), m.month);
    EXPECT_EQ(ini.ReadInteger(section, "year", -1), m.year);
    // Sums of texts read back and written again: equal to far below 0.1.
    EXPECT_NEAR(ini.ReadFloat(section, "pvKwh", -1), m.pvKwh, 1e-9);
    EXPECT_NEAR(ini.ReadFloat(section, "ccKwh", -1), m.ccKwh, 1e-9);
    EXPECT_EQ(ini.ReadFloat(section, "pvVmax", -1), m.pvVmax);
    EXPECT_EQ(ini.ReadFloat(section, "pvImax", -1), m.pvImax);
    EXPECT_EQ(ini.ReadFloat(section, "ccImax", -1), m.ccImax);
}

} // namespace

TEST(Soak, ThirtyDaysOfElevenFxAndElevenMx) {
    TempDir app(MemoryBase());
    fs::create_directory(app.Path() / "logs");
    WriteBytes(app / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                                   "[Logging]\r\nEnabled=1\r\n");
    fakes::FakePlatform platform;
    fakes::FakeClock& clock = platform.clockValue;
    clock.Set({2005, 1, 20, 0, 0, 0, 0});
    main::MainController main(platform, app.Path().string(), nullptr);
    main.Guarded([&] { main.FormCreate(); });
    ASSERT_EQ(platform.serialLines.size(), 1u);
    fakes::FakeSerialLine& line = *platform.serialLines[0];

    std::vector<Device> devices;
    for (int i = 0; i < kPerKind; ++i)
        devices.push_back(Device{static_cast<char>('0' + i), i, true, {}, {}, {}, {}, {}});
    for (int i = 0; i < kPerKind; ++i)
        devices.push_back(Device{static_cast<char>('A' + i), i, false, {}, {}, {}, {}, {}});

    std::vector<long> rss;
    long records = 0;
    for (int day = 0; day < kDays; ++day) {
        for (int mod = 0; mod < 24 * 60; ++mod) {
            const int hour = mod / 60;
            const int minute = mod % 60;
            const bool saveMinute = minute == 5 || (hour == 23 && minute == 59);
            for (int second = 0; second < 60; ++second) {
                for (Device& d : devices) {
                    const bool logSecond = second == 15 + d.offset;
                    const bool statsSecond = saveMinute && second == 45 + d.offset;
                    // Second 0 every five minutes is enough for the chart
                    // and keeps the run short.
                    const bool plotSecond = second == 0 && minute % 5 == 0;
                    if (!plotSecond && !logSecond && !statsSecond)
                        continue;
                    clock.SetTime(hour, minute, second);
                    if (second == 0 && mod == 0) {
                        d.fxDay = FxDay{};
                        d.mxDay = MxDay{};
                    }
                    if (statsSecond && hour == 23 && minute == 59)
                        DaySaved(d, clock.Now());
                    // The record of the save second counts for the day, but
                    // after the save.
                    line.Deliver(MakeRecord(d, day, mod));
                    ++records;
                }
            }
        }
        ASSERT_TRUE(platform.messageSink.errors.empty())
            << "day " << day << ": " << platform.messageSink.errors.front();
        rss.push_back(RssKb());
        clock.SetTime(23, 59, 59, 999);
        clock.Advance(1);
        ASSERT_EQ(clock.Now().hour, 0);
        ASSERT_EQ(clock.Now().second, 0);
    }
    ASSERT_EQ(clock.Now().month, 2);
    ASSERT_EQ(clock.Now().day, 19);
    // The last day's close reaches the disk with the first record of the
    // next day, as each one before it did.
    line.Deliver(MakeRecord(devices[0], kDays, 0));

    const settings::IniFile ini(app / "solvik.ini");
    for (const Device& d : devices) {
        SCOPED_TRACE(std::string("device ") + d.address);
        const std::string days = "MX" + std::string(1, d.address) + "-Days";
        ASSERT_EQ(d.days.size(), static_cast<std::size_t>(kDays));
        for (const auto& [key, text] : d.days)
            EXPECT_EQ(ini.ReadString(days, key, "missing"), text) << "day " << key;
        // "today" and the thirty days, nothing else.
        EXPECT_EQ(ini.ReadSection(days).size(), static_cast<std::size_t>(kDays) + 1);
        if (d.fx) {
            EXPECT_FALSE(ini.SectionExists("MX" + std::string(1, d.address) + "-thisMonth"));
            continue;
        }
        ASSERT_EQ(d.archives.size(), 1u);
        for (const auto& [section, month] : d.archives)
            ExpectMonth(ini, section, month);
        ExpectMonth(ini, "MX" + std::string(1, d.address) + "-thisMonth", d.running);
    }
    EXPECT_TRUE(ini.SectionExists("MXA-2005-1"));
    // A log file per device and day, and the month file of January.
    std::size_t logs = 0;
    for (const auto& e : fs::directory_iterator(app.Path() / "logs"))
        logs += e.path().extension() == ".log";
    EXPECT_EQ(logs, devices.size() * (kDays + 1));
    // The crossed month was averaged for each device on the 1st.
    for (const Device& d : devices)
        EXPECT_TRUE(fs::exists(app.Path() / "logs" / (std::string(1, d.address) + "200501.log")))
            << d.address;

    // Memory flat once the first day has built every window and section.
    const long base = rss[1];
    const long top = *std::max_element(rss.begin() + 1, rss.end());
    std::printf("records: %ld, RSS day 1: %ld kB, day 2: %ld kB, last: %ld kB, max from day 2: "
                "%ld kB\n",
                records, rss[0], base, rss.back(), top);
    if (kMeasuresMemory) {
        EXPECT_LT(top - base, kGrowthBoundKb);
    }
}

// A week of a StarGate that misbehaves in turn, a minute each: it floods
// escape sequences, trickles a byte every 20 s, echoes the password a
// character a packet, or sends only telnet NOPs. Every session ends at its
// 30 s deadline, so each minute opens a new one; the memo stays bounded,
// the password never shows, and the resident memory stays flat.
TEST(Soak, AWeekOfAStargateThatMisbehaves) {
    constexpr int kWeekDays = 7;
    const std::string kPassword = "qzrt"; // the default the session sends
    TempDir app(MemoryBase());
    WriteBytes(app / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                                   "[Stargate]\r\nEnabled=1\r\nhost=127.0.0.1\r\n");
    fakes::FakePlatform platform;
    fakes::FakeClock& clock = platform.clockValue;
    clock.Set({2005, 1, 20, 0, 0, 0, 0});
    main::MainController main(platform, app.Path().string(), nullptr);
    main.Guarded([&] { main.FormCreate(); });
    ASSERT_EQ(platform.serialLines.size(), 1u);
    fakes::FakeSerialLine& line = *platform.serialLines[0];
    std::size_t deadlineTexts = 0;
    main.statusLine.onSet = [&](const std::string& t) {
        deadlineTexts += t == "StarGate session did not finish within 30 s.";
    };
    const auto record = [&] { line.Deliver(fakes::MxRecord({.chargerAmps = clock.Now().minute})); };
    std::string flood;
    while (flood.size() < 16384)
        flood += "\x1b[2J\x1b]0;owned\x07 stream of text ";

    std::vector<long> rss;
    fakes::FakeTimer* deadline = nullptr;
    long sessions = 0;
    for (int day = 0; day < kWeekDays; ++day) {
        for (int mod = 0; mod < 24 * 60; ++mod) {
            // Second 0: the last minute's session runs out of time.
            if (deadline != nullptr) {
                ASSERT_TRUE(main.Stargate()->active) << "day " << day << " minute " << mod;
                ASSERT_TRUE(deadline->Fire());
                ASSERT_FALSE(main.Stargate()->active);
            }
            record();
            clock.Advance(30000);
            // Second 30: the MX at "A" publishes; the fakes' lists are
            // emptied each time so that only the program's memory counts.
            platform.timers.clear();
            platform.streams.clear();
            record();
            ASSERT_EQ(platform.streams.size(), 1u) << "day " << day << " minute " << mod;
            fakes::FakeTcpStream& s = *platform.streams[0];
            deadline = nullptr;
            for (fakes::FakeTimer* t : platform.timers)
                if (t->Enabled() && t->Interval() == stargate::StargateSession::kDeadlineMs)
                    deadline = t;
            ASSERT_NE(deadline, nullptr);
            ++sessions;
            s.AcceptConnection();
            const std::size_t memoBefore = main.memo.lines.size();
            switch (mod % 4) {
            case 0:
                for (int i = 0; i < 4; ++i)
                    s.Receive(flood);
                break;
            case 1:
                s.Receive("x");
                clock.Advance(20000);
                record();
                s.Receive("x");
                break;
            case 2: {
                s.Receive("login: ");
                s.Receive("password: ");
                for (const char c : kPassword + "\r\n")
                    s.Receive(std::string(1, c));
                std::string shown;
                for (std::size_t i = memoBefore; i < main.memo.lines.size(); ++i) {
                    const std::string& l = main.memo.lines[i];
                    shown += l.substr(l.find('\n') + 1);
                }
                ASSERT_EQ(shown.find_first_of(kPassword), std::string::npos) << shown;
                break;
            }
            default:
                for (int i = 0; i < 3; ++i)
                    s.Receive("\xff\xf1");
                break;
            }
            clock.Advance(mod % 4 == 1 ? 10000 : 30000);
        }
        ASSERT_TRUE(platform.messageSink.errors.empty())
            << "day " << day << ": " << platform.messageSink.errors.front();
        ASSERT_LE(main.memo.lines.size(), model::Memo::kMaxLines);
        rss.push_back(RssKb());
    }
    ASSERT_TRUE(deadline->Fire());
    EXPECT_EQ(clock.Now().day, 27);
    EXPECT_EQ(sessions, kWeekDays * 24 * 60);
    EXPECT_EQ(deadlineTexts, static_cast<std::size_t>(sessions));
    EXPECT_EQ(main.Device('A')->valueGrid.Cell(1, 2), "59"); // the records kept coming

    const long base = rss[1];
    const long top = *std::max_element(rss.begin() + 1, rss.end());
    std::printf("sessions: %ld, memo lines: %zu, RSS day 1: %ld kB, day 2: %ld kB, last: %ld kB, "
                "max from day 2: %ld kB\n",
                sessions, main.memo.lines.size(), rss[0], base, rss.back(), top);
    if (kMeasuresMemory) {
        EXPECT_LT(top - base, kGrowthBoundKb);
    }
}
