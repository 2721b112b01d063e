// QtSerialLine against a pseudo-terminal pair: the test writes on the master
// what a MATE would send; the line reads the slave.

#include "qt/SerialLine.h"

#include "QtWait.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kestrano::qt {
namespace {

namespace fs = std::filesystem;

// One pseudo-terminal; the master end plays the MATE.
struct Pty {
    int master = -1;
    std::string slavePath;

    Pty() {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        slavePath = ::ttyname(slave);
        ::close(slave);
    }
    ~Pty() { Hangup(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void Send(const std::string& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the master hangs up the slave: reads there fail from now on.
    void Hangup() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }
};

class SerialLineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fakes::EnsureCoreApplication(); }

    void SetUp() override {
        line.onPacket = [this](const std::string& p) { packets.push_back(p); };
        line.onStatus = [this](const std::string& s) { statuses.push_back(s); };
    }

    // Runs the event loop until `done` holds; false if it never does.
    static bool WaitFor(const std::function<bool()>& done) { return fakes::WaitFor(done, 3000); }

    static void Spin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    static platform::SerialSettings On(const std::string& device) {
        platform::SerialSettings s;
        s.device = device;
        return s;
    }

    QtSerialLine line;
    std::vector<std::string> packets;
    std::vector<std::string> statuses;
};

TEST_F(SerialLineTest, PacketsSplitAcrossReadsArriveWholeAndInOrder) {
    Pty pty;
    line.Open(On(pty.slavePath));
    ASSERT_TRUE(line.IsOpen());

    // Noise before the first LF (a line opened mid-record) is no packet.
    const std::vector<std::string> chunks = {
        "0,000,02,548,024,000,036\r",
        "\nA,00,61,21,4",
        "4,161,00,00,000,01,134,000,000,052",
        "\r",
        "\n1,00,00,01,120,120,00,03,000,02,548,024,000,036\r\nE,00,34,30,066,068,00",
        ",00,000,02,541,000,000,069\r",
    };
    for (const std::string& c : chunks) {
        pty.Send(c);
        Spin(30);
    }
    ASSERT_TRUE(WaitFor([&] { return packets.size() >= 3; }));
    Spin(50);
    EXPECT_EQ(packets, (std::vector<std::string>{
                           "A,00,61,21,44,161,00,00,000,01,134,000,000,052",
                           "1,00,00,01,120,120,00,03,000,02,548,024,000,036",
                           "E,00,34,30,066,068,00,00,000,02,541,000,000,069",
                       }));
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SerialLineTest, OpenFailureThrowsThePortsErrorText) {
    const fs::path missing = fs::temp_directory_path() / "kestrano-no-such-tty";
    try {
        line.Open(On(missing.string()));
        FAIL() << "opened a missing device";
    } catch (const std::runtime_error& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(line.Retrying());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SerialLineTest, PacketHandlerErrorIsReportedAndLaterPacketsStillCome) {
    Pty pty;
    std::vector<std::string> errors;
    line.onPacket = [&](const std::string& p) {
        if (p == "bad") {
            throw std::runtime_error("'x' is not a valid integer value");
        }
        packets.push_back(p);
    };
    line.onPacketError = [&](const std::string& e) { errors.push_back(e); };
    line.Open(On(pty.slavePath));
    pty.Send("\nbad\r\ngood\r");
    ASSERT_TRUE(WaitFor([&] { return !packets.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"'x' is not a valid integer value"});
    EXPECT_EQ(packets, std::vector<std::string>{"good"});
}

TEST_F(SerialLineTest, HandlerClosingTheLineStopsTheRestOfTheChunk) {
    Pty pty;
    line.onPacket = [&](const std::string& p) {
        packets.push_back(p);
        line.Close();
    };
    line.Open(On(pty.slavePath));
    pty.Send("\nfirst\r\nsecond\r");
    ASSERT_TRUE(WaitFor([&] { return !packets.empty(); }));
    Spin(100);
    EXPECT_EQ(packets, std::vector<std::string>{"first"});
    EXPECT_FALSE(line.IsOpen());
}

// The device path is a symlink, as a udev name for a USB adapter is: the
// adapter goes away (the pty is hung up) and comes back as another node.
class SerialLineLossTest : public SerialLineTest {
  protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        link = dir / "ttyMATE";
        fs::remove(link);
    }

    void PointLinkAt(const std::string& target) const {
        const fs::path tmp = dir / "ttyMATE.new";
        fs::remove(tmp);
        fs::create_symlink(target, tmp);
        fs::rename(tmp, link);
    }

    // A hang-up reads as end of file, so the reason is ours, not errno's.
    std::string LostText(const std::string& seconds) const {
        return "MATE port " + link.string() + " lost: device hung up; retrying every " + seconds +
               " s";
    }

    kestrano::testing::TempDir scratch;
    const fs::path dir = scratch.path();
    fs::path link;
};

TEST_F(SerialLineLossTest, LostPortIsReopenedAndRecordsResume) {
    auto first = std::make_unique<Pty>();
    PointLinkAt(first->slavePath);
    line.SetRetryInterval(100);
    line.Open(On(link.string()));
    first->Send("\nA,00,61,21,44,161,00,00,000,01,134,000,000,052\r");
    ASSERT_TRUE(WaitFor([&] { return packets.size() == 1; }));

    first->Send("\n0,00,00"); // a record cut off by the loss
    Spin(30);
    first->Hangup();
    ASSERT_TRUE(WaitFor([&] { return !statuses.empty(); }));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], LostText("0.1"));
    EXPECT_FALSE(line.IsOpen());
    EXPECT_TRUE(line.Retrying());

    // Attempts against a missing device fail quietly. (The dead pty's number
    // may be handed to another process's pty at any moment, so the link is
    // moved away from it.)
    PointLinkAt((dir / "missing").string());
    Spin(350);
    EXPECT_EQ(statuses.size(), 1u);

    Pty second;
    PointLinkAt(second.slavePath);
    ASSERT_TRUE(WaitFor([&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses[1], "MATE port " + link.string() + " reopened");
    EXPECT_TRUE(line.IsOpen());
    EXPECT_FALSE(line.Retrying());

    second.Send("0,00,00,01,120,120,00,03,000,02,548,024,000,036\r"
                "\nE,00,34,30,066,068,00,00,000,02,541,000,000,069\r");
    ASSERT_TRUE(WaitFor([&] { return packets.size() == 2; }));
    Spin(50);
    // The half record from before the loss is not glued to the new stream.
    EXPECT_EQ(packets, (std::vector<std::string>{
                           "A,00,61,21,44,161,00,00,000,01,134,000,000,052",
                           "E,00,34,30,066,068,00,00,000,02,541,000,000,069",
                       }));
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(SerialLineLossTest, DefaultRetryTextAndCloseStopsRetrying) {
    Pty pty;
    PointLinkAt(pty.slavePath);
    line.Open(On(link.string()));
    pty.Hangup();
    ASSERT_TRUE(WaitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses[0], LostText("5"));
    EXPECT_TRUE(line.Retrying());

    line.Close();
    EXPECT_FALSE(line.Retrying());
    EXPECT_FALSE(line.IsOpen());

    // Even with the device back, a closed line stays closed.
    Pty back;
    PointLinkAt(back.slavePath);
    line.SetRetryInterval(50);
    Spin(200);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(statuses.size(), 1u);
}

} // namespace
} // namespace kestrano::qt
