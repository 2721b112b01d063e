// NextToken and the number conversions: every line of every file goes
// through them, so no input may crash them, and the throwing and the
// non-throwing conversions must agree.

#include "FuzzSupport.h"
#include "text/Text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace kestrano;
using kestrano::fuzz::Check;

namespace {

// Cuts one random text into tokens with one random delimiter set, either of which may be empty.
void Tokens(FuzzedDataProvider& in) {
    const std::string delim = in.ConsumeRandomLengthString(8);
    std::string text = in.ConsumeRandomLengthString(1024);
    // Each cut makes the text shorter or empties it: the loop ends.
    for (int n = 0; n < 2000 && !text.empty(); ++n) {
        // Taken before the call because NextToken shortens `text` in place.
        const std::size_t before = text.size();
        const std::string token = text::NextToken(text, delim);
        Check(text.size() <= 255, "rest kept to 255 characters");
        Check(token.size() <= before, "token from the text");
        // This is what bounds the loop: the text starts with at most 1024 characters and each cut
        // must remove at least one, so the limit of 2000 is only a backstop.
        Check(text.size() < before, "NextToken makes progress");
    }
}

// Runs both integer conversions on the same text and compares first their verdicts, then their
// values.
void Integers(const std::string& s) {
    int tried = 0;
    const bool ok = text::TryStrToInt(s, tried);
    bool threw = false;
    int value = 0;
    try {
        value = text::StrToInt(s);
    } catch (const text::ConvertError&) {
        threw = true;
    }
    // Exactly one of the two may hold: either the conversion succeeded or the throwing form raised
    // ConvertError. Both or neither is a failure.
    Check(ok != threw, "TryStrToInt agrees with StrToInt");
    if (ok) {
        Check(tried == value, "same integer both ways");
        // The round trip starts from the number, not from `s`, so the input's own spelling need
        // not be reproduced.
        Check(text::StrToInt(text::IntText(value)) == value, "integer text reads back");
    }
}

// The same comparison for reals, followed by the write-and-read-back and rounding calls for finite
// values.
void Floats(const std::string& s) {
    double tried = 0;
    const bool ok = text::TryStrToFloat(s, tried);
    bool threw = false;
    double value = 0;
    try {
        value = text::StrToFloat(s);
    } catch (const text::ConvertError&) {
        threw = true;
    }
    Check(ok != threw, "TryStrToFloat agrees with StrToFloat");
    if (!ok)
        return;
    // A NaN is unequal even to itself, so it is compared by kind; everything else must match
    // exactly.
    Check(std::isnan(tried) ? std::isnan(value) : tried == value, "same real both ways");
    if (std::isfinite(value)) {
        // What the program writes it must read back, to 15 digits.
        const double back = text::StrToFloat(text::FloatText(value));
        // The allowance is relative: 1e-11 for a value of 1000, and nothing for 0, which must read
        // back as exactly 0.
        Check(std::fabs(back - value) <= std::fabs(value) * 1e-14, "real text reads back");
        try {
            (void)text::RoundToInt(value);
        } catch (const text::RangeError&) {
        }
        (void)text::RoundTenth(value);
        (void)text::RoundTen(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string number = in.ConsumeRandomLengthString(64);
    Integers(number);
    Floats(number);
    (void)text::Trim(number);
    (void)text::SameText(number, in.ConsumeRandomLengthString(64));
    // The four parts are unrestricted ints, so most combinations are no real time and have to end
    // in ConvertError.
    const int h = in.ConsumeIntegral<int>();
    const int m = in.ConsumeIntegral<int>();
    const int sec = in.ConsumeIntegral<int>();
    const int ms = in.ConsumeIntegral<int>();
    try {
        // 1.0 would be midnight of the next day, so the upper bound is excluded.
        const double t = text::TimeOfDay(h, m, sec, ms);
        Check(t >= 0.0 && t < 1.0, "time of day inside the day");
    } catch (const text::ConvertError&) {
    }
    (void)text::TwoDigits(in.ConsumeIntegral<long long>());
    Tokens(in);
    return 0;
}
