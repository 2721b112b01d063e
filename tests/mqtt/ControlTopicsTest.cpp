/*
 * Tests the path from an MQTT message to an FX command, and the path back from an FX record to
 * published control state. The first test calls the parser alone with a table of topics and
 * payloads. The second runs a whole publisher over a fake client and timer, once with control off
 * and once with it on. Its fixture wires the publisher's callbacks to vectors, so a test feeds in
 * records or messages and then compares what the fake client published and what the callbacks
 * collected.
 */
#include "FakeMqtt.h"
#include "Fakes.h"
#include "Records.h"
#include "Stamp.h"
#include "TempDir.h"
#include "monitors/FxMonitor.h"
#include "mqtt/MqttPublisher.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::mqtt;
using nlohmann::json;

namespace {

TEST(MqttCommandTest, TopicsAndPayloads) {
    struct Case {
        const char* topic;
        const char* payload;
        std::optional<std::pair<char, control::FxCommand>> want;
    };
    // The address is a single character counted up from '0', so port 10 is '0' + 10 = ':' in
    // ASCII. Port 11 would be ';' and has to yield no command. Aux options are upper case while
    // the inverter's are mixed case, so "On" is valid for one and rejected for the other.
    const std::vector<Case> cases = {
        {"solar/1/inverter/set", "On", {{'1', control::FxCommand::On}}},
        {"solar/1/inverter/set", "Search", {{'1', control::FxCommand::Search}}},
        {"solar/0/inverter/set", "Off", {{'0', control::FxCommand::Off}}},
        {"solar/10/ac_input/set", "Use", {{':', control::FxCommand::Use}}},
        {"solar/9/ac_input/set", "Drop", {{'9', control::FxCommand::Drop}}},
        {"solar/1/aux/set", "ON", {{'1', control::FxCommand::AuxOn}}},
        {"solar/1/aux/set", "OFF", {{'1', control::FxCommand::AuxOff}}},
        // Exactly the options, nothing like them.
        {"solar/1/inverter/set", "on", std::nullopt},
        {"solar/1/inverter/set", "On\n", std::nullopt},
        {"solar/1/inverter/set", "", std::nullopt},
        {"solar/1/ac_input/set", "On", std::nullopt},
        {"solar/1/aux/set", "On", std::nullopt},
        // Not an FX, not this prefix, not a command topic.
        {"solar/A/inverter/set", "On", std::nullopt},
        {"solar/dc2/inverter/set", "On", std::nullopt},
        {"solar/11/inverter/set", "On", std::nullopt},
        {"other/1/inverter/set", "On", std::nullopt},
        {"solar2/1/inverter/set", "On", std::nullopt},
        {"solar/1/inverter", "On", std::nullopt},
        {"solar/1/inverter/set/x", "On", std::nullopt},
        {"solar/1/state", "On", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ParseMqttCommand("solar", c.topic, c.payload);
        // Stops the test on a mismatch, so the dereference of c.want below happens only when both
        // sides hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.topic << " " << c.payload;
        if (got) {
            EXPECT_EQ(got->address, c.want->first) << c.topic;
            EXPECT_EQ(got->command, c.want->second) << c.topic << " " << c.payload;
        }
    }
}

// The publisher with an FX, control on or off.
class ControlTopics : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp.path() / "logs");
        rt.appDir = tmp.path().string() + "/";
        rt.energyDivisor = 1000.0;
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
        auto c = std::make_unique<fakes::FakeMqttClient>();
        // The raw pointer has to be taken before the move below, because ownership then passes to
        // the publisher and c is left empty.
        client = c.get();
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = 1883;
        s.topicPrefix = "solar";
        s.control = GetParam();
        pub =
            std::make_unique<MqttPublisher>(std::move(c), std::make_unique<fakes::FakeTimer>(), s);
        // Both callbacks are set before Start, so nothing delivered afterwards can miss them.
        pub->onCommand = [this](char a, control::FxCommand k) { commands.emplace_back(a, k); };
        pub->onCommandRefused = [this](const std::string& t) { refused.push_back(t); };
        pub->Start();
        client->Accept();
    }
    // Feeds one record through the monitor and then tells the publisher about it, in that order,
    // so the publisher sees the updated monitor. The first two characters of the built record are
    // cut off before parsing. The tick rises by one on each call, starting at 1.
    void Record(monitors::FxMonitor& w, const fakes::Fx& f) {
        w.TakeRecord(fakes::FxRecord(f).substr(2), fakes::At(w, 10, 0, 30));
        pub->RecordSeen(w, ++tick);
    }
    // Returns the payloads sent to exactly this topic, in publishing order, or an empty vector if
    // there were none.
    std::vector<std::string> Payloads(const std::string& topic) const {
        std::vector<std::string> out;
        for (const auto& p : client->published)
            if (p.topic == topic)
                out.push_back(p.payload);
        return out;
    }

    kestrano::testing::TempDir tmp;
    settings::RunTime rt;
    fakes::FakeClock clock;
    // Not owned; usable only while pub is alive.
    fakes::FakeMqttClient* client = nullptr;
    std::unique_ptr<MqttPublisher> pub;
    std::vector<std::pair<char, control::FxCommand>> commands;
    std::vector<std::string> refused;
    std::uint64_t tick = 0;
};

TEST_P(ControlTopics, EntitiesStatesAndCommandsOnlyWithControlOn) {
    const bool control = GetParam();
    monitors::FxMonitor w(rt, clock, '1');
    fakes::Fx f;
    f.address = '1';
    // The monitor gets a record before the device is published, directly and not through Record,
    // so RecordSeen is not called yet.
    w.TakeRecord(fakes::FxRecord(f).substr(2), fakes::At(w, 10, 0, 30));
    pub->PublishDevice(w);
    using Filters = std::vector<std::pair<std::string, int>>;
    const Filters want = control ? Filters{{"solar/+/inverter/set", 0},
                                           {"solar/+/ac_input/set", 0},
                                           {"solar/+/aux/set", 0}}
                                 : Filters{};
    EXPECT_EQ(client->subscribed, want);
    const auto inverter = Payloads("homeassistant/select/solar_1_inverter/config");
    const auto ac = Payloads("homeassistant/select/solar_1_ac_input/config");
    const auto aux = Payloads("homeassistant/switch/solar_1_aux/config");
    // One config message per entity is expected in both modes, since control off still publishes
    // an empty payload. The size checks also guard the [0] accesses below.
    ASSERT_EQ(inverter.size(), 1U);
    ASSERT_EQ(ac.size(), 1U);
    ASSERT_EQ(aux.size(), 1U);
    if (!control) {
        // Taken away, in case an earlier run with control on left them.
        EXPECT_EQ(inverter[0], "");
        EXPECT_EQ(ac[0], "");
        EXPECT_EQ(aux[0], "");
    } else {
        const json i = json::parse(inverter[0]);
        EXPECT_EQ(i["name"], "Inverter");
        EXPECT_EQ(i["command_topic"], "solar/1/inverter/set");
        EXPECT_EQ(i["state_topic"], "solar/1/control");
        EXPECT_EQ(i["options"], json::array({"On", "Search", "Off"}));
        EXPECT_EQ(i["optimistic"], false);
        EXPECT_EQ(i["retain"], false);
        EXPECT_EQ(json::parse(ac[0])["options"], json::array({"Use", "Drop"}));
        const json x = json::parse(aux[0]);
        EXPECT_EQ(x["name"], "Aux output");
        EXPECT_EQ(x["command_topic"], "solar/1/aux/set");
        EXPECT_EQ(x["value_template"], "{{ value_json.aux }}");
    }
    // The state follows the records, once for each change.
    Record(w, f);
    // The same record again must add no state message. Four Record calls thus give three states:
    // On, then Off with the AC and aux changes, then Search.
    Record(w, f);
    f.operatingMode = 0;
    f.acMode = 1;
    f.misc = 24 + 128;
    Record(w, f);
    // Only the operating mode differs from the previous record, which is enough for a new state
    // message.
    f.operatingMode = 1;
    Record(w, f);
    const auto states = Payloads("solar/1/control");
    if (!control) {
        EXPECT_TRUE(states.empty());
    } else {
        ASSERT_EQ(states.size(), 3U);
        EXPECT_EQ(json::parse(states[0]),
                  json::parse(R"({"inverter":"On","ac_input":"Use","aux":"OFF"})"));
        EXPECT_EQ(json::parse(states[1]),
                  json::parse(R"({"inverter":"Off","ac_input":"Drop","aux":"ON"})"));
        EXPECT_EQ(json::parse(states[2])["inverter"], "Search");
        for (const auto& p : client->published) {
            if (p.topic == "solar/1/control") {
                EXPECT_TRUE(p.retain);
            }
        }
    }
    // A stored command never acts; a bad one is refused; a good one goes up.
    client->Deliver("solar/1/inverter/set", "Off", true);
    // Differs from a valid option only in case. The message before it had a valid payload and is
    // turned down only because its retained flag is true.
    client->Deliver("solar/1/inverter/set", "off", false);
    client->Deliver("solar/1/aux/set", "ON", false);
    if (!control) {
        EXPECT_TRUE(commands.empty());
        // With control off, even the bad messages are dropped without a refusal being reported.
        EXPECT_TRUE(refused.empty());
        return;
    }
    EXPECT_EQ(commands,
              (std::vector<std::pair<char, control::FxCommand>>{{'1', control::FxCommand::AuxOn}}));
    ASSERT_EQ(refused.size(), 2U);
    EXPECT_EQ(refused[0], "Retained MQTT command on solar/1/inverter/set ignored");
    EXPECT_EQ(refused[1], "MQTT command on solar/1/inverter/set refused: payload 'off' is not "
                          "one of its options");
}

// Test name suffixes must be unique and made of letters, digits or underscores, so the two runs
// end in "On" and "Off".
std::string ControlName(const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "On" : "Off";
}
INSTANTIATE_TEST_SUITE_P(Control, ControlTopics, ::testing::Bool(), ControlName);

} // namespace
