/*
 * Reads a SunSpec register map through the caller's read function and turns its blocks into status
 * and configuration records. FindBase looks for the marker, WalkChain steps from header to header
 * and lists the blocks, ReadBlock fetches one of them, and a decoder picks the values out by
 * offset. Offsets count from the block's first register: 0 is the id, 1 the length, 2 the port. A
 * number the device marks as not implemented, or one past the block's end, becomes an empty
 * optional, not 0.
 */
#include "acquisition/RegisterMap.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrano::acquisition::sunspec {

// Splits a span into reads of at most kMaxRegistersPerRead. `out` gets its full size first, so
// that each read writes straight to its place; after a failure it may be only partly filled.
bool ReadSpan(const ReadRegisters& read, std::uint32_t address, std::size_t count,
              std::vector<std::uint16_t>& out) {
    out.assign(count, 0);
    std::size_t done = 0;
    while (done < count) {
        const auto n =
            static_cast<std::uint16_t>(std::min<std::size_t>(count - done, kMaxRegistersPerRead));
        // Register addresses end at 0xFFFF: a part that starts at 0xFFFE can hold two registers,
        // not three.
        if (address + done + n > 0x10000)
            return false;
        if (!read(static_cast<std::uint32_t>(address + done), n, out.data() + done))
            return false;
        done += n;
    }
    return true;
}

// The first base in the order of kBases that shows the marker wins. A base that cannot be read
// counts as one without the marker, so the search goes on to the next.
std::optional<std::uint32_t> FindBase(const ReadRegisters& read) {
    for (const std::uint32_t base : kBases) {
        std::vector<std::uint16_t> marker;
        if (ReadSpan(read, base, 2, marker) && marker[0] == kMarkerHigh && marker[1] == kMarkerLow)
            return base;
    }
    return std::nullopt;
}

// Lists the blocks up to the end header, which is not listed itself. On an error the blocks found
// so far stay in the result beside the error text.
Chain WalkChain(const ReadRegisters& read, std::uint32_t base) {
    Chain chain;
    std::uint32_t address = base + 2;
    while (true) {
        // A header of length 0 moves the address on by only 2, so without this limit a run of such
        // headers could cost tens of thousands of reads.
        if (chain.blocks.size() >= kMaxBlocks) {
            chain.error = "more than " + std::to_string(kMaxBlocks) + " blocks";
            return chain;
        }
        std::vector<std::uint16_t> head;
        if (address + 2 > 0x10000 || !ReadSpan(read, address, 2, head)) {
            chain.error = "no block header at " + std::to_string(address);
            return chain;
        }
        if (head[0] == kEndId)
            return chain;
        chain.blocks.push_back({head[0], address, head[1]});
        // The length leaves out the two header registers: a block of length 10 at 40002 puts the
        // next header at 40014.
        address += 2U + head[1];
    }
}

Block::Block(std::vector<std::uint16_t> regs) : regs_(std::move(regs)) {
    // Registers past the block's own length belong to the next block.
    if (regs_.size() >= 2 && regs_.size() > 2U + regs_[1])
        regs_.resize(2U + regs_[1]);
}

// The one bounds check behind the value readers below. It lets a decoder ask for an offset that a
// shorter block does not have and get an absent value.
std::optional<std::uint16_t> Block::Raw(int offset) const {
    if (offset < 0 || static_cast<std::size_t>(offset) >= regs_.size())
        return std::nullopt;
    return regs_[static_cast<std::size_t>(offset)];
}

// 0xFFFF is the not-implemented value of an unsigned register, so the highest value that can be
// read is 65534.
std::optional<std::uint16_t> Block::U16(int offset) const {
    const auto raw = Raw(offset);
    if (!raw || *raw == 0xFFFF)
        return std::nullopt;
    return raw;
}

// Here 0x8000 means not implemented, while 0xFFFF is a plain -1. Reading a register with the wrong
// one of these two functions would lose a real value or let a marker through.
std::optional<std::int16_t> Block::S16(int offset) const {
    const auto raw = Raw(offset);
    if (!raw || *raw == 0x8000)
        return std::nullopt;
    return static_cast<std::int16_t>(*raw);
}

// Applies the power of ten held in register `sfOffset`: 253 with a factor of -1 gives 25.3. A
// negative `sfOffset` says that the value has no scale factor and passes it on unchanged.
std::optional<double> Block::Scale(std::optional<double> value, int sfOffset) const {
    if (!value || sfOffset < 0)
        return value;
    // A scale factor is an int16: 0xFFFF is -1, only 0x8000 is absent.
    const auto sf = S16(sfOffset);
    // Without a usable factor the size of the value is unknown, so it is made absent instead of
    // being passed on unscaled.
    if (!sf || *sf < -10 || *sf > 10)
        return std::nullopt;
    const double factor = std::pow(10.0, std::abs(*sf));
    // Divides for a negative exponent, since 10 is exact in a double and 0.1 is not.
    return *sf < 0 ? *value / factor : *value * factor;
}

std::optional<double> Block::ScaledU16(int offset, int sfOffset) const {
    const auto v = U16(offset);
    return Scale(v ? std::optional<double>(*v) : std::nullopt, sfOffset);
}

std::optional<double> Block::ScaledS16(int offset, int sfOffset) const {
    const auto v = S16(offset);
    return Scale(v ? std::optional<double>(*v) : std::nullopt, sfOffset);
}

// Each register holds two characters, high byte first: 0x4658 is "FX". The text ends at a zero
// byte, after `registers` registers or at the block's end, whichever comes first.
std::string Block::Text(int offset, int registers) const {
    std::string text;
    for (int i = 0; i < registers; ++i) {
        const auto raw = Raw(offset + i);
        if (!raw)
            break;
        for (const int c : {*raw >> 8, *raw & 0xFF}) {
            if (c == 0)
                return text;
            // A string of the map is ASCII; anything else is no text.
            if (c < 0x20 || c > 0x7E)
                return {};
            text += static_cast<char>(c);
        }
    }
    return text;
}

// Fetches the header again together with the values, so that a chain entry from an earlier walk is
// checked against what is there now. A failed read and a changed header both give an empty result.
// The span has at least two registers, so the header can be compared even for a length of 0.
std::optional<Block> ReadBlock(const ReadRegisters& read, const ChainEntry& entry) {
    std::vector<std::uint16_t> regs;
    if (!ReadSpan(read, entry.address, 2U + entry.length, regs))
        return std::nullopt;
    if (regs[0] != entry.id || regs[1] != entry.length)
        return std::nullopt; // the map changed under the chain
    return Block(std::move(regs));
}

// The decoders below refuse a block without a port, since the port is what ties its values to a
// device.
std::optional<int> PortOf(const Block& block) {
    const auto port = block.U16(2);
    if (!port)
        return std::nullopt;
    return static_cast<int>(*port);
}

namespace {

std::optional<int> AsInt(std::optional<std::uint16_t> v) {
    return v ? std::optional<int>(*v) : std::nullopt;
}
std::optional<int> AsInt(std::optional<std::int16_t> v) {
    return v ? std::optional<int>(*v) : std::nullopt;
}

} // namespace

std::optional<FxStatus> DecodeFxStatus(const Block& b) {
    if (b.Id() != kFxId || !PortOf(b))
        return std::nullopt;
    // These are the offsets of the scale factors, not of values. Several values share one: the
    // four currents at 7 to 10 all use the factor at 4.
    enum { kDcV = 3, kAcI = 4, kAcV = 5, kHz = 6, kKwh = 27 };
    FxStatus s;
    s.port = *PortOf(b);
    s.invAmps = b.ScaledU16(7, kAcI);
    s.chargerAmps = b.ScaledU16(8, kAcI);
    s.buyAmps = b.ScaledU16(9, kAcI);
    s.sellAmps = b.ScaledU16(10, kAcI);
    s.acOutVolts = b.ScaledU16(11, kAcV);
    s.opMode = AsInt(b.U16(12));
    s.errorFlags = AsInt(b.U16(13));
    s.warningFlags = AsInt(b.U16(14));
    s.battVolts = b.ScaledU16(15, kDcV);
    s.targetVolts = b.ScaledU16(16, kDcV);
    s.auxOn = AsInt(b.U16(17));
    // Temperatures are read as signed, since they can lie below zero.
    s.transformerC = AsInt(b.S16(18));
    s.capacitorC = AsInt(b.S16(19));
    s.fetC = AsInt(b.S16(20));
    s.acInHz = b.ScaledU16(21, kHz);
    s.acInVolts = b.ScaledU16(22, kAcV);
    s.acInUse = AsInt(b.U16(23));
    s.sellStatus = AsInt(b.U16(26));
    s.dayBuyKwh = b.ScaledU16(28, kKwh);
    s.daySellKwh = b.ScaledU16(29, kKwh);
    s.dayOutKwh = b.ScaledU16(30, kKwh);
    s.dayChargerKwh = b.ScaledU16(31, kKwh);
    return s;
}

std::optional<ChargeControllerStatus> DecodeChargeController(const Block& b) {
    if (b.Id() != kChargeControllerId || !PortOf(b))
        return std::nullopt;
    enum { kV = 3, kI = 4, kP = 5, kAh = 6, kKwh = 7, kTemp = 25 };
    ChargeControllerStatus s;
    s.port = *PortOf(b);
    s.battVolts = b.ScaledU16(8, kV);
    s.pvVolts = b.ScaledU16(9, kV);
    s.battAmps = b.ScaledU16(10, kI);
    // OutBack's map scales the array current by the power factor.
    s.pvAmps = b.ScaledU16(11, kP);
    s.chargerState = AsInt(b.U16(12));
    s.watts = b.ScaledU16(13, kP);
    s.dayMinBattVolts = b.ScaledU16(14, kV);
    s.dayMaxBattVolts = b.ScaledU16(15, kV);
    s.vocVolts = b.ScaledU16(16, kV);
    // The -1 is no offset: it tells Scale to leave the register's value as it is.
    s.dayPeakVocVolts = b.ScaledU16(17, -1);
    s.dayKwh = b.ScaledU16(18, kKwh);
    s.dayAh = b.ScaledU16(19, kAh);
    s.lifetimeKwh = b.ScaledU16(20, -1);
    s.lifetimeKah = b.ScaledU16(21, kKwh);
    s.fetC = b.ScaledS16(26, kTemp);
    s.enclosureC = b.ScaledS16(27, kTemp);
    return s;
}

std::optional<ChargeControllerConfig> DecodeChargeControllerConfig(const Block& b) {
    if (b.Id() != kChargeControllerConfigId || !PortOf(b))
        return std::nullopt;
    ChargeControllerConfig c;
    c.port = *PortOf(b);
    c.faults = AsInt(b.U16(9));
    c.auxMode = AsInt(b.U16(32));
    c.auxOn = AsInt(b.U16(34));
    return c;
}

std::optional<FlexnetDcStatus> DecodeFlexnetDc(const Block& b) {
    if (b.Id() != kFlexnetDcId || !PortOf(b))
        return std::nullopt;
    enum { kV = 3, kI = 4, kTime = 5, kKwh = 6, kKw = 7 };
    FlexnetDcStatus s;
    s.port = *PortOf(b);
    for (int i = 0; i < 3; ++i) {
        const auto n = static_cast<std::size_t>(i);
        // The three currents lie side by side from 8, but amp-hours and kilowatt-hours alternate
        // from 15: the second shunt (i = 1) has them at 17 and 18.
        s.shuntAmps[n] = b.ScaledS16(8 + i, kI);
        s.shuntAh[n] = b.ScaledS16(15 + (2 * i), -1);
        s.shuntKwh[n] = b.ScaledS16(16 + (2 * i), kKwh);
    }
    s.battVolts = b.ScaledU16(11, kV);
    // Currents and net figures that can run either way are signed; the separate in and out figures
    // are unsigned.
    s.battAmps = b.ScaledS16(12, kI);
    s.battTempC = AsInt(b.S16(13));
    s.statusFlags = AsInt(b.U16(14));
    s.inAmps = b.ScaledU16(21, kI);
    s.outAmps = b.ScaledU16(22, kI);
    s.inKw = b.ScaledU16(23, kKw);
    s.outKw = b.ScaledU16(24, kKw);
    s.netKw = b.ScaledS16(25, kKw);
    s.daysSinceFull = b.ScaledU16(26, kTime);
    s.soc = AsInt(b.U16(27));
    s.dayMinSoc = AsInt(b.U16(28));
    s.dayMaxSoc = AsInt(b.U16(29));
    s.dayInAh = b.ScaledU16(30, -1);
    s.dayInKwh = b.ScaledU16(31, kKwh);
    s.dayOutAh = b.ScaledU16(32, -1);
    s.dayOutKwh = b.ScaledU16(33, kKwh);
    s.dayNetAh = b.ScaledS16(34, -1);
    s.dayNetKwh = b.ScaledS16(35, kKwh);
    s.cfcNetAh = b.ScaledS16(36, -1);
    s.cfcNetKwh = b.ScaledS16(37, kKwh);
    s.dayMinBattVolts = b.ScaledU16(38, kV);
    s.dayMaxBattVolts = b.ScaledU16(41, kV);
    return s;
}

namespace {

// A missing part counts as nothing, so the sum is absent only when both parts are.
std::optional<double> Sum(std::optional<double> a, std::optional<double> b) {
    if (!a)
        return b;
    return b ? std::optional<double>(*a + *b) : a;
}

} // namespace

// Decodes both Radian layouts with one list of offsets: the first leg starts at 7 in either, and
// later values are placed relative to `tail` and `kwhSf`.
std::optional<RadianStatus> DecodeRadian(const Block& b) {
    const bool split = b.Id() == kRadianSplitId;
    if ((!split && b.Id() != kRadianSingleId) || !PortOf(b))
        return std::nullopt;
    enum { kDcV = 3, kAcI = 4, kAcV = 5, kHz = 6 };
    // The split-phase block types its values int16, the single-phase one
    // uint16: each is read as its block declares, so that only that type's
    // not-implemented value makes a value absent.
    const auto scaled = [&](int offset, int sf) {
        return split ? b.ScaledS16(offset, sf) : b.ScaledU16(offset, sf);
    };
    const auto whole = [&](int offset) -> std::optional<int> {
        if (split) {
            const auto v = b.S16(offset);
            return v ? std::optional<int>(*v) : std::nullopt;
        }
        const auto v = b.U16(offset);
        return v ? std::optional<int>(*v) : std::nullopt;
    };
    // Where the blocks differ: the second leg's seven values come after the
    // first's in the split-phase block and shift everything after them.
    const int tail = split ? 21 : 14; // the operating mode
    // Single-phase: mode at 14, this factor at 35, the leg's counts at 36 to 40. Split-phase: mode
    // at 21, factor at 42, counts at 43 to 47 and 48 to 52.
    const int kwhSf = tail + 21;
    RadianStatus s;
    s.port = *PortOf(b);
    s.splitPhase = split;
    // A single-phase block leaves the second leg as it was constructed.
    for (int leg = 0; leg < (split ? 2 : 1); ++leg) {
        RadianLeg& l = s.legs[static_cast<std::size_t>(leg)];
        const int at = 7 + (7 * leg);
        l.invAmps = scaled(at, kAcI);
        l.chargerAmps = scaled(at + 1, kAcI);
        l.buyAmps = scaled(at + 2, kAcI);
        l.sellAmps = scaled(at + 3, kAcI);
        l.gridInVolts = scaled(at + 4, kAcV);
        l.genInVolts = scaled(at + 5, kAcV);
        l.outVolts = scaled(at + 6, kAcV);
        // The day's counts: AC1 buy, AC2 buy, AC1 sell, AC2 sell, output,
        // five a leg.
        const int kwh = kwhSf + 1 + (5 * leg);
        l.dayBuyKwh = Sum(scaled(kwh, kwhSf), scaled(kwh + 1, kwhSf));
        l.daySellKwh = Sum(scaled(kwh + 2, kwhSf), scaled(kwh + 3, kwhSf));
        l.dayOutKwh = scaled(kwh + 4, kwhSf);
    }
    s.opMode = whole(tail);
    s.errorFlags = whole(tail + 1);
    s.warningFlags = whole(tail + 2);
    s.battVolts = scaled(tail + 3, kDcV);
    s.targetVolts = scaled(tail + 4, kDcV);
    s.auxOn = whole(tail + 5);
    s.relayOn = whole(tail + 6);
    // Six module temperatures (left and right), then the battery's.
    const auto temp = b.S16(tail + 13);
    // Read as signed in both layouts, unlike the values that go through `whole`, so that a reading
    // below zero keeps its sign.
    if (temp)
        s.battTempC = *temp;
    s.acInSelection = whole(tail + 14);
    s.acInHz = scaled(tail + 15, kHz);
    s.acInVolts = scaled(tail + 16, kAcV);
    s.acInUse = whole(tail + 17);
    s.sellStatus = whole(tail + 20);
    // The charger's count comes once for the whole unit, right after the last leg's counts: at 41
    // for single-phase, at 53 for split-phase.
    s.dayChargerKwh = scaled(kwhSf + 1 + (split ? 10 : 5), kwhSf);
    return s;
}

std::optional<RadianConfig> DecodeRadianConfig(const Block& b) {
    if (b.Id() != kRadianConfigId || !PortOf(b))
        return std::nullopt;
    RadianConfig c;
    c.port = *PortOf(b);
    const auto major = b.U16(7), mid = b.U16(8), minor = b.U16(9);
    // The version is built only when all three parts are there; otherwise it stays as constructed.
    // Parts 1, 6 and 12 give "001.006.012".
    if (major && mid && minor) {
        const auto three = [](int v) {
            std::string t = std::to_string(v);
            return std::string(t.size() < 3 ? 3 - t.size() : 0, '0') + t;
        };
        c.firmware = three(*major) + "." + three(*mid) + "." + three(*minor);
    }
    // Nine registers hold up to 18 characters, and the model starts right after them, at 66 + 9 =
    // 75.
    c.serial = b.Text(66, 9);
    c.model = b.Text(75, 9);
    return c;
}

} // namespace kestrano::acquisition::sunspec
