// A day's series are written without the JSON library's tree; the text must
// be, byte for byte, the one the tree gave.
#include "web/Json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrano::web {
namespace {

using nlohmann::json;

// How the answer was made from a tree of values.
std::string TreeText(const DaySeries& d) {
    // Both lists start as array(), not as a default json, which would be null: a day without
    // series must give [] and not null.
    json series = json::array();
    for (const auto& s : d.series) {
        json points = json::array();
        for (const auto& p : s.points)
            points.push_back({p.seconds, p.value});
        // The library keeps an object's keys sorted, so the text has key, label, points, unit,
        // whatever the order here. The direct writer has to use that same order.
        series.push_back({{"key", s.key},
                          {"label", s.label},
                          {"unit", monitors::UnitSymbol(s.unit)},
                          {"points", points}});
    }
    // An indent of -1 gives text without spaces, and false leaves characters outside ASCII as they
    // are. With `replace` a byte that is not UTF-8 becomes U+FFFD, where the default handler would
    // throw.
    return json({{"date", d.date}, {"series", series}})
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(DaySeriesJsonTest, WritesWhatTheTreeWrote) {
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers whose text is easy to get wrong: negative zero, sums that need many digits, sizes
    // around the switch to an exponent, and the limits of double. NaN and the infinities have no
    // JSON form, and the library writes them as null.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             50.0,
                             13.4,
                             0.1 + 0.2,
                             -7.25,
                             1.0 / 3.0,
                             123456789.123,
                             1e15,
                             1e16,
                             1.5e17,
                             1e-5,
                             1e-7,
                             -2.5e-300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::nan(""),
                             inf,
                             -inf};
    DaySeries day;
    day.date = "2026-12-22";
    Series a{"battery", "Battery voltage", Unit::Volts, {}};
    double seconds = 0;
    for (double v : values) {
        a.points.push_back({seconds, v});
        // The half second makes the times alternate between whole and broken numbers: 0, 60.5,
        // 121, 181.5.
        seconds += 60.5;
    }
    a.points.push_back({86399, 26.4});
    day.series.push_back(a);
    day.series.push_back({"empty", "No points \"here\"", Unit::None, {}});
    // The label has a byte that must be replaced, a control byte that must be escaped and a
    // three-byte character that must pass unchanged.
    day.series.push_back({"odd", "bad \xff byte, \x01 and \xe2\x82\xac", Unit::Celsius, {{0, 1}}});
    day.series.push_back({"soc", "State of charge", Unit::Percent, {{3600, 99.5}, {7200, 100}}});

    EXPECT_EQ(DaySeriesJson(day), TreeText(day));
    EXPECT_EQ(DaySeriesJson(DaySeries{}), TreeText(DaySeries{}));
    DaySeries noSeries;
    noSeries.date = "2026-01-01";
    EXPECT_EQ(DaySeriesJson(noSeries), TreeText(noSeries));
}

TEST(DaySeriesJsonTest, AFullDayIsTheSameText) {
    DaySeries day;
    day.date = "2026-12-22";
    const Unit units[] = {Unit::Amps, Unit::Volts, Unit::Watts, Unit::KilowattHours, Unit::Amps};
    for (int s = 0; s < 5; ++s) {
        Series series{"s" + std::to_string(s), "Series " + std::to_string(s), units[s], {}};
        // One point a minute for 24 hours, with values rounded to one decimal: for s = 1 and m = 0
        // it is 20 + 10 sin(1) = 28.41, so 28.4.
        for (int m = 0; m < 1440; ++m)
            series.points.push_back(
                {m * 60.0, std::round((20 + 10 * std::sin(m / 200.0 + s)) * 10) / 10});
        day.series.push_back(series);
    }
    const std::string text = DaySeriesJson(day);
    EXPECT_EQ(text, TreeText(day));
    // Five series of 1440 points make 7200, so this asks for about 14 bytes a point. Without it
    // two texts that both lacked the points would pass as equal.
    EXPECT_GT(text.size(), 100000u);
}

} // namespace
} // namespace kestrano::web
