#include "acquisition/DcRecord.h"

#include "text/Text.h"

namespace kestrano::acquisition {

namespace {

constexpr int kExtraIdMask = 0x3F;
constexpr int kExtraNegativeBit = 0x40;
// Status flag of shunt A's sign; B and C follow at 16 and 32.
constexpr int kShuntANegativeBit = 8;
constexpr int kNoTemperature = 99;
constexpr int kTemperatureOffset = 10;

double Scale(DcExtraKind kind, int raw) {
    switch (kind) {
    case DcExtraKind::Kwh:
        return raw / 100.0;
    case DcExtraKind::Days:
        return raw / 10.0;
    case DcExtraKind::Ah:
    case DcExtraKind::Soc:
    case DcExtraKind::Reserved:
        break;
    }
    return raw;
}

} // namespace

DcExtraKind DcExtraKindOf(int id) {
    if (id < 0 || id > 13)
        return DcExtraKind::Reserved;
    if (id == 6)
        return DcExtraKind::Days;
    if (id == 7)
        return DcExtraKind::Soc;
    // Net input and output: Ah at 8 and 9, kWh at 10 and 11.
    if (id >= 8 && id <= 11)
        return id <= 9 ? DcExtraKind::Ah : DcExtraKind::Kwh;
    // Per shunt (0..5) and net battery (12, 13): Ah at even ids, kWh at odd.
    return id % 2 == 0 ? DcExtraKind::Ah : DcExtraKind::Kwh;
}

std::string DcExtraName(int id) {
    static constexpr const char* kNames[] = {
        "Shunt A Ah",      "Shunt A kWh",      "Shunt B Ah",       "Shunt B kWh",
        "Shunt C Ah",      "Shunt C kWh",      "Days since full",  "Min SOC today",
        "Net in Ah today", "Net out Ah today", "Net in kWh today", "Net out kWh today",
        "Net battery Ah",  "Net battery kWh"};
    if (id < 0 || id >= static_cast<int>(std::size(kNames)))
        return "Extra " + std::to_string(id);
    return kNames[id];
}

void DecodeDc(std::string_view body, DcRecord& rec) {
    std::string_view rest = body;
    rec.fieldsDone = 0;
    auto next = [&rest] { return text::NextToken(rest, ","); };

    for (double& amps : rec.shuntAmps) {
        amps = text::StrToInt(next()) / 10.0;
        ++rec.fieldsDone;
    }
    rec.extraCode = text::StrToInt(next());
    rec.extraId = rec.extraCode & kExtraIdMask;
    rec.extraNegative = (rec.extraCode & kExtraNegativeBit) != 0;
    ++rec.fieldsDone;
    rec.extraRaw = text::StrToInt(next());
    const double extra = Scale(DcExtraKindOf(rec.extraId), rec.extraRaw);
    rec.extraValue = rec.extraNegative && extra != 0.0 ? -extra : extra; // never "-0"
    ++rec.fieldsDone;
    // Three digits of tenths: a 1e200 would reach every sum of the volts.
    rec.battVolts = text::StrToFloatIn(next(), 0, 999) / 10.0;
    ++rec.fieldsDone;
    rec.soc = text::StrToInt(next());
    ++rec.fieldsDone;
    // "001": the digits of A, B and C; read as a number so that a damaged
    // field fails like any other.
    const int disabled = text::StrToInt(next());
    rec.shuntEnabled = {disabled / 100 % 10 == 0, disabled / 10 % 10 == 0, disabled % 10 == 0};
    ++rec.fieldsDone;
    rec.statusFlags = text::StrToInt(next());
    for (std::size_t i = 0; i < rec.shuntAmps.size(); ++i)
        if ((rec.statusFlags & (kShuntANegativeBit << i)) != 0 && rec.shuntAmps[i] != 0.0)
            rec.shuntAmps[i] = -rec.shuntAmps[i];
    ++rec.fieldsDone;
    rec.tempCode = text::StrToInt(next());
    if (rec.tempCode == kNoTemperature)
        rec.tempC.reset();
    else
        rec.tempC = rec.tempCode - kTemperatureOffset;
    ++rec.fieldsDone;
}

DcRecord DecodeDc(std::string_view body) {
    DcRecord rec;
    DecodeDc(body, rec);
    return rec;
}

} // namespace kestrano::acquisition
