/*
 * Drives a MainController on a fake clock, serial line and MQTT client, and checks when a command
 * for an FX may reach the line. Start must come first: it writes the settings, hooks up the log
 * and the MQTT factory, and finds the port. After that Second moves the clock and delivers a
 * packet, which is also what gives a waiting command its chance to be written. Answers gather in
 * `results`, log lines in `log` and sent bytes in port->written, and the tests compare these with
 * control off, on, dropped midway, limited in rate and reloaded.
 */
#include "../mqtt/FakeMqtt.h"
#include "Fakes.h"
#include "TempDir.h"
#include "main/MainController.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrano;
using namespace kestrano::main;
using kestrano::testing::TempDir;
using kestrano::testing::WriteBytes;

namespace {

// Two status packets from address 1, each led by a newline and ended by a carriage return. After
// an Off has been written, the arrival of kFxOff is what confirms it.
const std::string kFxOn = "\n1,00,00,00,120,120,00,02,000,02,254,008,000,030\r";
const std::string kFxOff = "\n1,00,00,00,120,000,00,00,000,02,254,008,000,025\r";

// The program on a fake MATE line, with the command log kept.
class CommandGate : public ::testing::Test {
  protected:
    // `control` is added to the file as it stands, after [General], so it must bring its own
    // section headers and may hold several sections.
    void Start(const std::string& control) {
        fs::create_directory(dir / "logs");
        WriteBytes(dir / "solvik.ini",
                   "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n" + control);
        platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
        main = std::make_unique<MainController>(platform, dir.string(), nullptr);
        // Both hooks are set before FormCreate, because the first MQTT client is already made
        // during it.
        main->onCommandLog = [this](const std::string& l) { log.push_back(l); };
        main->makeMqttClient = [this]() -> std::unique_ptr<platform::MqttClient> {
            auto c = std::make_unique<fakes::FakeMqttClient>();
            // The controller owns the client and the list keeps a bare pointer, so after a reload
            // only mqtt.back() should be used.
            mqtt.push_back(c.get());
            return c;
        };
        main->Guarded([this] { main->FormCreate(); });
        // at() throws if FormCreate opened no serial line, so the test stops here instead of using
        // a bad pointer.
        port = platform.serialLines.at(0);
    }
    void Second(const std::string& packet) {
        // The clock moves first, so the packet falls in the new second.
        platform.clockValue.Advance(1000);
        port->DeliverChunk({packet});
    }
    // The callback adds to `results` in the order the answers come, which need not be the order of
    // the commands: a refusal answers at once, a queued command later.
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
    std::vector<fakes::FakeMqttClient*> mqtt; // each client made, the last one live
};

TEST_F(CommandGate, OffByDefaultNothingIsWritten) {
    Start("");
    EXPECT_FALSE(main->ControlEnabled());
    // A packet comes before the command, so that the FX is already known and the only ground for
    // refusal is the setting.
    Second(kFxOn);
    main->SubmitCommand('1', control::FxCommand::Off, "cli", Keep());
    // Three more seconds would give a command queued by mistake time to be written.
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
    // SubmitCommand only queues; the bytes go out with the next second on the line.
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
    // Changes the setting in memory, without a reload, while the command is still waiting in the
    // queue.
    main->rt.settings.controlEnabled = false;
    Second(kFxOn);
    EXPECT_EQ(port->written, "");
    // Fires the one-second timers by hand, since the waiting command gets its answer from the
    // timer and not from the packet before.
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
    // All three come at the same instant. The first from mqtt is queued, the second is refused,
    // and the one from web is queued because each source has its own limit. That leaves one answer
    // and two in the queue.
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    main->SubmitCommand('1', control::FxCommand::On, "web", Keep());
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::NotSent);
    EXPECT_EQ(results[0].text, "not sent: one command each 2 s from mqtt");
    EXPECT_EQ(main->Commands()->Queued(), 2U);
    // Moving on by exactly the gap is enough for mqtt to be let in again. No packet arrives
    // meanwhile, so nothing leaves the queue and the count goes from 2 to 3.
    platform.clockValue.Advance(MainController::kCommandGapMs);
    main->SubmitCommand('1', control::FxCommand::Off, "mqtt", Keep());
    EXPECT_EQ(main->Commands()->Queued(), 3U);
}

} // namespace

namespace {

// What the broker last holds for the FX's select and switch configs:
// payloads by component, "" for a config taken away.
std::vector<std::string> ControlConfigs(const fakes::FakeMqttClient& c) {
    // A later payload replaces an earlier one on the same topic, as a retained message does at a
    // broker. The map also sorts the result by topic.
    std::map<std::string, std::string> last;
    for (const fakes::Published& p : c.published)
        if (p.topic.find("/select/") != std::string::npos ||
            p.topic.find("/switch/") != std::string::npos)
            last[p.topic] = p.payload;
    std::vector<std::string> out;
    for (const auto& [topic, payload] : last)
        out.push_back(payload);
    return out;
}

TEST_F(CommandGate, AReloadTurnsControlOnAndOffForEverySource) {
    const std::string mqttOn = "[Mqtt]\r\nEnabled=1\r\nhost=127.0.0.1\r\n";
    Start(mqttOn + "[Control]\r\nEnabled=0\r\n");
    ASSERT_EQ(mqtt.size(), 1U);
    mqtt.back()->Accept();
    // Devices are announced in the minute's publishing second.
    auto aMinute = [&] {
        // Sixty steps of one second pass through each second of a minute, so the publishing second
        // is met wherever the minute starts.
        for (int i = 0; i < 60; ++i)
            Second(kFxOn);
    };
    aMinute();
    EXPECT_TRUE(mqtt.back()->subscribed.empty());
    // Three empty strings: with control off the configs are still published, but with empty
    // payloads, which take away whatever the broker had retained.
    EXPECT_EQ(ControlConfigs(*mqtt.back()), std::vector<std::string>(3));

    // As `kestrano config set Control/Enabled 1` and its SIGHUP leave it.
    auto reload = [&](const char* enabled) {
        WriteBytes(dir / "solvik.ini", "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=1\r\n" +
                                           mqttOn + "[Control]\r\nEnabled=" + enabled + "\r\n");
        main->Guarded([this] { main->ReloadSettings(); });
        ASSERT_FALSE(mqtt.empty());
        // The reload has made a new client, which must be accepted in its turn before it can
        // publish anything.
        mqtt.back()->Accept();
        aMinute();
    };
    reload("1");
    EXPECT_TRUE(main->ControlEnabled());
    ASSERT_EQ(mqtt.size(), 2U); // the publisher started again
    const std::vector<std::string> up = ControlConfigs(*mqtt.back());
    ASSERT_EQ(up.size(), 3U);
    for (const std::string& c : up)
        EXPECT_NE(c.find("command_topic"), std::string::npos);
    EXPECT_EQ(mqtt.back()->subscribed.size(), 3U);
    main->SubmitCommand('1', control::FxCommand::Off, "web", Keep());
    Second(kFxOn);
    EXPECT_EQ(port->written, "FF");
    // Confirms the Off from web, which becomes results[0] below.
    Second(kFxOff);

    reload("0");
    EXPECT_FALSE(main->ControlEnabled());
    ASSERT_EQ(mqtt.size(), 3U);
    // The entities are taken away.
    EXPECT_EQ(ControlConfigs(*mqtt.back()), std::vector<std::string>(3));
    EXPECT_TRUE(mqtt.back()->subscribed.empty());
    // The new client has not subscribed to this topic, and the message must leave no trace: the
    // four results below are the confirmed Off and the three refusals.
    mqtt.back()->Deliver("kestrano/1/inverter/set", "Off", false);
    // Lets the rate limit run out, so that the refusals can only come from control being off.
    platform.clockValue.Advance(MainController::kCommandGapMs);
    for (const char* source : {"cli", "web", "mqtt"})
        main->SubmitCommand('1', control::FxCommand::On, source, Keep());
    Second(kFxOff);
    // Still the bytes of the first command; nothing was added after control went off.
    EXPECT_EQ(port->written, "FF");
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::Confirmed);
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i].text, "not sent: control is off (Control/Enabled=0)") << i;
}

// A client may repeat a refused command at will; the log says it once a
// minute and then how many more there were.
TEST_F(CommandGate, RepeatedRefusalsAreLoggedWithinBounds) {
    Start("[Mqtt]\r\nEnabled=1\r\nhost=127.0.0.1\r\n[Control]\r\nEnabled=1\r\n");
    mqtt.back()->Accept();
    Second(kFxOn);
    // Drops the lines from the start, so that only the repeats are compared.
    log.clear();
    // The clock stands still through all 50 rounds, so they fall within one minute of the log and
    // one gap of the rate limit.
    for (int i = 0; i < 50; ++i) {
        mqtt.back()->Deliver("kestrano/1/inverter/set", "Off", true);
        mqtt.back()->Deliver("kestrano/1/aux/set", "on", false);
        main->SubmitCommand('1', control::FxCommand::Drop, "web", Keep());
    }
    // Of the 50 commands from web the first is queued and still unanswered, and 49 are refused at
    // once. The MQTT messages have no callback here.
    EXPECT_EQ(results.size(), 49U); // each still has its answer
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Retained MQTT command on kestrano/1/inverter/set ignored",
                       "MQTT command on kestrano/1/aux/set refused: payload 'on' is not one of "
                       "its options",
                       "Command drop for FX 1 from web: queued",
                       "Command drop for FX 1 from web: not sent: one command each 2 s from web"}));
    log.clear();
    // One packet after the minute brings out both the counts of held lines and the end of the
    // queued Drop, which has waited far beyond its 10 s. Of 49 web refusals one was logged and 48
    // held back; of 50 for each MQTT kind, 49 were held back.
    platform.clockValue.Advance(60000);
    Second(kFxOn);
    // Sorted because the order of these lines is not part of what is tested.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "48 more lines from the web like \"command too soon\" held back",
                       "49 more lines from the MQTT broker like \"refused command\" held back",
                       "49 more lines from the MQTT broker like \"retained command\" held back",
                       "Command drop for FX 1 from web: not sent within 10 s: no second began on "
                       "the MATE line"}));
}

} // namespace
