/*
 * Checks the tables that turn device codes into texts, and the functions that sort address
 * characters by device kind. Most tests hold a list of codes with the expected text and run it
 * through one function, with codes just outside the table included to pin down what unknown input
 * gives. Functions that also raise flags get an FxFlags object and are called again without one,
 * which must give the same text. The address tests probe both ends of each range and the
 * characters next to them.
 */
#include "acquisition/CodeTables.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;

namespace {

struct CodeCase {
    int code;
    std::string text;
};

using TextOf = std::string (*)(int);

// The whole list is checked from a single line of code, so the function's name and the code are
// added to the message to show which row failed.
void ExpectTable(TextOf fn, const std::vector<CodeCase>& cases, const char* name) {
    for (const auto& c : cases)
        EXPECT_EQ(fn(c.code), c.text) << name << "(" << c.code << ")";
}

} // namespace

// Codes 0 to 12 have a text. The three rows after them check that the next code, a negative one
// and a very large one give "unknown" and do not read past the table.
TEST(CodeTables, OperatingModes) {
    ExpectTable(&OpModeText,
                {{0, "Inv Off"},
                 {1, "Search"},
                 {2, "Inv On"},
                 {3, "Charge"},
                 {4, "Silent"},
                 {5, "Float"},
                 {6, "EQ"},
                 {7, "Error"},
                 {8, "Chr Off"},
                 {9, "Unused"},
                 {10, "Support"},
                 {11, "Zeroing"},
                 {12, "Selling"},
                 {13, "unknown"},
                 {-1, "unknown"},
                 {1 << 30, "unknown"}},
                "OpModeText");
}

TEST(CodeTables, AuxAndChargerModes) {
    ExpectTable(&AuxModeText,
                {{0, "Disabled"},
                 {1, "Diversion"},
                 {2, "Remote"},
                 {3, "Manual"},
                 {4, "Vent Fan"},
                 {5, "PV Trigger"},
                 {6, "unknown"},
                 {-1, "unknown"}},
                "AuxModeText");
    // This table is shorter than the aux one: 5 is a valid aux mode but already unknown here.
    ExpectTable(&ChargerModeText,
                {{0, "Silent"},
                 {1, "Float"},
                 {2, "Bulk"},
                 {3, "Absorb"},
                 {4, "Equilize"},
                 {5, "unknown"},
                 {-1, "unknown"}},
                "ChargerModeText");
}

// 127 has every bit below 128 set and still reads OFF, and 256 sets just a higher bit. -1 has all
// bits set in two's complement, 128 among them, so it reads ON.
TEST(CodeTables, MiscLooksOnlyAtBit128) {
    ExpectTable(&MiscText,
                {{0, "Aux OFF"},
                 {1, "Aux OFF"},
                 {127, "Aux OFF"},
                 {128, "Aux ON"},
                 {129, "Aux ON"},
                 {256, "Aux OFF"},
                 {-1, "Aux ON"}},
                "MiscText");
}

// The warning text is passed through unchanged, leading blank included. MxErrorText is called here
// without a code and gives "n/a".
TEST(CodeTables, TextsTakenAsTheyCome) {
    EXPECT_EQ(WarnModeText("000"), "000");
    EXPECT_EQ(WarnModeText(" 0x"), " 0x");
    EXPECT_EQ(MxErrorText(), "n/a");
}

// One error byte with the text and the two battery flags expected after a single call on fresh
// flags.
struct ErrorCase {
    int bits;
    std::string text;
    bool lowBattery;
    bool highBattery;
};

class ErrorBits : public ::testing::TestWithParam<ErrorCase> {};

// Each case starts with new flags, because a call does not clear what an earlier one raised. Error
// bits must not touch noAc, which belongs to the AC mode.
TEST_P(ErrorBits, HighestSetBitWinsAndRaisesItsFlags) {
    const auto& c = GetParam();
    FxFlags flags;
    EXPECT_EQ(ErrorModeText(c.bits, &flags), c.text);
    EXPECT_EQ(flags.lowBattery, c.lowBattery);
    EXPECT_EQ(flags.highBattery, c.highBattery);
    EXPECT_FALSE(flags.noAc);
    EXPECT_EQ(ErrorModeText(c.bits), c.text); // no flags wanted
}

// Single bits come first, then mixtures. 40 is 32 + 8: the text is that of the higher bit, "High
// Battery", yet both battery flags are raised.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBits,
    ::testing::Values(
        ErrorCase{0, "", false, false}, ErrorCase{1, "Low AC output", false, false},
        ErrorCase{2, "Stacking Err", false, false}, ErrorCase{4, "Over Temp", false, false},
        ErrorCase{8, "Low Battery", true, false}, ErrorCase{16, "Phase Loss", false, false},
        ErrorCase{32, "High Battery", false, true}, ErrorCase{64, "shorted output", false, false},
        ErrorCase{128, "BackFeed", false, false}, ErrorCase{9, "Low Battery", true, false},
        ErrorCase{40, "High Battery", true, true},
        // A higher bit hides the flag bits' texts, not their flags.
        ErrorCase{8 + 32 + 64, "shorted output", true, true},
        ErrorCase{255, "BackFeed", true, true},
        // Bits above the eight mean nothing.
        ErrorCase{256, "", false, false}, ErrorCase{256 + 2, "Stacking Err", false, false}));

// 40 raises both flags, and the following call with 0 must leave them standing. A caller that
// wants the flags of one record alone has to start with a fresh FxFlags.
TEST(CodeTables, FlagsAreOnlyEverRaised) {
    FxFlags flags;
    ErrorModeText(40, &flags);
    ErrorModeText(0, &flags);
    EXPECT_TRUE(flags.lowBattery);
    EXPECT_TRUE(flags.highBattery);
}

// Code 0 alone raises noAc. An unknown code leaves it down, so "unknown" is not taken as a missing
// AC input.
TEST(CodeTables, AcModes) {
    const std::vector<CodeCase> cases = {{0, "No AC"}, {1, "AC Drop"}, {2, "AC Use"},  {3, "Zero"},
                                         {4, "Sell"},  {5, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases) {
        FxFlags flags;
        EXPECT_EQ(AcModeText(c.code, &flags), c.text) << c.code;
        EXPECT_EQ(flags.noAc, c.code == 0) << c.code;
        EXPECT_FALSE(flags.lowBattery || flags.highBattery);
        EXPECT_EQ(AcModeText(c.code), c.text);
    }
}

TEST(CodeTables, AddressKindsAndIndices) {
    struct AddressCase {
        char c;
        bool fx;
        bool mx;
        int index;
    };
    // The index is the distance from the first address of the range. ':' follows '9' in ASCII, so
    // it is the FX range's eleventh address with index 10, as 'K' is for the MX range.
    const AddressCase cases[] = {{'0', true, false, 0},
                                 {'9', true, false, 9},
                                 {':', true, false, 10},
                                 {'A', false, true, 0},
                                 {'K', false, true, 10}};
    for (const auto& a : cases) {
        EXPECT_EQ(IsFxAddress(a.c), a.fx) << a.c;
        EXPECT_EQ(IsMxAddress(a.c), a.mx) << a.c;
        EXPECT_EQ(DeviceIndex(a.c), a.index) << a.c;
    }
    // '/' and ';' lie just outside '0' to ':', and '@' and 'L' just outside 'A' to 'K'. The other
    // two lie further off.
    for (const char c : {'/', ';', '@', 'L', 'b', '?'})
        EXPECT_FALSE(IsFxAddress(c) || IsMxAddress(c)) << c;
}

// The ten letters 'a' to 'j' must belong to no FX or MX. '`' and 'k' are the characters on either
// side, and 'A' and 'J' show that the case of the letter matters.
TEST(CodeTables, DcAddressesAreHubPortsOneToTen) {
    for (char c = 'a'; c <= 'j'; ++c) {
        EXPECT_TRUE(IsDcAddress(c)) << c;
        EXPECT_FALSE(IsFxAddress(c) || IsMxAddress(c)) << c;
    }
    for (const char c : {'`', 'k', 'A', 'J', '0', ':'})
        EXPECT_FALSE(IsDcAddress(c)) << c;
}

// Radians take the letters after the MX's; their file keys are of fixed
// width, so that one never starts another device's log names.
TEST(CodeTables, RadianAddressesAndFileKeys) {
    // The port counts from 'L', so 'V' is port 10, and the key pads it to two digits. Without the
    // padding port 1 would be "GS1", which is also how "GS10" starts.
    const struct {
        char c;
        int port;
        const char* key;
    } cases[] = {{'L', 0, "GS00"}, {'M', 1, "GS01"}, {'V', 10, "GS10"}};
    for (const auto& a : cases) {
        EXPECT_TRUE(IsRadianAddress(a.c)) << a.c;
        EXPECT_TRUE(IsDeviceAddress(a.c)) << a.c;
        // The ranges must not overlap, since a single character decides the kind of a device.
        EXPECT_FALSE(IsFxAddress(a.c) || IsMxAddress(a.c) || IsDcAddress(a.c)) << a.c;
        EXPECT_EQ(DeviceIndex(a.c), a.port) << a.c;
        EXPECT_EQ(DeviceFileKey(a.c), a.key) << a.c;
    }
    // 'K' and 'W' are the neighbours of the range, and 'l' is its first letter in lower case.
    for (const char c : {'K', 'W', 'l', 'Z'})
        EXPECT_FALSE(IsRadianAddress(c)) << c;
    // 'W' comes right after the last Radian address and belongs to no other kind.
    EXPECT_FALSE(IsDeviceAddress('W'));
    // Codes 10 and 11 read differently from the table behind OpModeText, where they are "Support"
    // and "Zeroing". The table also has a gap: 12 is unknown although 14 has a text.
    const struct {
        int code;
        const char* text;
    } modes[] = {{0, "Inv Off"},  {10, "Pass Thru"},  {11, "Slave On"},
                 {12, "unknown"}, {14, "Offsetting"}, {-1, "unknown"}};
    for (const auto& m : modes)
        EXPECT_EQ(RadianOpModeText(m.code), m.text) << m.code;
    EXPECT_EQ(RadianAcInputText(1), "Grid");
    EXPECT_EQ(RadianAcInputText(2), "Gen");
    EXPECT_EQ(RadianAcInputText(0), "unknown");
}

// Every code of both op-mode tables, and the codes just outside them.
TEST(CodeTables, FxOpModesOfBothTables) {
    struct Case {
        int code;
        std::string v330;
        std::string classic;
    };
    // The two tables agree up to 6 and part from 7 on. Code 8 is "Support" in one and "Chr Off" in
    // the other, so a wrong table gives a believable but false text. 90 to 92 have a text in the
    // V330 table alone, with 89 and 93 as their unknown neighbours.
    const std::vector<Case> cases = {
        {0, "Inv Off", "Inv Off"},
        {1, "Search", "Search"},
        {2, "Inv On", "Inv On"},
        {3, "Charge", "Charge"},
        {4, "Silent", "Silent"},
        {5, "Float", "Float"},
        {6, "EQ", "EQ"},
        {7, "Charger Off", "Error"},
        {8, "Support", "Chr Off"},
        {9, "Sell Enabled", "Unused"},
        {10, "Pass Thru", "Support"},
        {11, "unknown", "Zeroing"},
        {12, "unknown", "Selling"},
        {13, "unknown", "unknown"},
        {89, "unknown", "unknown"},
        {90, "FX Error", "unknown"},
        {91, "AGS Error", "unknown"},
        {92, "Com Error", "unknown"},
        {93, "unknown", "unknown"},
        {-1, "unknown", "unknown"},
        {-90, "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FxOpModeText(c.code, FxModeTable::V330), c.v330) << c.code;
        EXPECT_EQ(FxOpModeText(c.code, FxModeTable::Classic), c.classic) << c.code;
        // OpModeText takes no table and must agree with the classic one for every code listed.
        EXPECT_EQ(OpModeText(c.code), c.classic) << c.code;
    }
    // The named constant has to lead to the error text of the V330 table.
    EXPECT_EQ(FxOpModeText(kFxErrorMode, FxModeTable::V330), "FX Error");
}

TEST(CodeTables, FxAcModesOfBothTablesAndTheNoAcFlag) {
    struct Case {
        int code;
        std::string v330;
        std::string classic;
    };
    // Codes 3 and 4 have a text in the classic table but are unknown in the V330 one.
    const std::vector<Case> cases = {{0, "No AC", "No AC"},     {1, "AC Drop", "AC Drop"},
                                     {2, "AC Use", "AC Use"},   {3, "unknown", "Zero"},
                                     {4, "unknown", "Sell"},    {5, "unknown", "unknown"},
                                     {-1, "unknown", "unknown"}};
    for (const Case& c : cases) {
        for (const FxModeTable table : {FxModeTable::V330, FxModeTable::Classic}) {
            // New flags for each table, so that a flag raised under the first cannot hide a
            // missing one under the second. Whether noAc is raised depends on the code and not on
            // the table.
            FxFlags flags;
            const std::string& want = table == FxModeTable::V330 ? c.v330 : c.classic;
            EXPECT_EQ(FxAcModeText(c.code, table, &flags), want) << c.code;
            EXPECT_EQ(flags.noAc, c.code == 0) << c.code;
            EXPECT_FALSE(flags.lowBattery || flags.highBattery);
            EXPECT_EQ(FxAcModeText(c.code, table), want);
        }
    }
}

// Unlike ErrorModeText, which gives the text of the highest bit alone, these functions name every
// set bit, from high to low with ", " between. 296 is 256 + 32 + 8: the 256 has no text and is
// dropped, which leaves "High Battery, Low Battery".
TEST(CodeTables, FxErrorAndWarningBitsJoinedHighestFirst) {
    const std::vector<CodeCase> errors = {
        {0, ""},
        {1, "Low AC output"},
        {2, "Stacking Err"},
        {4, "Over Temp"},
        {8, "Low Battery"},
        {16, "Phase Loss"},
        {32, "High Battery"},
        {64, "shorted output"},
        {128, "BackFeed"},
        // The guide's example: over temp and back feed.
        {132, "BackFeed, Over Temp"},
        {256, ""},
        {256 + 40, "High Battery, Low Battery"},
    };
    ExpectTable(&FxErrorText, errors, "FxErrorText");
    // 10 is 8 + 2, so the text of bit 8 comes first. 255 pins the order of all eight texts, and
    // 512 lies above them and gives an empty text.
    const std::vector<CodeCase> warnings = {
        {0, ""},
        {1, "AC input freq high"},
        {2, "AC input freq low"},
        {4, "Input VAC high"},
        {8, "Input VAC low"},
        {16, "Buy amps > input size"},
        {32, "Temp sensor failed"},
        {64, "Comm error"},
        {128, "Fan failure"},
        // The guide's example: low VAC and low frequency.
        {10, "Input VAC low, AC input freq low"},
        {255, "Fan failure, Comm error, Temp sensor failed, Buy amps > input size, Input VAC low, "
              "Input VAC high, AC input freq low, AC input freq high"},
        {512, ""},
    };
    ExpectTable(&FxWarningTexts, warnings, "FxWarningTexts");
}

TEST(CodeTables, MxAuxModesWithTheActiveBit) {
    struct Case {
        int code;
        std::string text;
        bool active;
    };
    // Bit 64 tells whether the output is on, and the bits below it hold the mode: 73 is 64 + 9,
    // mode 9 with its output on. The flag is reported for unknown modes too, as 75 shows. 128 and
    // -1 lie outside the range and give "unknown" with the output off, although -1 has bit 64 set.
    const std::vector<Case> cases = {
        {0, "Disabled", false},
        {1, "Diversion", false},
        {2, "Remote", false},
        {3, "Manual", false},
        {4, "Vent Fan", false},
        {5, "PV Trigger", false},
        {6, "Float", false},
        {7, "ERROR Output", false},
        {8, "Night Light", false},
        {9, "PWM Diversion", false},
        {10, "Low Battery", false},
        {11, "unknown", false},
        // Seen from a FLEXmax behind an outdated MATE.
        {27, "unknown", false},
        {63, "unknown", false},
        {64, "Disabled", true},
        // solarthing's line: PWM diversion with its output on.
        {73, "PWM Diversion", true},
        {74, "Low Battery", true},
        {75, "unknown", true},
        {127, "unknown", true},
        {128, "unknown", false},
        {-1, "unknown", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MxAuxModeText(c.code), c.text) << c.code;
        EXPECT_EQ(MxAuxOutputActive(c.code), c.active) << c.code;
    }
    // The classic table stays as it was.
    EXPECT_EQ(AuxModeText(6), "unknown");
}

TEST(CodeTables, MxErrorBits) {
    // The cast picks the form that takes an int, since MxErrorText can also be called with no
    // argument. The three highest bits of the byte have texts: 31 sets the five below them and
    // stays "n/a", and 255 reads the same as 224.
    ExpectTable(static_cast<TextOf>(&MxErrorText),
                {{0, "n/a"},
                 {1, "n/a"},
                 {16, "n/a"},
                 {31, "n/a"},
                 {32, "Shorted battery sensor"},
                 {64, "Too hot"},
                 {128, "High VOC"},
                 {96, "Too hot, Shorted battery sensor"},
                 {224, "High VOC, Too hot, Shorted battery sensor"},
                 {255, "High VOC, Too hot, Shorted battery sensor"},
                 {256, "n/a"}},
                "MxErrorText");
}
