/*
 * Reads a MATE3's SunSpec registers and rewrites them as the comma-separated, checksummed lines of
 * the serial record. The first poll walks the block chain and keeps the device blocks; each poll
 * then reads them all, decodes them by kind, pairs status with configuration by port and builds
 * one line per device. A read that fails without a stated refusal drops the block list, so the
 * next poll walks the chain again. What was learned about 230 V units, Radian models and the next
 * extra value outlives that.
 */
#include "acquisition/Mate3.h"

#include "acquisition/Sources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrano::acquisition {

namespace {

using sunspec::ChainEntry;

// `value` in `width` digits, zero-padded, held to what the width can carry.
std::string Digits(long value, int width) {
    // Width 2 gives a `top` of 100, so 123 is sent as "99", -5 as "00" and 7 as "07".
    long top = 1;
    for (int i = 0; i < width; ++i)
        top *= 10;
    // Besides fixing the field's width, the clamp keeps the padding count below from going
    // negative.
    value = std::clamp(value, 0L, top - 1);
    std::string s = std::to_string(value);
    return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

// A value the device did not report is sent as 0. `times` moves the wanted decimals in front of
// the point first: 12.34 with 10 gives 123.
long Round(std::optional<double> v, double times = 1.0) {
    return v ? std::lround(*v * times) : 0L;
}

// The sum covers the text exactly as passed, so the closing comma must already be there.
std::string WithChecksum(std::string text) {
    text += RecordSource::Checksum(text);
    return text;
}

// OutBack's Modbus AUX modes of a charge controller as the serial record's
// codes: 0 Float, 1 Diversion relay, 2 Diversion solid state, 3 Low battery
// disconnect, 4 Remote, 5 Vent fan, 6 PV trigger, 7 Error output, 8 Night
// light.
int SerialAuxMode(int modbusMode) {
    // Indexed by the Modbus mode; the entries are the codes MxAuxModeText reads. Modbus 3 becomes
    // 10, "Low Battery". An unlisted mode becomes 0, "Disabled".
    static constexpr std::array<int, 9> kSerial = {6, 1, 9, 10, 2, 4, 5, 7, 8};
    if (modbusMode < 0 || modbusMode >= static_cast<int>(kSerial.size()))
        return 0;
    return kSerial[static_cast<std::size_t>(modbusMode)];
}

// Keeps the blocks that Poll has a decoder for; other blocks in the chain are never read again
// after discovery.
bool IsDeviceBlock(std::uint16_t id) {
    return id == sunspec::kFxId || id == sunspec::kChargeControllerId ||
           id == sunspec::kChargeControllerConfigId || id == sunspec::kFlexnetDcId ||
           id == sunspec::kRadianSplitId || id == sunspec::kRadianSingleId ||
           id == sunspec::kRadianConfigId;
}

// The FLEXnet DC's rotating extra value of `id` with the unit of the serial
// record (whole Ah, hundredths of a kWh, tenths of a day, whole %).
std::optional<double> DcExtra(const sunspec::FlexnetDcStatus& dc, int id) {
    // Both helpers pass a missing value on as missing, so that Poll can tell it from a real 0 and
    // skip that id.
    const auto pct = [](std::optional<int> v) {
        return v ? std::optional<double>(*v) : std::nullopt;
    };
    const auto times = [](std::optional<double> v, double k) {
        return v ? std::optional<double>(*v * k) : std::nullopt;
    };
    switch (id) {
    case 0:
    case 2:
    case 4:
        // Even ids are Ah and odd ids kWh, and the halved id is the shunt: 4 and 5 both give index
        // 2, shunt C.
        return dc.shuntAh[static_cast<std::size_t>(id / 2)];
    case 1:
    case 3:
    case 5:
        return times(dc.shuntKwh[static_cast<std::size_t>(id / 2)], 100.0);
    case 6:
        return times(dc.daysSinceFull, 10.0);
    case 7:
        return pct(dc.dayMinSoc);
    case 8:
        return dc.dayInAh;
    case 9:
        return dc.dayOutAh;
    case 10:
        return times(dc.dayInKwh, 100.0);
    case 11:
        return times(dc.dayOutKwh, 100.0);
    case 12:
        return dc.cfcNetAh;
    case 13:
        return times(dc.cfcNetKwh, 100.0);
    default:
        return std::nullopt;
    }
}

// Must equal the number of ids DcExtra handles, 0..13, as the rotation in Poll wraps at it.
constexpr int kDcExtraIds = 14;

} // namespace

// Port 10 gives ':', the character that follows '9'.
std::optional<char> FxAddressOfPort(int port) {
    if (port < 0 || port > 10)
        return std::nullopt;
    return static_cast<char>('0' + port);
}

std::optional<char> MxAddressOfPort(int port) {
    if (port < 0 || port > 10)
        return std::nullopt;
    return static_cast<char>('A' + port);
}

// Starts at port 1, unlike the other kinds: 1 is 'a' and 10 is 'j'.
std::optional<char> DcAddressOfPort(int port) {
    if (port < 1 || port > 10)
        return std::nullopt;
    return static_cast<char>('a' + port - 1);
}

std::optional<char> RadianAddressOfPort(int port) {
    if (port < 0 || port > 10)
        return std::nullopt;
    return static_cast<char>('L' + port);
}

// Gives nothing for a port without an address. `config` may be null; the line is then built from
// the status alone.
std::optional<std::string> RadianLineOf(const sunspec::RadianStatus& gs,
                                        const sunspec::RadianConfig* config) {
    const auto addr = RadianAddressOfPort(gs.port);
    if (!addr)
        return std::nullopt;
    // Form 3 needs a configuration whose model names an FXR; without one, a unit that is not
    // split-phase is sent as form 1.
    int form = gs.splitPhase ? 2 : 1;
    if (!gs.splitPhase && config && config->model.find("FXR") != std::string::npos)
        form = 3;
    int acMode = 0; // no AC
    if (gs.acInUse.value_or(0) == 1)
        acMode = 2;
    else if (gs.acInVolts.value_or(0.0) > 0.0)
        acMode = 1; // present but dropped
    int input = 0;  // not said
    // The register's 0 and 1 become the line's 1 and 2, which leaves 0 free for an input that is
    // not reported.
    if (gs.acInSelection)
        input = *gs.acInSelection == 0 ? 1 : *gs.acInSelection == 1 ? 2 : 0;
    const int misc = (gs.auxOn.value_or(0) == 1 ? 1 : 0) | (gs.relayOn.value_or(0) == 1 ? 2 : 0);
    // The legs' energies are added unrounded and rounded once at the end: two legs of 0.04 kWh
    // give 1 tenth, where rounding each would give 0.
    double buy = 0.0, sell = 0.0, out = 0.0;
    std::string s(1, *addr);
    s += ',' + Digits(form, 1);
    for (const sunspec::RadianLeg& leg : gs.legs) {
        s += ',' + Digits(Round(leg.invAmps, 10.0), 4);
        s += ',' + Digits(Round(leg.chargerAmps, 10.0), 4);
        s += ',' + Digits(Round(leg.buyAmps, 10.0), 4);
        s += ',' + Digits(Round(leg.sellAmps, 10.0), 4);
        s += ',' + Digits(Round(leg.gridInVolts), 3);
        s += ',' + Digits(Round(leg.genInVolts), 3);
        s += ',' + Digits(Round(leg.outVolts), 3);
        buy += leg.dayBuyKwh.value_or(0.0);
        sell += leg.daySellKwh.value_or(0.0);
        out += leg.dayOutKwh.value_or(0.0);
    }
    s += ',' + Digits(gs.opMode.value_or(0), 2);
    s += ',' + Digits(gs.errorFlags.value_or(0) & 0xFF, 3);
    s += ',' + Digits(gs.warningFlags.value_or(0) & 0xFF, 3);
    s += ',' + Digits(acMode, 2);
    s += ',' + Digits(input, 1);
    s += ',' + Digits(Round(gs.battVolts, 10.0), 3);
    s += ',' + Digits(misc, 3);
    s += ',' + Digits(Round(buy, 10.0), 4);
    s += ',' + Digits(Round(sell, 10.0), 4);
    s += ',' + Digits(Round(out, 10.0), 4);
    s += ',' + Digits(Round(gs.dayChargerKwh, 10.0), 4);
    s += ',';
    return WithChecksum(std::move(s));
}

// With `as230V` the amps are doubled and the volts halved, which keeps their product: 230 V at 5 A
// is sent as 115 V and 10 A.
std::optional<std::string> FxLineOf(const sunspec::FxStatus& fx, bool as230V) {
    const auto addr = FxAddressOfPort(fx.port);
    if (!addr)
        return std::nullopt;
    const double amps = as230V ? 2.0 : 1.0;
    const double volts = as230V ? 0.5 : 1.0;
    int acMode = 0; // no AC
    if (fx.acInUse.value_or(0) == 1)
        acMode = 2;
    else if (fx.acInVolts.value_or(0.0) > 0.0)
        acMode = 1; // present but dropped
    // Bit 1 goes with the scaling above, so the line itself says that its amps and volts were
    // converted.
    const int misc = (as230V ? 1 : 0) | (fx.auxOn.value_or(0) == 1 ? 128 : 0);
    std::string s(1, *addr);
    s += ',' + Digits(Round(fx.invAmps, amps), 2);
    s += ',' + Digits(Round(fx.chargerAmps, amps), 2);
    s += ',' + Digits(Round(fx.buyAmps, amps), 2);
    s += ',' + Digits(Round(fx.acInVolts, volts), 3);
    s += ',' + Digits(Round(fx.acOutVolts, volts), 3);
    s += ',' + Digits(Round(fx.sellAmps, amps), 2);
    s += ',' + Digits(fx.opMode.value_or(0), 2);
    s += ',' + Digits(fx.errorFlags.value_or(0) & 0xFF, 3);
    s += ',' + Digits(acMode, 2);
    s += ',' + Digits(Round(fx.battVolts, 10.0), 3);
    s += ',' + Digits(misc, 3);
    s += ',' + Digits(fx.warningFlags.value_or(0) & 0xFF, 3);
    s += ',';
    return WithChecksum(std::move(s));
}

std::optional<std::string> MxLineOf(const sunspec::ChargeControllerStatus& cc,
                                    const sunspec::ChargeControllerConfig* config) {
    const auto addr = MxAddressOfPort(cc.port);
    if (!addr)
        return std::nullopt;
    // The current is rounded to tenths once and then split over two fields, so the parts agree:
    // 45.67 A becomes 457, sent as "45" and later "07".
    const long tenths = std::max(0L, Round(cc.battAmps, 10.0));
    int aux = 0;
    int faults = 0;
    // Without a configuration block the line reports aux mode 0, output inactive, and no faults.
    if (config) {
        if (config->auxMode)
            aux = SerialAuxMode(*config->auxMode);
        if (config->auxOn.value_or(0) == 1)
            aux |= 64;
        // Keeps bits 32, 64 and 128, the ones MxErrorText has texts for.
        faults = config->faults.value_or(0) & 0xE0;
    }
    std::string s(1, *addr);
    s += ",00";
    s += ',' + Digits(std::min(tenths / 10, 99L), 2);
    s += ',' + Digits(Round(cc.pvAmps), 2);
    s += ',' + Digits(Round(cc.pvVolts), 3);
    s += ',' + Digits(Round(cc.dayKwh, 10.0), 3);
    s += ',' + Digits(tenths % 10, 2);
    s += ',' + Digits(aux, 2);
    s += ',' + Digits(faults, 3);
    s += ',' + Digits(cc.chargerState.value_or(0), 2);
    s += ',' + Digits(Round(cc.battVolts, 10.0), 3);
    s += ',' + Digits(Round(cc.dayAh), 4);
    s += ",00,";
    return WithChecksum(std::move(s));
}

// `extraId` chooses the one rotating value this line carries; a value the monitor lacks is sent as
// 0.
std::optional<std::string> DcLineOf(const sunspec::FlexnetDcStatus& dc, int extraId) {
    const auto addr = DcAddressOfPort(dc.port);
    if (!addr)
        return std::nullopt;
    // The status bits change places: the register's 2 becomes 1 and its 1 becomes 4. The shunt
    // signs are added in the loop below.
    int flags = 0;
    if ((dc.statusFlags.value_or(0) & 0x02) != 0)
        flags |= 1; // charge parameters met
    if ((dc.statusFlags.value_or(0) & 0x01) != 0)
        flags |= 4; // relay closed
    std::string s(1, *addr);
    for (std::size_t i = 0; i < 3; ++i) {
        const double amps = dc.shuntAmps[i].value_or(0.0);
        // The sign is taken after rounding, so -0.04 A goes out as plain 0. For -12.3 A on shunt A
        // the field is "0123" and bit 8 is set, since the field itself carries no sign.
        if (std::lround(amps * 10.0) < 0)
            flags |= 8 << i;
        s += ',' + Digits(std::lround(std::abs(amps) * 10.0), 4);
    }
    const long extra = Round(DcExtra(dc, extraId));
    // The sign travels in bit 64 and the amount without it: -1.25 kWh under id 13 gives code 77
    // and "00125". That is also the largest code, so two digits are enough.
    const int extraCode = (extraId & 63) | (extra < 0 ? 64 : 0);
    s += ',' + Digits(extraCode, 2);
    s += ',' + Digits(std::labs(extra), 5);
    s += ',' + Digits(Round(dc.battVolts, 10.0), 3);
    s += ',' + Digits(dc.soc.value_or(0), 3);
    s += ",000"; // the shunts' enable flags are not in the map
    s += ',' + Digits(flags, 2);
    // 99 means no temperature. The accepted range is sent as 0..70, so a real reading can't be
    // taken for it.
    int temp = 99;
    if (dc.battTempC && *dc.battTempC >= -10 && *dc.battTempC <= 60)
        temp = *dc.battTempC + 10;
    s += ',' + Digits(temp, 2);
    s += ',';
    return WithChecksum(std::move(s));
}

// Only the block list goes. The 230 V marks, Radian configurations and extra-value position stay,
// as they do not depend on register addresses.
void Mate3Poller::Forget() {
    devices_.clear();
    discovered_ = false;
}

bool Mate3Poller::Discover(const sunspec::ReadRegisters& read, std::string& error) {
    const auto base = sunspec::FindBase(read);
    if (!base) {
        error = "no SunSpec map (is SunSpec enabled on the MATE3?)";
        return false;
    }
    const auto chain = sunspec::WalkChain(read, *base);
    if (!chain.error.empty()) {
        error = "SunSpec chain: " + chain.error;
        return false;
    }
    // The old list is replaced only after both the base and the whole chain were read without
    // error.
    devices_.clear();
    for (const ChainEntry& e : chain.blocks)
        if (IsDeviceBlock(e.id))
            devices_.push_back(e);
    discovered_ = true;
    return true;
}

// Either `error` is set and there are no lines, or the lines of all blocks that could be read are
// returned, with the refused ones listed apart. `refusal` may be empty; each failed read then
// counts as no answer.
Mate3Poller::Result Mate3Poller::Poll(const sunspec::ReadRegisters& read,
                                      const RefusalOf& refusal) {
    Result result;
    if (!discovered_ && !Discover(read, result.error))
        return result;

    // Everything is collected before a line is built, so a configuration block may come after its
    // status block, and a read that fails midway leaves no partial set of lines.
    std::vector<sunspec::FxStatus> fx;
    std::vector<sunspec::RadianStatus> gs;
    std::vector<sunspec::ChargeControllerStatus> cc;
    // Lives for this poll only: when a controller's configuration is refused, its line goes out
    // without aux mode and faults. Radian configurations are kept in a member instead.
    std::map<int, sunspec::ChargeControllerConfig> ccConfig;
    std::vector<sunspec::FlexnetDcStatus> dc;
    for (const ChainEntry& e : devices_) {
        const auto block = sunspec::ReadBlock(read, e);
        if (!block) {
            // Asked straight after the failed read, while the reason still belongs to this block.
            std::string why = refusal ? refusal() : std::string();
            // A refused block costs only its own data: the rest are still read, the list is kept,
            // and the block is tried again at the next poll.
            if (!why.empty()) {
                result.refused.push_back({e, std::move(why)});
                continue;
            }
            result.error = "no answer for the block at " + std::to_string(e.address);
            Forget();
            return result;
        }
        // The decoders are tried in turn and the first to accept the block takes it. For a
        // repeated port, the first charge controller configuration counts but the latest Radian
        // one.
        if (auto s = sunspec::DecodeFxStatus(*block))
            fx.push_back(*s);
        else if (auto c = sunspec::DecodeChargeController(*block))
            cc.push_back(*c);
        else if (auto k = sunspec::DecodeChargeControllerConfig(*block))
            ccConfig.emplace(k->port, *k);
        else if (auto d = sunspec::DecodeFlexnetDc(*block))
            dc.push_back(*d);
        else if (auto g = sunspec::DecodeRadian(*block))
            gs.push_back(*g);
        else if (auto gc = sunspec::DecodeRadianConfig(*block))
            radianConfig_.insert_or_assign(gc->port, *gc);
    }

    for (const auto& s : fx) {
        // A reference into the lasting map, so the mark sticks: a unit once seen above 150 V is
        // still converted when it later reports 0 V. A new port starts unmarked.
        bool& is230 = fx230_[s.port];
        if (s.acOutVolts.value_or(0.0) > 150.0 || s.acInVolts.value_or(0.0) > 150.0)
            is230 = true;
        if (auto line = FxLineOf(s, is230))
            result.lines.push_back(*line);
    }
    for (const auto& s : gs) {
        // The stored configuration may come from an earlier poll, so an FXR keeps its form while
        // its configuration block is being refused.
        const auto it = radianConfig_.find(s.port);
        if (auto line = RadianLineOf(s, it == radianConfig_.end() ? nullptr : &it->second))
            result.lines.push_back(*line);
    }
    for (const auto& s : cc) {
        const auto it = ccConfig.find(s.port);
        if (auto line = MxLineOf(s, it == ccConfig.end() ? nullptr : &it->second))
            result.lines.push_back(*line);
    }
    // One extra id a poll for every monitor, skipping the ones the map lacks.
    int extraId = dcExtra_;
    // The first monitor decides for all of them. If the turn is at 12 and it lacks 12 and 13, id 0
    // is sent and the next poll starts at 1. If it has none of the values, all 14 tries pass and
    // the turn ends up where it was.
    for (int tries = 0; tries < kDcExtraIds && !dc.empty(); ++tries) {
        extraId = (dcExtra_ + tries) % kDcExtraIds;
        if (DcExtra(dc.front(), extraId))
            break;
    }
    dcExtra_ = (extraId + 1) % kDcExtraIds;
    for (const auto& s : dc)
        if (auto line = DcLineOf(s, extraId))
            result.lines.push_back(*line);
    return result;
}

} // namespace kestrano::acquisition
