#include "mqtt/MqttPublisher.h"

#include "FakeMqtt.h"
#include "Fakes.h"
#include "TempDir.h"
#include "main/MainController.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace kestrano {
namespace {

using nlohmann::json;

// Record bodies (the address and its comma taken off) of an MX and an FX.
const std::string kMxBody = "00,61,21,44,161,00,00,000,01,134,000,000,052";
const std::string kFxBody = "00,00,01,120,120,00,03,000,02,548,024,000,036";

class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "logs");
        rt.appDir = dir_.string() + "/";
        rt.energyDivisor = 1000.0;
        clock.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    testing::TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    RunTime rt;
    fakes::FakeClock clock;
};

TEST_F(Windows, MxStateCarriesTheRecordsValues) {
    MxMonitor w(rt, clock, 'A');
    w.ProcessRecord(kMxBody, 10, 0, 30);
    const json j = json::parse(DeviceStateJson(w));

    const std::pair<const char*, double> numbers[] = {
        {"battery_volts", 13.4},      {"charger_amps", 61},     {"charger_watts", 817},
        {"panel_volts", 44},          {"panel_amps", 21},       {"panel_watts", 924},
        {"charger_kwh", 0.817},       {"controller_kwh", 16.1}, {"battery_volts_low", 13.4},
        {"battery_volts_high", 13.4}, {"charger_amps_max", 61}, {"panel_amps_max", 21},
        {"panel_volts_max", 44},
    };
    for (const auto& [key, value] : numbers) {
        ASSERT_TRUE(j.contains(key)) << key;
        ASSERT_TRUE(j[key].is_number()) << key << ": " << j[key];
        EXPECT_NEAR(j[key].get<double>(), value, 1e-9) << key;
    }
    const std::pair<const char*, const ui::Label*> texts[] = {
        {"aux_output_mode", &w.statusLabel1}, {"error_mode", &w.statusLabel2},
        {"charger_mode", &w.statusLabel3},    {"max_charger_amps_text", &w.statusLabel4},
        {"battery_range", &w.statusLabel5},
    };
    for (const auto& [key, label] : texts) {
        ASSERT_TRUE(j[key].is_string()) << key;
        EXPECT_EQ(j[key].get<std::string>(), label->text) << key;
    }
    EXPECT_EQ(j["charger_mode"], "Charger Mode: Float");
    EXPECT_EQ(j["battery_range"], "Battery Low:13.4 High:13.4");
}

TEST_F(Windows, MxLowBatteryIsNullBeforeAnyRecord) {
    MxMonitor w(rt, clock, 'B');
    const json j = json::parse(DeviceStateJson(w));
    // Nothing measured yet: the empty cells and the unset low are null, the
    // grid's initial "0.0" cells are numbers.
    EXPECT_TRUE(j["battery_volts_low"].is_null());
    EXPECT_TRUE(j["battery_volts"].is_null());
    EXPECT_EQ(j["charger_watts"], 0.0);
}

TEST_F(Windows, FxStateCarriesTheRecordsValues) {
    FxMonitor w(rt, clock, '0');
    w.ProcessRecord(kFxBody, 10, 0, 30);
    const json j = json::parse(DeviceStateJson(w));

    const std::pair<const char*, double> numbers[] = {
        // The window shows line amps to the nearest ten: 1 A reads 0.
        {"line_volts", 120},     {"line_amps", 0},         {"line_watts", 120},
        {"line_kwh", 0.12},      {"line_amps_max", 1},     {"charger_amps", 0},
        {"charger_watts", 0},    {"charger_kwh", 0},       {"charger_amps_max", 0},
        {"inverter_volts", 120}, {"inverter_amps", 0},     {"inverter_watts", 0},
        {"inverter_kwh", 0},     {"inverter_amps_max", 0},
    };
    for (const auto& [key, value] : numbers) {
        ASSERT_TRUE(j.contains(key)) << key;
        ASSERT_TRUE(j[key].is_number()) << key << ": " << j[key];
        EXPECT_NEAR(j[key].get<double>(), value, 1e-9) << key;
    }
    // The FX shows no charger voltage ("n/a"): no number is made up for it.
    EXPECT_EQ(w.valueGrid.Cell(2, 1), "n/a");
    EXPECT_TRUE(j["charger_volts"].is_null());
    const std::pair<const char*, const ui::Label*> texts[] = {
        {"operating_mode", &w.statusLabel1}, {"error_mode", &w.statusLabel2},
        {"ac_mode", &w.statusLabel3},        {"misc_info", &w.statusLabel4},
        {"warn_mode", &w.statusLabel5},
    };
    for (const auto& [key, label] : texts) {
        ASSERT_FALSE(label->text.empty()) << key;
        EXPECT_EQ(j[key].get<std::string>(), label->text) << key;
    }
}

TEST(Alarms, FlagsAreBooleansAndTheLevelANumber) {
    RunTime rt;
    rt.sgFlag2 = true;
    rt.sgLevel = 44;
    const json j = json::parse(AlarmsJson(rt));
    EXPECT_EQ(j, json::parse(R"({"low_battery":false,"high_battery":true,"no_ac":false,
                                 "pv_volts":44})"));
}

// Every config points at a key the state object has, with its unit and
// classes; the day's energies are what the energy dashboard takes.
TEST_F(Windows, DiscoveryMatchesTheStateObjects) {
    FxMonitor fx(rt, clock, '0');
    fx.ProcessRecord(kFxBody, 10, 0, 30);
    MxMonitor mx(rt, clock, 'A');
    mx.ProcessRecord(kMxBody, 10, 0, 30);
    const struct {
        const DeviceMonitor* w;
        DeviceKind kind;
        std::set<std::string> energies;
    } cases[] = {
        {&fx, DeviceKind::FX, {"line_kwh", "charger_kwh", "inverter_kwh"}},
        {&mx, DeviceKind::MX, {"charger_kwh", "controller_kwh"}},
    };
    std::set<std::string> uniqueIds;
    for (const auto& c : cases) {
        const std::string a(1, c.w->address);
        SCOPED_TRACE(a);
        const json state = json::parse(DeviceStateJson(*c.w));
        std::set<std::string> energies;
        const auto configs = DeviceDiscovery("solar", c.w->address, c.kind);
        ASSERT_FALSE(configs.empty());
        for (const MqttMessage& m : configs) {
            const json cfg = json::parse(m.payload);
            const std::string tpl = cfg["value_template"];
            const std::string key = tpl.substr(14, tpl.size() - 14 - 3); // "{{ value_json.KEY }}"
            ASSERT_EQ(tpl, "{{ value_json." + key + " }}");
            EXPECT_TRUE(state.contains(key)) << key;
            EXPECT_EQ(m.topic, "homeassistant/sensor/kestrano_" + a + "_" + key + "/config");
            EXPECT_EQ(cfg["state_topic"], "solar/" + a + "/state");
            EXPECT_EQ(cfg["availability_topic"], "solar/status");
            EXPECT_TRUE(uniqueIds.insert(cfg["unique_id"].get<std::string>()).second);
            EXPECT_EQ(cfg["device"]["identifiers"][0], "kestrano_" + a);
            if (state[key].is_string()) {
                EXPECT_FALSE(cfg.contains("unit_of_measurement")) << key;
                EXPECT_FALSE(cfg.contains("state_class")) << key;
            } else {
                EXPECT_TRUE(cfg.contains("unit_of_measurement")) << key;
                // Home Assistant has no device class for amp-hours.
                if (cfg["unit_of_measurement"] != "Ah") {
                    EXPECT_TRUE(cfg.contains("device_class")) << key;
                }
            }
            if (cfg.value("device_class", "") == "energy") {
                energies.insert(key);
                EXPECT_EQ(cfg["unit_of_measurement"], "kWh");
                EXPECT_EQ(cfg["state_class"], "total_increasing");
            }
        }
        EXPECT_EQ(energies, c.energies);
    }
}

TEST(Discovery, AlarmsAreBinarySensorsOnTheAlarmsTopic) {
    RunTime rt;
    const json state = json::parse(AlarmsJson(rt));
    int binary = 0;
    for (const MqttMessage& m : AlarmsDiscovery("k")) {
        const json cfg = json::parse(m.payload);
        EXPECT_EQ(cfg["state_topic"], "k/alarms");
        const std::string id = cfg["unique_id"];
        const std::string key = id.substr(std::string("kestrano_alarms_").size());
        ASSERT_TRUE(state.contains(key)) << key;
        if (state[key].is_boolean()) {
            ++binary;
            EXPECT_EQ(m.topic, "homeassistant/binary_sensor/" + id + "/config");
        } else {
            EXPECT_EQ(m.topic, "homeassistant/sensor/" + id + "/config");
            EXPECT_EQ(cfg["unit_of_measurement"], "V");
        }
    }
    EXPECT_EQ(binary, 3);
}

// The eleventh FX's ':' is no character of a Home Assistant object id.
TEST(Discovery, TheEleventhFxHasATopicSafeToken) {
    EXPECT_EQ(AddressToken('5'), "5");
    EXPECT_EQ(AddressToken('K'), "K");
    for (const MqttMessage& m : DeviceDiscovery("k", ':', DeviceKind::FX)) {
        EXPECT_EQ(m.topic.find(':'), std::string::npos) << m.topic;
        EXPECT_EQ(json::parse(m.payload)["state_topic"], "k/10/state");
    }
}

// The publisher over a fake client and a timer the test fires.
class PublisherTest : public Windows {
  protected:
    void SetUp() override {
        Windows::SetUp();
        auto c = std::make_unique<fakes::FakeMqttClient>();
        auto t = std::make_unique<fakes::FakeTimer>();
        client = c.get();
        timer = t.get();
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = 1883;
        s.user = "kestrano";
        s.password = "Pa55-w0rd";
        s.topicPrefix = "solar";
        pub = std::make_unique<MqttPublisher>(std::move(c), std::move(t), s);
        pub->onStatus = [this](const std::string& text) { statuses.push_back(text); };
    }
    std::vector<std::string> Topics() const {
        std::vector<std::string> out;
        for (const auto& p : client->published)
            out.push_back(p.topic);
        return out;
    }
    int Count(const std::string& topic) const {
        int n = 0;
        for (const auto& p : client->published)
            n += p.topic == topic;
        return n;
    }

    fakes::FakeMqttClient* client = nullptr;
    fakes::FakeTimer* timer = nullptr;
    std::unique_ptr<MqttPublisher> pub;
    std::vector<std::string> statuses;
};

TEST_F(PublisherTest, ConnectsWithALastWillAndSaysOnlineFirst) {
    pub->Start();
    ASSERT_EQ(client->connects.size(), 1u);
    const ui::MqttConnectOptions& o = client->connects[0];
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 1883);
    EXPECT_EQ(o.user, "kestrano");
    EXPECT_EQ(o.password, "Pa55-w0rd");
    EXPECT_EQ(o.willTopic, "solar/status");
    EXPECT_EQ(o.willPayload, "offline");

    client->Accept();
    ASSERT_FALSE(client->published.empty());
    EXPECT_EQ(client->published[0].topic, "solar/status");
    EXPECT_EQ(client->published[0].payload, "online");
    for (const auto& p : client->published)
        EXPECT_TRUE(p.retain) << p.topic;
    EXPECT_EQ(statuses, std::vector<std::string>{"MQTT connected to 127.0.0.1:1883"});
}

TEST_F(PublisherTest, BackOffGrowsToAMinuteAndResetsOnConnect) {
    pub->Start();
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int wait : expected) {
        client->Fail(ui::MqttFailure::Unreachable, "Connection refused");
        ASSERT_TRUE(timer->Enabled());
        EXPECT_EQ(timer->Interval(), wait * 1000);
        EXPECT_EQ(statuses.back(), "MQTT broker 127.0.0.1:1883 unreachable (Connection refused); "
                                   "retrying in " +
                                       std::to_string(wait) + " s");
        const std::size_t before = client->connects.size();
        EXPECT_TRUE(timer->Fire());
        EXPECT_FALSE(timer->Enabled()); // one attempt per wait
        EXPECT_EQ(client->connects.size(), before + 1);
    }
    client->Accept();
    client->Fail(ui::MqttFailure::Lost, "The connection was lost.");
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_EQ(statuses.back(),
              "MQTT connection to 127.0.0.1:1883 lost (The connection was lost.); retrying in 1 s");
}

TEST_F(PublisherTest, LoginRefusedIsSaidAndRetried) {
    pub->Start();
    client->Fail(ui::MqttFailure::LoginRefused, "Connection Refused: not authorised.");
    EXPECT_EQ(statuses.back(), "MQTT broker 127.0.0.1:1883 refused the login; retrying in 1 s");
    EXPECT_TRUE(timer->Enabled());
}

TEST_F(PublisherTest, NothingQueuedWhileDownDiscoveryOnEveryConnect) {
    MxMonitor mx(rt, clock, 'A');
    mx.ProcessRecord(kMxBody, 10, 0, 30);
    pub->Start();
    pub->PublishDevice(mx, rt); // not connected: dropped, but the device is known
    EXPECT_TRUE(client->published.empty());

    const std::string config = "homeassistant/sensor/kestrano_A_charger_kwh/config";
    client->Accept();
    EXPECT_EQ(Count(config), 1);
    EXPECT_EQ(Count("solar/A/state"), 0);
    pub->PublishDevice(mx, rt);
    pub->PublishDevice(mx, rt);
    EXPECT_EQ(Count(config), 1); // announced once per connection
    EXPECT_EQ(Count("solar/A/state"), 2);
    EXPECT_EQ(Count("solar/alarms"), 2);

    // A device first seen while connected is announced before its state.
    FxMonitor fx(rt, clock, '0');
    fx.ProcessRecord(kFxBody, 10, 0, 30);
    pub->PublishDevice(fx, rt);
    const auto topics = Topics();
    const auto cfg =
        std::find(topics.begin(), topics.end(), "homeassistant/sensor/kestrano_0_line_kwh/config");
    const auto st = std::find(topics.begin(), topics.end(), "solar/0/state");
    ASSERT_NE(cfg, topics.end());
    ASSERT_NE(st, topics.end());
    EXPECT_LT(cfg - topics.begin(), st - topics.begin());

    client->Fail(ui::MqttFailure::Lost);
    timer->Fire();
    client->Accept();
    EXPECT_EQ(Count(config), 2);
    EXPECT_EQ(Count("homeassistant/sensor/kestrano_0_line_kwh/config"), 2);
}

TEST_F(PublisherTest, StopSaysOfflineAndEndsTheRetries) {
    pub->Start();
    client->Accept();
    pub->Stop();
    ASSERT_FALSE(client->published.empty());
    EXPECT_EQ(client->published.back().topic, "solar/status");
    EXPECT_EQ(client->published.back().payload, "offline");
    EXPECT_TRUE(client->published.back().retain);
    EXPECT_EQ(client->disconnects, 1);
    client->Fail(ui::MqttFailure::Lost);
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(PublisherTest, PasswordInNoMessageNorStatus) {
    MxMonitor mx(rt, clock, 'A');
    mx.ProcessRecord(kMxBody, 10, 0, 30);
    pub->Start();
    for (auto reason : {ui::MqttFailure::LoginRefused, ui::MqttFailure::Refused,
                        ui::MqttFailure::Unreachable, ui::MqttFailure::Lost}) {
        client->Fail(reason, "why");
        timer->Fire();
    }
    client->Accept();
    pub->PublishDevice(mx, rt);
    pub->Stop();
    ASSERT_FALSE(client->published.empty());
    for (const auto& p : client->published) {
        EXPECT_EQ(p.topic.find("Pa55-w0rd"), std::string::npos);
        EXPECT_EQ(p.payload.find("Pa55-w0rd"), std::string::npos) << p.topic;
    }
    ASSERT_EQ(statuses.size(), 5u);
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("Pa55-w0rd"), std::string::npos) << s;
}

} // namespace
} // namespace kestrano

namespace kestrano {
namespace {

// The main window makes a client only when publishing is enabled, publishes
// a device at its StarGate second, and starts anew when the options change
// the broker.
TEST_F(Windows, MainWindowPublishesAtTheDevicesSecond) {
    fakes::FakePlatform platform;
    platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    const auto settings = [&](const char* enabled) {
        std::ofstream(rt.SettingsPath(), std::ios::binary)
            << "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n[Mqtt]\r\nEnabled=" << enabled
            << "\r\nhost=127.0.0.1\r\n";
    };
    // What a replaced client did before it went, told after it is gone.
    std::vector<std::string> ended;
    struct EndingClient : fakes::FakeMqttClient {
        std::vector<std::string>* ended = nullptr;
        void Disconnect() override {
            const std::string last = published.empty() ? "" : published.back().payload;
            fakes::FakeMqttClient::Disconnect();
            ended->push_back(IntText(connects.at(0).port) + " " + last);
        }
    };
    std::vector<fakes::FakeMqttClient*> clients;
    const auto maker = [&] {
        auto c = std::make_unique<EndingClient>();
        c->ended = &ended;
        clients.push_back(c.get());
        return std::unique_ptr<ui::MqttClient>(std::move(c));
    };

    settings("0");
    {
        MainController off(platform, rt.appDir, nullptr);
        off.makeMqttClient = maker;
        off.FormCreate();
        EXPECT_EQ(off.Mqtt(), nullptr);
        EXPECT_TRUE(clients.empty());
        off.ShutDown();
    }

    settings("1");
    MainController on(platform, rt.appDir, nullptr);
    on.makeMqttClient = maker;
    on.FormCreate();
    ASSERT_EQ(clients.size(), 1u);
    clients[0]->Accept();
    EXPECT_EQ(on.sbrStatus.text, "MQTT connected to 127.0.0.1:1883");
    const auto states = [&](const std::string& topic) {
        int n = 0;
        for (const auto& p : clients.back()->published)
            n += p.topic == topic;
        return n;
    };
    // 'B' is the second MX: its moment is second 31.
    for (int s : {30, 31, 32}) {
        platform.clockValue.SetTime(10, 0, s);
        on.DispatchRecord("B," + kMxBody);
    }
    EXPECT_EQ(states("kestrano/B/state"), 1);

    on.rt.settings.mqttPort = 1884; // as the options dialog would take it back
    on.StartMqtt();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(ended, std::vector<std::string>{"1883 offline"});
    EXPECT_EQ(clients[1]->connects.at(0).port, 1884);
    on.ShutDown();
    EXPECT_EQ(ended, (std::vector<std::string>{"1883 offline", "1884 "}));
}

} // namespace
} // namespace kestrano
