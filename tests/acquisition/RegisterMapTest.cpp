/*
 * Tests the path from raw 16-bit registers to the text records made from them. Saved or hand-built
 * register maps sit behind a fake reader, and the tests take them through finding the base
 * address, walking the chain of blocks, decoding one block and formatting a line. Expected values
 * come from literals or from a text file of decoded values kept beside the maps. The poller tests
 * also count requests, because the poller keeps its chain between calls and their order matters:
 * the first poll discovers the blocks and later ones reuse them until a read goes unanswered.
 * Refused reads are imitated by wrapping the reader and handing the poller a second function that
 * tells the reason.
 */
#include "acquisition/RegisterMap.h"

#include "acquisition/Mate3.h"
#include "acquisition/Sources.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;
using namespace kestrano::acquisition::sunspec;

namespace {

using RegisterMap = std::map<std::uint32_t, std::uint16_t>;

// A file that can't be opened yields an empty string and no error here, so a wrong name or a wrong
// KESTRANO_SOURCE_DIR only shows up later, as an empty map or a missing line.
std::string ReadText(const std::string& name) {
    std::ifstream in(std::string(KESTRANO_SOURCE_DIR "/tests/data/mate3/") + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A saved map: a JSON object of "address": value.
RegisterMap LoadMap(const std::string& name) {
    RegisterMap map;
    const std::string text = ReadText(name);
    // Matches a quoted run of digits, a colon and an unquoted run of digits, nothing else. Keys
    // holding letters and negative values are skipped without notice, so a saved map must give
    // each register as its plain unsigned decimal value. If an address occurs twice, the later
    // value stays.
    const std::regex pair(R"re("(\d+)"\s*:\s*(\d+))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair);
         it != std::sregex_iterator(); ++it)
        map[static_cast<std::uint32_t>(std::stoul((*it)[1]))] =
            static_cast<std::uint16_t>(std::stoul((*it)[2]));
    return map;
}

// Answers from `map` as a MATE3 does: a request that touches an address the
// map lacks fails whole. Counts the requests and the largest one.
struct MapReader {
    // Borrowed, not owned: the map must outlive the reader. Since it is reached through a pointer,
    // registers a test changes or erases later are seen by the next read.
    const RegisterMap* map;
    int requests = 0;
    int largest = 0;

    // The returned function captures `this`, so the MapReader must stay alive and in place while
    // it is used. Calling Fn() again gives another function on the same counters, which is why
    // tests can take a fresh one for each call and still get running totals.
    ReadRegisters Fn() {
        return [this](std::uint32_t address, std::uint16_t count, std::uint16_t* out) {
            // Counted before the lookup, so a request that fails adds to the totals too.
            ++requests;
            largest = std::max(largest, static_cast<int>(count));
            // On a gap, `out` may already hold the registers before it; a caller must not use them
            // after false.
            for (std::uint16_t i = 0; i < count; ++i) {
                const auto it = map->find(address + i);
                if (it == map->end())
                    return false;
                out[i] = it->second;
            }
            return true;
        };
    }
};

// Reads one block straight from its header address, without a walk. `address` is that of the id
// register, and the length is in the register after it: 40908 holds the id 64111, 40909 its
// length. If either is absent, map.at throws and the test fails there.
std::optional<Block> BlockAt(const RegisterMap& map, std::uint32_t address) {
    MapReader r{&map};
    return ReadBlock(r.Fn(), ChainEntry{map.at(address), address, map.at(address + 1)});
}

// Appends a block of id `id` and data `data` at the end of `map`.
void Append(RegisterMap& map, std::uint32_t& at, std::uint16_t id,
            const std::vector<std::uint16_t>& data) {
    // `at` is moved along by reference and ends one past the last data register, so repeated calls
    // lay blocks end to end as the walk expects. The length written counts the data only, not the
    // two header registers: 65 values take up 67 addresses.
    map[at++] = id;
    map[at++] = static_cast<std::uint16_t>(data.size());
    for (const auto v : data)
        map[at++] = v;
}

// Gives the two's complement register for a negative number, so tables can be written with signs:
// U(-1) is 0xFFFF and U(-166) is 65370.
constexpr std::uint16_t U(int v) {
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

void ExpectNear(std::optional<double> got, double want, const char* what) {
    // A fatal assertion in a helper leaves only the helper. The test that called it goes on with
    // its next check, so one absent value doesn't hide the others; it merely keeps the dereference
    // below from running on an empty optional.
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_NEAR(*got, want, 1e-9) << what;
}

// key=value pairs of the expected-decode line that holds `tag`.
std::map<std::string, std::string> ExpectedDecode(const std::string& tag) {
    std::istringstream in(ReadText("fx-flexmax-fndc-decoded.txt"));
    std::string line;
    // The first line that contains the tag wins, so a tag has to be long enough to pick out one
    // device, port included.
    while (std::getline(in, line)) {
        if (line.find(tag) == std::string::npos)
            continue;
        std::map<std::string, std::string> kv;
        std::istringstream words(line);
        std::string w;
        // Words are split at white space and then at their first '='. Words without one, such as
        // those of the tag itself, are dropped, and a value can't contain a space.
        while (words >> w)
            if (const auto eq = w.find('='); eq != std::string::npos)
                kv[w.substr(0, eq)] = w.substr(eq + 1);
        return kv;
    }
    ADD_FAILURE() << "no line with " << tag;
    return {};
}

// std::stod stops at the first character that isn't part of the number, so a unit written straight
// after the digits does no harm. Text that starts with no number at all throws, so keys with such
// values have to be compared as strings.
double Num(const std::map<std::string, std::string>& kv, const std::string& key) {
    const auto it = kv.find(key);
    if (it == kv.end()) {
        ADD_FAILURE() << "no " << key;
        // NAN is within no tolerance of anything, so an EXPECT_NEAR against it fails as well.
        return NAN;
    }
    return std::stod(it->second, nullptr);
}

// Base 16 takes the digits with or without a 0x prefix. Unlike Num, a missing key throws from at()
// and ends the test.
int Hex(const std::map<std::string, std::string>& kv, const std::string& key) {
    return std::stoi(kv.at(key), nullptr, 16);
}

} // namespace

TEST(SunSpecChain, RealMate3sWalksByLength) {
    const RegisterMap map = LoadMap("mate3s-radian-flexmax-fndc.json");
    MapReader r{&map};
    ASSERT_EQ(FindBase(r.Fn()), 40000U);
    const Chain chain = WalkChain(r.Fn(), 40000);
    EXPECT_EQ(chain.error, "");
    // Pairs of id and header address. The first block follows the two marker registers, and each
    // next one lies at address + 2 + length: the block at 40002 has 65 registers, which puts its
    // neighbour at 40069. One wrong step would shift every address after it.
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> want = {
        {1, 40002},     {64110, 40069}, {64120, 40491}, {101, 40520},   {64255, 40572},
        {64117, 40630}, {64116, 40678}, {64117, 40769}, {64116, 40817}, {64111, 40908},
        {64112, 40936}, {64111, 41026}, {64112, 41054}, {64118, 41144}, {64119, 41222}};
    // Fatal because the loop below indexes chain.blocks by the size of `want`.
    ASSERT_EQ(chain.blocks.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(chain.blocks[i].id, want[i].first) << i;
        EXPECT_EQ(chain.blocks[i].address, want[i].second) << i;
    }
    EXPECT_LE(r.largest, static_cast<int>(kMaxRegistersPerRead));
}

TEST(SunSpecChain, OtherBasesAndBrokenChains) {
    const RegisterMap real = LoadMap("mate3s-radian-flexmax-fndc.json");
    // The same registers are moved as a whole to the other two bases: 41276 becomes 51276 for base
    // 50000 and 1276 for base 0. The blocks keep their lengths, so the walk must again find 15.
    for (const std::uint32_t base : {50000U, 0U}) {
        RegisterMap moved;
        for (const auto& [a, v] : real)
            moved[a - 40000 + base] = v;
        MapReader r{&moved};
        ASSERT_EQ(FindBase(r.Fn()), base);
        EXPECT_EQ(WalkChain(r.Fn(), base).blocks.size(), 15U) << base;
    }
    // The map stops before its end block: the walk says where.
    RegisterMap cut = real;
    // 41276 is the header of the end block, right after the last device block (41222 + 2 + 52).
    // The 15 blocks found before the gap stay in the chain, next to the error.
    cut.erase(41276);
    MapReader r{&cut};
    const Chain chain = WalkChain(r.Fn(), 40000);
    EXPECT_EQ(chain.error, "no block header at 41276");
    EXPECT_EQ(chain.blocks.size(), 15U);
    // No marker anywhere.
    RegisterMap none = real;
    // Spoiling the first marker register is enough: a base counts only if the marker there is
    // whole.
    none[40000] = 0;
    MapReader n{&none};
    EXPECT_FALSE(FindBase(n.Fn()).has_value());
}

TEST(SunSpecDecode, RealChargeControllerAsTheMapSays) {
    const RegisterMap map = LoadMap("mate3s-radian-flexmax-fndc.json");
    // The header address is the one the chain test lists for the first 64111 block; its 64112
    // configuration block follows at 40936.
    const auto block = BlockAt(map, 40908);
    ASSERT_TRUE(block);
    const auto cc = DecodeChargeController(*block);
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->port, 3);
    ExpectNear(cc->battVolts, 50.7, "battery V");
    ExpectNear(cc->pvVolts, 87.2, "array V");
    ExpectNear(cc->battAmps, 7.9, "battery A");
    ExpectNear(cc->pvAmps, 4, "array A");
    EXPECT_EQ(cc->chargerState, 2);
    ExpectNear(cc->watts, 400, "W");
    ExpectNear(cc->dayMinBattVolts, 49.5, "min V");
    ExpectNear(cc->dayMaxBattVolts, 51.9, "max V");
    ExpectNear(cc->vocVolts, 110.1, "VOC");
    // This peak is a whole number of volts in its register, while the present VOC above it uses
    // the voltage factor. Applying that factor here too would give 11.0.
    ExpectNear(cc->dayPeakVocVolts, 110, "peak VOC (no factor)");
    ExpectNear(cc->dayKwh, 0.1, "kWh");
    ExpectNear(cc->dayAh, 3, "Ah");
    ExpectNear(cc->lifetimeKwh, 6109, "lifetime kWh");
    ExpectNear(cc->lifetimeKah, 109.6, "lifetime kAh");
    // An absent temperature has to stay empty. Taken as a number, 0x8000 would read as -32768.
    EXPECT_FALSE(cc->fetC.has_value()) << "0x8000: not implemented";
    EXPECT_FALSE(cc->enclosureC.has_value());
    const auto config = DecodeChargeControllerConfig(*BlockAt(map, 40936));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->port, 3);
    EXPECT_EQ(config->faults, 0);
}

TEST(SunSpecDecode, RealFlexnetDcSignedShunts) {
    const RegisterMap map = LoadMap("mate3s-radian-flexmax-fndc.json");
    const auto dc = DecodeFlexnetDc(*BlockAt(map, 41144));
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->port, 5);
    // Shunt currents are signed. Read as unsigned, the -16.6 A of the second one would come out as
    // 6537.0.
    ExpectNear(dc->shuntAmps[0], 12.8, "A");
    ExpectNear(dc->shuntAmps[1], -16.6, "B");
    ExpectNear(dc->shuntAmps[2], 0.1, "C");
    ExpectNear(dc->battVolts, 50.6, "V");
    ExpectNear(dc->battAmps, -3.7, "battery A");
    EXPECT_EQ(dc->battTempC, 12);
    EXPECT_EQ(dc->statusFlags, 0);
    ExpectNear(dc->shuntAh[0], 7, "A Ah");
    ExpectNear(dc->shuntAh[1], -22, "B Ah");
    ExpectNear(dc->shuntAh[2], 2, "C Ah");
    ExpectNear(dc->shuntKwh[0], 0.40, "A kWh");
    ExpectNear(dc->shuntKwh[1], -1.16, "B kWh");
    ExpectNear(dc->shuntKwh[2], 0.15, "C kWh");
    // The readings agree with one another, which helps when a field seems to be off by one
    // register: shunts A and C give 12.8 + 0.1 = 12.9 A in, B gives 16.6 A out, and the difference
    // is the battery's -3.7 A. Likewise 0.66 - 0.84 = -0.18 kW.
    ExpectNear(dc->inAmps, 12.9, "in A");
    ExpectNear(dc->outAmps, 16.6, "out A");
    ExpectNear(dc->inKw, 0.66, "in kW");
    ExpectNear(dc->outKw, 0.84, "out kW");
    ExpectNear(dc->netKw, -0.18, "net kW");
    ExpectNear(dc->daysSinceFull, 0.7, "days");
    EXPECT_EQ(dc->soc, 96);
    EXPECT_EQ(dc->dayMinSoc, 96);
    EXPECT_EQ(dc->dayMaxSoc, 100);
    ExpectNear(dc->dayInAh, 9, "in Ah");
    ExpectNear(dc->dayInKwh, 0.47, "in kWh");
    ExpectNear(dc->dayOutAh, 21, "out Ah");
    ExpectNear(dc->dayOutKwh, 1.08, "out kWh");
    // Net is in minus out: 9 - 21 = -12 Ah, and below 0.47 - 1.08 = -0.61 kWh.
    ExpectNear(dc->dayNetAh, -12, "net Ah");
    ExpectNear(dc->dayNetKwh, -0.61, "net kWh");
    ExpectNear(dc->cfcNetAh, -13, "CFC Ah");
    ExpectNear(dc->cfcNetKwh, -0.64, "CFC kWh");
    ExpectNear(dc->dayMinBattVolts, 49.8, "min V");
    ExpectNear(dc->dayMaxBattVolts, 52.0, "max V");
}

TEST(SunSpecDecode, SyntheticMapAsTheExpectedDecode) {
    const RegisterMap map = LoadMap("fx-flexmax-fndc.json");
    MapReader r{&map};
    const Chain chain = WalkChain(r.Fn(), *FindBase(r.Fn()));
    ASSERT_EQ(chain.error, "");
    std::optional<FxStatus> fx;
    std::optional<ChargeControllerStatus> cc;
    std::optional<FlexnetDcStatus> dc;
    // Every block is offered to the three decoders, and each must answer for its own kind only. If
    // one took a foreign block, it could overwrite the status kept from the right one, as the last
    // match stays.
    for (const auto& e : chain.blocks) {
        const auto b = ReadBlock(r.Fn(), e);
        ASSERT_TRUE(b) << e.address;
        if (auto s = DecodeFxStatus(*b))
            fx = s;
        if (auto s = DecodeChargeController(*b))
            cc = s;
        if (auto s = DecodeFlexnetDc(*b))
            dc = s;
    }
    // Fatal, since the comparisons below dereference the three without asking again.
    ASSERT_TRUE(fx && cc && dc);

    const auto f = ExpectedDecode("64113 FX port 1");
    EXPECT_EQ(fx->port, 1);
    ExpectNear(fx->battVolts, Num(f, "Vbatt"), "FX V");
    ExpectNear(fx->acOutVolts, Num(f, "Vout"), "FX Vout");
    ExpectNear(fx->invAmps, Num(f, "Iinv"), "FX A");
    EXPECT_EQ(fx->opMode, static_cast<int>(Num(f, "mode")));
    EXPECT_EQ(fx->errorFlags, Hex(f, "err"));
    EXPECT_EQ(fx->warningFlags, Hex(f, "warn"));
    ExpectNear(fx->dayOutKwh, Num(f, "outkWh"), "FX kWh");

    const auto c = ExpectedDecode("64111 CC port 2");
    EXPECT_EQ(cc->port, 2);
    ExpectNear(cc->battVolts, Num(c, "Vbatt"), "CC V");
    ExpectNear(cc->pvVolts, Num(c, "Varray"), "CC PV V");
    ExpectNear(cc->battAmps, Num(c, "Ibatt"), "CC A");
    ExpectNear(cc->pvAmps, Num(c, "Iarray"), "CC PV A");
    EXPECT_EQ(cc->chargerState, static_cast<int>(Num(c, "state")));
    ExpectNear(cc->watts, Num(c, "W"), "CC W");
    ExpectNear(cc->dayKwh, Num(c, "kWh"), "CC kWh");
    ExpectNear(cc->dayAh, Num(c, "Ah"), "CC Ah");
    ExpectNear(cc->dayPeakVocVolts, Num(c, "VOCpeak"), "CC VOC");
    // The expected text says "n/i" where the decoder leaves the optional empty. It is compared as
    // a string because Num can't turn it into a number.
    EXPECT_EQ(c.at("FETtemp"), "n/i");
    EXPECT_FALSE(cc->fetC.has_value());

    const auto d = ExpectedDecode("64118 FNDC port 3");
    EXPECT_EQ(dc->port, 3);
    ExpectNear(dc->battVolts, Num(d, "Vbatt"), "DC V");
    ExpectNear(dc->shuntAmps[0], Num(d, "IA"), "DC A");
    ExpectNear(dc->shuntAmps[1], Num(d, "IB"), "DC B");
    ExpectNear(dc->shuntAmps[2], Num(d, "IC"), "DC C");
    ExpectNear(dc->battAmps, Num(d, "Ibatt"), "DC battery A");
    EXPECT_EQ(dc->battTempC, static_cast<int>(Num(d, "T")));
    EXPECT_EQ(dc->statusFlags, Hex(d, "flags"));
    EXPECT_EQ(dc->soc, static_cast<int>(Num(d, "SOC")));
    ExpectNear(dc->dayNetKwh, Num(d, "netkWh_today"), "DC net kWh");
    ExpectNear(dc->daysSinceFull, Num(d, "days_since_full"), "DC days");
}

TEST(SunSpecDecode, ScaleFactorsAndNotImplemented) {
    struct Case {
        std::uint16_t raw;
        std::uint16_t sf;
        bool asSigned;
        std::optional<double> want;
    };
    // The result is the raw value times ten to the power of the signed factor: 507 with -2 is
    // 5.07, with 1 it is 5070. The marker for "not implemented" depends on the type, 0xFFFF
    // unsigned and 0x8000 signed, so the same bits may be a value in one reading and nothing in
    // the other.
    const std::vector<Case> cases = {
        {507, U(-1), false, 50.7}, // 0xFFFF as a factor is -1, not "not implemented"
        {507, 0, false, 507},
        {507, U(-2), false, 5.07},
        {507, 1, false, 5070},
        {507, 0x8000, false, std::nullopt}, // the factor itself not implemented
        {0xFFFF, 0, false, std::nullopt},   // uint16 not implemented
        {0x8000, 0, true, std::nullopt},    // int16 not implemented
        {0xFFFF, 0, true, -1},              // int16 -1 is a value
        {U(-166), U(-1), true, -16.6},
        {U(-61), U(-2), true, -0.61},
        {65370, U(-1), false, 6537.0}, // the same register read unsigned
        {1, 11, false, std::nullopt},  // a factor out of any real range
        {0, U(-3), false, 0.0},
    };
    for (const auto& c : cases) {
        // A tiny block of two data registers behind the header (id 64999, length 2). Offsets count
        // from the id register, so the value is at 2 and its factor at 3.
        const Block b({64999, 2, c.raw, c.sf});
        const auto got = c.asSigned ? b.ScaledS16(2, 3) : b.ScaledU16(2, 3);
        // Checks first that both sides agree on whether there is a value; past this line, `got`
        // being set means that `want` is set too.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw << " sf " << c.sf;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-9) << c.raw << " sf " << c.sf;
        }
    }
}

TEST(SunSpecDecode, ShortAndLongBlocks) {
    // An FX block as firmware of different ages sends it: the fields past
    // its length are absent, registers past the documented ones ignored.
    const std::vector<std::uint16_t> full = {
        1,  U(-1), 0,   0, U(-1), 3,   1,    2,     0, 230, 2,  0, 0, 524, 552, 0, 30, 29,
        31, 500,   231, 1, 225,   235, 0x20, U(-1), 1, 2,   35, 4, 4, 0,   0,   0, 4,  0};
    struct Case {
        std::size_t length;
        bool hasBatt;
        bool hasInVolts;
        bool hasOutKwh;
    };
    // The lengths sit on the edges of fields. Length 13 ends just before the battery voltage (524
    // at index 13), 20 just before the input voltage (231 at index 20) and 28 just before the
    // output energy (35 at index 28). 21 and 32 keep the field in question, and 40 goes beyond the
    // 36 registers of `full`.
    const std::vector<Case> cases = {{36, true, true, true},   {32, true, true, true},
                                     {28, true, true, false},  {21, true, true, false},
                                     {20, true, false, false}, {13, false, false, false},
                                     {40, true, true, true}};
    for (const auto& c : cases) {
        std::vector<std::uint16_t> data = full;
        // Cuts the tail for a shorter length. For 40 it adds four registers of 0x1234, which
        // should leave the decoded fields as they were.
        data.resize(c.length, 0x1234);
        RegisterMap map{{40000, kMarkerHigh}, {40001, kMarkerLow}};
        std::uint32_t at = 40002;
        // A block of id 1 stands ahead of the devices, as in the saved map, so the poller has to
        // step over it.
        Append(map, at, 1, std::vector<std::uint16_t>(65, 0));
        Append(map, at, kFxId, data);
        Append(map, at, kChargeControllerId,
               {4, U(-1), U(-1), 0, 0, U(-1), 507, 872, 79, 4, 2, 400});
        map[at++] = kEndId;
        map[at++] = 0;

        MapReader r{&map};
        Mate3Poller poller;
        const auto result = poller.Poll(r.Fn());
        ASSERT_EQ(result.error, "") << c.length;
        ASSERT_EQ(result.lines.size(), 2U) << c.length;
        // The walk found the charge controller behind the FX of any length.
        EXPECT_EQ(result.lines[1].substr(0, 25), "E,00,07,04,087,000,09,00,") << c.length;

        // Index 0 is the FX, although it is the second block of the chain: Devices() leaves out
        // the leading block of id 1.
        const auto fx = DecodeFxStatus(*ReadBlock(r.Fn(), poller.Devices()[0]));
        ASSERT_TRUE(fx) << c.length;
        EXPECT_EQ(fx->battVolts.has_value(), c.hasBatt) << c.length;
        EXPECT_EQ(fx->acInVolts.has_value(), c.hasInVolts) << c.length;
        EXPECT_EQ(fx->dayOutKwh.has_value(), c.hasOutKwh) << c.length;
        if (c.hasOutKwh) {
            // Raw 35 with the factor -1 held at index 25.
            EXPECT_NEAR(*fx->dayOutKwh, 3.5, 1e-9);
        }
    }
}

TEST(Mate3Lines, AddressesOfHubPorts) {
    struct Case {
        int port;
        std::optional<char> fx, mx, dc;
    };
    // Addresses are consecutive characters counted from the port: '0' + port, 'A' + port, and 'a'
    // + port - 1 for the third kind, which therefore has none at port 0. Port 10 runs past the
    // digits to ':', the ASCII character after '9'. Outside 0 to 10 there is no address.
    const std::vector<Case> cases = {{0, '0', 'A', std::nullopt},
                                     {1, '1', 'B', 'a'},
                                     {9, '9', 'J', 'i'},
                                     {10, ':', 'K', 'j'},
                                     {11, std::nullopt, std::nullopt, std::nullopt},
                                     {-1, std::nullopt, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(FxAddressOfPort(c.port), c.fx) << c.port;
        EXPECT_EQ(MxAddressOfPort(c.port), c.mx) << c.port;
        EXPECT_EQ(DcAddressOfPort(c.port), c.dc) << c.port;
    }
}

TEST(Mate3Lines, SyntheticMapAsSerialRecords) {
    const RegisterMap map = LoadMap("fx-flexmax-fndc.json");
    MapReader r{&map};
    Mate3Poller poller;
    const auto first = poller.Poll(r.Fn());
    ASSERT_EQ(first.error, "");
    // A 230 V FX: half its volts, misc bit 1. The FLEXmax's 7.9 A as 07 and
    // tenths 09; its AUX mode as the serial code. The FLEXnet DC's shunt B
    // negative (flag 16), 12 degrees as 22, the first extra (shunt A Ah).
    const std::vector<std::string> want = {
        "1,00,00,00,000,115,00,02,000,00,524,001,000,",
        "C,00,07,04,087,001,09,09,000,02,507,0003,00,",
        "c,0128,0166,0001,00,00007,506,096,000,16,22,",
    };
    ASSERT_EQ(first.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The expected texts end at the comma before the checksum, and Checksum supplies the rest.
        // ChecksumHolds then checks the finished line as a receiver would.
        EXPECT_EQ(first.lines[i], want[i] + RecordSource::Checksum(want[i]));
        EXPECT_TRUE(ChecksumHolds(first.lines[i])) << first.lines[i];
    }
    EXPECT_LE(r.largest, static_cast<int>(kMaxRegistersPerRead));

    // Later polls rotate the FLEXnet DC's extra value; a negative one sends
    // its magnitude with bit 64 on the id. 14 polls bring every id around.
    std::map<std::string, std::string> extras;
    // The poll above already sent extra 00, so this loop starts at 01 and ends as the rotation
    // comes back to 00.
    for (int i = 0; i < 14; ++i) {
        const auto p = poller.Poll(r.Fn());
        ASSERT_EQ(p.lines.size(), 3U);
        EXPECT_TRUE(ChecksumHolds(p.lines[2])) << p.lines[2];
        // Characters 17 and 18 are the id and 20 to 24 the value, counted from the address letter.
        // Keyed by id, a repeated or skipped one leaves fewer than 14 entries and the comparison
        // fails.
        extras[p.lines[2].substr(17, 2)] = p.lines[2].substr(20, 5);
    }
    // Ids from 66 up are 64 plus the plain id: 66 is id 2 with -22 Ah, 77 is id 13 with -0.64 kWh.
    // Ampere-hours are sent whole and kilowatt-hours in hundredths, so 0.40 becomes 00040.
    const std::map<std::string, std::string> wantExtras = {
        {"00", "00007"}, {"01", "00040"}, {"66", "00022"}, {"67", "00116"}, {"04", "00002"},
        {"05", "00015"}, {"06", "00007"}, {"07", "00096"}, {"08", "00009"}, {"09", "00021"},
        {"10", "00047"}, {"11", "00108"}, {"76", "00013"}, {"77", "00064"}};
    EXPECT_EQ(extras, wantExtras);
}

TEST(Mate3Lines, AbsentValuesAndTheirFill) {
    // A block that gives nothing but its port still makes a whole record.
    FxStatus fx;
    fx.port = 10;
    EXPECT_EQ(FxLineOf(fx, false), std::string(":,00,00,00,000,000,00,00,000,00,000,000,000,") +
                                       RecordSource::Checksum(":,00,00,00,000,000,00,00,000,00,"
                                                              "000,000,000,"));
    FlexnetDcStatus dc;
    dc.port = 1;
    const auto line = DcLineOf(dc, 0);
    ASSERT_TRUE(line);
    // Absent values are filled with 0 except the temperature, which ends this text as 99. The
    // field carries degrees plus 10 (12 is sent as 22), so a 0 would pass for a real reading of
    // -10.
    EXPECT_EQ(line->substr(0, 43), "a,0000,0000,0000,00,00000,000,000,000,00,99");
    dc.port = 0; // a FLEXnet DC is on a HUB port or nowhere
    EXPECT_FALSE(DcLineOf(dc, 0).has_value());
    // Values beyond a field's width are held to its largest.
    ChargeControllerStatus cc;
    cc.port = 0;
    cc.battAmps = 123.4;
    cc.pvVolts = 1500;
    const auto mx = MxLineOf(cc, nullptr);
    ASSERT_TRUE(mx);
    // 123.4 A is held to 99 in the whole-ampere field while its tenths still go out as 04, and
    // 1500 V is held to 999. The null second argument stands for a controller whose configuration
    // is unknown; the line is made without it.
    EXPECT_EQ(mx->substr(0, 22), "A,00,99,00,999,000,04,");
    EXPECT_TRUE(ChecksumHolds(*mx));
}

TEST(Mate3Poller, FailedReadForgetsTheChain) {
    RegisterMap map = LoadMap("fx-flexmax-fndc.json");
    MapReader r{&map};
    Mate3Poller poller;
    ASSERT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
    // Covers the whole first poll: finding the base, walking the chain and reading the devices.
    // The second poll, measured below, has only the last of these to do.
    const int walk = r.requests;
    ASSERT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
    const int poll = r.requests - walk;
    EXPECT_LT(poll, walk) << "a poll reads the device blocks, not the chain";

    const auto kept = map.at(40700);
    // The reader fails any request that touches the gap, so the whole block at 40676 goes
    // unanswered. The error names the block's header address, not the missing register.
    map.erase(40700); // inside the FLEXnet DC block
    const auto failed = poller.Poll(r.Fn());
    // The other devices could still be read, yet their lines are dropped too: without a given
    // reason, a failed read fails the poll.
    EXPECT_TRUE(failed.lines.empty());
    EXPECT_EQ(failed.error, "no answer for the block at 40676");
    EXPECT_TRUE(poller.Devices().empty());
    map[40700] = kept;
    // With the chain forgotten, this poll has to discover the blocks anew before it can give the
    // three lines.
    EXPECT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
}

TEST(SunSpecDecode, RealRadiansAsTheMapSays) {
    const RegisterMap map = LoadMap("mate3s-radian-flexmax-fndc.json");
    // Ports 1 and 2: single-phase blocks of 46 registers (no GT number).
    const auto one = BlockAt(map, 40630);
    ASSERT_TRUE(one);
    // Fits the chain: 40630 + 2 + 46 = 40678, where the unit's configuration block begins.
    EXPECT_EQ(one->Length(), 46);
    const auto gs = DecodeRadian(*one);
    ASSERT_TRUE(gs);
    EXPECT_EQ(gs->port, 1);
    EXPECT_FALSE(gs->splitPhase);
    const RadianLeg& l1 = gs->legs[0];
    ExpectNear(l1.invAmps, 3, "inverter A");
    ExpectNear(l1.chargerAmps, 0, "charger A");
    ExpectNear(l1.buyAmps, 0, "buy A");
    ExpectNear(l1.sellAmps, 0, "sell A");
    ExpectNear(l1.gridInVolts, 214, "grid V");
    ExpectNear(l1.genInVolts, 0, "gen V");
    ExpectNear(l1.outVolts, 236, "output V");
    EXPECT_EQ(gs->opMode, 2);
    EXPECT_EQ(gs->errorFlags, 0);
    EXPECT_EQ(gs->warningFlags, 0);
    ExpectNear(gs->battVolts, 50.8, "battery V");
    ExpectNear(gs->targetVolts, 49.2, "target V");
    EXPECT_EQ(gs->auxOn, 1);
    EXPECT_FALSE(gs->relayOn.has_value()) << "0xFFFF: not implemented";
    EXPECT_EQ(gs->battTempC, 12);
    EXPECT_EQ(gs->acInSelection, 0);
    ExpectNear(gs->acInHz, 50.0, "input Hz");
    ExpectNear(gs->acInVolts, 214, "input V");
    EXPECT_EQ(gs->acInUse, 0);
    EXPECT_EQ(gs->sellStatus, 0x50);
    ExpectNear(l1.dayBuyKwh, 2.0, "buy kWh (AC1 + AC2)");
    ExpectNear(l1.daySellKwh, 0.0, "sell kWh");
    ExpectNear(l1.dayOutKwh, 0.8, "output kWh");
    ExpectNear(gs->dayChargerKwh, 0.0, "charger kWh");
    // The second leg of a single-phase unit is empty, not zero, so it can be told from a leg that
    // carries no current.
    EXPECT_FALSE(gs->legs[1].invAmps.has_value()) << "one leg only";

    const auto two = DecodeRadian(*BlockAt(map, 40769));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->port, 2);
    ExpectNear(two->legs[0].invAmps, 0, "inverter A");
    ExpectNear(two->legs[0].outVolts, 234, "output V");
    EXPECT_EQ(two->opMode, 0);

    // The configuration block names the unit.
    const auto config = DecodeRadianConfig(*BlockAt(map, 40678));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->port, 1);
    EXPECT_EQ(config->firmware, "001.006.015");
    EXPECT_EQ(config->model, "VFXR3048E");
    EXPECT_EQ(config->serial, "SPARE FXR");
    // The unit's two blocks are neighbours with close ids, 64117 and 64116. Each decoder must turn
    // down the other's block and not read it with the wrong layout.
    EXPECT_FALSE(DecodeRadian(*BlockAt(map, 40678)));
    EXPECT_FALSE(DecodeRadianConfig(*one));
}

TEST(Mate3Lines, RealRadiansAsRecordLines) {
    const RegisterMap map = LoadMap("mate3s-radian-flexmax-fndc.json");
    MapReader r{&map};
    Mate3Poller poller;
    const auto poll = poller.Poll(r.Fn());
    ASSERT_EQ(poll.error, "");
    // Both Radians first, after no FX: an FXR by its model, one leg, real
    // volts, currents in tenths, AC drop with a voltage on the grid input,
    // 50.8 V, AUX on; the units' days: 2.0 and 2.3 kWh bought, 0.8 kWh out.
    const std::vector<std::string> want = {
        "M,3,0030,0000,0000,0000,214,000,236,0000,0000,0000,0000,000,000,000,02,000,000,01,1,508,"
        "001,0020,0000,0008,0000,",
        "N,3,0000,0000,0000,0000,214,000,234,0000,0000,0000,0000,000,000,000,00,000,000,01,1,508,"
        "001,0023,0000,0000,0000,",
    };
    ASSERT_EQ(poll.lines.size(), 5U); // two Radians, two FLEXmax, one FLEXnet DC
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(poll.lines[i], want[i] + RecordSource::Checksum(want[i]));
        EXPECT_TRUE(ChecksumHolds(poll.lines[i])) << poll.lines[i];
    }
    // 'D' is 'A' + 3, the charge controller on port 3, and 'e' is the FLEXnet DC on port 5, whose
    // letters start at 'a' for port 1.
    EXPECT_EQ(poll.lines[2][0], 'D');
    EXPECT_EQ(poll.lines[4][0], 'e');
    EXPECT_LE(r.largest, static_cast<int>(kMaxRegistersPerRead));

    // A poll that is refused the first unit's configuration block still
    // names it an FXR.
    const ReadRegisters refusing = [&](std::uint32_t address, std::uint16_t count,
                                       std::uint16_t* out) {
        if (address <= 40678 && 40678 < address + count)
            return false;
        return r.Fn()(address, count, out);
    };
    // The second function gives the reason for a failed read. With a reason, the poll goes on
    // without the block and lists it under `refused`.
    const auto refused = poller.Poll(refusing, [] { return std::string("busy"); });
    ASSERT_EQ(refused.error, "");
    ASSERT_EQ(refused.refused.size(), 1U);
    EXPECT_EQ(refused.refused[0].block.id, kRadianConfigId);
    ASSERT_EQ(refused.lines.size(), 5U);
    EXPECT_EQ(refused.lines[0].substr(0, 4), "M,3,");
}

TEST(SunSpecDecode, SplitPhaseRadianAndItsTypes) {
    // A 64115 block of 59 registers: two legs, int16 values, one leg selling
    // while the other buys, the generator input in use.
    std::vector<std::uint16_t> d(59, 0);
    // Takes offsets counted from the block's id register, as the decoders do, while `d` holds the
    // data only. Offset 2 is thus d[0], and negative values are stored in two's complement.
    const auto set = [&](int offset, int v) { d[static_cast<std::size_t>(offset - 2)] = U(v); };
    set(2, 4);  // port
    set(3, -1); // DC volts: tenths
    set(4, -1); // AC amps: tenths
    set(5, 0);  // AC volts: whole
    set(6, -1); // Hz: tenths
    // Each leg has seven registers, at offsets 7 to 13 and 14 to 20, and the operating mode
    // follows at 21. The two legs differ by one in several values, so mixing them up would show.
    for (int leg = 0; leg < 2; ++leg) {
        const int at = 7 + (7 * leg);
        set(at, 125 + leg); // inverter 12.5 / 12.6 A
        set(at + 1, 0);
        set(at + 2, leg == 0 ? 40 : 0); // L1 buys 4.0 A
        set(at + 3, leg == 1 ? 30 : 0); // L2 sells 3.0 A
        set(at + 4, 0);                 // grid
        set(at + 5, 121 + leg);         // generator 121 / 122 V
        set(at + 6, 120 + leg);
    }
    set(21, 14);     // Offsetting
    set(22, 0x08);   // low battery
    set(23, 0x0C);   // input V high and low
    set(24, 0x8000); // battery volts not implemented (int16)
    set(26, 0);
    set(27, 1);  // relay closed
    set(34, -5); // battery -5 °C
    set(35, 1);  // generator
    set(37, 121);
    set(38, 1);  // AC use
    set(42, -1); // kWh: tenths
    set(43, 10);
    set(44, 5);
    set(45, 0);
    set(46, 3);
    set(47, 22); // L1: buy 1.5, sell 0.3, out 2.2
    set(48, 1);
    set(49, 0);
    set(50, 4);
    set(51, 0);
    set(52, 20); // L2: buy 0.1, sell 0.4, out 2.0
    set(53, 7);  // charger 0.7
    RegisterMap map;
    std::uint32_t at = 100;
    Append(map, at, kRadianSplitId, d);
    // Uses 100 and not `at`, which Append has moved past the block to 161.
    const auto gs = DecodeRadian(*BlockAt(map, 100));
    ASSERT_TRUE(gs);
    EXPECT_TRUE(gs->splitPhase);
    ExpectNear(gs->legs[1].invAmps, 12.6, "L2 inverter A");
    ExpectNear(gs->legs[1].sellAmps, 3.0, "L2 sell A");
    ExpectNear(gs->legs[1].genInVolts, 122, "L2 gen V");
    EXPECT_EQ(gs->opMode, 14);
    EXPECT_FALSE(gs->battVolts.has_value());
    EXPECT_EQ(gs->battTempC, -5);
    ExpectNear(gs->legs[0].dayBuyKwh, 1.5, "L1 buy kWh");
    ExpectNear(gs->legs[1].daySellKwh, 0.4, "L2 sell kWh");
    ExpectNear(gs->dayChargerKwh, 0.7, "charger kWh");

    const auto line = RadianLineOf(*gs, nullptr);
    ASSERT_TRUE(line);
    // 'P' is 'L' + 4. The currents and voltages are sent for each leg, but the energies are summed
    // over both: bought 1.5 + 0.1 as 0016, sold 0.3 + 0.4 as 0007, output 2.2 + 2.0 as 0042. The
    // missing battery voltage goes out as 000.
    const std::string want = "P,2,0125,0000,0040,0000,000,121,120,0126,0000,0000,0030,000,122,121,"
                             "14,008,012,02,2,000,002,0016,0007,0042,0007,";
    EXPECT_EQ(*line, want + RecordSource::Checksum(want));

    // A block cut short after the second leg: what it lacks is absent, and
    // sent as 0.
    d.resize(19);
    RegisterMap shortMap;
    // Back to the start, as the first Append left it at the end of the earlier block.
    at = 100;
    Append(shortMap, at, kRadianSplitId, d);
    const auto cut = DecodeRadian(*BlockAt(shortMap, 100));
    ASSERT_TRUE(cut);
    ExpectNear(cut->legs[1].outVolts, 121, "L2 out V");
    EXPECT_FALSE(cut->opMode.has_value());
    EXPECT_FALSE(cut->legs[0].dayBuyKwh.has_value());

    // Ports beyond the HUB make no line.
    RadianStatus far;
    far.port = 11;
    EXPECT_FALSE(RadianLineOf(far, nullptr).has_value());
    EXPECT_EQ(RadianAddressOfPort(0), 'L');
    EXPECT_EQ(RadianAddressOfPort(10), 'V');
}

TEST(Mate3Poller, RefusedBlockIsLeftOutOfThatPollOnly) {
    const RegisterMap map = LoadMap("fx-flexmax-fndc.json");
    // Blocks: FX 64113 at 40520, charge controller 64111 at 40558 with its
    // 64112 at 40586, FLEXnet DC 64118 at 40676 with its 64119 at 40754.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> refused; // an address inside each refused block
        std::vector<char> addresses;        // the records the poll still gives
        std::vector<std::uint16_t> refusedIds;
    };
    // The ids are expected in the order of the chain. A refused charge controller lists 64111
    // alone, without its 64112 block, whereas refusing only 64112 still leaves the controller's
    // record in the poll.
    const Case cases[] = {
        {"charge controller", {40570}, {'1', 'c'}, {64111}},
        {"its settings only", {40600}, {'1', 'C', 'c'}, {64112}},
        {"FX and FLEXnet DC", {40530, 40700}, {'C'}, {64113, 64118}},
        {"every device", {40530, 40570, 40700}, {}, {64113, 64111, 64118}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapReader r{&map};
        Mate3Poller poller;
        ASSERT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
        const int beforePoll = r.requests;
        ASSERT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
        // Measured on the second poll, because the first also contains the walk.
        const int perPoll = r.requests - beforePoll;

        // Refusing reads that touch the given addresses, the busy way.
        std::string why;
        const ReadRegisters refusing = [&](std::uint32_t address, std::uint16_t count,
                                           std::uint16_t* out) {
            // Cleared at each read, so that a reason belongs to the latest read only and can't be
            // taken for that of a later failure.
            why.clear();
            for (const auto a : c.refused)
                if (a >= address && a < address + count) {
                    why = "Slave device or server is busy";
                    // r.Fn() isn't called for a refused read, so the request is counted here.
                    ++r.requests;
                    return false;
                }
            return r.Fn()(address, count, out);
        };
        const auto refusedPoll = poller.Poll(refusing, [&] { return why; });
        EXPECT_EQ(refusedPoll.error, "");
        std::vector<char> got;
        for (const auto& line : refusedPoll.lines)
            got.push_back(line[0]);
        EXPECT_EQ(got, c.addresses);
        std::vector<std::uint16_t> ids;
        for (const auto& refusal : refusedPoll.refused) {
            ids.push_back(refusal.block.id);
            EXPECT_EQ(refusal.why, "Slave device or server is busy");
        }
        EXPECT_EQ(ids, c.refusedIds);

        // The chain is kept: the next poll reads the device blocks only,
        // the refused ones again.
        const int beforeNext = r.requests;
        EXPECT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
        // An equal count shows that there was no new walk and that the refused blocks were asked
        // for again; a poller that dropped them would need fewer requests.
        EXPECT_EQ(r.requests - beforeNext, perPoll);
    }

    // A read that gets no answer at all still forgets the chain.
    MapReader r{&map};
    Mate3Poller poller;
    ASSERT_EQ(poller.Poll(r.Fn()).lines.size(), 3U);
    // Here the failed reads come without a reason, which the poller treats as silence and not as a
    // refusal. It stops with an error naming the first device's header at 40520, lists nothing as
    // refused and forgets its devices.
    const auto silent =
        poller.Poll([](std::uint32_t, std::uint16_t, std::uint16_t*) { return false; },
                    [] { return std::string(); });
    EXPECT_EQ(silent.error, "no answer for the block at 40520");
    EXPECT_TRUE(silent.refused.empty());
    EXPECT_TRUE(poller.Devices().empty());
}
