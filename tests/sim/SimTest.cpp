// The MATE simulator: its day model, and the program on a pseudo-terminal
// and as a data-file writer.

#include "TempDir.h"
#include "acquisition/CodeTables.h"
#include "acquisition/DcRecord.h"
#include "acquisition/MxTail.h"
#include "acquisition/PacketFramer.h"
#include "acquisition/Records.h"
#include "acquisition/Sources.h"
#include "sim/MateDay.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program. Child hands it to posix_spawn, so the
// simulator runs with the environment of the test.
extern char** environ;

namespace kestrano::sim {
namespace {

namespace fs = std::filesystem;

// A running simulator with its standard output on a pipe.
struct Child {
    // Above zero only while there is a child still to be reaped; Wait sets it back to -1.
    pid_t pid = -1;
    // The read ends of the pipes on the child's standard output and error. The destructor closes
    // both, so a test reads them but leaves them open.
    int out = -1;
    int err = -1;

    // Puts the simulator's path in front of args, as argv[0], and starts it with its output and
    // error going into two pipes.
    explicit Child(std::vector<std::string> args) {
        args.insert(args.begin(), {KESTRANO_MATE_SIM_COMMAND});
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change between this loop
        // and the spawn.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        // The argument list has no count; posix_spawn finds its end by this null pointer.
        argv.push_back(nullptr);
        int o[2];
        int e[2];
        if (::pipe(o) != 0 || ::pipe(e) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // These actions run in the child in the order they are added: the write ends are copied
        // onto 1 and 2, then the read ends, which only the parent uses, are closed.
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addclose(&fa, o[0]);
        posix_spawn_file_actions_addclose(&fa, e[0]);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("spawn failed");
        }
        // The two closes that follow matter to the readers: as long as this process held a write
        // end itself, ReadAll on the pipe would never reach end of file.
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
    }
    // A test that stops at a failed ASSERT leaves its child running, so the child is killed and
    // reaped here. SIGKILL cannot be caught, so Wait does not hang on a child that ignores
    // signals.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
        ::close(out);
        ::close(err);
    }

    // Blocks until end of file or a read error and returns what came before it; the caller cannot
    // tell the two endings apart.
    static std::string ReadAll(int fd) {
        std::string s;
        char buf[65536];
        ssize_t n;
        // A read broken off by a signal gives -1 with EINTR; the loop then goes round again and
        // appends nothing.
        while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) {
                s.append(buf, static_cast<std::size_t>(n));
            }
        }
        return s;
    }
    // Reads a byte at a time so that nothing after the line end is taken from the pipe. The
    // newline is dropped, and a child that ends without printing gives an empty string.
    std::string FirstLine() const {
        std::string s;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            s += c;
        }
        return s;
    }
    // Exit status, or -1 when the program did not exit normally.
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Once reaped, the id may be given to another process; clearing it keeps the destructor
        // from killing that one.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Everything the simulator sends on its pseudo-terminal until it hangs up.
std::string ReadPty(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test, which a
    // hang-up could then end with SIGHUP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    std::string s = Child::ReadAll(fd); // ends with EIO or EOF at hang-up
    ::close(fd);
    return s;
}

// Keeps empty parts: "a,,b" gives three, and a text ending in the separator gives a last empty
// one. The result has at least one part, even for an empty string.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = s.find(sep, pos);
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) {
            return out;
        }
        pos = next + 1;
    }
}

// Reads decimal, so "024" is 24. A missing field or one that does not start with a number throws,
// which fails the test.
int Field(const std::vector<std::string>& f, std::size_t i) {
    return std::stoi(f.at(i));
}

// Drops repeats of the value just before: 0,0,2,2,0 becomes 0,2,0. A value that comes back later
// is kept again, so the result shows every change.
std::vector<int> Runs(const std::vector<int>& v) {
    std::vector<int> out;
    for (int x : v) {
        if (out.empty() || out.back() != x) {
            out.push_back(x);
        }
    }
    return out;
}

// The same day as the --date 2024-06-22 of the program runs, so that a model built here can be
// compared with their output.
const long kSampleDay = DaysFromCivil(2024, 6, 22);

// The records a simulator run sends on its pseudo-terminal, and the bytes.
std::vector<std::string> PtyPackets(std::vector<std::string> args,
                                    std::string* bytesOut = nullptr) {
    // Reading comes before Wait: a long run sends more than a terminal buffers, and a child with
    // no reader would block in its write and never exit. The args must therefore make the run end
    // by itself, or ReadPty does not return.
    Child sim(std::move(args));
    const std::string path = sim.FirstLine();
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(path.rfind("/dev/", 0), 0u) << path;
    const std::string bytes = ReadPty(path);
    EXPECT_EQ(sim.Wait(), 0);
    if (bytesOut != nullptr) {
        *bytesOut = bytes;
    }
    acquisition::PacketFramer framer;
    return framer.Feed(bytes);
}

TEST(SimDay, WholeDayOnThePtyParsesAndFollowsTheSun) {
    std::string bytes;
    const std::vector<std::string> packets =
        PtyPackets({"--pty", "--fx", "0", "--mx", "A", "--date", "2024-06-22", "--start", "00:00",
                    "--seconds", "86400", "--speed", "100000000"},
                   &bytes);
    // One FX and one MX record a second: 2 * 86400 = 172800 packets.
    ASSERT_EQ(packets.size(), 2u * 86400u);
    std::size_t framed = 0;
    // A packet comes back without its LF and CR, so adding 2 for each must give the number of
    // bytes read. A stray byte between frames makes the sums differ.
    for (const std::string& p : packets) {
        framed += p.size() + 2;
    }
    EXPECT_EQ(framed, bytes.size()) << "bytes outside LF..CR frames";

    std::vector<int> mxModes;
    std::vector<int> acModes;
    int lastKwh = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        // The FX record comes first in each second: packet 7 is the MX record of second 3.
        const int second = static_cast<int>(i / 2);
        SCOPED_TRACE(p + " at second " + std::to_string(second));
        const std::vector<std::string> f = Split(p, ',');
        ASSERT_EQ(f.size(), 14u);
        ASSERT_EQ(f[0], i % 2 == 0 ? "0" : "A");
        // The body keeps the comma in front of the checksum, as the model's records do when they
        // are passed to Checksum.
        const std::string body = p.substr(0, p.size() - f[13].size());
        ASSERT_EQ(f[13], acquisition::RecordSource::Checksum(body));
        const int batt = Field(f, 10);
        ASSERT_GE(batt, 115);
        ASSERT_LE(batt, 150);
        if (f[0] == "0") {
            acModes.push_back(Field(f, 9));
            // The FX charges only from the line.
            if (Field(f, 2) > 0) {
                ASSERT_EQ(Field(f, 9), 2);
            }
            // Compares two conditions: fields 4 and 9 must be zero together, so either one being
            // zero alone fails.
            ASSERT_EQ(Field(f, 4) == 0, Field(f, 9) == 0);
        } else {
            const int pvAmps = Field(f, 3);
            // Night runs to 05:59:59 and starts again at 18:00:00 exactly; in it both the current
            // and the mode of the MX must be 0.
            if (second < 6 * 3600 || second >= 18 * 3600) {
                ASSERT_EQ(pvAmps, 0);
                ASSERT_EQ(Field(f, 9), 0);
            }
            mxModes.push_back(Field(f, 9));
            const int kwh = Field(f, 5);
            // The energy count may fall until 06:30 and not after. lastKwh is updated outside this
            // test, so the first comparison, at 06:30:01, already has the value of the second
            // before.
            if (second > 6 * 3600 + 1800) {
                ASSERT_GE(kwh, lastKwh);
            }
            lastKwh = kwh;
        }
    }
    // With the repeats gone, each stage must come once and in this order; a mode that flickers
    // between two values would add entries and fail.
    EXPECT_EQ(Runs(mxModes), (std::vector<int>{0, 2, 3, 1, 0}));
    EXPECT_EQ(Runs(acModes), (std::vector<int>{2, 0, 2}));
    EXPECT_GT(lastKwh, 0);
}

// A whole day of every device kind through the program: each record passes
// its checksum and decodes; the FLEXmax sends tenths and its day's Ah, the
// 230 V FX says so, and the battery monitor follows the bank.
TEST(SimDay, EveryKindOfDeviceForAWholeDay) {
    const std::vector<std::string> packets = PtyPackets(
        {"--pty", "--fx", "0", "--fx230", "1", "--mx", "A", "--fm", "B", "--dc", "a", "--date",
         "2024-06-22", "--start", "00:00", "--seconds", "86400", "--speed", "100000000"});
    ASSERT_EQ(packets.size(), 5u * 86400u);

    // The addresses in the order each second must send them. It has to agree with the options
    // above, and its length gives the second: packet 12 is record 'A' of second 2.
    const std::string order = "01ABa";
    int tenthsSeen = 0;
    int lastAh = 0;
    int maxAh = 0;
    std::vector<int> ids;
    int minSoc = 100;
    int maxSoc = 0;
    int socAtDawn = -1;
    int socAtFour = -1;
    double fxVolts120 = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        const int second = static_cast<int>(i / order.size());
        SCOPED_TRACE(p + " at second " + std::to_string(second));
        ASSERT_EQ(p[0], order[i % order.size()]);
        // Cutting at the last comma finds the checksum in every kind of record, whatever its
        // number of fields.
        const std::size_t last = p.rfind(',');
        ASSERT_NE(last, std::string::npos);
        ASSERT_EQ(p.substr(last + 1), acquisition::RecordSource::Checksum(p.substr(0, last + 1)));
        ASSERT_EQ(p.size(), 47u) << "every kind sends 47 characters";
        const std::string body = acquisition::RecordBody(p);
        if (acquisition::IsFxAddress(p[0])) {
            const acquisition::FxRecord r = acquisition::DecodeFx(body);
            ASSERT_EQ(r.fieldsDone, 12);
            // The lowest bit of misc marks the 230 V unit and must be clear on the other.
            ASSERT_EQ(r.misc & 1, p[0] == '1' ? 1 : 0);
            // Record '0' comes before '1', so the voltage kept here is from the same second. At
            // 120 the other unit should stand for 120 * 230 / 120 = 230, which a record of 115
            // gives when doubled; the margin of 6 leaves room for rounding on both sides.
            if (p[0] == '0') {
                fxVolts120 = r.acOutVolts;
            } else if (r.acOutVolts > 0) {
                // Half of about 230 V, where the 120 V unit shows about 120.
                ASSERT_NEAR(r.acOutVolts * 2.0, fxVolts120 * 230.0 / 120.0, 6.0);
            }
        } else if (acquisition::IsMxAddress(p[0])) {
            ASSERT_EQ(acquisition::DecodeMx(body).fieldsDone, 10);
            const acquisition::MxTail t = acquisition::DecodeMxTail(body);
            if (p[0] == 'A') {
                // The plain MX has no Ah field and sends whole amps only; the continue skips the
                // checks below, which are for 'B'.
                ASSERT_FALSE(t.dailyAhField);
                ASSERT_EQ(t.chargerAmps, std::floor(t.chargerAmps));
                continue;
            }
            ASSERT_TRUE(t.dailyAhField);
            ASSERT_TRUE(t.dailyAh.has_value());
            // A reading such as 12.3 differs from its floor. One that happens to be whole does
            // not, so these are counted and compared with a threshold after the loop.
            if (t.chargerAmps != std::floor(t.chargerAmps)) {
                ++tenthsSeen;
            }
            // The day's Ah only grows, from 0 at midnight.
            if (second == 0) {
                ASSERT_EQ(*t.dailyAh, 0);
            } else {
                ASSERT_GE(*t.dailyAh, lastAh);
            }
            lastAh = *t.dailyAh;
            maxAh = std::max(maxAh, lastAh);
        } else {
            ASSERT_TRUE(acquisition::IsDcAddress(p[0]));
            const acquisition::DcRecord r = acquisition::DecodeDc(body);
            ASSERT_EQ(r.fieldsDone, 10);
            ASSERT_GE(r.shuntAmps[1], 0.0) << "the controllers only charge";
            ASSERT_LT(r.shuntAmps[2], 0.0) << "the DC loads only draw";
            ASSERT_TRUE(r.tempC.has_value());
            ASSERT_TRUE(r.RelayAutomatic());
            // The first fourteen DC records are enough to see one full turn of the extra items.
            if (ids.size() < 14) {
                ids.push_back(r.extraId);
            }
            minSoc = std::min(minSoc, r.soc);
            maxSoc = std::max(maxSoc, r.soc);
            if (second == 6 * 3600) {
                socAtDawn = r.soc;
            }
            if (second == 16 * 3600) {
                socAtFour = r.soc;
            }
        }
    }
    EXPECT_GT(tenthsSeen, 1000);
    EXPECT_GT(maxAh, 50);
    // One extra item a second, all fourteen ids in turn.
    ASSERT_EQ(ids.size(), 14u);
    // The turn may start at any id, but each must follow the one before, with 0 after 13. Fourteen
    // such steps in a row cannot repeat an id.
    for (std::size_t k = 1; k < ids.size(); ++k) {
        EXPECT_EQ(ids[k], (ids[k - 1] + 1) % 14) << k;
    }
    EXPECT_GT(socAtFour, socAtDawn) << "the sun charged the bank";
    EXPECT_LT(minSoc, maxSoc);
}

TEST(SimDay, PvCurrentIsZeroAtNightAndFlowsAtNoon) {
    // The moments must be in rising order, because the model only steps forward. The third is
    // 05:59:59, the last second of the night.
    const std::vector<std::pair<int, bool>> moments = {
        {0, false},        {3 * 3600, false},  {5 * 3600 + 3599, false},
        {12 * 3600, true}, {18 * 3600, false}, {23 * 3600 + 59 * 60, false}};
    for (int month : {1, 4, 6, 9, 12}) {
        // One model per month starts at midnight and is carried through all the moments.
        MateDay sim({}, {'A'}, DaysFromCivil(2023, month, 15), 0);
        for (const auto& [second, sunny] : moments) {
            SCOPED_TRACE("month " + std::to_string(month) + " second " + std::to_string(second));
            while (sim.SecondOfDay() < second) {
                sim.Step();
            }
            const std::vector<std::string> f = Split(sim.Records().at(0), ',');
            if (sunny) {
                EXPECT_GT(Field(f, 3), 0);
                EXPECT_GT(SunFactor(second), 0.9);
            } else {
                EXPECT_EQ(Field(f, 3), 0);
                EXPECT_EQ(SunFactor(second), 0.0);
            }
        }
    }
}

TEST(SimDay, StartingMidDayGivesTheRecordsOfAFullRun) {
    MateDay full({'0', '1'}, {'A', 'B'}, kSampleDay, 0);
    // 15:20:07, or second 55207. The two models are then compared for two hours, so the state at a
    // start time must not depend on whether it was stepped to or computed.
    const int start = 15 * 3600 + 20 * 60 + 7;
    for (int s = 0; s < start; ++s) {
        full.Step();
    }
    MateDay late({'0', '1'}, {'A', 'B'}, kSampleDay, start);
    for (int s = 0; s < 7200; ++s) {
        ASSERT_EQ(full.Records(), late.Records()) << "second " << start + s;
        full.Step();
        late.Step();
    }
}

TEST(SimDay, DataFileHasOneLinePerDeviceAndMinute) {
    Child sim({"--data-file", "--date", "2024-06-22", "--start", "00:00", "--seconds", "86400"});
    const std::string text = Child::ReadAll(sim.out);
    EXPECT_EQ(sim.Wait(), 0);
    std::vector<std::string> lines = Split(text, '\n');
    // The text ends with a newline, so Split leaves an empty last part, which is checked and
    // removed before the lines are counted.
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), 2u * 1440u);

    // The command line above names no devices, so this model also fixes the default: one FX at '0'
    // and one MX at 'A'.
    MateDay model({'0'}, {'A'}, kSampleDay, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE(l);
        const int minute = static_cast<int>(i / 2);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "0000.000 : %02d:%02d,", minute / 60, minute % 60);
        ASSERT_EQ(l.rfind(stamp, 0), 0u);
        ASSERT_EQ(l.back(), '\r');
        // The stamp takes 17 characters and the CR one, so a line of 65 leaves a record of 47.
        const std::string record = l.substr(std::string(stamp).size(), l.size() - 1 - 17);
        // The record of second 0 of its minute, with its checksum.
        const std::string r = model.Records().at(i % 2);
        ASSERT_EQ(record, r + acquisition::RecordSource::Checksum(r));
        // Both lines of a minute come from the same second, so the model moves on only after the
        // MX line.
        if (i % 2 == 1) {
            for (int s = 0; s < 60; ++s) {
                model.Step();
            }
        }
    }
}

TEST(SimReplay, SendsTheRecordsOfTheFileInOrder) {
    const kestrano::testing::TempDir dir;
    const fs::path file = dir / "replay.txt";
    {
        std::ofstream out(file, std::ios::binary);
        // The file mixes a remark, an empty line, records behind a source name and a tab, a CRLF
        // ending and a bare record. Only the records may come out, and the last goes out with its
        // blanks unmended.
        out << "# captured\n"
               "repo:file\t1,00,00,01,120,120,00,03,000,02,548,024,000,036\n"
               "\n"
               "repo:file\tE,00,34,30,066,068,00,00,000,02,541,000,000,069\r\n"
               "A,00,61,21,44,161,00,00,000,01,134,000,000,052\n"
               "repo:file\t1,00,13,16,132,133,00,03,00        ,008,000,046\n";
    }
    Child sim({"--replay", file.string(), "--speed", "1000"});
    const std::string bytes = ReadPty(sim.FirstLine());
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(bytes, "\n1,00,00,01,120,120,00,03,000,02,548,024,000,036\r"
                     "\nE,00,34,30,066,068,00,00,000,02,541,000,000,069\r"
                     "\nA,00,61,21,44,161,00,00,000,01,134,000,000,052\r"
                     "\n1,00,13,16,132,133,00,03,00        ,008,000,046\r");
}

TEST(SimDevice, SendsFramedRecordsOnAnExistingTty) {
    int master = -1;
    int slave = -1;
    // The test holds the slave end open while the simulator runs, so the line does not hang up
    // before the program has opened it by its path.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string path = ::ttyname(slave);
    Child sim({"--device", path, "--mx", "A", "--date", "2024-06-22", "--start", "12:00",
               "--seconds", "3", "--speed", "1000"});
    // Waiting before reading works because three records of 49 framed bytes fit into the
    // terminal's buffer. The slave is closed next, or the read loop would block instead of ending.
    EXPECT_EQ(sim.Wait(), 0);
    ::close(slave);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) { // EIO once drained: no slave left
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    MateDay model({}, {'A'}, kSampleDay, 12 * 3600);
    std::string expected;
    for (int s = 0; s < 3; ++s, model.Step()) {
        const std::string r = model.Records().at(0);
        expected += "\n" + r + acquisition::RecordSource::Checksum(r) + "\r";
    }
    EXPECT_EQ(bytes, expected);
}

TEST(SimOptions, BadOptionsAreRefusedWithUsage) {
    // Besides malformed values there are addresses used twice, within one option or across two,
    // outputs that exclude each other, and 29 February in a year that has none.
    const std::vector<std::vector<std::string>> cases = {
        {"--start", "24:00"},
        {"--start", "7:5"},
        {"--start", "12:60:00"},
        {"--date", "2023-02-29"},
        {"--date", "2024-13-01"},
        {"--fx", "A"},
        {"--mx", "0"},
        {"--dc", "k"},
        {"--dc", "A"},
        {"--fm", "a"},
        {"--fx230", "A"},
        {"--mx", "A", "--fm", "B,A"},
        {"--fx", "1", "--fx230", "1"},
        {"--mx", "A,A"},
        {"--fx", ""},
        {"--speed", "0"},
        {"--speed", "fast"},
        {"--seconds", "-5"},
        {"--data-file", "--pty"},
        {"--replay", "x", "--data-file"},
        {"--bogus"},
        {"--start"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        Child sim(args);
        // A refused command line leaves standard output empty, so a script reading the path from
        // it gets nothing; the usage text goes to standard error.
        EXPECT_EQ(Child::ReadAll(sim.out), "");
        EXPECT_NE(Child::ReadAll(sim.err).find("usage:"), std::string::npos);
        EXPECT_EQ(sim.Wait(), 2);
    }
}

TEST(SimSignals, TermEndsItCleanlyEvenWhileBlockedOnAFullLine) {
    // At speed 1 it sleeps between ticks; at a huge speed with nobody reading
    // it sits in a blocked write.
    for (const char* speed : {"1", "1000000"}) {
        SCOPED_TRACE(speed);
        Child sim({"--speed", speed});
        // The path shows that the terminal exists; the pause after it gives the program time to
        // reach its sleep or fill the line.
        ASSERT_EQ(sim.FirstLine().rfind("/dev/", 0), 0u);
        ::usleep(200 * 1000);
        ::kill(sim.pid, SIGTERM);
        // Wait gives -1 for a program killed by a signal, so 0 proves that SIGTERM was handled and
        // led to a normal exit.
        EXPECT_EQ(sim.Wait(), 0);
    }
}

} // namespace
} // namespace kestrano::sim
