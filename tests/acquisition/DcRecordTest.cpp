/*
 * Checks the decoding of two kinds of comma-separated device record: the FLEXnet DC line with its
 * shunt currents, extra value and status bits, and the MX fields that carry tenths of an amp and
 * the day's amp-hours. Two tests read the captures file, keep the lines whose first character an
 * address predicate accepts, and match them one for one against hand-written cases, checksum
 * included. The other tests decode made-up bodies to fix the scaling, the sign bits, the raw
 * values that mean "none" and the field at which a damaged body stops.
 */
#include "acquisition/DcRecord.h"

#include "acquisition/CodeTables.h"
#include "acquisition/MxTail.h"
#include "acquisition/Records.h"
#include "acquisition/Sources.h"
#include "text/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;

namespace {

// The record lines of the captures file, of the kinds `keep` accepts.
std::vector<std::string> CaptureLines(bool (*keep)(char)) {
    // The path is joined at compile time, so KESTRANO_SOURCE_DIR must be a string literal. A file
    // that cannot be opened gives an empty list and no error here; the size checks in the tests
    // then fail.
    std::ifstream in(KESTRANO_SOURCE_DIR "/tests/data/mate-captures.txt", std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // A file saved with CR LF ends keeps its CR in binary mode. Left in, it would become part
        // of the checksum text and the comparison would fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t tab = line.find('\t');
        // The record starts after the first tab. Blank lines, # lines and lines without a tab hold
        // no record.
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        const std::string rec = line.substr(tab + 1);
        // A tab at the very end of a line leaves rec empty, so that is tested before the first
        // character, the device address, is passed on.
        if (!rec.empty() && keep(rec[0]))
            out.push_back(rec);
    }
    return out;
}

// The sum runs over the record up to and including its last comma and is compared as text with
// what follows, so leading zeros count: "086" matches, "86" would not. A record without a comma
// has no checksum and fails before last + 1 could wrap round to 0.
bool ChecksumHolds(const std::string& rec) {
    const std::size_t last = rec.rfind(',');
    return last != std::string::npos &&
           RecordSource::Checksum(rec.substr(0, last + 1)) == rec.substr(last + 1);
}

// One record line and the values it must decode to. The arrays run in the order shunt A, B, C;
// amps already carry their sign, and extraId is the id without its sign bit.
struct DcCase {
    std::string line;
    std::array<double, 3> amps;
    int extraId;
    bool extraNegative;
    double extraValue;
    DcExtraKind kind;
    double volts;
    int soc;
    std::array<bool, 3> enabled;
    int flags;
    bool paramsMet;
    bool relayAuto;
    bool relayClosed;
    std::optional<int> tempC;
};

} // namespace

// Every FLEXnet DC line of the guide and of the captures, decoded as the
// guide says.
TEST(DecodeDc, GuideAndCaptureLines) {
    // Currents and volts are sent in tenths: 0126 is 12.6 A and 287 is 28.7 V. The digits of 001
    // stand for shunts A, B and C, where 1 means disabled. The temperature is sent 10 too high, so
    // 33 gives 23 °C.
    const std::vector<DcCase> cases = {
        // Guide: shunt B accumulated 23 Ah, shunt C disabled, 23 °C.
        {"c,0000,0126,0000,02,00023,287,099,001,00,33,109",
         {0.0, 12.6, 0.0},
         2,
         false,
         23.0,
         DcExtraKind::Ah,
         28.7,
         99,
         {true, true, false},
         0,
         false,
         false,
         false,
         23},
        // Guide: shunt A negative (flag 8), shunt C 0.00 kWh, 25 °C.
        {"c,0583,0596,0000,05,00000,266,099,001,08,35,141",
         {-58.3, 59.6, 0.0},
         5,
         false,
         0.0,
         DcExtraKind::Kwh,
         26.6,
         99,
         {true, true, false},
         8,
         false,
         false,
         false,
         25},
        // solarthing: flags 26 = 16 + 8 + 2, net battery Ah 0, SOC 100.
        {"b,0004,0003,0000,12,00000,251,100,001,26,35,086",
         {-0.4, -0.3, 0.0},
         12,
         false,
         0.0,
         DcExtraKind::Ah,
         25.1,
         100,
         {true, true, false},
         26,
         false,
         true,
         false,
         25},
    };
    const std::vector<std::string> captured = CaptureLines(&IsDcAddress);
    // With equal sizes and no case listed twice, finding each case among the captures below proves
    // that both hold the same lines. A DC line added to the captures file therefore needs a case
    // here too. ASSERT ends the test at once on a mismatch.
    ASSERT_EQ(captured.size(), cases.size());
    for (const DcCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(std::find(captured.begin(), captured.end(), c.line), captured.end());
        EXPECT_TRUE(IsDcAddress(c.line[0]));
        EXPECT_TRUE(ChecksumHolds(c.line));
        // The body still ends with the checksum, but that is not one of the ten fields counted in
        // fieldsDone.
        const DcRecord r = DecodeDc(RecordBody(c.line));
        EXPECT_EQ(r.fieldsDone, 10);
        for (std::size_t i = 0; i < 3; ++i) {
            // Tenths such as 12.6 have no exact binary form, so the comparison allows a few units
            // in the last place.
            EXPECT_DOUBLE_EQ(r.shuntAmps[i], c.amps[i]) << i;
            EXPECT_EQ(r.shuntEnabled[i], c.enabled[i]) << i;
        }
        EXPECT_EQ(r.extraId, c.extraId);
        EXPECT_EQ(r.extraNegative, c.extraNegative);
        EXPECT_DOUBLE_EQ(r.extraValue, c.extraValue);
        EXPECT_EQ(DcExtraKindOf(r.extraId), c.kind);
        EXPECT_DOUBLE_EQ(r.battVolts, c.volts);
        EXPECT_EQ(r.soc, c.soc);
        EXPECT_EQ(r.statusFlags, c.flags);
        EXPECT_EQ(r.ChargeParamsMet(), c.paramsMet);
        EXPECT_EQ(r.RelayAutomatic(), c.relayAuto);
        EXPECT_EQ(r.RelayClosed(), c.relayClosed);
        EXPECT_EQ(r.tempC, c.tempC);
    }
}

// The extra value by id: whole Ah, kWh in hundredths, days in tenths, SOC in
// %, its sign in bit 64 of the id field; 99 means no temperature.
TEST(DecodeDc, ExtraValuesScaleByIdAndTakeTheirSign) {
    struct Case {
        std::string idAndValue;
        int id;
        DcExtraKind kind;
        double value;
        std::string name;
    };
    // The sign bit is taken off before the id is looked up: 99 = 64 + 35 gives id 35 and turns
    // 00001 into -1. Ids without a meaning keep the raw number unscaled and are named after the
    // id.
    const std::vector<Case> cases = {
        {"00,65535", 0, DcExtraKind::Ah, 65535.0, "Shunt A Ah"},
        {"01,65535", 1, DcExtraKind::Kwh, 655.35, "Shunt A kWh"},
        {"03,00150", 3, DcExtraKind::Kwh, 1.5, "Shunt B kWh"},
        {"04,00007", 4, DcExtraKind::Ah, 7.0, "Shunt C Ah"},
        {"06,09999", 6, DcExtraKind::Days, 999.9, "Days since full"},
        {"07,00042", 7, DcExtraKind::Soc, 42.0, "Min SOC today"},
        {"08,00120", 8, DcExtraKind::Ah, 120.0, "Net in Ah today"},
        {"09,00080", 9, DcExtraKind::Ah, 80.0, "Net out Ah today"},
        {"10,00321", 10, DcExtraKind::Kwh, 3.21, "Net in kWh today"},
        {"11,00123", 11, DcExtraKind::Kwh, 1.23, "Net out kWh today"},
        // Net battery values can be negative: 64 + 12, 64 + 13.
        {"76,00035", 12, DcExtraKind::Ah, -35.0, "Net battery Ah"},
        {"77,00250", 13, DcExtraKind::Kwh, -2.5, "Net battery kWh"},
        {"64,00000", 0, DcExtraKind::Ah, 0.0, "Shunt A Ah"},
        {"14,00017", 14, DcExtraKind::Reserved, 17.0, "Extra 14"},
        {"99,00001", 35, DcExtraKind::Reserved, -1.0, "Extra 35"},
    };
    for (const Case& c : cases) {
        // Only the id and value change between cases. The rest of the body is fixed: enable digits
        // 000 leave the three shunts on, and temperature 99 gives none.
        const DcRecord r = DecodeDc("0000,0000,0000," + c.idAndValue + ",251,100,000,00,99,000");
        EXPECT_EQ(r.extraId, c.id) << c.idAndValue;
        EXPECT_EQ(DcExtraKindOf(r.extraId), c.kind) << c.idAndValue;
        EXPECT_DOUBLE_EQ(r.extraValue, c.value) << c.idAndValue;
        // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check. The case
        // 64,00000 has the sign bit set on a zero value and would otherwise let -0 through.
        EXPECT_FALSE(std::signbit(r.extraValue) && r.extraValue == 0.0) << "no -0";
        EXPECT_EQ(DcExtraName(r.extraId), c.name);
        EXPECT_EQ(r.tempC, std::nullopt);
        EXPECT_EQ(r.shuntEnabled, (std::array<bool, 3>{true, true, true}));
    }
}

TEST(DecodeDc, SignsEnablesRelayAndTemperatureFromTheirBits) {
    // Flags 63 set the six lowest bits, so the three currents turn negative and the three status
    // answers are true. Temperature 00 is a real reading, 0 - 10 = -10, and not a missing one.
    const DcRecord all = DecodeDc("0010,0020,0030,00,00000,251,100,111,63,00,000");
    EXPECT_DOUBLE_EQ(all.shuntAmps[0], -1.0);
    EXPECT_DOUBLE_EQ(all.shuntAmps[1], -2.0);
    EXPECT_DOUBLE_EQ(all.shuntAmps[2], -3.0);
    EXPECT_EQ(all.shuntEnabled, (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(all.ChargeParamsMet() && all.RelayAutomatic() && all.RelayClosed());
    EXPECT_EQ(all.tempC, -10);
    // Flags 36 = 32 + 4 leave only shunt C negative and the relay closed. The enable digits 010
    // switch off shunt B alone, which shows that sign and enable are independent of each other.
    const DcRecord some = DecodeDc("0010,0020,0030,00,00000,251,100,010,36,70,000");
    EXPECT_DOUBLE_EQ(some.shuntAmps[0], 1.0);
    EXPECT_DOUBLE_EQ(some.shuntAmps[1], 2.0);
    EXPECT_DOUBLE_EQ(some.shuntAmps[2], -3.0);
    EXPECT_EQ(some.shuntEnabled, (std::array<bool, 3>{true, false, true}));
    EXPECT_FALSE(some.ChargeParamsMet() || some.RelayAutomatic());
    EXPECT_TRUE(some.RelayClosed());
    EXPECT_EQ(some.tempC, 60);
}

TEST(DecodeDc, StopsAtTheFieldThatFails) {
    struct Case {
        std::string body;
        int fieldsDone;
        std::string message;
    };
    // fieldsDone counts the fields converted before the failure, so it is also the zero-based
    // position of the bad one: in 0583,05.6,0000 the first field is done and the second fails,
    // giving 1. A missing field reads as empty text and fails like a malformed one.
    const std::vector<Case> cases = {
        {"", 0, "'' is not a valid integer value"},
        // Currents are whole tenths: no fraction.
        {"0583,05.6,0000", 1, "'05.6' is not a valid integer value"},
        {"0583,0596,0000,x5", 3, "'x5' is not a valid integer value"},
        {"0583,0596,0000,05,00000,26.6x", 5, "'26.6x' is not a valid floating point value"},
        {"0583,0596,0000,05,00000,1e200", 5,
         "'1e200' is not a valid floating point value in 0..999"},
        {"0583,0596,0000,05,00000,266,099,0 1", 7, "'0 1' is not a valid integer value"},
        // Six fields of a damaged line, then nothing.
        {"0583,0596,0000,05,00000,266", 6, "'' is not a valid integer value"},
        {"0583,0596,0000,05,00000,266,099,001,08", 9, "'' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        DcRecord r;
        try {
            // This overload fills a record owned by the caller, so what was decoded before the
            // exception can still be examined. The form that returns a record would lose it.
            DecodeDc(c.body, r);
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const text::ConvertError& e) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(e.what(), c.message) << c.body;
        }
        EXPECT_EQ(r.fieldsDone, c.fieldsDone) << c.body;
    }
    // What was decoded before the failure stands; signs come with field 9.
    DcRecord r;
    EXPECT_THROW(DecodeDc("0583,0596,0000,05,00000,266,099,001,08", r), text::ConvertError);
    // The flags 08 are the ninth field and were converted, so 0583 has already become -58.3 when
    // the missing temperature throws.
    EXPECT_DOUBLE_EQ(r.shuntAmps[0], -58.3);
    EXPECT_DOUBLE_EQ(r.battVolts, 26.6);
}

// Charger amps with their tenths and the day's Ah of every MX line of the
// captures and the guide, in both record tails.
TEST(MxTail, EveryCapturedMxLine) {
    struct Case {
        std::string line;
        double amps;
        bool ahField;
        std::optional<int> ah;
    };
    // Field 11 of the body, after the battery volts, tells the two tails apart. In these lines it
    // is four digits wide where it holds amp-hours, as 0480 for 480, and three wide where it does
    // not.
    const std::vector<Case> cases = {
        {"E,00,00,00,005,066,00,00,000,00,547,000,000,054", 0.0, false, std::nullopt},
        {"F,00,00,00,005,075,00,00,000,00,547,000,000,055", 0.0, false, std::nullopt},
        {"G,00,00,00,003,071,00,00,000,00,547,000,000,050", 0.0, false, std::nullopt},
        {"H,00,00,00,003,078,00,00,000,00,547,000,000,058", 0.0, false, std::nullopt},
        {"E,00,34,30,066,068,00,00,000,02,541,000,000,069", 34.0, false, std::nullopt},
        {"F,00,36,35,059,050,00,00,000,02,543,000,000,072", 36.0, false, std::nullopt},
        {"G,00,42,35,069,054,00,00,000,02,544,000,000,076", 42.0, false, std::nullopt},
        {"H,00,44,41,060,073,00,00,000,02,542,000,000,066", 44.0, false, std::nullopt},
        {"D,00,00,00,008,128,00,10,000,00,251,0480,00,060", 0.0, true, 480},
        {"E,00,00,00,009,091,00,10,000,00,252,0342,00,059", 0.0, true, 342},
        {"D,00,00,00,016,129,00,00,000,00,511,000,000,046", 0.0, false, std::nullopt},
        {"A,00,08,06,034,031,00,05,000,02,262,000,000,059", 8.0, false, std::nullopt},
        // The guide's FM on port 3: 7 A and 4 tenths.
        {"D,00,07,05,034,031,04,05,000,02,262,000,000,064", 7.4, false, std::nullopt},
    };
    const std::vector<std::string> captured = CaptureLines(&IsMxAddress);
    // As with the DC lines, the cases must cover the MX captures exactly, so a new capture needs a
    // new case.
    ASSERT_EQ(captured.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(std::find(captured.begin(), captured.end(), c.line), captured.end());
        EXPECT_TRUE(ChecksumHolds(c.line));
        const std::string body = RecordBody(c.line);
        const MxTail t = DecodeMxTail(body);
        // Whole amps come from field 2 and tenths from field 6: 07 and 04 make 7.4.
        EXPECT_DOUBLE_EQ(t.chargerAmps, c.amps);
        EXPECT_EQ(t.dailyAhField, c.ahField);
        EXPECT_EQ(t.dailyAh, c.ah);
        EXPECT_DOUBLE_EQ(DecodeMxTail(body).chargerAmps, c.amps);
        EXPECT_EQ(DecodeMxTail(body).dailyAh, c.ah);
        // The classic decoding still reads both tails.
        EXPECT_EQ(DecodeMx(body).fieldsDone, 10);
    }
}

TEST(MxTail, NoAhFromAnMx60AndDamagedFieldsFail) {
    // An MX60 behind a 4.01 MATE sends 9999: no amp-hours.
    const MxTail mx60 = DecodeMxTail("00,12,10,060,050,00,00,000,02,262,9999,00,");
    // The two members answer different questions: the field is present in this tail, yet its value
    // says that there is no figure.
    EXPECT_TRUE(mx60.dailyAhField);
    EXPECT_EQ(mx60.dailyAh, std::nullopt);
    EXPECT_EQ(DecodeMxTail("00,12,10,060,050,09,00,000,02,262,2000,00,").dailyAh, 2000);
    EXPECT_DOUBLE_EQ(DecodeMxTail("00,12,10,060,050,09,00,000,02,262,2000,00,").chargerAmps, 12.9);
    // A body cut short before field 11 has no amp-hours.
    EXPECT_EQ(DecodeMxTail("00,12,10,060,050,09").dailyAh, std::nullopt);
    // Text that is no whole number throws, be it in the amps, the tenths or the amp-hours. Only a
    // field that is absent, as in the short body above, counts as no amp-hours.
    EXPECT_THROW(DecodeMxTail("00,1x,10"), text::ConvertError);
    EXPECT_THROW(DecodeMxTail("00,12,10,060,050,0.5"), text::ConvertError);
    EXPECT_THROW(DecodeMxTail("00,12,10,060,050,05,00,000,02,262,04x0,00,"), text::ConvertError);
}
