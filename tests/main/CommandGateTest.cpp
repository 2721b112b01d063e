#include "Fakes.h"
#include "TempDir.h"
#include "main/MainController.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrano;
using namespace kestrano::main;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

const std::string kFxOn = "\n1,00,00,00,120,120,00,02,000,02,254,008,000,030\r";
const std::string kFxOff = "\n1,00,00,00,120,000,00,00,000,02,254,008,000,025\r";

// The program on a fake MATE line, with the command log kept.
class CommandGate : public ::testing::Test {
  protected:
    void Start(const std::string& control) {
        fs::create_directory(dir / "logs");
        WriteBytes(dir / "solvik.ini",
                   "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n" + control);
        platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
        main = std::make_unique<MainController>(platform, dir.string(), nullptr);
        main->onCommandLog = [this](const std::string& l) { log.push_back(l); };
        main->Guarded([this] { main->FormCreate(); });
        port = platform.serialLines.at(0);
    }
    void Second(const std::string& packet) {
        platform.clockValue.Advance(1000);
        port->DeliverChunk({packet});
    }
    std::function<void(const control::CommandResult&)> Keep() {
        return [this](const control::CommandResult& r) { results.push_back(r); };
    }

    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    std::unique_ptr<MainController> main;
    fakes::FakeSerialLine* port = nullptr;
    std::vector<std::string> log;
    std::vector<control::CommandResult> results;
};

TEST_F(CommandGate, OffByDefaultNothingIsWritten) {
    Start("");
    EXPECT_FALSE(main->ControlEnabled());
    Second(kFxOn);
    main->SubmitCommand('1', control::FxCommand::Off, "cli", Keep());
    for (int i = 0; i < 3; ++i)
        Second(kFxOn);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::NotSent);
    EXPECT_EQ(port->written, "");
    EXPECT_EQ(log,
              std::vector<std::string>{
                  "Command off for FX 1 from cli: not sent: control is off (Control/Enabled=0)"});
}

TEST_F(CommandGate, OnSendsConfirmsAndLogsWithItsSource) {
    Start("[Control]\r\nEnabled=1\r\n");
    Second(kFxOn);
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    Second(kFxOn);
    EXPECT_EQ(port->written, "FF");
    Second(kFxOff);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::Confirmed);
    EXPECT_EQ(log, (std::vector<std::string>{"Command off for FX 1 from mqtt: queued",
                                             "Command off for FX 1 from mqtt: confirmed"}));
    // An unprintable address is logged by its code.
    main->SubmitCommand('\n', control::FxCommand::On, "web", Keep());
    EXPECT_EQ(log.back(),
              "Command on for FX \\x0A from web: not sent: '\n' is not the address of an FX");
}

TEST_F(CommandGate, TurningControlOffDropsWhatWaits) {
    Start("[Control]\r\nEnabled=1\r\n");
    Second(kFxOn);
    main->SubmitCommand('1', control::FxCommand::Off, "cli", Keep());
    main->rt.settings.controlEnabled = false;
    Second(kFxOn);
    EXPECT_EQ(port->written, "");
    for (fakes::FakeTimer* t : platform.timers)
        if (t->Interval() == 1000)
            t->Fire();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::NotSent);
    EXPECT_EQ(results[0].text, "not sent: control was turned off");
}

} // namespace

namespace {

TEST_F(CommandGate, MqttAndWebAreLimitedInRateEachOnItsOwn) {
    Start("[Control]\r\nEnabled=1\r\n");
    Second(kFxOn);
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    main->SubmitCommand('1', control::FxCommand::On, "web", Keep());
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::NotSent);
    EXPECT_EQ(results[0].text, "not sent: one command each 2 s from mqtt");
    EXPECT_EQ(main->Commands()->Queued(), 2U);
    platform.clockValue.Advance(MainController::kCommandGapMs);
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    EXPECT_EQ(main->Commands()->Queued(), 3U);
}

} // namespace
