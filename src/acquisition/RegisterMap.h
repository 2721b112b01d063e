#pragma once
// Reading a SunSpec register map as a MATE3 serves it over Modbus: the
// marker, the chain of blocks (id, length, registers), scale factors and the
// values a device marks as not implemented; and OutBack's blocks for the FX
// inverter, the charge controller and the FLEXnet DC. Nothing here talks to
// a network: registers come through a read function, so the same code reads
// a live MATE3 and a saved register map.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrano::acquisition::sunspec {

// Reads `count` holding registers from `address` into `out`; false when the
// device did not answer them.
using ReadRegisters =
    std::function<bool(std::uint32_t address, std::uint16_t count, std::uint16_t* out)>;

// A MATE3 is not asked for more than this in one request.
constexpr std::uint16_t kMaxRegistersPerRead = 100;

// "SunS" in two registers.
constexpr std::uint16_t kMarkerHigh = 0x5375;
constexpr std::uint16_t kMarkerLow = 0x6E53;
// Where a map may start, in the order they are tried.
constexpr std::array<std::uint32_t, 3> kBases = {40000, 50000, 0};
constexpr std::uint16_t kEndId = 0xFFFF;

enum BlockId : std::uint16_t {
    kCommon = 1,
    kChargeControllerId = 64111,
    kChargeControllerConfigId = 64112,
    kFxId = 64113,
    kFxConfigId = 64114,
    kRadianSplitId = 64115,
    kRadianConfigId = 64116,
    kRadianSingleId = 64117,
    kFlexnetDcId = 64118,
    kFlexnetDcConfigId = 64119,
};

// Reads `count` registers from `address` in requests of at most
// kMaxRegistersPerRead.
bool ReadSpan(const ReadRegisters& read, std::uint32_t address, std::size_t count,
              std::vector<std::uint16_t>& out);

// The first base of kBases that holds the marker.
std::optional<std::uint32_t> FindBase(const ReadRegisters& read);

// One block of the chain: its id at `address`, then its length L, then L
// registers.
struct ChainEntry {
    std::uint16_t id = 0;
    std::uint32_t address = 0;
    std::uint16_t length = 0;
};

struct Chain {
    std::vector<ChainEntry> blocks;
    // Empty when the chain reached its end block; else what stopped the walk.
    std::string error;
};

// Walks the chain from the block after the marker at `base` to the end
// block, by each block's own length. A chain that runs past the register
// space or past kMaxBlocks stops with an error.
Chain WalkChain(const ReadRegisters& read, std::uint32_t base);
constexpr std::size_t kMaxBlocks = 256;

// The registers of one block, offsets counted from its id register (id at
// 0, length at 1, the first data register at 2). An offset at or beyond
// 2 + length is absent: a shorter block of other firmware lacks it.
class Block {
  public:
    Block() = default;
    explicit Block(std::vector<std::uint16_t> regs);

    std::uint16_t Id() const { return regs_.empty() ? 0 : regs_[0]; }
    std::uint16_t Length() const { return regs_.size() < 2 ? 0 : regs_[1]; }
    // The raw register, absent beyond the block.
    std::optional<std::uint16_t> Raw(int offset) const;
    // Absent as well when the register holds the not-implemented value of
    // its type: 0xFFFF for uint16, enum16 and bitfield16, 0x8000 for int16.
    std::optional<std::uint16_t> U16(int offset) const;
    std::optional<std::int16_t> S16(int offset) const;
    // The value times ten to the power of the int16 scale factor at
    // `sfOffset`; absent when either is absent. `sfOffset` < 0: no factor.
    std::optional<double> ScaledU16(int offset, int sfOffset) const;
    std::optional<double> ScaledS16(int offset, int sfOffset) const;
    // `registers` two-character registers from `offset` as text, up to the
    // first NUL; empty when absent or not implemented (all zero).
    std::string Text(int offset, int registers) const;

  private:
    std::optional<double> Scale(std::optional<double> value, int sfOffset) const;
    std::vector<std::uint16_t> regs_;
};

// Reads the whole block of `entry`.
std::optional<Block> ReadBlock(const ReadRegisters& read, const ChainEntry& entry);

// 64113: FX inverter, real time.
struct FxStatus {
    int port = 0;
    std::optional<double> invAmps, chargerAmps, buyAmps, sellAmps;
    std::optional<double> acOutVolts;
    std::optional<int> opMode, errorFlags, warningFlags;
    std::optional<double> battVolts, targetVolts;
    std::optional<int> auxOn;
    std::optional<int> transformerC, capacitorC, fetC;
    std::optional<double> acInHz, acInVolts;
    std::optional<int> acInUse; // 1 AC use, 0 AC drop
    std::optional<int> sellStatus;
    std::optional<double> dayBuyKwh, daySellKwh, dayOutKwh, dayChargerKwh;
};

// 64111: charge controller (MX, FLEXmax), real time.
struct ChargeControllerStatus {
    int port = 0;
    std::optional<double> battVolts, pvVolts, battAmps, pvAmps;
    std::optional<int> chargerState; // 0 Silent, 1 Float, 2 Bulk, 3 Absorb, 4 EQ
    std::optional<double> watts;
    std::optional<double> dayMinBattVolts, dayMaxBattVolts, vocVolts, dayPeakVocVolts;
    std::optional<double> dayKwh, dayAh;
    std::optional<double> lifetimeKwh, lifetimeKah;
    std::optional<double> fetC, enclosureC;
};

// 64112: the charge controller's configuration; only what a monitor shows.
struct ChargeControllerConfig {
    int port = 0;
    std::optional<int> faults; // 0x20 shorted battery sensor, 0x40 over temp, 0x80 high VOC
    std::optional<int> auxMode;
    std::optional<int> auxOn;
};

// 64118: FLEXnet DC, real time.
struct FlexnetDcStatus {
    int port = 0;
    std::array<std::optional<double>, 3> shuntAmps;
    std::optional<double> battVolts, battAmps;
    std::optional<int> battTempC;
    std::optional<int> statusFlags; // 0x01 relay on, 0x02 charge parameters met
    std::array<std::optional<double>, 3> shuntAh, shuntKwh;
    std::optional<double> inAmps, outAmps;
    std::optional<double> inKw, outKw, netKw;
    std::optional<double> daysSinceFull;
    std::optional<int> soc, dayMinSoc, dayMaxSoc;
    std::optional<double> dayInAh, dayInKwh, dayOutAh, dayOutKwh;
    std::optional<double> dayNetAh, dayNetKwh, cfcNetAh, cfcNetKwh;
    std::optional<double> dayMinBattVolts, dayMaxBattVolts;
};

// 64115 (split-phase, two legs) and 64117 (single-phase: a Radian GS or an
// FXR, one leg): a Radian-class inverter, real time. The day's energies are
// the inverter's own counts, the AC1 and AC2 inputs summed.
struct RadianLeg {
    std::optional<double> invAmps, chargerAmps, buyAmps, sellAmps;
    std::optional<double> gridInVolts, genInVolts, outVolts;
    std::optional<double> dayBuyKwh, daySellKwh, dayOutKwh;
};
struct RadianStatus {
    int port = 0;
    bool splitPhase = false;
    std::array<RadianLeg, 2> legs; // the second is empty on a single-phase unit
    std::optional<int> opMode, errorFlags, warningFlags;
    std::optional<double> battVolts, targetVolts;
    std::optional<int> auxOn, relayOn;
    std::optional<int> battTempC;
    std::optional<int> acInSelection; // 0 grid, 1 generator
    std::optional<double> acInHz, acInVolts;
    std::optional<int> acInUse; // 1 AC use, 0 AC drop
    std::optional<int> sellStatus;
    std::optional<double> dayChargerKwh;
};

// 64116: the Radian-class inverter's configuration; only what names it.
struct RadianConfig {
    int port = 0;
    std::string firmware; // "001.006.015"; empty when absent
    std::string serial, model;
};

// Each decoder reads its block by offset; a block of another id gives
// nothing.
std::optional<FxStatus> DecodeFxStatus(const Block& block);
std::optional<ChargeControllerStatus> DecodeChargeController(const Block& block);
std::optional<ChargeControllerConfig> DecodeChargeControllerConfig(const Block& block);
std::optional<FlexnetDcStatus> DecodeFlexnetDc(const Block& block);
std::optional<RadianStatus> DecodeRadian(const Block& block);
std::optional<RadianConfig> DecodeRadianConfig(const Block& block);

// The port on the HUB that a device block names at offset 2.
std::optional<int> PortOf(const Block& block);

} // namespace kestrano::acquisition::sunspec
