// kestrano-mate-sim --modbus: plays a MATE3 serving a SunSpec register map
// over Modbus TCP on the loopback address. The map comes from a JSON file of
// "address": value pairs; switches change it the way other firmware or a
// failing MATE3 would.

#include "sim/ModbusSim.h"

#include "sim/MateDay.h"

#include <cerrno>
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
#include <unistd.h>
#include <vector>

namespace kestrano::sim {

namespace {

constexpr const char* kModbusUsage =
    "usage: kestrano-mate-sim --modbus PORT --map FILE [--short-blocks] [--other-scale]\n"
    "                         [--moving] [--stop-after N] [--drop-after N] [--log]\n"
    "  --modbus PORT    serve Modbus TCP on 127.0.0.1:PORT (0: any free port)\n"
    "  --map FILE       the register map, a JSON object of \"address\": value\n"
    "  --short-blocks   send the FX block (64113) 4 registers and 64120 2 shorter\n"
    "  --other-scale    battery-volt scale factors of -2 instead of -1 (same values)\n"
    "  --moving         charge controller, battery and Radian values follow the sun of the clock\n"
    "  --stop-after N   after N requests answer nothing more (the connection stays)\n"
    "  --drop-after N   close the connection once, after N requests\n"
    "  --log            print each request (function, address, count)\n";

struct ModbusOptions {
    int port = -1;
    std::string map;
    bool shortBlocks = false;
    bool otherScale = false;
    bool moving = false;
    long stopAfter = -1;
    long dropAfter = -1;
    bool log = false;
};

long Number(const std::string& v, const std::string& what) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 0)
        throw std::invalid_argument("bad " + what + " '" + v + "'");
    return n;
}

ModbusOptions Parse(int argc, char** argv) {
    ModbusOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        else if (a == "--stop-after")
            o.stopAfter = Number(value(), "count");
        else if (a == "--drop-after")
            o.dropAfter = Number(value(), "count");
        else if (a == "--log")
            o.log = true;
        else
            throw std::invalid_argument("unknown option '" + a + "'");
    }
    if (o.port < 0 || o.port > 65535 || o.map.empty())
        throw std::invalid_argument("--modbus PORT and --map FILE are needed");
    return o;
}

constexpr std::uint32_t kStart = 40000;

struct Map {
    std::vector<std::uint16_t> regs; // from kStart
    // Where each block's id register is, by id (the first of each id).
    std::map<std::uint16_t, std::vector<std::size_t>> blocks;
};

Map Load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    const nlohmann::json j = nlohmann::json::parse(in);
    std::map<std::uint32_t, std::uint16_t> sparse;
    for (const auto& [k, v] : j.items())
        sparse[static_cast<std::uint32_t>(std::stoul(k))] = v.get<std::uint16_t>();
    if (sparse.empty() || sparse.begin()->first != kStart)
        throw std::runtime_error(path + ": the map must start at 40000");
    Map m;
    for (const auto& [a, v] : sparse) {
        if (a != kStart + m.regs.size())
            throw std::runtime_error(path + ": a gap at " + std::to_string(a));
        m.regs.push_back(v);
    }
    return m;
}

// Finds the blocks by walking the chain from the marker.
void Index(Map& m) {
    m.blocks.clear();
    std::size_t at = 2;
    while (at + 1 < m.regs.size() && m.regs[at] != 0xFFFF) {
        m.blocks[m.regs[at]].push_back(at);
        at += 2U + m.regs[at + 1];
    }
}

// Cuts `by` registers off the end of every block of `id`.
void Shorten(Map& m, std::uint16_t id, std::uint16_t by) {
    std::vector<std::uint16_t> out(m.regs.begin(), m.regs.begin() + 2);
    std::size_t at = 2;
    while (at + 1 < m.regs.size() && m.regs[at] != 0xFFFF) {
        const std::uint16_t len = m.regs[at + 1];
        const std::uint16_t keep = m.regs[at] == id && len > by ? len - by : len;
        out.push_back(m.regs[at]);
        out.push_back(keep);
        out.insert(out.end(), m.regs.begin() + static_cast<long>(at) + 2,
                   m.regs.begin() + static_cast<long>(at) + 2 + keep);
        at += 2U + len;
    }
    out.insert(out.end(), m.regs.begin() + static_cast<long>(at), m.regs.end());
    m.regs = out;
    Index(m);
}

// The volt scale factor one step finer, the raw values ten times larger:
// the same volts in other registers.
void FinerVolts(Map& m, std::uint16_t id, int sfOffset, const std::vector<int>& offsets) {
    for (const std::size_t b : m.blocks[id]) {
        m.regs[b + static_cast<std::size_t>(sfOffset)] =
            static_cast<std::uint16_t>(m.regs[b + static_cast<std::size_t>(sfOffset)] - 1);
        for (const int off : offsets) {
            std::uint16_t& r = m.regs[b + static_cast<std::size_t>(off)];
            if (r != 0xFFFF)
                r = static_cast<std::uint16_t>(r * 10);
        }
    }
}

// The charge controllers' power and current, the FLEXnet DC's state of
// charge and the Radians' currents after the sun of the wall clock's second
// of the day.
void Move(Map& m, const Map& base) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double sun = SunFactor(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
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
                const std::size_t at = b + 7 + (7 * leg);
                m.regs[at] = amps(2 + (6 * sun));                       // inverter
                m.regs[at + 2] = amps(sun > 0.0 ? 0 : 3);               // buy
                m.regs[at + 3] = amps(sun > 0.5 ? 8 * (sun - 0.5) : 0); // sell
            }
        }
    }
}

volatile std::sig_atomic_t stopping = 0;
void OnStop(int) {
    stopping = 1;
}

} // namespace

bool IsModbusRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--modbus") == 0)
            return true;
    return false;
}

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

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", o.port);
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
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
    std::cout << "listening on 127.0.0.1:" << ntohs(bound.sin_port) << std::endl;

    long requests = 0;
    bool dropped = false;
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
            const int function = query[header];
            const int address = (query[header + 1] << 8) | query[header + 2];
            const int count = (query[header + 3] << 8) | query[header + 4];
            if (o.log)
                std::cout << "request " << function << " " << address << " " << count << std::endl;
            if (o.stopAfter >= 0 && requests > o.stopAfter)
                continue; // heard, never answered
            if (o.dropAfter >= 0 && requests > o.dropAfter && !dropped) {
                dropped = true;
                break;
            }
            if (function != MODBUS_FC_READ_HOLDING_REGISTERS) {
                std::cout << "refused function " << function << std::endl;
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
                continue;
            }
            if (o.moving)
                Move(map, base);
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
