// kestrano-mate-sim: plays an OutBack MATE. It sends one status record per
// configured device every simulated second, framed LF .. CR, on a
// pseudo-terminal (default) or a serial device, or writes a data file of one
// record per device and minute to standard output.

#include "acquisition/Sources.h"
#include "sim/MateDay.h"
#include "sim/ModbusSim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using kestrano::acquisition::RecordSource;
using kestrano::sim::MateDay;

// Set by OnSignal and polled by the loops below. A volatile sig_atomic_t is the kind of object a
// signal handler may write without a data race with the code it interrupts.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Separates a wrong command line from a failure at run time: main answers this type with the usage
// text and status 2, and other exceptions with the message alone and status 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The parsed command line. An empty optional means the option was not given; main then fills start
// and date from the local clock, while an absent seconds means no limit.
struct Options {
    enum class Output { Pty, Device, DataFile };
    Output output = Output::Pty;
    std::string device;
    kestrano::sim::Devices devices;
    // Simulated seconds per real second, used by RunLine. ParseOptions lets through finite values
    // above zero only, so dividing by it is sound.
    double speed = 1.0;
    std::optional<int> start; // second of the day
    std::optional<long> date; // days since 1970-01-01
    std::optional<long> seconds;
    // An empty path means that the records are generated by MateDay instead of read from a file.
    std::string replay;
    bool holdOpen = false;
    int windowMs = kestrano::sim::ListenWindow::kDefaultMs;
};

// Goes to standard output for --help, but to standard error after a UsageError, so that it cannot
// mix with a data file or the printed terminal path.
constexpr const char* kUsage =
    "usage: kestrano-mate-sim [--pty | --device PATH | --data-file] [--fx ADDRS] [--fx230 ADDRS]\n"
    "                         [--mx ADDRS] [--fm ADDRS] [--dc ADDRS]\n"
    "                         [--speed F] [--start HH:MM[:SS]] [--date YYYY-MM-DD]\n"
    "                         [--seconds N] [--replay FILE] [--hold-open] [--window-ms N]\n"
    "  --pty          open a pseudo-terminal and print its slave path (default)\n"
    "  --device PATH  send on an existing serial device, set to 19200 8N1 raw\n"
    "  --data-file    write a data file (one line per device and minute) to stdout\n"
    "  --fx ADDRS     FX inverter addresses, e.g. 0 or 0,1 (default 0)\n"
    "  --fx230 ADDRS  230 V FX inverter addresses (half the volts, double the amps)\n"
    "  --mx ADDRS     MX charge controller addresses, e.g. A or A,B (default A)\n"
    "  --fm ADDRS     FLEXmax 80 addresses: amps with tenths and the day's Ah\n"
    "  --dc ADDRS     FLEXnet DC battery monitor addresses, a to j\n"
    "  --speed F      simulated seconds per real second (default 1)\n"
    "  --start T      simulated start time (default now)\n"
    "  --date D       simulated date (default today)\n"
    "  --seconds N    stop after N simulated seconds (default never)\n"
    "  --replay FILE  send the records of FILE (lines source<TAB>record), one per tick\n"
    "  --hold-open    keep the line open at the end until killed\n"
    "  --window-ms N  how long after a second's first byte a command is heard (default 250;\n"
    "                 0 hears none); a command letter twice in it is taken, and every\n"
    "                 command heard is reported on stderr\n"
    "kestrano-mate-sim --modbus PORT --map FILE ...: a MATE3 over Modbus TCP (--modbus --help)\n";

// Splits at commas and accepts single characters from lo to hi, in the order given. The range is
// one of character codes, so '0' to ':' means the ten digits and the colon that follows '9' in
// ASCII.
std::vector<char> ParseAddrs(const std::string& text, char lo, char hi, const char* what) {
    std::vector<char> out;
    std::size_t pos = 0;
    // The test is <= so that an empty item at the end is still seen and refused: "0," gives "0",
    // then pos 2 equals the size and the item is "". For "0,1" the second item moves pos to 4,
    // past the size 3, and the loop ends. An empty text fails in the same way.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        const std::string item = text.substr(pos, comma - pos);
        if (item.size() != 1 || item[0] < lo || item[0] > hi) {
            throw UsageError(std::string("bad ") + what + " address '" + item + "' (" + lo +
                             " to " + hi + ")");
        }
        if (std::find(out.begin(), out.end(), item[0]) != out.end()) {
            throw UsageError(std::string("duplicate ") + what + " address '" + item + "'");
        }
        out.push_back(item[0]);
        pos = comma + 1;
    }
    return out;
}

// The guard before stoi and stol: those would accept a sign, leading spaces or trailing letters,
// and throw their own exceptions on text without digits. An empty string is refused here.
bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns a clock time into the second of the day, 0 to 86399. "07:30" gives 7 * 3600 + 30 * 60 =
// 27000.
int ParseClock(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = text.find(':', pos);
        parts.push_back(
            text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
        if (colon == std::string::npos) {
            break;
        }
        pos = colon + 1;
    }
    // Each part needs exactly two digits, so "7:30" and "12:" are refused, and the stoi calls
    // below cannot fail or overflow.
    const bool shape = (parts.size() == 2 || parts.size() == 3) &&
                       std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
                           return p.size() == 2 && AllDigits(p);
                       });
    if (!shape) {
        throw UsageError("bad time '" + text + "' (HH:MM or HH:MM:SS)");
    }
    const int h = std::stoi(parts[0]);
    const int m = std::stoi(parts[1]);
    const int s = parts.size() == 3 ? std::stoi(parts[2]) : 0;
    if (h > 23 || m > 59 || s > 59) {
        throw UsageError("bad time '" + text + "'");
    }
    return h * 3600 + m * 60 + s;
}

// Checks the shape and then the calendar before converting, so DaysFromCivil gets real dates only.
// The length test comes first because text[4] and text[7] are read after it.
long ParseDate(const std::string& text) {
    const bool shape = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                       AllDigits(text.substr(0, 4)) && AllDigits(text.substr(5, 2)) &&
                       AllDigits(text.substr(8, 2));
    if (!shape) {
        throw UsageError("bad date '" + text + "' (YYYY-MM-DD)");
    }
    const int y = std::stoi(text.substr(0, 4));
    const int m = std::stoi(text.substr(5, 2));
    const int d = std::stoi(text.substr(8, 2));
    // February stands at 29 here, and the leap rule removes that day in other years: 2023-02-29
    // passes the table but is refused by the last condition, while 2000-02-29 is accepted. The
    // month is tested before it serves as an index.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) {
        throw UsageError("bad date '" + text + "'");
    }
    return kestrano::sim::DaysFromCivil(y, m, d);
}

// Reads the options from left to right, then checks the rules that span several of them, so the
// order on the command line does not matter for those. A repeated value option replaces the
// earlier value.
Options ParseOptions(int argc, char** argv) {
    Options o;
    bool devicesGiven = false;
    int outputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, through the capture by reference, so the
        // loop does not read the value as an option. Call it once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError("option " + a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--pty") {
            o.output = Options::Output::Pty;
            ++outputs;
        } else if (a == "--device") {
            o.output = Options::Output::Device;
            o.device = value();
            ++outputs;
        } else if (a == "--data-file") {
            o.output = Options::Output::DataFile;
            ++outputs;
        } else if (a == "--fx") {
            o.devices.fx = ParseAddrs(value(), '0', ':', "FX");
            devicesGiven = true;
        } else if (a == "--fx230") {
            o.devices.fx230 = ParseAddrs(value(), '0', ':', "FX");
            devicesGiven = true;
        } else if (a == "--mx") {
            o.devices.mx = ParseAddrs(value(), 'A', 'K', "MX");
            devicesGiven = true;
        } else if (a == "--fm") {
            o.devices.fm = ParseAddrs(value(), 'A', 'K', "FM");
            devicesGiven = true;
        } else if (a == "--dc") {
            o.devices.dc = ParseAddrs(value(), 'a', 'j', "DC");
            devicesGiven = true;
        } else if (a == "--speed") {
            const std::string v = value();
            char* end = nullptr;
            o.speed = std::strtod(v.c_str(), &end);
            // The end test refuses trailing text such as "2x". Writing !(speed > 0) instead of
            // speed <= 0 also catches NaN, for which each comparison is false; infinity needs the
            // separate test.
            if (v.empty() || *end != '\0' || !(o.speed > 0) || !std::isfinite(o.speed)) {
                throw UsageError("bad speed '" + v + "'");
            }
        } else if (a == "--start") {
            o.start = ParseClock(value());
        } else if (a == "--date") {
            o.date = ParseDate(value());
        } else if (a == "--seconds") {
            const std::string v = value();
            // Twelve digits fit a 64-bit long, so stol cannot overflow there. Zero is allowed and
            // yields no records.
            if (!AllDigits(v) || v.size() > 12) {
                throw UsageError("bad seconds '" + v + "'");
            }
            o.seconds = std::stol(v);
        } else if (a == "--replay") {
            o.replay = value();
        } else if (a == "--hold-open") {
            o.holdOpen = true;
        } else if (a == "--window-ms") {
            const std::string v = value();
            // At most four digits, so the window ends at 9999 ms.
            if (!AllDigits(v) || v.size() > 4) {
                throw UsageError("bad window '" + v + "'");
            }
            o.windowMs = std::stoi(v);
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    // Counts the options given, not the different ones, so --pty twice is refused too.
    if (outputs > 1) {
        throw UsageError("give only one of --pty, --device, --data-file");
    }
    if (!o.replay.empty() && o.output == Options::Output::DataFile) {
        throw UsageError("--replay sends records on a line; it makes no data file");
    }
    // One address, one device: a MATE port has one device on it.
    for (const auto& [a, b] :
         {std::pair{&o.devices.fx, &o.devices.fx230}, std::pair{&o.devices.mx, &o.devices.fm}}) {
        // ParseAddrs has already refused repeats within one list; this finds those across two
        // lists of the same kind, so --fx 0 --fx230 0 fails. The kinds themselves cannot clash,
        // since their address ranges do not overlap.
        for (char c : *a) {
            if (std::find(b->begin(), b->end(), c) != b->end()) {
                throw UsageError(std::string("address '") + c + "' given twice");
            }
        }
    }
    // Without addresses, the smallest useful system: one FX and one MX.
    if (!devicesGiven) {
        // One device option of any kind turns both defaults off: --dc a alone simulates a DC
        // monitor with no FX or MX.
        o.devices.fx = {'0'};
        o.devices.mx = {'A'};
    }
    return o;
}

// Returns the records in file order, without the source column. Blank lines and lines starting
// with '#' are skipped, so they use up no tick in RunLine.
std::vector<std::string> ReadReplay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    std::vector<std::string> records;
    std::string line;
    while (std::getline(in, line)) {
        // getline removes the LF only. A CR left from a CR LF file would end up inside the record,
        // in front of the one that Frame adds.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first tab splits the line; later tabs belong to the record. A line without a
        // tab is taken whole.
        const std::size_t tab = line.find('\t');
        records.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return records;
}

// Waits for the fd (or only for the time-out when fd < 0) with the stop
// signals let through, so that a signal cannot slip in between a test of the
// flag and the wait.
void Wait(int fd, short events, const timespec* timeout, const sigset_t& open) {
    // Nothing is returned: readiness, time-out and signal look alike to the callers, which test
    // their own condition again after each wait.
    pollfd p{fd, events, 0};
    ::ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout, &open);
}

// Writes all of `data`, blocking while the reader is slow: a record is never
// dropped or reordered. False when a stop signal came first.
bool WriteAll(int fd, const std::string& data, const sigset_t& open) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (g_stop) {
            return false;
        }
        // The descriptor is non-blocking, so a write may take only part of the data. The loop goes
        // on from done, and a full line shows as EAGAIN, which leads to a wait in ppoll where a
        // stop signal can arrive.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait(fd, POLLOUT, nullptr, open);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        }
    }
    return true;
}

// Raw mode matters for both directions. Without it the terminal could translate the CR and LF that
// frame a record, and a pseudo-terminal's echo would bring our own records back to HearCommands as
// input.
void SetRaw(int fd, const std::string& what) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        throw std::runtime_error(what + " is not a terminal: " + std::strerror(errno));
    }
    ::cfmakeraw(&tio);
    // Adds what cfmakeraw leaves alone, such as the stop bits and hardware flow control. CLOCAL
    // ignores the modem lines, so a cable without carrier detect works.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw std::runtime_error("cannot set up " + what + ": " + std::strerror(errno));
    }
}

// Adds no checksum: RunLine appends one to generated records first, while replayed ones go out
// just as the file has them.
std::string Frame(const std::string& record) {
    return "\n" + record + "\r";
}

// Good for 0 to 99 only; 100 would give ":0", as the tens digit runs past '9'.
std::string TwoDigits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// One data-file line per device for each simulated minute, no pacing.
int RunDataFile(const Options& o, MateDay& day) {
    // Minus one stands for no limit: it is not counted down and so does not reach zero.
    long left = o.seconds.value_or(-1);
    std::string out;
    while (!g_stop && left != 0) {
        const int s = day.SecondOfDay();
        // Steps go second by second, but lines appear on full minutes only. A start at 07:30:20
        // gives its first lines at 07:31, after 40 steps; with --seconds 40 it would stop just
        // before them.
        if (s % 60 == 0) {
            const std::string stamp =
                "0000.000 : " + TwoDigits(s / 3600) + ":" + TwoDigits(s / 60 % 60) + ",";
            // With the checksum, as the program's data-file mode verifies it.
            for (const std::string& r : day.Records()) {
                out += stamp + r + RecordSource::Checksum(r) + "\r\n";
            }
        }
        // Output is gathered to about 64 KiB per write. A failed write ends the run with status 1;
        // since main ignores SIGPIPE, this includes a reader that has closed the pipe.
        if (out.size() > 1 << 16) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
                return 1;
            }
            out.clear();
        }
        day.Step();
        if (left > 0) {
            --left;
        }
    }
    // The flush is tested as well, because stdio may hold the last bytes and meet an error such as
    // a full disk only then.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}

// Wording for the log in HearCommands only; it has no say in whether a command is accepted.
const char* CommandName(char letter) {
    switch (letter) {
    case 'O':
        return "inverter on";
    case 'S':
        return "search";
    case 'F':
        return "inverter off";
    case 'U':
        return "AC use";
    case 'D':
        return "AC drop";
    case 'Z':
        return "aux on";
    case 'X':
        return "aux off";
    default:
        return "?";
    }
}

// What the PC sent: each letter pair heard is taken or ignored and said so.
// False when the line gives nothing more (closed), so the caller stops
// waiting on it.
bool HearCommands(int fd, MateDay& day, kestrano::sim::ListenWindow& ear, long long ms) {
    char buf[256];
    // Reads at most 256 bytes; what is left keeps the descriptor readable, so the next wait in
    // RunLine returns at once and fetches it.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
        // No data yet, which is normal after a time-out, and an interrupted read both keep the
        // line in use. End of file and other errors give it up.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    for (ssize_t i = 0; i < n; ++i) {
        // All bytes of one read get the same time, taken by the caller after its wait. Feed yields
        // a value only when it has something to report, so most single bytes may pass in silence.
        const auto heard = ear.Feed(buf[i], ms);
        if (!heard) {
            continue;
        }
        const std::string pair(2, heard->letter);
        // Both must agree: the listening window first, then the simulated day. Command is not
        // called when the window has refused the letter, so a refused pair cannot change the day's
        // state.
        if (heard->taken && day.Command(heard->letter)) {
            std::cerr << "kestrano-mate-sim: took " << pair << " (" << CommandName(heard->letter)
                      << "), " << heard->afterMs << " ms after the second's first byte"
                      << std::endl;
        } else {
            std::cerr << "kestrano-mate-sim: ignored " << pair << ", "
                      << (heard->afterMs < 0 ? std::string("before any record")
                                             : std::to_string(heard->afterMs) +
                                                   " ms after the second's first byte")
                      << std::endl;
        }
    }
    return true;
}

// Paces the ticks at `speed` simulated seconds per real second; ticks that are
// due together go out as one batch, in order. Between them it listens.
void RunLine(const Options& o, MateDay& day, const std::vector<std::string>& replay, int fd,
             const sigset_t& open) {
    using Clock = std::chrono::steady_clock;
    kestrano::sim::ListenWindow ear(o.windowMs);
    bool listening = true;
    long limit = o.seconds.value_or(-1);
    // A replay runs through its file once at most. With 10 records, --seconds 3 sends 3 and
    // --seconds 20 sends 10; an empty file sends nothing.
    if (!o.replay.empty()) {
        limit = limit < 0 ? static_cast<long>(replay.size())
                          : std::min(limit, static_cast<long>(replay.size()));
    }
    const auto t0 = Clock::now();
    long sent = 0;
    std::string batch;
    while (!g_stop && (limit < 0 || sent < limit)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        // The tick count comes from the total time since t0, so delays do not add up. The 1 makes
        // the first tick due at once. At speed 2 and 1.2 s elapsed, floor(2.4) + 1 = 3 ticks are
        // due, and if one has been sent, two go out now.
        long due = static_cast<long>(std::floor(elapsed * o.speed)) + 1;
        if (limit >= 0) {
            due = std::min(due, limit);
        }
        while (sent < due && !g_stop) {
            if (o.replay.empty()) {
                // Records are taken before Step, so the first tick shows the start time itself.
                for (const std::string& r : day.Records()) {
                    batch += Frame(r + RecordSource::Checksum(r));
                }
                day.Step();
            } else {
                batch += Frame(replay[static_cast<std::size_t>(sent)]);
            }
            ++sent;
            // A large backlog is cut into pieces of about 64 KiB, which bounds the memory used;
            // otherwise the batch goes out with the last tick due.
            if (batch.size() >= 1 << 16 || sent == due) {
                // Must come before the write, as it marks the time of the batch's first byte. It
                // counts milliseconds from t0, the same base as the time given to HearCommands, so
                // the two can be subtracted.
                ear.Opened(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)
                               .count());
                if (!WriteAll(fd, batch, open)) {
                    return;
                }
                batch.clear();
            }
        }
        // Leaves without waiting out the second after the last tick.
        if (limit >= 0 && sent >= limit) {
            break;
        }
        // The moment tick number sent + 1 falls due, matching the formula above: with 3 sent at
        // speed 2 it is 1.5 s, where floor(3.0) + 1 = 4.
        const auto next =
            t0 + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(sent) / o.speed));
        // A command or a signal can end a wait early, so the remaining time is worked out anew on
        // each round.
        for (auto now = Clock::now(); next > now && !g_stop; now = Clock::now()) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
            const timespec ts{static_cast<time_t>(ns / 1000000000),
                              static_cast<long>(ns % 1000000000)};
            // Once reading has failed, the descriptor is left out of the wait. A closed line would
            // report itself ready each time and turn this loop into a busy one.
            if (!listening) {
                Wait(-1, 0, &ts, open);
                continue;
            }
            Wait(fd, POLLIN, &ts, open);
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            listening = HearCommands(fd, day, ear, ms);
        }
    }
}

// Lets the reader take what is still queued before the line is hung up;
// bounded, as nobody may be reading at all.
void Drain(int slave, const sigset_t& open) {
    // Counts empty readings in a row; two are needed, and queued bytes set it back to 0. With 250
    // rounds of 20 ms the wait lasts about 5 s at most.
    int quiet = 0;
    for (int i = 0; i < 250 && !g_stop && quiet < 2; ++i) {
        int queued = 0;
        if (::ioctl(slave, FIONREAD, &queued) != 0) {
            return;
        }
        quiet = queued == 0 ? quiet + 1 : 0;
        const timespec ts{0, 20 * 1000 * 1000};
        Wait(-1, 0, &ts, open);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes before ParseOptions, which does not know --modbus and would refuse it.
    if (kestrano::sim::IsModbusRun(argc, argv))
        return kestrano::sim::RunModbusSim(argc, argv);
    Options o;
    try {
        o = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "kestrano-mate-sim: " << e.what() << "\n" << kUsage;
        return 2;
    }

    // The stop signals stay blocked except while waiting, where ppoll lets
    // them through; writes and sleeps then end at once.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t open;
    // Saves the mask that was in force before, and the two sigdelset calls then open it for the
    // stop signals. Other signals that were blocked at the start thus remain blocked during waits.
    sigprocmask(SIG_BLOCK, &stops, &open);
    sigdelset(&open, SIGINT);
    sigdelset(&open, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a closed pipe then fails with an error the code can report, instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const long date = o.date.value_or(
            kestrano::sim::DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
        // tm_sec can be 60 in a leap second. Without the cap, 23:59:60 would give 86400, one past
        // the last second of the day.
        const int start =
            o.start.value_or(local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
        std::vector<std::string> replay;
        if (!o.replay.empty()) {
            // Read before the line is opened, so a missing file is reported before any terminal
            // path is printed.
            replay = ReadReplay(o.replay);
        }
        MateDay day(o.devices, date, start);

        if (o.output == Options::Output::DataFile) {
            return RunDataFile(o, day);
        }

        int fd = -1;
        int slave = -1;
        if (o.output == Options::Output::Pty) {
            if (::openpty(&fd, &slave, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
            }
            // Our own slave descriptor keeps the line up between readers and
            // holds the raw settings; we never read from it.
            SetRaw(slave, "the pseudo-terminal");
            const char* name = ::ttyname(slave);
            if (name == nullptr) {
                throw std::runtime_error(std::string("ttyname failed: ") + std::strerror(errno));
            }
            // The flush by endl matters when standard output is a pipe: the program that waits for
            // the path gets it before the records start.
            std::cout << name << std::endl;
        } else {
            // Opened for both directions, as commands come back on the line the records go out on.
            // O_NOCTTY keeps the device from becoming the controlling terminal.
            fd = ::open(o.device.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) {
                throw std::runtime_error("cannot open " + o.device + ": " + std::strerror(errno));
            }
            SetRaw(fd, o.device);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

        RunLine(o, day, replay, fd, open);
        // Only the pseudo-terminal case sets slave, so it also tells here which way of emptying
        // the line applies.
        if (slave >= 0) {
            Drain(slave, open);
        } else {
            ::tcdrain(fd);
        }
        // Keeps the descriptors open with no time-out, so a reader sees no hang-up until a stop
        // signal ends the wait.
        while (o.holdOpen && !g_stop) {
            Wait(-1, 0, nullptr, open);
        }
        ::close(fd);
        if (slave >= 0) {
            ::close(slave);
        }
    } catch (const std::exception& e) {
        std::cerr << "kestrano-mate-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
