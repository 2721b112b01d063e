// kestrano-mate-sim --modbus: plays a MATE3 serving a SunSpec register map
// over Modbus TCP on the loopback address. The map comes from a JSON file of
// "address": value pairs; switches change it the way other firmware or a
// failing MATE3 would.

#include "sim/ModbusSim.h"

#include "sim/MateDay.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <modbus.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrano::sim {

namespace {

// Printed after the error message when Parse or Load throws. Options are matched by hand in Parse,
// so a new one has to be added in both places.
constexpr const char* kModbusUsage =
    "usage: kestrano-mate-sim --modbus PORT --map FILE [--short-blocks] [--other-scale]\n"
    "                         [--moving] [--stop-after N] [--drop-after N] [--cut-after N]\n"
    "                         [--refuse ID:CODE[:TIMES]] [--start HH:MM[:SS]] [--speed N]\n"
    "                         [--log]\n"
    "  --modbus PORT    serve Modbus TCP on 127.0.0.1:PORT (0: any free port)\n"
    "  --map FILE       the register map, a JSON object of \"address\": value\n"
    "  --short-blocks   send the FX block (64113) 4 registers and 64120 2 shorter\n"
    "  --other-scale    battery-volt scale factors of -2 instead of -1 (same values)\n"
    "  --moving         charge controller, battery and Radian values follow the sun of the clock\n"
    "  --start T        the moving values' clock starts at T (default: the wall clock)\n"
    "  --speed N        and runs N times as fast (default 1)\n"
    "  --stop-after N   after N requests answer nothing more (the connection stays)\n"
    "  --drop-after N   close the connection once, after N requests\n"
    "  --cut-after N    send half of the reply to request N+1, once, and hang\n"
    "  --refuse ID:CODE[:TIMES]\n"
    "                   answer reads of block ID's data with Modbus exception CODE\n"
    "                   (2: illegal data address, 6: busy), TIMES times or always\n"
    "  --log            print each request (function, address, count)\n";

// For the three counts -1 means the switch is off, while 0 is a real value: --stop-after 0 answers
// nothing from the first request on.
struct ModbusOptions {
    int port = -1;
    std::string map;
    bool shortBlocks = false;
    bool otherScale = false;
    bool moving = false;
    int start = -1; // second of the day; -1: the wall clock's
    long speed = 1;
    long stopAfter = -1;
    long dropAfter = -1;
    long cutAfter = -1;
    // The entry is also the working state: RunModbusSim counts times down with each refusal, and
    // at 0 the entry no longer matches.
    struct Refusal {
        std::uint16_t id = 0;
        int code = 0;
        long times = -1; // -1: always
    };
    std::vector<Refusal> refusals;
    bool log = false;
};

// Accepts a whole decimal number and nothing after it, so "12x" fails. Negative input is rejected,
// which keeps -1 free to mean "not given" in the options.
long Number(const std::string& v, const std::string& what) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 0)
        throw std::invalid_argument("bad " + what + " '" + v + "'");
    return n;
}

// HH:MM or HH:MM:SS as a second of the day.
int SecondOfDay(const std::string& v) {
    // The length is tested first so that the fixed positions 2 and 5 exist, and the digit check
    // steps by 3 to visit the pairs at 0, 3 and 6.
    const bool shape =
        (v.size() == 5 || v.size() == 8) && v[2] == ':' && (v.size() == 5 || v[5] == ':') && [&] {
            for (std::size_t i = 0; i < v.size(); i += 3)
                if (!std::isdigit(static_cast<unsigned char>(v[i])) ||
                    !std::isdigit(static_cast<unsigned char>(v[i + 1])))
                    return false;
            return true;
        }();
    // A bad shape yields 99, which the range check below turns into the same error as an hour of
    // 24. A good one, "07:30", gives 27000.
    const int h = shape ? std::stoi(v.substr(0, 2)) : 99;
    const int m = shape ? std::stoi(v.substr(3, 2)) : 99;
    const int sec = shape && v.size() == 8 ? std::stoi(v.substr(6, 2)) : 0;
    if (h > 23 || m > 59 || sec > 59)
        throw std::invalid_argument("bad time '" + v + "' (HH:MM or HH:MM:SS)");
    return (h * 3600) + (m * 60) + sec;
}

// ID:CODE[:TIMES]
ModbusOptions::Refusal RefusalOf(const std::string& v) {
    // "64113:6:3" refuses three reads of block 64113 with exception 6. A trailing colon adds no
    // part, so "64113:6:" means the same as leaving TIMES out.
    std::vector<std::string> parts;
    std::stringstream in(v);
    for (std::string part; std::getline(in, part, ':');)
        parts.push_back(part);
    if (parts.size() < 2 || parts.size() > 3)
        throw std::invalid_argument("bad refusal '" + v + "' (ID:CODE[:TIMES])");
    ModbusOptions::Refusal r;
    const long id = Number(parts[0], "block id");
    r.code = static_cast<int>(Number(parts[1], "exception code"));
    // The id is checked while still a long, before the cast to 16 bits could fold a larger number
    // onto another block.
    if (id > 0xFFFF || r.code < 1 || r.code > 11)
        throw std::invalid_argument("bad refusal '" + v + "' (ID:CODE[:TIMES])");
    r.id = static_cast<std::uint16_t>(id);
    if (parts.size() == 3)
        r.times = Number(parts[2], "count");
    return r;
}

// Given twice, an option keeps its last value, except --refuse, which collects a list. Throws on
// the first argument it cannot use.
ModbusOptions Parse(int argc, char** argv) {
    ModbusOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves the loop past it, whatever it looks like, so "--map
        // --log" reads a file named "--log".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--modbus")
            o.port = static_cast<int>(Number(value(), "port"));
        else if (a == "--map")
            o.map = value();
        else if (a == "--short-blocks")
            o.shortBlocks = true;
        else if (a == "--other-scale")
            o.otherScale = true;
        else if (a == "--moving")
            o.moving = true;
        else if (a == "--start")
            o.start = SecondOfDay(value());
        else if (a == "--speed")
            o.speed = Number(value(), "speed");
        else if (a == "--stop-after")
            o.stopAfter = Number(value(), "count");
        else if (a == "--drop-after")
            o.dropAfter = Number(value(), "count");
        else if (a == "--cut-after")
            o.cutAfter = Number(value(), "count");
        else if (a == "--refuse")
            o.refusals.push_back(RefusalOf(value()));
        else if (a == "--log")
            o.log = true;
        else
            throw std::invalid_argument("unknown option '" + a + "'");
    }
    // Port 0 is allowed and lets the system choose; a missing --modbus leaves -1 and fails here.
    if (o.port < 0 || o.port > 65535 || o.map.empty())
        throw std::invalid_argument("--modbus PORT and --map FILE are needed");
    return o;
}

// Modbus address of regs[0]. Blocks and offsets in this file count from it, so offset 2 is address
// 40002.
constexpr std::uint32_t kStart = 40000;

// The index lists every occurrence of an id in chain order, as offsets into regs. These go stale
// as soon as a block changes its length, and Index has to run again.
struct Map {
    std::vector<std::uint16_t> regs; // from kStart
    // Where each block's id register is, by id (the first of each id).
    std::map<std::uint16_t, std::vector<std::size_t>> blocks;
};

// Fills only the registers; the block index stays empty until Index is called. Errors from the
// file, the JSON or the checks leave as exceptions, which RunModbusSim reports.
Map Load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    const nlohmann::json j = nlohmann::json::parse(in);
    // Sorted by number, so the order of the keys in the JSON file does not matter.
    std::map<std::uint32_t, std::uint16_t> sparse;
    for (const auto& [k, v] : j.items())
        sparse[static_cast<std::uint32_t>(std::stoul(k))] = v.get<std::uint16_t>();
    if (sparse.empty() || sparse.begin()->first != kStart)
        throw std::runtime_error(path + ": the map must start at 40000");
    Map m;
    for (const auto& [a, v] : sparse) {
        // The next address must be the start plus what is stored so far. With 40000, 40001 and
        // 40003 the third one is reported, since a hole would shift all later registers.
        if (a != kStart + m.regs.size())
            throw std::runtime_error(path + ": a gap at " + std::to_string(a));
        m.regs.push_back(v);
    }
    return m;
}

// Finds the blocks by walking the chain from the marker.
void Index(Map& m) {
    // Skips the two marker registers, then hops from block to block: id, length, data. A block at
    // offset 2 with length 65 puts the next one at 2 + 2 + 65 = 69. The walk ends at the id 0xFFFF
    // or at the end of the map.
    m.blocks.clear();
    std::size_t at = 2;
    while (at + 1 < m.regs.size() && m.regs[at] != 0xFFFF) {
        m.blocks[m.regs[at]].push_back(at);
        at += 2U + m.regs[at + 1];
    }
}

// Cuts `by` registers off the end of every block of `id`.
void Shorten(Map& m, std::uint16_t id, std::uint16_t by) {
    // Builds a new register list rather than erasing in place, so the walk can go on using the old
    // offsets and lengths.
    std::vector<std::uint16_t> out(m.regs.begin(), m.regs.begin() + 2);
    std::size_t at = 2;
    while (at + 1 < m.regs.size() && m.regs[at] != 0xFFFF) {
        const std::uint16_t len = m.regs[at + 1];
        // A block of 36 registers cut by 4 announces 32 and keeps its first 32. One that is not
        // longer than the cut stays whole, so the length never drops to 0 or wraps.
        const std::uint16_t keep = m.regs[at] == id && len > by ? len - by : len;
        out.push_back(m.regs[at]);
        out.push_back(keep);
        out.insert(out.end(), m.regs.begin() + static_cast<long>(at) + 2,
                   m.regs.begin() + static_cast<long>(at) + 2 + keep);
        // Advances by the old length, since this is a position in the uncut list.
        at += 2U + len;
    }
    // Carries over the end marker and whatever follows it, which the loop stops in front of.
    out.insert(out.end(), m.regs.begin() + static_cast<long>(at), m.regs.end());
    m.regs = out;
    // Blocks behind a cut one have moved up, so their recorded offsets must be found anew.
    Index(m);
}

// The volt scale factor one step finer, the raw values ten times larger:
// the same volts in other registers.
void FinerVolts(Map& m, std::uint16_t id, int sfOffset, const std::vector<int>& offsets) {
    // Offsets count from the block's id register, so data begins at 2. A raw 128 at scale -1
    // becomes 1280 at -2, both 12.8 V. An id that is not in the map has an empty list and nothing
    // happens.
    for (const std::size_t b : m.blocks[id]) {
        // The scale factor is a signed number in an unsigned register: -1 is 0xFFFF, and one less
        // is 0xFFFE, read as -2.
        m.regs[b + static_cast<std::size_t>(sfOffset)] =
            static_cast<std::uint16_t>(m.regs[b + static_cast<std::size_t>(sfOffset)] - 1);
        for (const int off : offsets) {
            std::uint16_t& r = m.regs[b + static_cast<std::size_t>(off)];
            // 0xFFFF marks a value the device does not provide, and multiplying would turn it into
            // a reading.
            if (r != 0xFFFF)
                r = static_cast<std::uint16_t>(r * 10);
        }
    }
}

// The charge controllers' power and current, the FLEXnet DC's state of
// charge and the Radians' currents after the sun of the second of the day.
void Move(Map& m, const Map& base, int secondOfDay) {
    // Writes into m but takes the daytime peaks from base. Scaling m by itself would compound from
    // call to call, and after one night the values would stay at 0. Both maps must have the same
    // layout, as the offsets come from m and are used in base.
    const double sun = SunFactor(secondOfDay);
    const auto scaled = [&](std::size_t at, double k) {
        m.regs[at] = static_cast<std::uint16_t>(std::lround(base.regs[at] * k));
    };
    for (const std::size_t b : m.blocks[64111]) {
        scaled(b + 10, sun); // battery current
        scaled(b + 11, sun); // array current
        scaled(b + 13, sun); // watts
    }
    for (const std::size_t b : m.blocks[64118])
        m.regs[b + 27] = static_cast<std::uint16_t>(std::lround(60 + (40 * sun)));
    // A Radian's legs (one in 64117, two in 64115): more load by day, bought
    // at night, the surplus of noon sold.
    const auto amps = [](double a) { return static_cast<std::uint16_t>(std::lround(a)); };
    for (const std::uint16_t id : {std::uint16_t{64117}, std::uint16_t{64115}}) {
        for (const std::size_t b : m.blocks[id]) {
            for (std::size_t leg = 0; leg < (id == 64115 ? 2U : 1U); ++leg) {
                // The second leg's registers lie 7 behind the first one's. At full sun a leg shows
                // 8 A inverted, 0 bought and 4 sold; at night 2, 3 and 0.
                const std::size_t at = b + 7 + (7 * leg);
                m.regs[at] = amps(2 + (6 * sun));                       // inverter
                m.regs[at + 2] = amps(sun > 0.0 ? 0 : 3);               // buy
                m.regs[at + 3] = amps(sun > 0.5 ? 8 * (sun - 0.5) : 0); // sell
            }
        }
    }
}

// Whether a read of [address, address + count) touches the data of a block
// of `id` (its id and length registers, which the chain walk reads, aside).
bool ReadsDataOf(const Map& m, std::uint16_t id, int address, int count) {
    // Compares half-open ranges over all blocks of the id. With the id register at 40069 the data
    // starts at 40071, so a read of 2 registers from 40069 ends right before it and does not
    // count. That way a refused block can still be stepped over in the chain.
    const auto it = m.blocks.find(id);
    if (it == m.blocks.end())
        return false;
    for (const std::size_t b : it->second) {
        const long first = static_cast<long>(kStart + b + 2);
        const long end = first + m.regs[b + 1];
        if (address < end && address + count > first)
            return true;
    }
    return false;
}

// The first half of the reply to a read of `count` registers: the MBAP
// header, the function, the byte count and half the registers' bytes.
void SendHalfReply(modbus_t* ctx, const std::uint8_t* query, const Map& m, int address, int count) {
    // Echoes the request's transaction number so that the client matches the fragment to its
    // request; the two zeros are the Modbus protocol number.
    std::vector<std::uint8_t> reply = {query[0], query[1], 0, 0};
    // The header's length field counts what follows it: unit, function, byte count and the data.
    // It announces the full reply, so the client keeps waiting for the rest.
    const int length = 3 + (2 * count);
    reply.push_back(static_cast<std::uint8_t>(length >> 8));
    reply.push_back(static_cast<std::uint8_t>(length & 0xFF));
    reply.push_back(query[6]);
    reply.push_back(MODBUS_FC_READ_HOLDING_REGISTERS);
    reply.push_back(static_cast<std::uint8_t>(2 * count));
    for (int i = 0; i < count; ++i) {
        const int offset = address - static_cast<int>(kStart) + i;
        // An address below the start turns into a huge unsigned index, so one comparison catches
        // both ends and sends 0 there.
        const auto at = static_cast<std::size_t>(offset);
        const std::uint16_t v = at < m.regs.size() ? m.regs[at] : 0;
        reply.push_back(static_cast<std::uint8_t>(v >> 8));
        reply.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    // A read of 10 registers makes 29 bytes, of which 14 go out. It writes to the socket directly
    // because modbus_reply would send a complete frame.
    const auto sent = ::send(modbus_get_socket(ctx), reply.data(), reply.size() / 2, MSG_NOSIGNAL);
    (void)sent; // a client gone by now changes nothing
}

// A signal handler may do very little; setting a flag of this type is allowed, and the loops in
// RunModbusSim poll it.
volatile std::sig_atomic_t stopping = 0;
void OnStop(int) {
    stopping = 1;
}

} // namespace

// Finds the option in any position, so it need not come first on the command line.
bool IsModbusRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--modbus") == 0)
            return true;
    return false;
}

// Returns 2 for bad options or a bad map, 1 when the socket or the register table cannot be set
// up, and 0 once serving ends. Serves one client after another; the switches are applied in the
// order of the checks in the inner loop.
int RunModbusSim(int argc, char** argv) {
    ModbusOptions o;
    Map map;
    try {
        o = Parse(argc, argv);
        map = Load(o.map);
    } catch (const std::exception& e) {
        std::cerr << "kestrano-mate-sim: " << e.what() << "\n" << kModbusUsage;
        return 2;
    }
    Index(map);
    // Layout changes come first, value changes next, and the copy in base last, so that Move
    // scales from the map as it is served.
    if (o.shortBlocks) {
        Shorten(map, 64113, 4);
        Shorten(map, 64120, 2);
    }
    if (o.otherScale) {
        FinerVolts(map, 64113, 3, {15, 16});
        FinerVolts(map, 64111, 3, {8, 9, 14, 15, 16, 23, 24});
        FinerVolts(map, 64118, 3, {11, 38, 41});
    }
    const Map base = map;
    // The moving values' second of the day.
    const auto started = std::chrono::steady_clock::now();
    // Without --start the local wall clock rules and --speed has no effect. Otherwise a start of
    // 06:00 at speed 60 stands at 06:10 after 10 real seconds. The steady clock keeps this
    // independent of changes to the system time.
    const auto clock = [&]() -> int {
        if (o.start < 0) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return (local.tm_hour * 3600) + (local.tm_min * 60) + local.tm_sec;
        }
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return static_cast<int>((o.start + (ran.count() * o.speed / 1000)) % 86400);
    };

    // The flags stay zero, so SA_RESTART is off and a signal makes a blocked accept return instead
    // of resuming.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a client that has closed its end then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", o.port);
    // Only holding registers exist, sized after any shortening and starting at 40000. libmodbus
    // itself answers reads outside that range with an exception.
    modbus_mapping_t* regs = modbus_mapping_new_start_address(
        0, 0, 0, 0, kStart, static_cast<unsigned>(map.regs.size()), 0, 0);
    if (!ctx || !regs) {
        std::cerr << "kestrano-mate-sim: " << modbus_strerror(errno) << "\n";
        return 1;
    }
    int server = modbus_tcp_listen(ctx, 1);
    if (server == -1) {
        std::cerr << "kestrano-mate-sim: port " << o.port << ": " << modbus_strerror(errno) << "\n";
        return 1;
    }
    // Asks the system for the real port, which matters when 0 was given. The flush lets a program
    // reading this output through a pipe connect at once.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
    std::cout << "listening on 127.0.0.1:" << ntohs(bound.sin_port) << std::endl;

    // These live outside the accept loop: requests are counted across connections, and the drop
    // and the cut each happen once per run, so a client that reconnects gets normal service.
    long requests = 0;
    bool dropped = false;
    bool cut = false;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int header = modbus_get_header_length(ctx);
    while (!stopping) {
        if (modbus_tcp_accept(ctx, &server) == -1)
            break;
        while (!stopping) {
            const int rc = modbus_receive(ctx, query);
            if (rc == 0)
                continue; // a request for another unit: libmodbus ignored it
            if (rc == -1)
                break; // the client went away
            ++requests;
            // The function code follows the header, then address and count, each with the high
            // byte first.
            const int function = query[header];
            const int address = (query[header + 1] << 8) | query[header + 2];
            const int count = (query[header + 3] << 8) | query[header + 4];
            if (o.log)
                std::cout << "request " << function << " " << address << " " << count << std::endl;
            // Counted before this test, so with N = 3 the fourth request is the first without an
            // answer. It stands ahead of the other switches and silences them too.
            if (o.stopAfter >= 0 && requests > o.stopAfter)
                continue; // heard, never answered
            // Leaves the inner loop without replying; the socket is closed below and the next
            // client is awaited.
            if (o.dropAfter >= 0 && requests > o.dropAfter && !dropped) {
                dropped = true;
                break;
            }
            if (function != MODBUS_FC_READ_HOLDING_REGISTERS) {
                std::cout << "refused function " << function << std::endl;
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
                continue;
            }
            if (o.cutAfter >= 0 && requests > o.cutAfter && !cut) {
                // Half a frame, then silence until the client gives up.
                cut = true;
                std::cout << "cut the reply to request " << requests << std::endl;
                SendHalfReply(ctx, query, map, address, count);
                continue;
            }
            bool refused = false;
            // The first matching entry with refusals left wins. Two entries for one block
            // therefore work in turn: "64113:6:2" and then "64113:2" gives busy twice and illegal
            // address from then on.
            for (auto& r : o.refusals) {
                if (r.times != 0 && ReadsDataOf(map, r.id, address, count)) {
                    if (r.times > 0)
                        --r.times;
                    std::cout << "refused block " << r.id << " with exception " << r.code
                              << std::endl;
                    modbus_reply_exception(ctx, query, static_cast<unsigned>(r.code));
                    refused = true;
                    break;
                }
            }
            if (refused)
                continue;
            // Worked out for each answered read, so one reply holds values of a single moment,
            // while two reads may differ.
            if (o.moving)
                Move(map, base, clock());
            // libmodbus answers from its own table, which starts out as zeros, so the map has to
            // be copied in before replying.
            std::copy(map.regs.begin(), map.regs.end(), regs->tab_registers);
            modbus_reply(ctx, query, rc, regs);
        }
        modbus_close(ctx); // the client's socket; the listening one stays
    }
    close(server);
    modbus_mapping_free(regs);
    modbus_free(ctx);
    return 0;
}

} // namespace kestrano::sim
