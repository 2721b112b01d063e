/*
 * Converts the fields it needs from an MX body through one shared cursor that only moves forward,
 * so the reads must stay in ascending field order.
 */
#include "acquisition/MxTail.h"

#include "text/Text.h"

namespace kestrano::acquisition {

namespace {
constexpr std::size_t kDailyAhWidth = 4;
constexpr int kNoDailyAh = 9999;
} // namespace

MxTail DecodeMxTail(std::string_view body) {
    std::string_view rest = body;
    auto field = [&rest](int skip) {
        for (int i = 0; i < skip; ++i)
            text::NextToken(rest, ",");
        return text::NextToken(rest, ",");
    };
    MxTail tail;
    const int whole = text::StrToInt(field(1));  // field 2
    // The skip counts from the field taken last: 3 passes over fields 3, 4 and 5. A 12 here with a
    // 5 gives 12.5 A.
    const int tenths = text::StrToInt(field(3)); // field 6
    tail.chargerAmps = whole + tenths / 10.0;
    const std::string_view ah = field(4); // field 11
    if (ah.size() == kDailyAhWidth) {
        tail.dailyAhField = true;
        const int value = text::StrToInt(ah);
        if (value != kNoDailyAh)
            tail.dailyAh = value;
    }
    return tail;
}

} // namespace kestrano::acquisition
