#include "main/MainController.h"

#include "Fakes.h"
#include "Records.h"
#include "TempDir.h"
#include "acquisition/Sources.h"
#include "monitors/MxMonitor.h"
#include "platform/Mqtt.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

using namespace kestrano;
using namespace kestrano::main;
namespace fs = std::filesystem;
using kestrano::testing::ReadBytes;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

const std::string kTestRecord = fakes::MxRecord({});

// Member order matters: dir is initialised from tmp, and main comes last so that it is destroyed
// before the platform and the folder it was given.
class MainFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir / "logs");
        // This date decides which log is today's: A20040319.log for device A.
        platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    }

    // A settings file naming the mode and anything else the test needs.
    void Settings(const std::string& general, const std::string& more = "") {
        // The general text lands inside [General], while the second argument has to bring its own
        // section headers. Lines end in CR LF.
        WriteBytes(dir / "solvik.ini", "[General]\r\n" + general + more);
    }

    // Files the controller reads at start must be written before this call. Hooks needed during
    // FormCreate cannot be set through it, as the controller is built here.
    MainController& Start() {
        main = std::make_unique<MainController>(platform, dir.string(), nullptr);
        main->Guarded([this] { main->FormCreate(); });
        return *main;
    }

    // Dispatches a serial packet at the given wall time.
    void At(int h, int m, int s, const std::string& line) {
        // The clock is set before the dispatch, which reads it. Only the time changes; the date
        // stays as last set. An exception from the dispatch reaches the test.
        platform.clockValue.SetTime(h, m, s);
        main->DispatchRecord(line);
    }

    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    std::unique_ptr<MainController> main;
};

// With all three modes off no source supplies records, so the test alone decides what arrives and
// when.
const char* kNoMode = "SingleLine=0\r\nFile=0\r\nStream=0\r\n";
const char* kStream = "SingleLine=0\r\nFile=0\r\nStream=1\r\n";

} // namespace

TEST_F(MainFixture, FirstSightListsCreatesAndNamesTheWindow) {
    Settings(kNoMode);
    Start();
    EXPECT_EQ(main->memo.lines, std::vector<std::string>{"Inventory:"});
    At(10, 0, 1, kTestRecord);
    ASSERT_EQ(main->memo.lines.size(), 2u);
    EXPECT_EQ(main->memo.lines[1], "MX60 with address \"A\"");
    monitors::DeviceMonitor* w = main->Device('A');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->form.name, "chartA");
    EXPECT_EQ(w->Offset(), 0);
    EXPECT_TRUE(w->KeepsStats());
    EXPECT_TRUE(w->Replayed());
    EXPECT_EQ(w->valueGrid.Cell(1, 2), "61");
    At(10, 0, 2, fakes::MxRecord({.chargerAmps = 62}));
    EXPECT_EQ(main->memo.lines.size(), 2u);
    EXPECT_EQ(main->Device('A'), w);
    EXPECT_EQ(w->valueGrid.Cell(1, 2), "62");

    At(10, 0, 3, fakes::FxRecord({}));
    At(10, 0, 3, fakes::FxRecord({.address = ':'}));
    EXPECT_EQ(main->memo.lines[2], "FX2000 with address \"0\"");
    EXPECT_EQ(main->Device(':')->Offset(), 10);
    EXPECT_EQ(main->Device('K'), nullptr);
    // FX units first, in address order, then MX units.
    EXPECT_EQ(main->DeviceList(),
              (std::vector<std::string>{"FX60 Controller - 0",
                                        "FX60 Controller - :", "MX60 Controller - A"}));
}

TEST_F(MainFixture, LinesWithoutADeviceAddress) {
    Settings(kNoMode);
    Start();
    struct Case {
        std::string line;
        std::string status;
    };
    // 'k' is past the FLEXnet DC's 'a'..'j', as 'W' is past the Radian's.
    for (const Case& c : {Case{"W,1,2", "?W,1,2?"}, Case{"k,00", "?k,00?"}, Case{"#x", "?#x?"},
                          Case{"l,0004,0003", "?l,0004,0003?"}}) {
        platform.clockValue.Advance(60000); // one such line a minute is shown
        main->statusLine.Set("");
        main->DispatchRecord(c.line);
        EXPECT_EQ(main->statusLine.text, c.status);
    }
    main->statusLine.Set("kept");
    main->NextTestRecord();
    main->DispatchRecord("   ");
    main->DispatchRecord("");
    EXPECT_EQ(main->statusLine.text, "kept");
    EXPECT_TRUE(main->Devices().empty());
}

TEST_F(MainFixture, LogLineInTheDevicesSecondOnly) {
    Settings(kNoMode, "[Logging]\r\nEnabled=1\r\n");
    Start();
    const std::string fx10 = fakes::FxRecord({.address = ':'});
    At(10, 0, 14, fx10);
    monitors::DeviceMonitor* w = main->Device(':');
    const auto base = w->theLog.BufferedEntries(); // the "Logging Enabled" marker
    for (int s : {15, 24, 26, 40})
        At(10, 1, s, fx10);
    EXPECT_EQ(w->theLog.BufferedEntries(), base);
    At(10, 1, 25, fx10);
    At(10, 1, 25, fx10); // twice in the second: two lines
    EXPECT_EQ(w->theLog.BufferedEntries(), base + 2);
}

// The dispatcher's events: every record a device took, marked in the
// device's publishing second, and one "minute" event in the first
// publishing second of each minute, whichever device brings it.
TEST_F(MainFixture, RecordAndMinuteEventsFollowThePublishingSeconds) {
    Settings(kNoMode);
    Start();
    std::vector<std::string> seen;
    main->Events().OnRecord([&](const RecordEvent& e) {
        if (e.publish)
            seen.push_back(std::string("publish ") + e.device.Address());
    });
    main->Events().OnMinute([&] { seen.push_back("minute"); });
    int records = 0;
    main->Events().OnRecord([&](const RecordEvent&) { ++records; });
    for (int m : {2, 3})
        for (int s = 0; s < 60; ++s) {
            At(10, m, s, fakes::FxRecord({}));
            At(10, m, s, fakes::FxRecord({.address = ':'}));
        }
    EXPECT_EQ(seen, (std::vector<std::string>{"publish 0", "minute", "publish :", "publish 0",
                                              "minute", "publish :"}));
    EXPECT_EQ(records, 240);
}

TEST_F(MainFixture, PublishingSecondFollowsTheOffset) {
    Settings(kNoMode, "[Stargate]\r\nEnabled=1\r\nhost=127.0.0.1\r\n");
    Start();
    std::vector<int> seconds;
    for (int s = 0; s < 60; ++s) {
        const auto before = platform.streams.size();
        At(10, 2, s, fakes::FxRecord({}));
        At(10, 2, s, kTestRecord);
        At(10, 2, s, fakes::FxRecord({.address = ':'}));
        for (auto i = before; i < platform.streams.size(); ++i)
            seconds.push_back(s);
        // Each attempt fails at once, so the next moment gets a new session.
        if (platform.streams.size() > before)
            platform.streams.back()->Fail(platform::TcpError::Refused);
    }
    // "0" and "A" share second 30: the second finds the first still at work.
    EXPECT_EQ(seconds, (std::vector<int>{30, 40}));
    EXPECT_EQ(main->statusLine.text, "unable to connect to 127.0.0.1.");
}

// A sealed password that no store opens: said once, and no login is tried
// with a guess, neither at the StarGate nor at the broker.
TEST_F(MainFixture, PasswordThatCannotBeOpenedIsNeverGuessed) {
    Settings(kNoMode, "[Stargate]\r\nEnabled=1\r\nhost=sg.local\r\n"
                      "password=sealed:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                      "[Mqtt]\r\nEnabled=1\r\npassword=secret-service:Mqtt/password\r\n");
    main = std::make_unique<MainController>(platform, dir.string(), nullptr);
    int clients = 0;
    main->makeMqttClient = [&clients]() -> std::unique_ptr<platform::MqttClient> {
        ++clients;
        return nullptr;
    };
    main->FormCreate();
    ASSERT_EQ(platform.messageSink.errors.size(), 2u);
    EXPECT_NE(platform.messageSink.errors[0].find("StarGate password cannot be opened"),
              std::string::npos);
    EXPECT_NE(platform.messageSink.errors[1].find("the Secret Service"), std::string::npos);
    At(10, 2, 30, kTestRecord);
    At(10, 3, 30, kTestRecord);
    EXPECT_TRUE(platform.streams.empty());
    EXPECT_EQ(clients, 0);
    main->SaveSettings();
    EXPECT_EQ(platform.messageSink.errors.size(), 2u);
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("password=sealed:AAAA"), std::string::npos);
}

TEST_F(MainFixture, StargateSessionWiredToStatusAndMemo) {
    Settings(kNoMode, "[Stargate]\r\nEnabled=1\r\nhost=sg.local\r\nuser=gate\r\n"
                      "password=secret\r\nBaseVariable=13\r\n");
    Start();
    std::vector<std::string> status;
    main->statusLine.onSet = [&](const std::string& t) { status.push_back(t); };
    At(10, 2, 30, kTestRecord);
    ASSERT_EQ(platform.streams.size(), 1u);
    fakes::FakeTcpStream& sg = *platform.streams[0];
    EXPECT_EQ(sg.host, "sg.local");
    EXPECT_EQ(sg.port, 23);
    sg.AcceptConnection();
    sg.Receive("login: ");
    sg.Receive("password: ");
    sg.Receive("Accepted");
    sg.Receive("PassThru");
    for (int i = 0; i < 4; ++i)
        sg.Receive("##0");
    EXPECT_EQ(sg.written, "gate\r\nsecret\r\n"
                          "##%26160001\r\r\n##%26150001\r\r\n##%26140001\r\r\n"
                          "##%26132C01\r\r\n");
    EXPECT_EQ(status, (std::vector<std::string>{"Attempting a connection to sg.local.",
                                                "Connecting to sg.local", "DisConnected"}));
    ASSERT_GE(main->memo.lines.size(), 6u);
    EXPECT_EQ(main->memo.lines.back(), "##%26132C01\r");
    for (const auto& l : main->memo.lines)
        EXPECT_EQ(l.find("secret"), std::string::npos);
    // Shutting down closes a session still open.
    At(10, 3, 30, kTestRecord);
    ASSERT_EQ(platform.streams.size(), 2u);
    platform.streams[1]->AcceptConnection();
    status.clear();
    main->ShutDown(); // the stream goes with the session
    EXPECT_EQ(status, std::vector<std::string>{"DisConnected"});
    EXPECT_EQ(main->Stargate(), nullptr);
}

TEST_F(MainFixture, MonthAverageOnTheFirstAtFifteenSeconds) {
    Settings(kNoMode);
    Start();
    std::vector<std::string> runs;
    main->onMonthAverage = [&](char a, int y, int m) {
        runs.push_back(std::string(1, a) + " " + std::to_string(y) + "-" + std::to_string(m));
    };
    platform.clockValue.Set({2004, 3, 1, 0, 0, 0, 0});
    At(0, 0, 15, kTestRecord);
    At(0, 0, 15, fakes::FxRecord({}));
    At(0, 0, 16, fakes::FxRecord({.address = '1'}));
    At(0, 1, 15, kTestRecord); // not at minute 1
    platform.clockValue.Set({2005, 1, 1, 0, 0, 15, 0});
    main->DispatchRecord(kTestRecord);
    platform.clockValue.Set({2005, 1, 2, 0, 0, 15, 0});
    main->DispatchRecord(kTestRecord); // not the 1st
    EXPECT_EQ(runs, (std::vector<std::string>{"A 2004-2", "0 2004-2", "1 2004-2", "A 2004-12"}));
}

// Only an unverified record can hold a field that does not convert.
TEST_F(MainFixture, ErrorInTheWindowStopsTheRestOfTheDispatch) {
    Settings(kNoMode, "[Stargate]\r\nEnabled=1\r\n[Mate]\r\nVerifyChecksum=0\r\n");
    Start();
    At(10, 0, 1, kTestRecord);
    platform.clockValue.SetTime(10, 1, 30);
    EXPECT_THROW(main->DispatchRecord("A,00,xx,21"), text::ConvertError);
    EXPECT_TRUE(platform.streams.empty());
    main->DispatchRecord(kTestRecord);
    EXPECT_EQ(platform.streams.size(), 1u);
}

TEST_F(MainFixture, DataFileModeUsesTheFilesTime) {
    Settings("SingleLine=0\r\nFile=1\r\nStream=0\r\n", "[Logging]\r\nEnabled=1\r\n");
    WriteBytes(dir / "data.txt", "0000.001 : **** Logging Enabled\r\n\r\n"
                                 "0001.000 : 14:07," +
                                     kTestRecord + "\r\n" + "0002.000 : 7:5," +
                                     fakes::MxRecord({.chargerAmps = 62}) + "\r\n");
    Start();
    ASSERT_FALSE(platform.timers.empty());
    platform::Timer& wait = main->TestRecordTimer();
    EXPECT_TRUE(wait.Enabled());
    EXPECT_EQ(wait.Interval(), 2000);
    EXPECT_EQ(main->rt.energyDivisor, 1000.0);
    platform.clockValue.SetTime(9, 30, 15);
    ASSERT_TRUE(static_cast<fakes::FakeTimer&>(wait).Fire());
    monitors::DeviceMonitor* w = main->Device('A');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->LastRecord()->hour, 14);
    EXPECT_EQ(w->LastRecord()->minute, 7);
    EXPECT_EQ(w->LastRecord()->second, 0);
    const auto entries = w->theLog.BufferedEntries();
    platform.clockValue.SetTime(9, 30, 16);
    static_cast<fakes::FakeTimer&>(wait).Fire();
    EXPECT_EQ(w->LastRecord()->hour, 7);
    EXPECT_EQ(w->LastRecord()->minute, 5);
    EXPECT_EQ(w->theLog.BufferedEntries(), entries); // second 16: no log line
    static_cast<fakes::FakeTimer&>(wait).Fire();
    EXPECT_FALSE(wait.Enabled()); // end of the file
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

TEST_F(MainFixture, FreshInstallationStartsInFileModeAndReportsAMissingFile) {
    Start();
    EXPECT_TRUE(main->modeFile());
    ASSERT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(platform.messageSink.errors[0], "File not found");
    EXPECT_FALSE(main->TestRecordTimer().Enabled());
}

TEST_F(MainFixture, FileIntervalZeroNeverTicks) {
    Settings("File=1\r\n", "[File]\r\nInterval=0\r\n");
    WriteBytes(dir / "data.txt", "x : 14:07," + kTestRecord + "\r\n");
    Start();
    EXPECT_FALSE(static_cast<fakes::FakeTimer&>(main->TestRecordTimer()).Fire());
    EXPECT_TRUE(main->Devices().empty());
}

TEST_F(MainFixture, SingleLineModeDispatchesTheTestRecordAtStartAndOnTicks) {
    Settings("SingleLine=1\r\nFile=1\r\n");
    Start();
    monitors::DeviceMonitor* w = main->Device('A');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->valueGrid.Cell(2, 4), "16.1");
    EXPECT_EQ(main->rt.energyDivisor, 1000.0);
    EXPECT_FALSE(main->TestRecordTimer().Enabled());
}

// The log's lines replay whatever their checksums say (these do not sum):
// a log holds what was taken when it came, and old logs stay readable.
TEST_F(MainFixture, ReplayOfTodaysLogRestoresTheWindowsFactors) {
    Settings(kNoMode);
    WriteBytes(dir / "logs" / "A20040319.log",
               "0000.001 : **** Logging Enabled\r\n\r\n"
               "0001.000 : 09:58,A,00,10,21,44,150,00,00,000,02,134,000,000,052\r\n"
               "0002.000 : 09:59,A,00,20,21,44,155,00,00,000,02,134,000,000,052\r\n");
    Start();
    At(10, 0, 1, kTestRecord);
    auto* w = dynamic_cast<monitors::MxMonitor*>(main->Device('A'));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Factors().divisor, 1000.0);
    EXPECT_DOUBLE_EQ(w->Factors().clipping, 0.05);
    EXPECT_DOUBLE_EQ(w->Factors().smoothing, 0.005);
    // Two replayed points a minute apart plus the live one at second 1.
    EXPECT_EQ(w->chart.series[0].Points().size(), 2u);
    // ccKwh: 10 A and 20 A at 13.4 V for a minute each, then the live record.
    EXPECT_NEAR(w->Values().chargerKwh, (134.0 + 268.0) / 60000.0 + 61 * 13.4 / 1000.0, 1e-9);
}

TEST_F(MainFixture, ReplayThatFailsStillRestoresFactorsAndTimer) {
    Settings("File=1\r\n");
    WriteBytes(dir / "data.txt", "x : 10:00," + kTestRecord + "\r\n");
    WriteBytes(dir / "logs" / "A20040319.log", "0001.000 : 9:xx,A,00,10,21,44,150,00\r\n");
    Start();
    auto& wait = static_cast<fakes::FakeTimer&>(main->TestRecordTimer());
    ASSERT_TRUE(wait.Enabled());
    wait.Fire();
    ASSERT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(platform.messageSink.errors[0], "'xx' is not a valid integer value");
    monitors::DeviceMonitor* w = main->Device('A');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Factors().divisor, 1000.0);
    EXPECT_DOUBLE_EQ(w->Factors().clipping, 0.05);
    EXPECT_DOUBLE_EQ(w->Factors().smoothing, 0.005);
    EXPECT_TRUE(wait.Enabled());
}

// Port n means /dev/ttyS(n-1), so 3 and 0x3 both give ttyS2. Text that is no number falls back to
// ttyS0, and a Device entry overrides the port number.
TEST_F(MainFixture, SerialModeOpensTheConfiguredDevice) {
    struct Case {
        std::string mate;
        std::string device;
        bool rts;
    };
    // RTS is held low unless the file raises it, as an older one may.
    for (const Case& c : {Case{"Port=3\r\n", "/dev/ttyS2", false},
                          Case{"Port=0x3\r\nRTS=1\r\n", "/dev/ttyS2", true},
                          Case{"Port=three\r\n", "/dev/ttyS0", false},
                          Case{"Port=2\r\nDevice=/dev/ttyUSB0\r\n", "/dev/ttyUSB0", false}}) {
        // The platform outlives each controller, so lines from the previous round must go before
        // index 0 means the new one.
        platform.serialLines.clear();
        Settings(kStream, "[Mate]\r\n" + c.mate);
        Start();
        ASSERT_EQ(platform.serialLines.size(), 1u);
        EXPECT_EQ(platform.serialLines[0]->settings.device, c.device);
        EXPECT_EQ(platform.serialLines[0]->settings.rts, c.rts);
        EXPECT_TRUE(platform.serialLines[0]->settings.dtr);
        // Watt-seconds in a kilowatt-hour: in serial mode a record counts for one second, against
        // a divisor of 1000 in the test modes.
        EXPECT_EQ(main->rt.energyDivisor, 3600000.0);
        main.reset();
    }
}

TEST_F(MainFixture, SerialPacketsAndSilence) {
    Settings(kStream);
    Start();
    auto* port = platform.serialLines.at(0);
    fakes::FakeTimer* silence = platform.timers.back();
    platform.clockValue.SetTime(10, 0, 0);
    port->Deliver(kTestRecord);
    EXPECT_EQ(main->Device('A'), nullptr); // one record is not yet a device
    platform.clockValue.Advance(1000);
    port->Deliver("  " + kTestRecord + " \n");
    ASSERT_NE(main->Device('A'), nullptr);
    // A MATE pauses for a couple of seconds when its buttons are pressed.
    platform.clockValue.Advance(2500);
    silence->Fire();
    EXPECT_EQ(main->statusLine.text, "");
    platform.clockValue.Advance(28000);
    silence->Fire();
    EXPECT_EQ(main->statusLine.text, "No data from the MATE since 10:00:01");
    main->statusLine.Set("other");
    silence->Fire();
    EXPECT_EQ(main->statusLine.text, "other"); // said once
    port->Deliver(kTestRecord);
    EXPECT_EQ(main->statusLine.text, "MATE data resumed");
    // A damaged packet is counted and said; it is not the MATE's data.
    platform.clockValue.Advance(MainController::kSilenceMs);
    silence->Fire();
    port->Deliver("A,00,zz");
    EXPECT_EQ(main->statusLine.text, "Record failed its checksum: A,00,zz");
    EXPECT_EQ(main->Counters('A').checksumFailures, 1u);
    EXPECT_TRUE(main->Silent());
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

// [Mate3] Enabled=1 takes the place of the serial line whatever the
// General modes say; its lines make devices as the line's do, and its
// silence raises the same alert.
TEST_F(MainFixture, Mate3InPlaceOfTheSerialLine) {
    const std::string fx = "1,00,00,00,000,115,00,02,000,00,524,001,000,";
    const std::string line = fx + acquisition::RecordSource::Checksum(fx);
    for (const char* general : {kStream, "SingleLine=1\r\nFile=0\r\nStream=0\r\n"}) {
        platform.serialLines.clear();
        platform.mate3Lines.clear();
        Settings(general, "[Mate3]\r\nEnabled=1\r\nhost=192.0.2.7\r\nport=1502\r\nunit=3\r\n");
        Start();
        EXPECT_TRUE(platform.serialLines.empty()) << general;
        ASSERT_EQ(platform.mate3Lines.size(), 1u) << general;
        fakes::FakeMate3Line& mate3 = *platform.mate3Lines[0];
        EXPECT_TRUE(mate3.IsOpen());
        EXPECT_EQ(mate3.settings.host, "192.0.2.7");
        EXPECT_EQ(mate3.settings.port, 1502);
        EXPECT_EQ(mate3.settings.unit, 3);
        EXPECT_EQ(main->rt.energyDivisor, 3600000.0);

        fakes::FakeTimer* silence = platform.timers.back();
        platform.clockValue.SetTime(10, 0, 0);
        mate3.Deliver(line);
        platform.clockValue.Advance(1000);
        mate3.Deliver(line);
        ASSERT_NE(main->Device('1'), nullptr) << general;
        platform.clockValue.Advance(MainController::kSilenceMs);
        silence->Fire();
        EXPECT_EQ(main->statusLine.text, "No data from the MATE since 10:00:01");
        mate3.Deliver(line);
        EXPECT_EQ(main->statusLine.text, "MATE data resumed");
        main.reset();
        EXPECT_FALSE(platform.mate3Lines.empty());
    }
}

// Switched to a MATE3 and back by a reload: the serial line closes, the
// MATE3 opens, and the other way round.
TEST_F(MainFixture, ReloadSwitchesBetweenSerialLineAndMate3) {
    Settings(kStream, "[Mate3]\r\nEnabled=0\r\nhost=mate3.lan\r\n");
    Start();
    ASSERT_EQ(platform.serialLines.size(), 1u);
    EXPECT_TRUE(platform.mate3Lines.empty());
    Settings(kStream, "[Mate3]\r\nEnabled=1\r\nhost=mate3.lan\r\n");
    main->Guarded([this] { main->ReloadSettings(); });
    EXPECT_EQ(platform.serialLines.size(), 1u); // no serial line beside the MATE3
    ASSERT_EQ(platform.mate3Lines.size(), 1u);
    EXPECT_TRUE(platform.mate3Lines[0]->IsOpen());
    EXPECT_EQ(platform.mate3Lines[0]->settings.host, "mate3.lan");
    Settings(kStream, "[Mate3]\r\nEnabled=0\r\nhost=mate3.lan\r\n");
    main->Guarded([this] { main->ReloadSettings(); });
    EXPECT_EQ(platform.serialLines.size(), 2u);
    EXPECT_TRUE(platform.serialLines[1]->IsOpen());
}

TEST_F(MainFixture, Mate3WithoutHostIsReported) {
    Settings(kStream, "[Mate3]\r\nEnabled=1\r\n");
    Start();
    EXPECT_TRUE(platform.serialLines.empty());
    EXPECT_TRUE(platform.mate3Lines.empty());
    EXPECT_EQ(platform.messageSink.errors,
              std::vector<std::string>{"MATE3: no host set ([Mate3] host)"});
}

// The service starts at boot before its USB adapter is there: the port is
// tried every 5 s until it opens, and the silence alert runs meanwhile.
TEST_F(MainFixture, PortThatCannotBeOpenedIsReportedOnceAndTriedAgain) {
    Settings(kStream, "[Mate]\r\nDevice=/dev/ttyUSB0\r\n");
    platform.serialOpenError = "No such file or directory";
    Start();
    EXPECT_EQ(platform.messageSink.errors,
              std::vector<std::string>{
                  "MATE port /dev/ttyUSB0: No such file or directory; retrying every 5 s"});
    fakes::FakeSerialLine& port = *platform.serialLines.at(0);
    EXPECT_FALSE(port.IsOpen());
    std::vector<fakes::FakeTimer*> retries;
    for (fakes::FakeTimer* t : platform.timers)
        if (t->Enabled() && t->Interval() == MainController::kReopenMs)
            retries.push_back(t);
    ASSERT_EQ(retries.size(), 1u);
    fakes::FakeTimer& retry = *retries[0];
    for (fakes::FakeTimer* t : platform.timers)
        if (t->Enabled() && t->Interval() == 1000)
            t->onTick(); // the silence check, before any record
    platform.clockValue.Advance(MainController::kSilenceMs);
    for (fakes::FakeTimer* t : platform.timers)
        if (t->Enabled() && t->Interval() == 1000)
            t->onTick();
    EXPECT_EQ(main->statusLine.text, "No data from the MATE since 10:00:00");
    EXPECT_TRUE(retry.Fire()); // still missing: nothing more reported
    EXPECT_EQ(platform.messageSink.errors.size(), 1u);
    port.openError.clear(); // the adapter appears
    EXPECT_TRUE(retry.Fire());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.settings.device, "/dev/ttyUSB0");
    EXPECT_EQ(main->statusLine.text, "MATE port /dev/ttyUSB0 opened");
    for (fakes::FakeTimer* t : platform.timers)
        EXPECT_FALSE(t->Enabled() && t->Interval() == MainController::kReopenMs);
    platform.clockValue.SetTime(10, 0, 35);
    port.Deliver(kTestRecord);
    platform.clockValue.SetTime(10, 0, 36);
    port.Deliver(kTestRecord);
    EXPECT_NE(main->Device('A'), nullptr);
    EXPECT_EQ(platform.messageSink.errors.size(), 1u);
}

TEST_F(MainFixture, ModeChangeAndSettingsRoundTrip) {
    Settings(kNoMode);
    Start();
    EXPECT_EQ(main->ModeItem(), -1);
    WriteBytes(dir / "data.txt", "x : 10:00," + kTestRecord + "\r\n");
    main->ChangeMode(1);
    EXPECT_EQ(main->ModeItem(), 1);
    EXPECT_TRUE(main->TestRecordTimer().Enabled());
    main->ChangeMode(0);
    EXPECT_TRUE(main->modeSingleLine());
    EXPECT_FALSE(main->modeFile());
    main->form.bounds = {10, 20, 300, 200};
    main->SaveSettings();
    const std::string ini = ReadBytes(dir / "solvik.ini");
    EXPECT_NE(ini.find("[frmMain]\r\nleft=10\r\nwidth=300\r\ntop=20\r\nheight=200\r\n"),
              std::string::npos);
    EXPECT_NE(ini.find("SingleLine=1\r\nFile=0\r\nStream=0\r\n"), std::string::npos);
}

TEST_F(MainFixture, ShutDownEndsEvenWhenSavingFails) {
    Settings(kNoMode, "[Logging]\r\nEnabled=1\r\n");
    Start();
    At(10, 0, 15, kTestRecord);
    bool quit = false;
    main->onQuit = [&] { quit = true; };
    // The settings file cannot be replaced: a folder stands in its way.
    fs::remove(dir / "solvik.ini");
    fs::create_directory(dir / "solvik.ini");
    main->ShutDown();
    EXPECT_TRUE(quit);
    ASSERT_FALSE(platform.messageSink.errors.empty());
    EXPECT_EQ(platform.messageSink.errors[0],
              "Unable to write to " + (dir / "solvik.ini").string());
    // The device's log still reached its file.
    const std::string log = ReadBytes(dir / "logs" / "A20040319.log");
    EXPECT_NE(log.find("10:00," + kTestRecord + "\r\n"), std::string::npos);
}

TEST_F(MainFixture, ASettingsFileThatCannotBeReadIsReportedOnceAndNeverWritten) {
    // Read fails once opened, as an I/O error would; it holds what must not be lost.
    fs::create_directory(dir / "solvik.ini");
    // Also keeps the folder from being empty, so it could not simply be removed to make room.
    WriteBytes(dir / "solvik.ini" / "kept", "years of archives");
    // On defaults: the data-file test mode.
    std::string data;
    // Four records are more than the three dispatches below need, so the file does not run out in
    // between.
    for (int i = 0; i < 4; ++i)
        data += "x : 10:00," + kTestRecord + "\r\n";
    WriteBytes(dir / "data.txt", data);
    Start();
    for (int m : {5, 15, 25}) // statistics saves of A
        main->Guarded([&] { At(10, m, 45, "."); });
    // The shutdown tries to save as well. However many attempts there were, each of the two
    // messages may appear only once.
    main->ShutDown();
    const std::string problem = "Cannot read the settings file " + (dir / "solvik.ini").string() +
                                " (Is a directory): running on defaults, and nothing is saved "
                                "into it until it can be read";
    const auto& errors = platform.messageSink.errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), problem), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "Unable to write to " + (dir / "solvik.ini").string()),
              1);
    EXPECT_EQ(ReadBytes(dir / "solvik.ini" / "kept"), "years of archives");
}

TEST_F(MainFixture, ShutDownWritesTheSettingsFileOnce) {
    Settings(kNoMode, "[Logging]\r\nEnabled=1\r\n");
    Start();
    At(10, 0, 15, kTestRecord);
    At(10, 0, 16, fakes::FxRecord({}));
    ASSERT_EQ(main->Devices().size(), 2u);
    main->Devices()[0]->form.bounds.left = 321; // a window moved
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    main->ShutDown();
    int renames = 0;
    alignas(inotify_event) char buf[32 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            if ((ev.mask & IN_MOVED_TO) && ev.len > 0 &&
                std::string(buf + at + sizeof ev) == "solvik.ini")
                ++renames;
            at += static_cast<ssize_t>(sizeof ev + ev.len);
        }
    ::close(watch);
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(platform.messageSink.errors.empty());
    // All of it is in that one write: general settings, places, statistics.
    const settings::IniFile ini((dir / "solvik.ini").string());
    EXPECT_EQ(ini.ReadInteger("frmMain", "width", 0), 224);
    EXPECT_EQ(ini.ReadInteger("Logging", "Enabled", 0), 1);
    EXPECT_EQ(ini.ReadInteger(main->Devices()[0]->form.name, "left", 0), 321);
    EXPECT_TRUE(ini.ValueExists("MXA-Days", "today"));
    EXPECT_TRUE(ini.ValueExists("MX0-Days", "today"));
}

TEST_F(MainFixture, OptionsDialogChangesTheModeAndSaves) {
    Settings(kNoMode);
    WriteBytes(dir / "data.txt", "x : 10:00," + kTestRecord + "\r\n");
    Start();
    std::vector<std::string> shown;
    main->showModal = [&](const std::string& name) {
        shown.push_back(name);
        main->optionsModel.modeGroup.itemIndex = 1;
        main->optionsModel.smoothing.text = "0.25";
        return model::ModalResult::Ok;
    };
    main->mnuEditOptionsClick();
    EXPECT_EQ(shown, std::vector<std::string>{"dlgOpts"});
    EXPECT_TRUE(main->modeFile());
    EXPECT_TRUE(main->TestRecordTimer().Enabled());
    EXPECT_DOUBLE_EQ(main->rt.settings.smoothing, 0.25);
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("smoothing=0.25\r\n"), std::string::npos);

    // Cancel leaves everything as it was.
    main->showModal = [&](const std::string&) {
        main->optionsModel.smoothing.text = "0.5";
        return model::ModalResult::Cancel;
    };
    main->mnuEditOptionsClick();
    EXPECT_DOUBLE_EQ(main->rt.settings.smoothing, 0.25);
}

TEST_F(MainFixture, FirstOfTheMonthAveragesTheMonthThatEnded) {
    // Gives device A stored statistics with an entry for day 01, next to the February log written
    // below.
    Settings(kNoMode, "[MXA-Days]\r\ntoday=0,0,0,0,0\r\n01=5.5,1,40,20,30\r\n");
    WriteBytes(dir / "logs" / "A20040201.log",
               "0001.000 : 12:00,A,00,30,20,40,055,00,00,000,02,134,000,000,052\r\n");
    Start();
    // Midnight on the 1st at second 15 is the moment for offset 0, and the month averaged is then
    // February.
    platform.clockValue.Set({2004, 3, 1, 0, 0, 15, 0});
    main->DispatchRecord(kTestRecord);
    // The monthly file carries year and month only, without a day: A200402.log.
    const std::string month = ReadBytes(dir / "logs" / "A200402.log");
    ASSERT_FALSE(month.empty());
    // February has a single record, so the average equals it. Numbers are written without leading
    // zeros, so 12:00 becomes 12:0 and 055 becomes 55, and the last field of the record is
    // dropped.
    EXPECT_NE(month.find("0.0 : 12:0,A,0,30,20,40,55,0,0,0,2,134,0,0 \r\n"), std::string::npos)
        << month.substr(0, 200);
}

// The service's SIGHUP: the file as the owner left it becomes the settings,
// the mode's source changes, the devices and their day go on, and the
// shutdown that follows writes none of the old values over the edit.
TEST_F(MainFixture, ReloadAppliesTheOwnersEditsAndKeepsTheDay) {
    Settings(kStream, "[Mate]\r\nDevice=/dev/ttyUSB0\r\n[Logging]\r\nEnabled=0\r\n");
    Start();
    At(10, 0, 15, kTestRecord);
    At(10, 0, 16, kTestRecord); // a serial device at its second record
    monitors::DeviceMonitor* w = main->Device('A');
    ASSERT_NE(w, nullptr);
    const std::string grid = w->valueGrid.Cell(1, 2);
    main->SaveSettings(); // a whole file, as the service's first save leaves it
    ASSERT_EQ(platform.serialLines.size(), 1u);

    std::string text = ReadBytes(dir / "solvik.ini");
    const auto edit = [&text](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    edit("Device=/dev/ttyUSB0", "Device=/dev/ttyACM0");
    edit("[Logging]\r\nEnabled=0", "[Logging]\r\nEnabled=1");
    edit("host=192.168.1.20", "host=gate.lan");
    WriteBytes(dir / "solvik.ini", text);
    main->Guarded([this] { main->ReloadSettings(); });
    EXPECT_TRUE(platform.messageSink.errors.empty());
    EXPECT_EQ(main->rt.settings.sgHost, "gate.lan");
    EXPECT_TRUE(main->rt.settings.loggingEnabled);
    ASSERT_EQ(platform.serialLines.size(), 2u); // the new port
    EXPECT_EQ(platform.serialLines[1]->settings.device, "/dev/ttyACM0");
    EXPECT_EQ(main->Device('A'), w);
    EXPECT_EQ(w->valueGrid.Cell(1, 2), grid);
    EXPECT_EQ(main->statusLine.text, "Settings read again from " + (dir / "solvik.ini").string());

    // Edited again without a reload: the shutdown keeps it as well.
    edit("host=gate.lan", "host=other.lan");
    WriteBytes(dir / "solvik.ini", text);
    main->ShutDown();
    const settings::IniFile ini((dir / "solvik.ini").string());
    EXPECT_EQ(ini.ReadString("Stargate", "host", ""), "other.lan");
    EXPECT_EQ(ini.ReadString("Mate", "Device", ""), "/dev/ttyACM0");
    EXPECT_TRUE(ini.ValueExists("MXA-today", "day"));
}

// A clock before the day the program was built is not set: said once,
// however many records and days it dates; the records are logged.
TEST_F(MainFixture, AnUnsetClockIsSaidOnce) {
    Settings(kStream, "[Logging]\r\nEnabled=1\r\n");
    platform.clockValue.Set({2000, 1, 1, 23, 59, 0, 0});
    Start();
    main->rt.clockFloor = 20040101;
    for (int i = 0; i < 120; ++i) { // over its midnight too
        main->DispatchRecord(kTestRecord);
        platform.clockValue.Advance(1000);
    }
    EXPECT_EQ(platform.messageSink.errors,
              std::vector<std::string>{
                  "The clock reads 2000-01-01, a date before this program was built: it is not "
                  "set. Records are logged under that date and counted into no day or month "
                  "until the clock is set."});
    EXPECT_TRUE(main->Device('A')->ClockUnset());
    main->ShutDown();
    EXPECT_TRUE(fs::exists(dir / "logs" / "A20000101.log"));
    const std::string log = ReadBytes(dir / "logs" / "A20000102.log");
    EXPECT_NE(log.find(" : 23:59,A,"), std::string::npos);
    EXPECT_NE(log.find(" : 00:00,A,"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir / "solvik.ini").find("[MXA-"), std::string::npos);
}

namespace {

// A FLEXmax at charger 45 A and 12.3 kWh, and the same record with two
// digits damaged by line noise (45 -> 95, 123 -> 923), its checksum as sent.
const std::string kFlexmax =
    fakes::MxRecord({.chargerAmps = 45, .dayKwhTenths = 123, .chargerTenths = 7, .dayAh = 480});
std::string Damaged(std::string line) {
    line[5] = '9';
    line[15] = '9';
    return line;
}

} // namespace

// A record whose checksum fails is counted and said, and touches nothing
// else: no value, total, maximum, log line, silence or device.
TEST_F(MainFixture, ARecordThatFailsItsChecksumTouchesNothing) {
    Settings(kStream, "[Logging]\r\nEnabled=1\r\n");
    Start();
    fakes::FakeSerialLine& port = *platform.serialLines.at(0);
    const auto at = [&](int m, int s, const std::string& line) {
        platform.clockValue.SetTime(10, m, s);
        port.Deliver(line);
    };
    ASSERT_EQ(Damaged(kFlexmax).substr(0, 18), "A,00,95,21,044,923");
    at(0, 14, kFlexmax);
    at(0, 15, kFlexmax);
    auto* w = dynamic_cast<monitors::MxMonitor*>(main->Device('A'));
    ASSERT_NE(w, nullptr);
    const monitors::MxReadings before = w->Values();
    const std::size_t logged = w->theLog.BufferedEntries();
    const auto grid = w->valueGrid;
    // In the device's log second and its publishing second.
    at(1, 15, Damaged(kFlexmax));
    at(1, 30, Damaged(kFlexmax));
    EXPECT_EQ(main->Counters('A').checksumFailures, 2u);
    EXPECT_EQ(main->Counters('A').records, 2u);
    EXPECT_EQ(main->statusLine.text, "Record failed its checksum: " + Damaged(kFlexmax));
    EXPECT_EQ(w->theLog.BufferedEntries(), logged);
    EXPECT_EQ(w->Values().chargerAmpsMax, before.chargerAmpsMax);
    EXPECT_EQ(w->Values().chargerKwh, before.chargerKwh);
    EXPECT_EQ(w->Values().controllerKwh, 12.3);
    EXPECT_EQ(w->valueGrid.Cell(1, 2), grid.Cell(1, 2));
    EXPECT_TRUE(platform.streams.empty()); // no StarGate or other publishing either
    at(1, 31, kFlexmax);
    EXPECT_EQ(w->Values().chargerAmpsMax, 45.7);
    EXPECT_EQ(main->Counters('A').records, 3u);
    EXPECT_EQ(main->memo.lines,
              (std::vector<std::string>{"Inventory:", "MX60 with address \"A\""}));
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

// Noise on the line makes no device: an address needs two records in a
// row that pass, and the first is taken with the second.
TEST_F(MainFixture, ADeviceAppearsAtItsSecondPassingRecordInARow) {
    Settings(kStream);
    Start();
    fakes::FakeSerialLine& port = *platform.serialLines.at(0);
    std::vector<std::string> statuses;
    main->statusLine.onSet = [&](const std::string& t) { statuses.push_back(t); };
    // Twenty thousand lines of random bytes, many of them starting with an
    // address character.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    for (int i = 0; i < 20000; ++i) {
        std::string line(1, "0:AKaj"[i % 6]);
        for (int n = 0; n < 46; ++n)
            line += next();
        port.Deliver(line);
    }
    EXPECT_TRUE(main->Devices().empty());
    EXPECT_EQ(main->memo.lines, std::vector<std::string>{"Inventory:"});
    // Said once this minute, the rest counted.
    EXPECT_LE(statuses.size(), 2u) << ::testing::PrintToString(statuses);
    std::uint64_t failed = 0;
    for (const char c : main->ChecksumFailedAddresses())
        failed += main->Counters(c).checksumFailures;
    EXPECT_GT(failed, 0u);

    // A passing record, a failing one: the run starts over.
    platform.clockValue.SetTime(10, 0, 1);
    port.Deliver(kFlexmax);
    port.Deliver(Damaged(kFlexmax));
    port.Deliver(kFlexmax);
    EXPECT_EQ(main->Device('A'), nullptr);
    platform.clockValue.SetTime(10, 0, 2);
    port.Deliver(kFlexmax);
    ASSERT_NE(main->Device('A'), nullptr);
    EXPECT_EQ(main->Counters('A').records, 2u);
    // A first record a minute old is not a run.
    platform.clockValue.Advance(1000);
    port.Deliver(fakes::FxRecord({}));
    platform.clockValue.Advance(MainController::kSilenceMs * 2 + 1000);
    port.Deliver(fakes::FxRecord({}));
    EXPECT_EQ(main->Device('0'), nullptr);
    platform.clockValue.Advance(1000);
    port.Deliver(fakes::FxRecord({}));
    EXPECT_NE(main->Device('0'), nullptr);
    // The minute over, the held-back count is said.
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(),
                           [](const std::string& t) {
                               return t.find("more lines from the MATE line like \"checksum\" "
                                             "held back") != std::string::npos;
                           }),
              statuses.end())
        << ::testing::PrintToString(statuses);
}

// A data file made without checksums reads as before with VerifyChecksum=0;
// by default its records fail, and one that carries its checksum passes.
TEST_F(MainFixture, DataFilesWithAndWithoutChecksums) {
    const std::string bare = kTestRecord.substr(0, kTestRecord.size() - 3);
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        Settings("File=1\r\n", verify ? "" : "[Mate]\r\nVerifyChecksum=0\r\n");
        WriteBytes(dir / "data.txt", "x : 10:00," + bare + "\r\ny : 10:01," + kTestRecord + "\r\n");
        Start();
        auto& wait = static_cast<fakes::FakeTimer&>(main->TestRecordTimer());
        wait.Fire();
        EXPECT_EQ(main->Device('A') != nullptr, !verify);
        EXPECT_EQ(main->Counters('A').checksumFailures, verify ? 1u : 0u);
        wait.Fire();
        ASSERT_NE(main->Device('A'), nullptr);
        EXPECT_EQ(main->Counters('A').records, verify ? 1u : 2u);
        main->ShutDown();
        main.reset();
        fs::remove(dir / "solvik.ini");
    }
}

// A StarGate that streams text gets one line of it a minute into the text
// area, then one line saying how many were held back.
TEST_F(MainFixture, AFloodingStargateIsHeardOnceAMinute) {
    Settings(kNoMode, "[Stargate]\r\nEnabled=1\r\n");
    Start();
    At(10, 0, 29, kTestRecord);
    At(10, 0, 30, kTestRecord);
    ASSERT_EQ(platform.streams.size(), 1u);
    fakes::FakeTcpStream& s = *platform.streams[0];
    s.AcceptConnection();
    const std::size_t before = main->memo.lines.size();
    for (int i = 0; i < 5000; ++i)
        s.Receive("\x1b[2J\x9b"
                  "31m flood " +
                  std::to_string(i) + "\r\n");
    ASSERT_EQ(main->memo.lines.size(), before + 1);
    EXPECT_EQ(main->memo.lines.back().rfind("Invalid message:\r\n\\x1B[2J\\x9B31m flood 0", 0), 0u)
        << main->memo.lines.back();
    At(10, 1, 0, kTestRecord);
    ASSERT_EQ(main->memo.lines.size(), before + 2);
    EXPECT_EQ(main->memo.lines.back(),
              "4999 more lines from the StarGate like \"Invalid message\" held back");
}
