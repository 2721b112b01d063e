// The real client and the main window against a mosquitto broker that the
// test starts on a free loopback port, stops and starts again.

#include "Fakes.h"
#include "Records.h"
#include "TempDir.h"
#include "main/MainController.h"
#include "mqtt/MqttPublisher.h"
#include "qt/QtMqttClient.h"
#include "qt/QtPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrano::mqtt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* kUser = "kestrano";
const char* kPassword = "Wx7-secret-Qz";
const std::string kMxRecord = fakes::MxRecord({});
const std::string kFxRecord = fakes::FxRecord({});

// Looks in fixed folders instead of PATH, because a normal user's PATH often lacks the sbin
// folders. Returns an empty string when the program is not there, which SetUp takes as the reason
// to skip.
std::string Which(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

// Both fixtures share this one application object, created at the first call; Qt allows one per
// process. It must exist before RunUntil can process events.
QCoreApplication& App() {
    // QCoreApplication keeps references to argc and argv, so these must live as long as it does
    // and are static too.
    static int argc = 1;
    static char name[] = "test_mqtt";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The test's subscriber may come before the program's first client.
    static const int init = mosquitto_lib_init();
    (void)init;
    return app;
}

// Runs the event loop until `done` or `ms` have passed; true if done.
bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from using a full processor.
        usleep(2000);
    }
    return true;
}

// Lets the kernel choose: binding to port 0 assigns a free port, and getsockname reads which one
// it was.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The port has to be released before the broker can bind it. The socket never had a
    // connection, so no waiting state keeps the port busy.
    close(s);
    return ntohs(a.sin_port);
}

// A bare TCP connect with no MQTT in it, so true means that something listens, not that a login
// would work. On loopback a closed port refuses at once, which makes this cheap enough to poll.
bool PortAccepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A file that cannot be opened gives an empty string, not an error, so callers that look for the
// absence of a text must also check that something was read.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A mosquitto of the test's own: its config, password file and log in a
// temporary folder, listening on 127.0.0.1 only, logins required.
class Broker {
  public:
    Broker(const fs::path& dir, int port) : dir_(dir), port_(port) {
        const std::string passwd = (dir_ / "passwd").string();
        const std::string cmd = Which("mosquitto_passwd") + " -b -c " + passwd + " " + kUser + " " +
                                kPassword + " >/dev/null 2>&1";
        // The exit status is kept for Start, since a constructor cannot return it; without a
        // password file no login could succeed.
        ok_ = std::system(cmd.c_str()) == 0;
        std::ofstream conf(dir_ / "mosquitto.conf");
        // Run as root, the broker would change to a user of its own, and the
        // kernel would then no longer end it with the test.
        if (const struct ::passwd* me = getpwuid(getuid()))
            conf << "user " << me->pw_name << "\n";
        // log_type all makes the broker log its logins, which ExpectNoPassword relies on. Without
        // persistence a restart forgets the retained messages, which BrokerStoppedAndStartedAgain
        // relies on.
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous false\n"
             << "password_file " << passwd << "\n"
             << "persistence false\n"
             << "log_dest file " << (dir_ / "broker.log").string() << "\n"
             << "log_type all\n";
    }
    // A broker that was stopped by the test is not stopped twice, because Stop clears the process
    // id.
    ~Broker() { Stop(); }

    bool Start() {
        if (!ok_)
            return false;
        // Everything the child needs is made before the fork: other threads
        // may hold the allocator's lock at that moment.
        const std::string bin = Which("mosquitto");
        const std::string conf = (dir_ / "mosquitto.conf").string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // gone with the test, even a crashed one
            execl(bin.c_str(), bin.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return RunUntil([this] { return PortAccepts(port_); }, 5000);
    }
    // mosquitto drops a SIGTERM that comes between opening its listeners
    // and entering its loop, so a broker stopped right after it started may
    // stay: the signal is sent again until it ends, and after two seconds it
    // is killed.
    void Stop() {
        if (pid_ <= 0)
            return;
        int status = 0;
        for (int i = 0; i < 40 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            kill(pid_, SIGTERM);
            usleep(50000);
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    std::string Log() const { return ReadAll(dir_ / "broker.log"); }

  private:
    fs::path dir_;
    int port_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A subscriber to everything, on the library's own thread (the test's, not
// the program's): what it receives is read under a lock.
class Subscriber {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain;
    };

    // The callbacks are set before the connect and the network thread starts last, so no event can
    // be missed. They capture nothing, as the C library needs plain function pointers; the object
    // comes back through the `self` argument given to mosquitto_new.
    explicit Subscriber(int port) {
        // A null id makes the library invent one, which is allowed only with a clean session, the
        // second argument. Several subscribers can thus be connected at the same time.
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(mosq_, kUser, kPassword);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "#", 1);
            static_cast<Subscriber*>(self)->connected_ = rc == 0;
        });
        // Called when the broker confirms the subscription; from then on a published message
        // reaches this client.
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* msg) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard<std::mutex> lock(s->mutex_);
                // The library frees the message after the callback, so topic and payload are
                // copied. The payload has no terminating zero and needs its length.
                s->messages_.push_back({msg->topic,
                                        std::string(static_cast<const char*>(msg->payload),
                                                    static_cast<std::size_t>(msg->payloadlen)),
                                        msg->retain});
            });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    // The network thread must have ended before the handle and the members its callbacks write to
    // go away, hence this order.
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    // Wait for this before causing messages: what is sent earlier and not retained would never
    // arrive.
    bool Ready() const { return subscribed_; }

    // Returns a copy, so that the caller can go through it without the lock while more messages
    // come in.
    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // The last message on `topic`; an empty one if none came.
    Message Last(const std::string& topic) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
            if (it->topic == topic)
                return *it;
        return {topic, "", false};
    }
    // Counts messages received, not topics retained at the broker. A retained topic that is later
    // cleared still counts for a subscriber that saw it before.
    int Count(const std::string& topic) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& m : messages_)
            n += m.topic == topic;
        return n;
    }

  private:
    mosquitto* mosq_ = nullptr;
    // Mutable because the const readers lock it as well.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    // These flags are written by the library's thread and read by the test's without the mutex.
    std::atomic<bool> connected_{false};
    std::atomic<bool> subscribed_{false};
};

// The fake platform's clock, with real timers so that the client's retries
// run in the event loop.
class BrokerPlatform : public fakes::FakePlatform {
  public:
    std::unique_ptr<platform::Timer> CreateTimer() override {
        return std::make_unique<qt::QtTimer>();
    }
};

class BrokerTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion here leaves out the test body, but TearDown still runs, so it
    // has to cope with members that were never set.
    void SetUp() override {
        if (Which("mosquitto").empty() || Which("mosquitto_passwd").empty())
            GTEST_SKIP() << "mosquitto is not installed";
        App();
        fs::create_directories(dir_ / "logs");
        port_ = FreePort();
        broker_ = std::make_unique<Broker>(dir_, port_);
        ASSERT_TRUE(broker_->Start()) << "the broker did not start";
        // A fixed date and time, because the second of the clock decides whether a record is
        // published.
        platform_.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    void TearDown() override {
        // The window must go first and explicitly: statuses_ is declared after main_ and would be
        // destroyed before it, while the window's callbacks append to it. The broker goes last so
        // that its clients can still close their connections.
        main_.reset();
        subscriber_.reset();
        broker_.reset();
    }

    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    void WriteSettings(const fs::path& dir, const std::string& password,
                       const std::string& prefix) {
        std::ofstream(dir / "solvik.ini", std::ios::binary)
            << "[General]\r\nSingleLine=0\r\nFile=0\r\nStream=0\r\n"
            << "[Mqtt]\r\nEnabled=1\r\nhost=127.0.0.1\r\nport=" << port_ << "\r\nuser=" << kUser
            << "\r\npassword=" << password << "\r\nTopicPrefix=" << prefix << "\r\n";
    }
    // A main window on the settings file `dir` holds.
    std::unique_ptr<main::MainController> MakeMain(const fs::path& dir) {
        fs::create_directories(dir / "logs");
        auto m = std::make_unique<main::MainController>(platform_, dir.string(), nullptr);
        m->makeMqttClient = [] { return qt::CreateMqttClient(); };
        m->statusLine.onSet = [this](const std::string& t) { statuses_.push_back(t); };
        m->memo.onAppend = [this](const std::string& t) { statuses_.push_back(t); };
        m->Guarded([&m] { m->FormCreate(); });
        return m;
    }
    void StartMain(const std::string& password, const std::string& prefix = "kestrano") {
        WriteSettings(dir_, password, prefix);
        main_ = MakeMain(dir_);
    }

    // Looks for the exact text in the whole list. An old entry counts too, so a test that waits
    // for the same status a second time must clear the list first.
    bool StatusSeen(const std::string& text) const {
        return std::find(statuses_.begin(), statuses_.end(), text) != statuses_.end();
    }
    bool WaitStatus(const std::string& text, int ms = 10000) {
        return RunUntil([&] { return StatusSeen(text); }, ms);
    }

    // An ASSERT in a helper ends the helper only, not the test that called it; the failure is
    // still recorded.
    void Subscribe() {
        subscriber_ = std::make_unique<Subscriber>(port_);
        ASSERT_TRUE(RunUntil([this] { return subscriber_->Ready(); }, 5000));
    }

    // Both records at `second` of 10:00; the window of each takes it.
    void Records(int second, main::MainController* m = nullptr) {
        platform_.clockValue.SetTime(10, 0, second);
        (m ? m : main_.get())->DispatchRecord(kMxRecord);
        (m ? m : main_.get())->DispatchRecord(kFxRecord);
    }

    // Searches all places where the password could show up: statuses, error messages, topics and
    // payloads at the broker, and the broker's own log. It needs a running or finished broker with
    // at least one login.
    void ExpectNoPassword() {
        const std::string p = kPassword;
        for (const auto& s : statuses_)
            EXPECT_EQ(s.find(p), std::string::npos) << s;
        for (const auto& e : platform_.messageSink.errors)
            EXPECT_EQ(e.find(p), std::string::npos) << e;
        if (subscriber_)
            for (const auto& m : subscriber_->Messages()) {
                EXPECT_EQ(m.topic.find(p), std::string::npos) << m.topic;
                EXPECT_EQ(m.payload.find(p), std::string::npos) << m.topic;
            }
        const std::string log = broker_->Log();
        // Guards the next check: an empty or missing log would contain no password either.
        EXPECT_NE(log.find(kUser), std::string::npos) << "the broker logged no login";
        EXPECT_EQ(log.find(p), std::string::npos);
    }

    testing::TempDir tmp_;
    const fs::path dir_ = tmp_.path();
    int port_ = 0;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Subscriber> subscriber_;
    BrokerPlatform platform_;
    std::unique_ptr<main::MainController> main_;
    std::vector<std::string> statuses_;
};

TEST_F(BrokerTest, DiscoveryAndAMinutesStateOfKnownRecords) {
    // Subscribed before the window starts, so that the first status and the live messages are
    // counted too.
    Subscribe();
    StartMain(kPassword);
    ASSERT_TRUE(WaitStatus("MQTT connected to " + Endpoint()))
        << ::testing::PrintToString(statuses_);
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Count("kestrano/status") > 0; }));
    EXPECT_EQ(subscriber_->Last("kestrano/status").payload, "online");

    // Three seconds in a row with one of them due: the count of exactly 1 below shows that 29 and
    // 31 published no state.
    Records(29); // not the publishing second
    Records(30);
    Records(31);
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Count("kestrano/A/state") > 0 &&
               subscriber_->Count("kestrano/0/state") > 0;
    }));
    RunUntil([] { return false; }, 300); // anything more would have come by now
    EXPECT_EQ(subscriber_->Count("kestrano/A/state"), 1);
    EXPECT_EQ(subscriber_->Count("kestrano/0/state"), 1);

    const json mx = json::parse(subscriber_->Last("kestrano/A/state").payload);
    EXPECT_EQ(mx["battery_volts"], 13.4);
    EXPECT_EQ(mx["charger_amps"], 61);
    // 21 A x 44 V, worked out by the program; the record has no field for watts.
    EXPECT_EQ(mx["panel_watts"], 924);
    EXPECT_EQ(mx["controller_kwh"], 16.1);
    EXPECT_EQ(mx["charger_mode"], "Float");
    const json fx = json::parse(subscriber_->Last("kestrano/0/state").payload);
    EXPECT_EQ(fx["line_volts"], 120);
    EXPECT_EQ(fx["line_watts"], 120);
    // Compared with what the window shows rather than a fixed text, because the mode table is a
    // setting.
    EXPECT_EQ(fx["operating_mode"], *main_->Device('0')->Readings().fx->operatingMode);
    const json alarms = json::parse(subscriber_->Last("kestrano/alarms").payload);
    EXPECT_EQ(alarms["pv_volts"], 44);
    EXPECT_EQ(alarms["low_battery"], false);

    // A newcomer gets the retained state and configs, as Home Assistant
    // does when it starts after us.
    Subscriber late(port_);
    // Retained messages arrive one after another in no promised order, so all topics that are read
    // below are waited for together.
    ASSERT_TRUE(RunUntil([&] {
        return late.Count("kestrano/A/state") > 0 && late.Count("kestrano/status") > 0 &&
               late.Count("homeassistant/sensor/kestrano_A_charger_kwh/config") > 0 &&
               late.Count("homeassistant/sensor/kestrano_0_line_kwh/config") > 0 &&
               late.Count("homeassistant/sensor/kestrano_0_buy_kwh/config") > 0 &&
               late.Count("homeassistant/binary_sensor/kestrano_alarms_low_battery/config") > 0;
    }));
    // A broker sets this flag on messages it had stored before the subscription and not on live
    // ones, so only a late subscriber can prove that the state was retained.
    EXPECT_TRUE(late.Last("kestrano/A/state").retain);
    // The grid import is the energy dashboard's; the net may fall (selling).
    const json cfg =
        json::parse(late.Last("homeassistant/sensor/kestrano_0_buy_kwh/config").payload);
    EXPECT_EQ(cfg["device_class"], "energy");
    // total_increasing makes Home Assistant take a fall as a meter reset. That fits bought energy,
    // which only grows in a day, but not the net, which selling lowers.
    EXPECT_EQ(cfg["state_class"], "total_increasing");
    EXPECT_EQ(cfg["unit_of_measurement"], "kWh");
    EXPECT_EQ(cfg["state_topic"], "kestrano/0/state");
    const json net =
        json::parse(late.Last("homeassistant/sensor/kestrano_0_line_kwh/config").payload);
    EXPECT_EQ(net["device_class"], "energy");
    EXPECT_EQ(net["state_class"], "total");
    EXPECT_EQ(late.Last("kestrano/status").payload, "online");

    // A regular shutdown has to announce offline itself, since the broker drops the will when a
    // client says goodbye.
    main_->ShutDown();
    ASSERT_TRUE(
        RunUntil([this] { return subscriber_->Last("kestrano/status").payload == "offline"; }));
    ExpectNoPassword();
}

// Two systems on one broker: each has its own configs, ids and devices,
// and neither overwrites the other's.
TEST_F(BrokerTest, TwoInstancesOfDifferentPrefixesShareTheBroker) {
    Subscribe();
    StartMain(kPassword, "kestrano");
    const fs::path second = dir_ / "rs1";
    fs::create_directories(second);
    WriteSettings(second, kPassword, "rs1");
    std::unique_ptr<main::MainController> other = MakeMain(second);
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Last("kestrano/status").payload == "online" &&
               subscriber_->Last("rs1/status").payload == "online";
    }));
    Records(30);
    Records(30, other.get());
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Count("kestrano/0/state") > 0 && subscriber_->Count("rs1/0/state") > 0;
    }));

    // What Home Assistant starting now would find.
    Subscriber late(port_);
    const char* ids[][2] = {{"kestrano", "kestrano_0_line_kwh"},
                            {"rs1", "rs1_0_line_kwh"},
                            {"kestrano", "kestrano_A_charger_kwh"},
                            {"rs1", "rs1_A_charger_kwh"}};
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& id : ids)
            if (late.Count("homeassistant/sensor/" + std::string(id[1]) + "/config") == 0)
                return false;
        return late.Count("homeassistant/binary_sensor/rs1_alarms_no_ac/config") > 0 &&
               late.Count("homeassistant/binary_sensor/kestrano_alarms_no_ac/config") > 0;
    }));
    std::set<std::string> devices;
    for (const auto& [prefix, id] : ids) {
        SCOPED_TRACE(id);
        const auto m = late.Last("homeassistant/sensor/" + std::string(id) + "/config");
        EXPECT_TRUE(m.retain);
        const json cfg = json::parse(m.payload);
        const std::string p = prefix;
        const std::string a(1, std::string(id)[p.size() + 1]);
        EXPECT_EQ(cfg["unique_id"], id);
        EXPECT_EQ(cfg["state_topic"], p + "/" + a + "/state");
        EXPECT_EQ(cfg["availability"][0]["topic"], p + "/status");
        EXPECT_EQ(cfg["availability"][1]["topic"], p + "/" + a + "/availability");
        devices.insert(cfg["device"]["identifiers"][0].get<std::string>());
    }
    EXPECT_EQ(devices, (std::set<std::string>{"kestrano_0", "kestrano_A", "rs1_0", "rs1_A"}));
    EXPECT_EQ(late.Count("homeassistant/sensor/rs1_alarms_pv_volts/config"), 1);
    EXPECT_EQ(late.Count("homeassistant/sensor/kestrano_alarms_pv_volts/config"), 1);

    other->ShutDown();
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Last("rs1/status").payload == "offline"; }));
    EXPECT_EQ(subscriber_->Last("kestrano/status").payload, "online");
    main_->ShutDown();
}

// A device whose records stop is marked unavailable within the bound, and
// available again, with its values of now, at its next record.
TEST_F(BrokerTest, ADeviceGoingSilentAndComingBack) {
    Subscribe();
    StartMain(kPassword);
    ASSERT_TRUE(WaitStatus("MQTT connected to " + Endpoint()));
    Records(30);
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Last("kestrano/A/availability").payload == "online" &&
               subscriber_->Last("kestrano/0/availability").payload == "online";
    }));
    const int statesBefore = subscriber_->Count("kestrano/A/state");

    // A minute on the monotonic clock without a record of either device;
    // the publisher's check runs each second.
    platform_.clockValue.SetTick(platform_.clockValue.TickMs() + MqttPublisher::kStaleMs);
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Last("kestrano/A/availability").payload == "offline" &&
               subscriber_->Last("kestrano/0/availability").payload == "offline";
    }));
    // The program is still connected, so silence of the devices must not touch its own status.
    EXPECT_EQ(subscriber_->Last("kestrano/status").payload, "online");

    // The MX only comes back, at a second that is not its publishing one.
    platform_.clockValue.SetTime(10, 1, 12);
    main_->DispatchRecord(kMxRecord);
    ASSERT_TRUE(RunUntil(
        [this] { return subscriber_->Last("kestrano/A/availability").payload == "online"; }));
    // The return publishes a state at once although 12 is not the publishing second; otherwise the
    // device would be available with its old values until the next one is due.
    EXPECT_GT(subscriber_->Count("kestrano/A/state"), statesBefore);
    // Time for a wrong message to come: the FX had no record and must stay offline.
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(subscriber_->Last("kestrano/0/availability").payload, "offline");

    // Home Assistant starting now reads the MX available and the FX not.
    Subscriber late(port_);
    ASSERT_TRUE(RunUntil([&] {
        return late.Count("kestrano/A/availability") > 0 &&
               late.Count("kestrano/0/availability") > 0;
    }));
    EXPECT_EQ(late.Last("kestrano/A/availability").payload, "online");
    EXPECT_EQ(late.Last("kestrano/0/availability").payload, "offline");
    main_->ShutDown();
}

// A new topic prefix takes the old prefix's retained configs away: the
// settings file keeps what discovery last went out under.
TEST_F(BrokerTest, ChangedPrefixRemovesTheOldConfigs) {
    Subscribe();
    StartMain(kPassword, "kestrano");
    ASSERT_TRUE(WaitStatus("MQTT connected to " + Endpoint()));
    Records(30);
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Count("homeassistant/sensor/kestrano_0_line_kwh/config") > 0 &&
               subscriber_->Count("kestrano/A/state") > 0;
    }));
    main_->ShutDown();
    // The old window is gone before its settings file is read and edited, so it cannot write over
    // the change.
    main_.reset();
    std::string ini = ReadAll(dir_ / "solvik.ini");
    const std::string from = "TopicPrefix=kestrano";
    // The program may have rewritten the file by now. If the line were missing, the replacement
    // would have no valid position.
    ASSERT_NE(ini.find(from), std::string::npos);
    ini.replace(ini.find(from), from.size(), "TopicPrefix=solar");
    std::ofstream(dir_ / "solvik.ini", std::ios::binary) << ini;

    main_ = MakeMain(dir_);
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Last("solar/status").payload == "online"; }));
    Records(30);
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Count("solar/A/state") > 0; }));

    // subscriber_ saw the old configs while they were live and would still count them. Only a new
    // subscriber shows what the broker holds now; a retained message is removed by an empty one on
    // its topic and is then no longer sent to newcomers.
    Subscriber late(port_);
    ASSERT_TRUE(RunUntil([&] {
        return late.Count("homeassistant/sensor/solar_0_line_kwh/config") > 0 &&
               late.Count("homeassistant/sensor/solar_A_charger_kwh/config") > 0 &&
               late.Count("solar/A/state") > 0;
    }));
    RunUntil([] { return false; }, 300); // the retained ones have all come by now
    for (const char* gone : {"homeassistant/sensor/kestrano_0_line_kwh/config",
                             "homeassistant/sensor/kestrano_A_charger_kwh/config",
                             "homeassistant/binary_sensor/kestrano_alarms_no_ac/config",
                             "kestrano/A/state", "kestrano/0/availability", "kestrano/status"})
        EXPECT_EQ(late.Count(gone), 0) << gone;
    // The new config must also point to the new state topic, not just sit under a new name.
    EXPECT_EQ(json::parse(
                  late.Last("homeassistant/sensor/solar_0_line_kwh/config").payload)["state_topic"],
              "solar/0/state");
    main_->ShutDown();
}

TEST_F(BrokerTest, LoginRefusedIsSaidRetriedAndRecordsFlowOn) {
    StartMain("not-the-password");
    ASSERT_TRUE(WaitStatus("MQTT broker " + Endpoint() + " refused the login; retrying in 1 s"))
        << ::testing::PrintToString(statuses_);
    // The records must reach the device windows while the login keeps failing; 924 is again 21 A x
    // 44 V.
    Records(30);
    ASSERT_NE(main_->Device('A'), nullptr);
    EXPECT_EQ(main_->Device('A')->valueGrid.Cell(2, 3), "924");
    // The wait doubles from 1 s to 2 s after the second refusal, so the client neither gives up
    // nor floods the broker.
    EXPECT_TRUE(WaitStatus("MQTT broker " + Endpoint() + " refused the login; retrying in 2 s"));
    // A login with the right password, so that the log names the user when ExpectNoPassword looks
    // for it.
    Subscribe();
    ExpectNoPassword();
}

TEST_F(BrokerTest, BrokerStoppedAndStartedAgain) {
    StartMain(kPassword);
    ASSERT_TRUE(WaitStatus("MQTT connected to " + Endpoint()));
    statuses_.clear();

    broker_->Stop();
    ASSERT_TRUE(RunUntil([this] {
        return !statuses_.empty() &&
               statuses_.back().rfind("MQTT connection to " + Endpoint() + " lost", 0) == 0;
    })) << ::testing::PrintToString(statuses_);
    EXPECT_NE(statuses_.back().find("retrying in 1 s"), std::string::npos);
    ASSERT_TRUE(RunUntil([this] {
        return statuses_.back().rfind("MQTT broker " + Endpoint() + " unreachable", 0) == 0;
    })) << ::testing::PrintToString(statuses_);
    EXPECT_NE(statuses_.back().find("retrying in 2 s"), std::string::npos);

    // Records go on being shown while the broker is away.
    Records(30);
    EXPECT_EQ(main_->Device('A')->valueGrid.Cell(2, 3), "924");
    EXPECT_EQ(main_->Device('0')->valueGrid.Cell(1, 3), "120");

    ASSERT_TRUE(broker_->Start());
    Subscribe();
    // Said once a minute at most: the connect of the start was said already.
    ASSERT_TRUE(RunUntil([this] { return main_->Mqtt() && main_->Mqtt()->Connected(); }, 15000))
        << ::testing::PrintToString(statuses_);
    // The broker kept nothing: the discovery comes again with the connect.
    ASSERT_TRUE(RunUntil([this] {
        return subscriber_->Count("homeassistant/sensor/kestrano_A_panel_watts/config") > 0;
    }));
    Records(30);
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Count("kestrano/A/state") > 0; }));
    EXPECT_EQ(json::parse(subscriber_->Last("kestrano/A/state").payload)["panel_watts"], 924);
    ExpectNoPassword();
}

// A connection that ends without a goodbye leaves the broker's last will.
TEST_F(BrokerTest, LastWillSaysOffline) {
    Subscribe();
    auto client = qt::CreateMqttClient();
    bool connected = false;
    client->onConnected = [&] { connected = true; };
    platform::MqttConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port_;
    o.user = kUser;
    o.password = kPassword;
    o.willTopic = "kestrano/status";
    o.willPayload = "offline";
    client->Connect(o);
    ASSERT_TRUE(RunUntil([&] { return connected; }));
    client->Publish("kestrano/status", "online", true, 1);
    ASSERT_TRUE(RunUntil([this] { return subscriber_->Count("kestrano/status") > 0; }));
    client.reset(); // the socket closes, no DISCONNECT
    ASSERT_TRUE(
        RunUntil([this] { return subscriber_->Last("kestrano/status").payload == "offline"; }));
}

TEST_F(BrokerTest, NoBrokerOnThePortIsUnreachable) {
    broker_->Stop();
    auto client = qt::CreateMqttClient();
    std::optional<platform::MqttFailure> failure;
    client->onDisconnected = [&](platform::MqttFailure r, const std::string&) { failure = r; };
    platform::MqttConnectOptions o;
    o.host = "localhost"; // through the lookup
    o.port = port_;
    client->Connect(o);
    EXPECT_FALSE(failure.has_value()); // never from inside Connect
    ASSERT_TRUE(RunUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, platform::MqttFailure::Unreachable);
}

// The broker listens on 127.0.0.1 only. Debian's /etc/hosts gives
// localhost ::1 first: the client must go on to the next address, and a
// name none of whose addresses answers must be said to be unreachable.
TEST_F(BrokerTest, EachAddressOfTheNameIsTriedInTurn) {
    struct Case {
        const char* host;
        bool brokerUp;
        bool connects;
    } cases[] = {{"localhost", true, true}, {"localhost", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.brokerUp ? " up" : " down"));
        if (!c.brokerUp)
            broker_->Stop();
        auto client = qt::CreateMqttClient();
        std::optional<bool> outcome;
        std::string text;
        client->onConnected = [&] { outcome = true; };
        client->onDisconnected = [&](platform::MqttFailure r, const std::string& t) {
            outcome = false;
            text = t;
            EXPECT_EQ(r, platform::MqttFailure::Unreachable);
        };
        platform::MqttConnectOptions o;
        o.host = c.host;
        o.port = port_;
        o.user = kUser;
        o.password = kPassword;
        o.connectTimeoutMs = 60000; // an outcome must come from the addresses, not the timer
        client->Connect(o);
        ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(*outcome, c.connects) << text;
        if (!c.connects) {
            EXPECT_NE(text.find("refused"), std::string::npos) << text;
        }
    }
}

} // namespace
} // namespace kestrano::mqtt

namespace kestrano::mqtt {
namespace {

// A broker with a TLS listener whose certificate comes from a CA the test
// makes; no logins, so only the TLS layer decides.
class TlsBrokerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Which("mosquitto").empty() || Which("openssl").empty())
            GTEST_SKIP() << "mosquitto or openssl is not installed";
        App();
        const std::string d = dir_.string();
        const std::string ssl = Which("openssl");
        // The names a client compares with the host it asked for. The signing step does not copy
        // them from the request by default, so they are passed to it in this file.
        std::ofstream(dir_ / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        // Three steps: a self-signed CA, a key and request for the server, and the server's
        // certificate signed by that CA. -nodes leaves the keys without a passphrase, which the
        // broker could not ask for when started from here.
        const std::string cmd =
            "cd " + d + " && " + ssl +
            " req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
            " -subj /CN=KestranoTestCA && " +
            ssl +
            " req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
            " -subj /CN=localhost && " +
            ssl +
            " x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out server.crt -days 2 -extfile san.ext";
        ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << "no test certificate";
        port_ = FreePort();
        std::ofstream conf(dir_ / "mosquitto.conf");
        if (const struct ::passwd* me = getpwuid(getuid()))
            conf << "user " << me->pw_name << "\n";
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "cafile " << d << "/ca.crt\n"
             << "certfile " << d << "/server.crt\n"
             << "keyfile " << d << "/server.key\n"
             << "persistence false\n"
             << "log_dest file " << d << "/broker.log\n";
        // The broker reads the file right after the fork, so the text must be on disk by then and
        // not in the stream's buffer.
        conf.close();
        // As in Broker, the strings are made before the fork so that the child need not allocate
        // memory.
        const std::string bin = Which("mosquitto");
        const std::string confPath = (dir_ / "mosquitto.conf").string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl(bin.c_str(), bin.c_str(), "-c", confPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Shows only that the TLS port is listening; the handshake is left to the tests.
        ASSERT_TRUE(RunUntil([this] { return PortAccepts(port_); }, 5000));
    }
    void TearDown() override {
        // The variable belongs to the process, so it would otherwise carry over into later tests
        // and make their broker's CA question moot.
        unsetenv("SSL_CERT_FILE");
        // pid_ is still -1 after a skip or a failed certificate step, and kill must not be called
        // with that.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // Connects with TLS and waits for the outcome: true when connected.
    std::optional<bool> Connect() {
        auto client = qt::CreateMqttClient();
        std::optional<bool> outcome;
        client->onConnected = [&] { outcome = true; };
        client->onDisconnected = [&](platform::MqttFailure, const std::string&) {
            outcome = false;
        };
        platform::MqttConnectOptions o;
        o.host = "localhost";
        o.port = port_;
        o.tls = true;
        client->Connect(o);
        RunUntil([&] { return outcome.has_value(); });
        return outcome;
    }

    testing::TempDir tmp_;
    const fs::path dir_ = tmp_.path();
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(TlsBrokerTest, ConnectsWhenTheBrokersCaIsTrusted) {
    // OpenSSL reads its default CA file from this variable. It has to be set before Connect
    // creates the client, and TearDown takes it away again.
    setenv("SSL_CERT_FILE", (dir_ / "ca.crt").string().c_str(), 1);
    EXPECT_EQ(Connect(), std::optional<bool>(true));
}

TEST_F(TlsBrokerTest, RefusesABrokerItCannotVerify) {
    // The system's roots do not know the test's CA.
    EXPECT_EQ(Connect(), std::optional<bool>(false));
}

} // namespace
} // namespace kestrano::mqtt
