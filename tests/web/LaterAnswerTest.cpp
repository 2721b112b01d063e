// A command's answer comes when its outcome is known: its connection waits
// while every other is served, and an outcome may come from any thread,
// late, or never.

#include "FakeDashboard.h"
#include "QtWait.h"
#include "qt/WebServer.h"
#include "web/ForwardedData.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrano::web {
namespace {

using fakes::WaitFor;

// Config() gives it to the handler and the request builders send it back as the bearer token, so
// both sides have to use this one constant.
constexpr const char* kToken = "s3cret-t0ken-0123";

// Outcomes given by the test, from a thread of its choice.
class HeldCommands : public web::CommandTarget {
  public:
    // Keeps the callback instead of calling it, which leaves the command without an outcome until
    // a test calls what Take() returns. Which device and command were asked for is not recorded.
    void SubmitCommand(char, control::FxCommand, Done done) const override {
        const std::lock_guard lock(mutex_);
        held_.push_back(std::move(done));
    }
    std::size_t Count() const {
        const std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Gives a copy and leaves the entry in place, so indexes stay valid and Count() only grows:
    // the second command of a test is Take(1) even after Take(0). The copy is called after the
    // lock is released. An index not yet reached throws.
    Done Take(std::size_t i) const {
        const std::lock_guard lock(mutex_);
        return held_.at(i);
    }

  private:
    // SubmitCommand is const in the interface, so what it changes has to be mutable.
    mutable std::mutex mutex_;
    mutable std::vector<Done> held_;
};

// A command as a page of this server would send it: Origin names the same host and port as Host.
// The server must be listening already, since its port goes into both. The length is taken from
// the body, 17 bytes for "off". The word goes into the JSON unescaped, so it must not hold quotes
// or backslashes.
std::string CommandRequest(const char* word, std::uint16_t port) {
    const std::string body = std::string(R"({"command":")") + word + "\"}";
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "POST /api/devices/0/command HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray Get(const char* path) {
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
           kToken + "\r\n\r\n";
}

class LaterAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::EnsureCoreApplication();
        data_.snapshot.control = true;
    }
    web::HandlerConfig Config() {
        web::HandlerConfig c;
        c.token = kToken;
        c.commands = &gate_;
        return c;
    }
    void Start(qt::WebServerLimits limits = {}) {
        // Port 0 lets the system pick a free one, which Connect() then asks the server for.
        server_ = std::make_unique<qt::WebServer>(handler_, limits);
        ASSERT_TRUE(server_->Listen(QHostAddress::LocalHost, 0));
    }
    std::unique_ptr<QTcpSocket> Connect(const QHostAddress& from = QHostAddress::LocalHost) {
        auto s = std::make_unique<QTcpSocket>();
        // Binding the near end first chooses the address the server sees, so one process can
        // appear as several clients.
        EXPECT_TRUE(s->bind(from, 0));
        s->connectToHost(QHostAddress::LocalHost, server_->Port());
        EXPECT_TRUE(WaitFor([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        return s;
    }
    // What came on `s` until it holds `count` answers' status lines.
    static QByteArray Until(QTcpSocket& s, int count, int limitMs = 5000) {
        // Starts empty on each call, so an answer taken by an earlier call is not seen again. When
        // the time runs out it returns what has come, and the caller's checks then fail with that
        // text.
        QByteArray got;
        WaitFor(
            [&] {
                got += s.readAll();
                return got.count("HTTP/1.1 ") >= count;
            },
            limitMs);
        return got;
    }

    // The order matters: handler_ is built from data_ and from the address of gate_, so both stand
    // before it. server_ comes last and is therefore destroyed first, while the handler it uses
    // still exists.
    web::testing::FakeDashboard data_;
    HeldCommands gate_;
    web::Handler handler_{data_, Config()};
    std::unique_ptr<qt::WebServer> server_;
};

TEST_F(LaterAnswerTest, OthersAreServedWhileACommandWaitsAndItsOutcomeComesFromAnyThread) {
    Start();
    auto commander = Connect();
    // A request pipelined behind the command waits its turn.
    commander->write(QByteArray::fromStdString(CommandRequest("off", server_->Port())) +
                     Get("/api/devices/A"));
    // Once the gate holds the command it is certainly in progress; from here on the commander's
    // connection is waiting.
    ASSERT_TRUE(WaitFor([&] { return gate_.Count() == 1; }));

    auto other = Connect(QHostAddress("127.0.0.2"));
    other->write(Get("/api/devices"));
    EXPECT_TRUE(Until(*other, 1).startsWith("HTTP/1.1 200"));
    // Neither the command nor the request behind it may have been answered yet.
    EXPECT_TRUE(commander->readAll().isEmpty());

    // The callback is copied into the thread and called there, off the thread that runs the
    // server's event loop.
    std::thread program([done = gate_.Take(0)] {
        done({control::CommandOutcome::Confirmed, "confirmed"});
    });
    program.join();
    // The join only means the callback has returned. The answer goes out while this wait runs the
    // event loop, followed by the pipelined one.
    const QByteArray got = Until(*commander, 2);
    ASSERT_TRUE(got.startsWith("HTTP/1.1 200")) << got.toStdString();
    EXPECT_TRUE(got.contains("\"outcome\":\"confirmed\"")) << got.toStdString();
    EXPECT_TRUE(got.contains("Content-Security-Policy"));
    // Then the pipelined one, after the command's answer.
    EXPECT_GT(got.indexOf("\"kind\":\"mx\""), got.indexOf("\"outcome\""));
}

TEST_F(LaterAnswerTest, NoOutcomeInTimeIs504AndALateOneIsDropped) {
    // 300 ms keeps the test short; the gate gives no outcome, so the limit has to end the wait.
    Start({.laterMs = 300});
    auto s = Connect();
    s->write(QByteArray::fromStdString(CommandRequest("drop", server_->Port())));
    const QByteArray got = Until(*s, 1);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 504")) << got.toStdString();
    ASSERT_EQ(gate_.Count(), 1u);
    // The same callback, called once its request has already been answered with 504.
    gate_.Take(0)({control::CommandOutcome::Confirmed, "confirmed"});
    // The connection goes on with the next request; the late outcome is
    // not taken for its answer.
    s->write(Get("/api/devices/A"));
    const QByteArray next = Until(*s, 1);
    EXPECT_TRUE(next.startsWith("HTTP/1.1 200")) << next.toStdString();
    EXPECT_FALSE(next.contains("outcome"));
}

TEST_F(LaterAnswerTest, AnOutcomeAfterTheClientOrTheServerWentFindsNoOne) {
    Start();
    auto s = Connect();
    s->write(QByteArray::fromStdString(CommandRequest("on", server_->Port())));
    ASSERT_TRUE(WaitFor([&] { return gate_.Count() == 1; }));
    // Drops the connection at once, with the command still held by the gate.
    s->abort();
    ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
    gate_.Take(0)({control::CommandOutcome::Confirmed, "confirmed"});
    // Runs whatever the callback may have queued for the connection that is gone. Nothing is
    // compared afterwards: the test is that the program survives it.
    QCoreApplication::processEvents();

    auto again = Connect();
    again->write(QByteArray::fromStdString(CommandRequest("on", server_->Port())));
    ASSERT_TRUE(WaitFor([&] { return gate_.Count() == 2; }));
    // This time the whole server goes while the callback is still held, so calling it must not
    // reach into the destroyed object.
    server_.reset();
    gate_.Take(1)({control::CommandOutcome::Confirmed, "confirmed"});
    QCoreApplication::processEvents();
}

TEST(ForwardedCommandTest, GoesToTheProgramsThreadAndNotOnceClosed) {
    web::testing::FakeDashboard data;
    HeldCommands gate;
    // Stands in for the program's event loop: tasks are only collected, and the test decides when
    // each one runs.
    std::vector<std::function<void()>> tasks;
    web::ForwardedData::Options options;
    options.commands = &gate;
    web::ForwardedData forwarded(
        data, [&](std::function<void()> task) { tasks.push_back(std::move(task)); }, options);

    std::vector<control::CommandResult> results;
    auto keep = [&](const control::CommandResult& r) { results.push_back(r); };
    forwarded.SubmitCommand('0', control::FxCommand::Off, keep);
    EXPECT_EQ(gate.Count(), 0u); // not on the asking thread
    ASSERT_EQ(tasks.size(), 1u);
    // Running the task is what hands the command to the gate.
    tasks[0]();
    ASSERT_EQ(gate.Count(), 1u);
    gate.Take(0)({control::CommandOutcome::Confirmed, "confirmed"});

    // Queued before the close, run after it: not handed to the gate.
    forwarded.SubmitCommand('0', control::FxCommand::On, keep);
    forwarded.Close();
    // Index 1 is the command queued before Close(). It still gets an outcome, NotSent, so its
    // asker is not left waiting.
    tasks[1]();
    forwarded.SubmitCommand('0', control::FxCommand::On, keep);
    // The command submitted after Close() did not even queue a task, but its callback was called
    // too: that is the third result.
    EXPECT_EQ(tasks.size(), 2u);
    EXPECT_EQ(gate.Count(), 1u);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, control::CommandOutcome::Confirmed);
    EXPECT_EQ(results[1].outcome, control::CommandOutcome::NotSent);
    EXPECT_EQ(results[2].outcome, control::CommandOutcome::NotSent);

    // Without a command target in the options the answer is NotSent, although this one runs its
    // tasks at once and was not closed.
    web::ForwardedData noGate(data, [&](std::function<void()> task) { task(); });
    noGate.SubmitCommand('0', control::FxCommand::On, keep);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3].outcome, control::CommandOutcome::NotSent);
}

} // namespace
} // namespace kestrano::web
