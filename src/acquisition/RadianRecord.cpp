/*
 * Decodes a Radian record body from left to right: one cursor feeds three small readers, so the
 * order of the assignments is the field order, and a moved line would shift the values after it.
 * The first field that fails throws, and the half-filled record is dropped.
 */
#include "acquisition/RadianRecord.h"

#include "text/Text.h"

#include <string>

namespace kestrano::acquisition {

namespace {

constexpr int kFields = 26;

} // namespace

RadianRecord DecodeRadianRecord(std::string_view body) {
    std::string_view rest = body;
    int field = 0;
    const auto next = [&] {
        ++field;
        // Tested before the cut, so that the error can tell which field the body lacks.
        if (rest.empty())
            throw text::ConvertError("Radian record: field " + std::to_string(field) + " of " +
                                     std::to_string(kFields) + " is missing");
        return text::NextToken(rest, ",");
    };
    // Every field is unsigned and of fixed width: four digits at most.
    const auto integer = [&] { return text::StrToIntIn(next(), 0, 9999); };
    const auto tenths = [&] { return integer() / 10.0; };

    RadianRecord r;
    const int form = integer();
    if (form < 1 || form > 3)
        throw text::ConvertError("Radian record: '" + std::to_string(form) + "' is no unit form");
    r.form = static_cast<RadianForm>(form);
    // Both legs are read for every form, since the body has fixed places: 1 + 2 * 7 + 11 = 26
    // fields.
    for (RadianLegRecord& leg : r.legs) {
        leg.inverterAmps = tenths();
        leg.chargerAmps = tenths();
        leg.buyAmps = tenths();
        leg.sellAmps = tenths();
        leg.gridInVolts = integer();
        leg.genInVolts = integer();
        leg.outVolts = integer();
    }
    r.opMode = integer();
    r.errorBits = integer();
    r.warningBits = integer();
    r.acMode = integer();
    r.acInput = integer();
    r.batteryVolts = tenths();
    r.misc = integer();
    r.dayBuyKwh = tenths();
    r.daySellKwh = tenths();
    r.dayOutKwh = tenths();
    r.dayChargerKwh = tenths();
    return r;
}

} // namespace kestrano::acquisition
