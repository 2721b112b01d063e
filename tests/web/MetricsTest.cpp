/*
 * Checks the text that MetricsText makes of a dashboard snapshot, in the Prometheus exposition
 * format. One test walks the text line by line and holds every sample to the family announced
 * above it; the others search for exact lines, after changing the fake snapshot where a case needs
 * it. The helpers that escape label values and build metric names are also called directly.
 */
#include "web/Metrics.h"

#include "FakeDashboard.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace kestrano::web {
namespace {

// The newline at the end of the text adds no empty entry, but an empty line in the middle is kept
// and would fail the sample pattern below.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(MetricsTest, EverySampleStandsUnderItsOwnHelpAndType) {
    testing::FakeDashboard data;
    const std::string text = MetricsText(data.snapshot);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Four groups: name, whole label set, last repeated label, value. At least one label is
    // required, and a quote inside a label value would not match; the unchanged fake data has
    // none.
    const std::regex sample(R"(^([a-z_][a-z0-9_]*)\{([a-z]+="[^"]*"(,[a-z]+="[^"]*")*)\} (\S+)$)");
    std::string family;
    std::set<std::string> seen;
    for (const auto& line : Lines(text)) {
        if (line.rfind("# HELP ", 0) == 0) {
            // 7 is the length of "# HELP ". For kestrano_pv_volts the next blank is at 24, so 17
            // characters are taken.
            family = line.substr(7, line.find(' ', 7) - 7);
            // A second HELP for the same name means its samples were split into two groups, which
            // the format does not allow.
            EXPECT_TRUE(seen.insert(family).second) << "family twice: " << family;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            // family is still the name from the last HELP line, so a TYPE line for another name
            // fails here.
            EXPECT_TRUE(line == "# TYPE " + family + " gauge" ||
                        line == "# TYPE " + family + " counter")
                << line;
            if (family.ends_with("_total")) {
                EXPECT_EQ(line, "# TYPE " + family + " counter");
            }
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
        EXPECT_EQ(m[1].str(), family) << line;
    }
    for (const char* name :
         {"kestrano_battery_volts", "kestrano_inverter_amperes", "kestrano_ac_output_watts",
          "kestrano_pv_volts", "kestrano_charger_amperes", "kestrano_today_inverter_joules",
          "kestrano_today_charge_joules", "kestrano_last_record_timestamp_seconds",
          "kestrano_records_total", "kestrano_conversion_errors_total", "kestrano_link_up",
          "kestrano_link_enabled", "kestrano_device_silent"})
        EXPECT_TRUE(seen.count(name)) << name;
}

TEST(MetricsTest, SamplesCarryAddressKindAndValue) {
    testing::FakeDashboard data;
    const std::string text = MetricsText(data.snapshot);
    // Each expected line runs to its newline, so a value of 61 is not found in 61.5, nor a time
    // stamp written with an exponent.
    for (const char* line : {
             "kestrano_battery_volts{address=\"0\",kind=\"fx\"} 26.4\n",
             "kestrano_pv_volts{address=\"A\",kind=\"mx\"} 61\n",
             // In base units: 3.5 kWh are 12.6 MJ.
             "kestrano_today_charge_joules{address=\"A\",kind=\"mx\"} 12600000\n",
             "kestrano_records_total{address=\"0\",kind=\"fx\"} 100\n",
             "kestrano_conversion_errors_total{address=\"A\",kind=\"mx\"} 2\n",
             "kestrano_last_record_timestamp_seconds{address=\"0\",kind=\"fx\"} 1797933599\n",
             "kestrano_link_up{link=\"stargate\"} 1\n",
             "kestrano_link_up{link=\"mqtt\"} 0\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // A device without a record yet has no time stamp sample.
    data.snapshot.devices[1].lastRecordUnix.reset();
    // The address is part of the search, because the other device keeps its time stamp sample.
    EXPECT_EQ(MetricsText(data.snapshot).find("timestamp_seconds{address=\"A\""),
              std::string::npos);
}

TEST(MetricsTest, ValuesThatAreNotNumbers) {
    testing::FakeDashboard data;
    data.snapshot.devices[0].live[0].value = std::numeric_limits<double>::quiet_NaN();
    data.snapshot.devices[0].live[1].value = -std::numeric_limits<double>::infinity();
    const std::string text = MetricsText(data.snapshot);
    // The format spells these NaN and -Inf; C++ streams would usually write nan and -inf.
    EXPECT_NE(text.find("kestrano_battery_volts{address=\"0\",kind=\"fx\"} NaN\n"),
              std::string::npos);
    EXPECT_NE(text.find("kestrano_inverter_amperes{address=\"0\",kind=\"fx\"} -Inf\n"),
              std::string::npos);
}

TEST(MetricsTest, LabelValuesAndNamesAreEscaped) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"},
                 {"a\"b", "a\\\"b"},
                 {"a\\b", "a\\\\b"},
                 {"a\nb", "a\\nb"},
                 {"\\\"\n", "\\\\\\\"\\n"}};
    // The last case mixes all three: backslash, quote and newline become six characters. Escaping
    // the backslash after the others would double the ones just added.
    for (const auto& c : cases)
        EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
    // Letters become lower case and each run of other characters one underscore, with none left at
    // the end: " (" gives one, ")" gives nothing.
    EXPECT_EQ(MetricKey("AC Output (L1)"), "ac_output_l1");
    // Nothing usable is left of this name, so a fixed word takes its place rather than an empty
    // string.
    EXPECT_EQ(MetricKey("__"), "value");
    EXPECT_EQ(MetricKey("pv-in"), "pv_in");

    testing::FakeDashboard data;
    data.snapshot.devices[0].kind = "f\"x\n";
    data.snapshot.devices[0].live[0].label = "Battery\nvoltage \\ V";
    const std::string text = MetricsText(data.snapshot);
    EXPECT_NE(text.find("kind=\"f\\\"x\\n\""), std::string::npos);
    // The changed label shows up in the help text only; the metric keeps its name, so the name
    // does not come from the label.
    EXPECT_NE(text.find("# HELP kestrano_battery_volts Battery\\nvoltage \\\\ V\n"),
              std::string::npos);
}

} // namespace
} // namespace kestrano::web
