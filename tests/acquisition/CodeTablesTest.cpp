#include "acquisition/CodeTables.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

struct CodeCase {
    int code;
    std::string text;
};

using TextOf = std::string (*)(int);

void ExpectTable(TextOf fn, const std::vector<CodeCase>& cases, const char* name) {
    for (const auto& c : cases)
        EXPECT_EQ(fn(c.code), c.text) << name << "(" << c.code << ")";
}

} // namespace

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

TEST(CodeTables, TextsTakenAsTheyCome) {
    EXPECT_EQ(WarnModeText("000"), "000");
    EXPECT_EQ(WarnModeText(" 0x"), " 0x");
    EXPECT_EQ(MxErrorText(), "n/a");
}

struct ErrorCase {
    int bits;
    std::string text;
    bool lowBattery;
    bool highBattery;
};

class ErrorBits : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorBits, HighestSetBitWinsAndRaisesItsFlags) {
    const auto& c = GetParam();
    FxFlags flags;
    EXPECT_EQ(ErrorModeText(c.bits, &flags), c.text);
    EXPECT_EQ(flags.lowBattery, c.lowBattery);
    EXPECT_EQ(flags.highBattery, c.highBattery);
    EXPECT_FALSE(flags.noAc);
    EXPECT_EQ(ErrorModeText(c.bits), c.text); // no flags wanted
}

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

TEST(CodeTables, FlagsAreOnlyEverRaised) {
    FxFlags flags;
    ErrorModeText(40, &flags);
    ErrorModeText(0, &flags);
    EXPECT_TRUE(flags.lowBattery);
    EXPECT_TRUE(flags.highBattery);
}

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
    for (const char c : {'/', ';', '@', 'L', 'b', '?'})
        EXPECT_FALSE(IsFxAddress(c) || IsMxAddress(c)) << c;
}
