// The statistics saves due in one minute reach the disk as one write of
// solvik.ini, at the first record after the last save second of the devices
// seen, or on the save timer when none comes; a shutdown writes at once and
// the day's close is on disk before the new day's records count. Writes are
// counted as the kernel sees them (inotify on the folder).

#include "Fakes.h"
#include "Records.h"
#include "SaveWatch.h"
#include "TempDir.h"
#include "acquisition/Sources.h"
#include "main/MainController.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace kestrano;
using namespace kestrano::main;
namespace fs = std::filesystem;
using kestrano::testing::ReadBytes;
using kestrano::testing::SaveWatch;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

const std::string kAllDevices = "0123456789:ABCDEFGHIJK"; // 11 FX, 11 MX

// A record of `address` in minute `mod` of the day. An MX's PV voltage and
// day count rise every ten minutes, so every save minute has new bytes.
std::string Record(char address, int mod) {
    char buf[80];
    if (address >= 'A')
        std::snprintf(buf, sizeof buf, "%c,00,10,05,%03d,%03d,00,00,000,01,134,000,000,", address,
                      10 + mod / 10, mod / 10);
    else
        std::snprintf(buf, sizeof buf, "%c,05,00,00,120,120,00,03,000,02,548,024,000,", address);
    return buf + acquisition::RecordSource::Checksum(buf);
}

bool SaveMinute(int mod) {
    return mod % 10 == 5 || mod == 23 * 60 + 59;
}

class SaveGathering : public ::testing::Test {
  protected:
    void SetUp() override {
        main.reset();
        platform.timers.clear();
        fs::create_directory(dir / "logs");
        WriteBytes(dir / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n"
                                       "[Logging]\r\nEnabled=0\r\n");
        platform.clockValue.Set({2004, 3, 19, 0, 0, 0, 0});
        main = std::make_unique<MainController>(platform, dir.string(), nullptr);
        main->Guarded([this] { main->FormCreate(); });
    }

    // A record of each device at hh:mm:ss of the day, `mod` minutes in.
    void Second(const std::string& devices, int mod, int second) {
        platform.clockValue.SetTime(mod / 60, mod % 60, second);
        for (char a : devices)
            main->Guarded([&] { main->DispatchRecord(Record(a, mod)); });
    }
    // A second of the event loop without records: every timer that runs ticks.
    void TimersTick() {
        for (fakes::FakeTimer* t : platform.timers)
            t->Fire();
    }
    std::string Ini() const { return ReadBytes(dir / "solvik.ini"); }

    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    std::unique_ptr<MainController> main;
};

} // namespace

TEST_F(SaveGathering, ADayOf22DevicesWritesTheFileOnceASaveMinute) {
    SaveWatch watch(dir.string());
    ASSERT_TRUE(watch.Ok());
    // Each device at second 0 of every minute, and every second from 44 to
    // 57 of the save minutes (their save seconds are 45 to 55).
    std::vector<std::pair<int, int>> writes, expected;
    for (int mod = 0; mod < 24 * 60; ++mod) {
        for (int s = 0; s < 60; ++s) {
            if (s != 0 && !(SaveMinute(mod) && s >= 44 && s <= 57))
                continue;
            Second(kAllDevices, mod, s);
            for (long long n = watch.Drain(); n > 0; --n)
                writes.emplace_back(mod, s);
        }
        if (SaveMinute(mod))
            expected.emplace_back(mod, 56);
    }
    EXPECT_TRUE(platform.messageSink.errors.empty());
    ASSERT_EQ(expected.size(), 145u);
    EXPECT_EQ(writes, expected);
    // 22 saves a minute went into each write: every device's close is there.
    const settings::IniFile ini((dir / "solvik.ini").string());
    for (char a : kAllDevices) {
        const std::string name = std::string("MX") + a;
        EXPECT_TRUE(ini.ValueExists(name + "-Days", "19")) << a;
        EXPECT_EQ(ini.ReadInteger(name + "-today", "day", 0), 19) << a;
    }
    EXPECT_EQ(ini.ReadString("MXK-today", "pvVmax", ""), "153");
}

// With fewer devices the minute's last save second comes earlier.
TEST_F(SaveGathering, WrittenWithTheFirstRecordAfterTheLastSaveSecondOfTheDevicesSeen) {
    struct Case {
        std::string devices;
        int writtenAt;
    };
    for (const Case& c : {Case{"0", 46}, Case{"A5", 51}, Case{"0:AK", 56}}) {
        SCOPED_TRACE(c.devices);
        SetUp();
        SaveWatch watch(dir.string());
        std::vector<int> writes;
        for (int s = 44; s <= 57; ++s) {
            Second(c.devices, 10 * 60 + 5, s);
            if (watch.Drain() > 0)
                writes.push_back(s);
        }
        EXPECT_EQ(writes, std::vector<int>{c.writtenAt});
        const settings::IniFile ini((dir / "solvik.ini").string());
        for (char a : c.devices)
            EXPECT_TRUE(ini.ValueExists(std::string("MX") + a + "-today", "day")) << a;
    }
}

// The 23:59 close of every device is on disk before the new day's first
// record counts, whether a record or the save timer writes it.
TEST_F(SaveGathering, TheDaysCloseIsWrittenBeforeTheNewDay) {
    for (const bool timer : {false, true}) {
        SCOPED_TRACE(timer ? "the save timer" : "the new day's first record");
        SetUp();
        SaveWatch watch(dir.string());
        Second(kAllDevices, 23 * 60 + 58, 0);
        for (int s = 44; s <= 55; ++s)
            Second(kAllDevices, 23 * 60 + 59, s);
        TimersTick(); // still in the save seconds
        EXPECT_EQ(watch.Drain(), 0);
        EXPECT_EQ(Ini().find("[MXA-Days]"), std::string::npos);
        if (timer) {
            platform.clockValue.SetTime(23, 59, 56);
            TimersTick();
            EXPECT_EQ(watch.Drain(), 1);
        }
        platform.clockValue.Set({2004, 3, 20, 0, 0, 0, 0});
        main->DispatchRecord(Record('A', 0));
        EXPECT_EQ(watch.Drain(), timer ? 0 : 1);
        const settings::IniFile ini((dir / "solvik.ini").string());
        for (char a : kAllDevices)
            EXPECT_TRUE(ini.ValueExists(std::string("MX") + a + "-Days", "19")) << a;
        EXPECT_TRUE(ini.SectionExists("MXK-thisMonth"));
        EXPECT_TRUE(platform.messageSink.errors.empty());
    }
}

// A shutdown in the middle of the save seconds writes once, with the saves
// gathered so far; a kill there leaves the last write whole.
TEST_F(SaveGathering, ShutdownWritesAtOnceAndAKillLeavesTheLastWrite) {
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kill" : "shutdown");
        SetUp();
        Second(kAllDevices, 10 * 60 + 4, 0);
        Second(kAllDevices, 10 * 60 + 5, 44);
        const std::string before = Ini();
        SaveWatch watch(dir.string());
        for (int s = 45; s <= 50; ++s) // the devices at offsets 0 to 5 have saved
            Second(kAllDevices, 10 * 60 + 5, s);
        EXPECT_EQ(watch.Drain(), 0);
        if (kill) {
            main.reset();
            EXPECT_EQ(watch.Drain(), 0);
            EXPECT_EQ(Ini(), before);
            continue;
        }
        main->ShutDown();
        EXPECT_EQ(watch.Drain(), 1);
        const settings::IniFile ini((dir / "solvik.ini").string());
        EXPECT_EQ(ini.ReadInteger("frmMain", "width", 0), 224);
        for (char a : kAllDevices)
            EXPECT_EQ(ini.ReadInteger(std::string("MX") + a + "-today", "day", 0), 19) << a;
        EXPECT_TRUE(platform.messageSink.errors.empty());
        TimersTick();
        EXPECT_EQ(watch.Drain(), 0);
    }
}

// A record that fails to convert after its schedule has saved still has its
// save written with the minute's others.
TEST_F(SaveGathering, ARecordThatFailsAfterItsSaveIsWrittenAll) {
    SaveWatch watch(dir.string());
    Second("0A", 10 * 60 + 4, 0);
    platform.clockValue.SetTime(10, 5, 45);
    // It passes its checksum: a field beyond what its digits hold.
    const std::string bad = fakes::FxRecord({.chargerAmps = 999999});
    main->Guarded([&] { main->DispatchRecord(bad); });
    EXPECT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(watch.Drain(), 0);
    Second("A", 10 * 60 + 5, 46);
    EXPECT_EQ(watch.Drain(), 1);
    const settings::IniFile ini((dir / "solvik.ini").string());
    EXPECT_EQ(ini.ReadInteger("MX0-today", "day", 0), 19);
}

// A dialog may write the file itself (a recovery, a copy): saves that come
// while it is open are written at once, so that none is held back over what
// it wrote.
TEST_F(SaveGathering, WhatADialogWritesItselfIsKept) {
    Second(kAllDevices, 10 * 60 + 4, 0);
    SaveWatch watch(dir.string());
    main->showModal = [&](const std::string&) {
        Second(kAllDevices, 10 * 60 + 5, 45);
        EXPECT_EQ(watch.Drain(), 2); // '0' and 'A', each at once
        settings::IniFile own((dir / "solvik.ini").string());
        own.WriteString("MXA-2003-2", "pvKwh", "99");
        own.Save();
        Second(kAllDevices, 10 * 60 + 5, 46);
        return model::ModalResult::Ok;
    };
    main->mnuEditRecoverClick();
    watch.Drain();
    for (int s = 47; s <= 56; ++s)
        Second(kAllDevices, 10 * 60 + 5, s);
    EXPECT_EQ(watch.Drain(), 1); // gathered again once the dialog is closed
    const settings::IniFile ini((dir / "solvik.ini").string());
    EXPECT_EQ(ini.ReadString("MXA-2003-2", "pvKwh", ""), "99");
    for (char a : kAllDevices)
        EXPECT_EQ(ini.ReadInteger(std::string("MX") + a + "-today", "day", 0), 19) << a;
}
