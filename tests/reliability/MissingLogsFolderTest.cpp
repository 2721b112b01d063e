// The logs folder missing at a flush and created later: the flush fails
// with its text, and the lines buffered meanwhile reach the file at the
// next flush after the folder is there.

#include "Fakes.h"
#include "Records.h"
#include "Reliability.h"
#include "main/MainController.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kestrano;
using namespace kestrano::reliability;

TEST(MissingLogsFolder, BufferedLinesReachTheFileOnceTheFolderExists) {
    TempDir app;
    WriteBytes(app / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n"
                                   "[Logging]\r\nEnabled=1\r\n");
    fakes::FakePlatform platform;
    platform.clockValue.Set({2005, 1, 20, 10, 1, 0, 0});
    main::MainController main(platform, app.Path().string(), nullptr);
    main.Guarded([&] { main.FormCreate(); });
    ASSERT_EQ(platform.serialLines.size(), 1u);
    // The MX at "B" logs in second 16 and flushes at minutes 0, 10, ...
    const auto at = [&](int m, int s, int amps) {
        platform.clockValue.SetTime(10, m, s);
        platform.serialLines[0]->Deliver(fakes::MxRecord({.address = 'B', .chargerAmps = amps}));
    };
    at(1, 15, 1); // a new address: its device comes with the next record
    for (int m = 1; m <= 9; ++m)
        at(m, 16, m);
    monitors::DeviceMonitor* w = main.Device('B');
    ASSERT_NE(w, nullptr);
    const std::string logName = w->theLog.FileName();
    ASSERT_EQ(logName, (app.Path() / "logs" / "B20050120.log").string());

    at(10, 16, 10);
    ASSERT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(platform.messageSink.errors[0], "Cannot create file " + logName);
    EXPECT_EQ(w->theLog.BufferedEntries(), 11u); // the marker and 10:01 .. 10:10
    EXPECT_FALSE(fs::exists(app.Path() / "logs"));
    // The window goes on showing records.
    at(11, 16, 11);
    EXPECT_EQ(w->valueGrid.Cell(1, 2), "11");

    fs::create_directory(app.Path() / "logs");
    at(20, 16, 20);
    EXPECT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(w->theLog.BufferedEntries(), 1u); // 10:20 itself, after the flush
    const std::string log = ReadBytes(logName);
    EXPECT_NE(log.find(" : **** Logging Enabled\r\n"), std::string::npos);
    for (int m : {1, 5, 9, 11}) {
        const std::string line = "10:" + text::TwoDigits(m) + ",B,00," + text::TwoDigits(m) + ",";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The record whose flush failed went on and was logged.
    EXPECT_NE(log.find("10:10,B"), std::string::npos);
}
