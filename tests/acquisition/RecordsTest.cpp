#include "acquisition/Records.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "text/Text.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;

TEST(DecodeMx, TestRecord) {
    const MxRecord r = DecodeMx(RecordBody(TestRecordSource::kRecord));
    EXPECT_EQ(r.chrgrAmps, 61);
    EXPECT_EQ(r.pvAmps, 21);
    EXPECT_DOUBLE_EQ(r.pvVolts, 44.0);
    EXPECT_DOUBLE_EQ(r.dayKwh, 16.1);
    EXPECT_EQ(AuxModeText(r.auxMode), "Disabled");
    EXPECT_EQ(r.errorMode, "000");
    EXPECT_EQ(ChargerModeText(r.chrgrMode), "Float");
    EXPECT_DOUBLE_EQ(r.battVolts, 13.4);
    EXPECT_EQ(r.fieldsDone, 10);
}

TEST(RecordBody, SkipsAddressAndSeparatorWhateverItIs) {
    EXPECT_EQ(RecordBody("A,00,61"), "00,61");
    EXPECT_EQ(RecordBody("A;00,61"), "00,61");
    EXPECT_EQ(RecordBody("A,"), "");
    EXPECT_EQ(RecordBody(""), "");
    EXPECT_EQ(RecordBody("A," + std::string(300, '1')).size(), 255u);
}

// A field that fails to convert stops the decoding there; the fields before
// it stay decoded and are counted.
struct FailCase {
    std::string body;
    int fieldsDone;
    std::string message;
};

TEST(DecodeFx, StopsAtTheFieldThatFails) {
    const std::vector<FailCase> cases = {
        // Six measurements only: the operating mode reads as empty text.
        {"01,02,03,120,121,04", 6, "'' is not a valid integer value"},
        {"", 0, "'' is not a valid floating point value"},
        {"1.5,x,", 1, "'x' is not a valid floating point value"},
        // Integer fields take no fraction.
        {"0,0,0,0,0,0,2.0,0", 6, "'2.0' is not a valid integer value"},
        // Field 10 is skipped unread; field 11 must still be an integer.
        {"0,0,0,0,0,0,2,0,1,junk,", 10, "'' is not a valid integer value"},
        // Far more than the field's digits can hold is damage, never a reading.
        {"1e200,0,0,120,120,0,02,0,2,252,129,000", 0,
         "'1e200' is not a valid floating point value in 0..99999"},
        {"0,0,-1e200,120,120,0,02,0,2,252,129,000", 2,
         "'-1e200' is not a valid floating point value in 0..99999"},
        {"0,0,0,120,100000,0,02,0,2,252,129,000", 4,
         "'100000' is not a valid floating point value in 0..99999"},
        {"0,0,0,120,120,0,100000,0,2,252,129,000", 6,
         "'100000' is not a valid integer value in 0..99999"},
        {"0,0,0,120,120,0,02,-8,2,252,129,000", 7, "'-8' is not a valid integer value in 0..99999"},
        {"0,0,0,120,120,0,02,0,2,252,100000,000", 10,
         "'100000' is not a valid integer value in 0..99999"},
    };
    for (const auto& c : cases) {
        FxRecord r;
        try {
            DecodeFx(c.body, r);
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const text::ConvertError& e) {
            EXPECT_EQ(e.what(), c.message) << c.body;
        }
        EXPECT_EQ(r.fieldsDone, c.fieldsDone) << c.body;
    }
}

TEST(DecodeFx, SixMeasurementsTakenBeforeTheFailure) {
    FxRecord r;
    EXPECT_THROW(DecodeFx("01,02,03,120,121,04", r), text::ConvertError);
    EXPECT_EQ(r.fieldsDone, 6);
    EXPECT_DOUBLE_EQ(r.invAmps, 1.0);
    EXPECT_DOUBLE_EQ(r.chrgrAmps, 2.0);
    EXPECT_DOUBLE_EQ(r.buyAmps, 3.0);
    EXPECT_DOUBLE_EQ(r.acInVolts, 120.0);
    EXPECT_DOUBLE_EQ(r.acOutVolts, 121.0);
    EXPECT_DOUBLE_EQ(r.sellAmps, 4.0);
}

TEST(DecodeFx, FractionsInRealFieldsAndWarnTextAsIs) {
    const FxRecord r = DecodeFx("1.5,0,0,0,0,0,00,0,0,,129,0x1,rest");
    EXPECT_DOUBLE_EQ(r.invAmps, 1.5);
    EXPECT_EQ(r.misc, 129);
    EXPECT_EQ(r.warnMode, "0x1");
    EXPECT_EQ(r.fieldsDone, 12);
}

// The FX battery field was never converted: a value out of its three
// digits leaves it unknown, like a text that is no number.
TEST(DecodeFx, BatteryFarOutOfItsDigitsIsUnknown) {
    EXPECT_EQ(DecodeFx("0,0,0,120,120,0,02,0,2,999,129,000").battVolts, 99.9);
    for (const char* batt : {"1e200", "-1e200", "100000", "-1"}) {
        const FxRecord r = DecodeFx("0,0,0,120,120,0,02,0,2," + std::string(batt) + ",129,000");
        EXPECT_FALSE(r.battVolts) << batt;
        EXPECT_EQ(r.fieldsDone, 12) << batt;
    }
}

// The copy tool divides the amps and multiplies the volts by its factor
// (a 24 V controller's data moved to a 48 V one); its logs replay through the
// decoder and must still read.
TEST(DecodeMx, ReadsALogRescaledByTheCopyTool) {
    const MxRecord r = DecodeMx("00,120,130,089,031,00,05,000,02,1080,000,000");
    EXPECT_EQ(r.chrgrAmps, 120);
    EXPECT_EQ(r.pvAmps, 130);
    EXPECT_DOUBLE_EQ(r.battVolts, 108.0);
    EXPECT_EQ(r.fieldsDone, 10);
}

TEST(DecodeMx, StopsAtTheFieldThatFails) {
    const std::vector<FailCase> cases = {
        // Field 1 is skipped whatever it holds; amps must be integers.
        {"zz,12.5,21", 1, "'12.5' is not a valid integer value"},
        {"00,12,21.0", 2, "'21.0' is not a valid integer value"},
        {"00,12,21,44.5,x", 4, "'x' is not a valid floating point value"},
        // Field 6 skipped, field 8 taken as text, field 9 converted.
        {"00,12,21,44.5,161,?,00,??,", 8, "'' is not a valid integer value"},
        {"00,12,21,44.5,161,?,00,??,1", 9, "'' is not a valid floating point value"},
        {"00,100000,21", 1, "'100000' is not a valid integer value in 0..99999"},
        {"00,12,21,1e200", 3, "'1e200' is not a valid floating point value in 0..99999"},
        {"00,12,21,44,1e200", 4, "'1e200' is not a valid floating point value in 0..99999"},
        {"00,12,21,44,161,00,100000", 6, "'100000' is not a valid integer value in 0..99999"},
        {"00,12,21,44,161,00,00,000,01,-1e200", 9,
         "'-1e200' is not a valid floating point value in 0..99999"},
    };
    for (const auto& c : cases) {
        MxRecord r;
        try {
            DecodeMx(c.body, r);
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const text::ConvertError& e) {
            EXPECT_EQ(e.what(), c.message) << c.body;
        }
        EXPECT_EQ(r.fieldsDone, c.fieldsDone) << c.body;
    }
}

// Records as real MATE controllers sent them, with where each was published.
namespace {

struct Capture {
    std::string source;
    std::string record;
};

std::vector<Capture> ReadCaptures() {
    std::ifstream in(KESTRANO_SOURCE_DIR "/tests/data/mate-captures.txt", std::ios::binary);
    std::vector<Capture> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

} // namespace

TEST(Captures, EveryRecordDecodesAndCarriesItsChecksum) {
    const std::vector<Capture> captures = ReadCaptures();
    ASSERT_GE(captures.size(), 2u);
    // The last capture is garbled and is checked on its own below.
    int fx = 0;
    int mx = 0;
    int dc = 0;
    for (std::size_t i = 0; i + 1 < captures.size(); ++i) {
        const std::string& rec = captures[i].record;
        SCOPED_TRACE(captures[i].source + "\t" + rec);
        ASSERT_FALSE(rec.empty());
        const char addr = rec[0];
        const std::size_t last = rec.rfind(',');
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(RecordSource::Checksum(rec.substr(0, last + 1)), rec.substr(last + 1));
        EXPECT_TRUE(ChecksumHolds(rec));
        if (!IsFxAddress(addr) && !IsMxAddress(addr)) {
            // FLEXnet DC monitor: not a device of ours
            EXPECT_TRUE(addr >= 'a' && addr <= 'k') << addr;
            ++dc;
            continue;
        }
        const std::string body = RecordBody(rec);
        if (IsFxAddress(addr)) {
            const FxRecord r = DecodeFx(body);
            EXPECT_EQ(r.fieldsDone, 12);
            // Field 4 is the AC input volts, e.g. 120.
            std::string cut = body;
            for (int f = 1; f < 4; ++f)
                text::NextToken(cut, ",");
            EXPECT_DOUBLE_EQ(r.acInVolts, text::StrToFloat(text::NextToken(cut, ",")));
            ++fx;
        } else {
            const MxRecord r = DecodeMx(body);
            EXPECT_EQ(r.fieldsDone, 10);
            // Battery volts come in tenths: 547 is 54.7 V.
            EXPECT_GT(r.battVolts, 10.0);
            EXPECT_LT(r.battVolts, 70.0);
            ++mx;
        }
    }
    EXPECT_GT(fx, 0);
    EXPECT_GT(mx, 0);
    EXPECT_GT(dc, 0);
}

TEST(Captures, SampleValuesDecodeAsTheTablesSay) {
    // judoal/PVSystemMonitor: an FX inverting and an MX charging.
    const FxRecord fx = DecodeFx(RecordBody("1,20,00,00,125,124,16,09,000,02,540,152,032,058"));
    EXPECT_DOUBLE_EQ(fx.invAmps, 20.0);
    EXPECT_DOUBLE_EQ(fx.acOutVolts, 124.0);
    EXPECT_DOUBLE_EQ(fx.sellAmps, 16.0);
    EXPECT_EQ(OpModeText(fx.opMode), "Unused");
    EXPECT_EQ(ErrorModeText(fx.errorMode), "");
    EXPECT_EQ(AcModeText(fx.acMode), "AC Use");
    EXPECT_EQ(MiscText(fx.misc), "Aux ON"); // 152 has bit 128
    EXPECT_EQ(fx.warnMode, "032");

    const MxRecord mx = DecodeMx(RecordBody("E,00,34,30,066,068,00,00,000,02,541,000,000,069"));
    EXPECT_EQ(mx.chrgrAmps, 34);
    EXPECT_EQ(mx.pvAmps, 30);
    EXPECT_DOUBLE_EQ(mx.pvVolts, 66.0);
    EXPECT_DOUBLE_EQ(mx.dayKwh, 6.8);
    EXPECT_EQ(ChargerModeText(mx.chrgrMode), "Bulk");
    EXPECT_DOUBLE_EQ(mx.battVolts, 54.1);
}

TEST(Captures, GarbledLastLineFailsAtItsErrorField) {
    const std::vector<Capture> captures = ReadCaptures();
    ASSERT_FALSE(captures.empty());
    const std::string& rec = captures.back().record;
    ASSERT_TRUE(IsFxAddress(rec[0])) << rec;
    FxRecord r;
    try {
        DecodeFx(RecordBody(rec), r);
        ADD_FAILURE() << "garbled capture decoded: " << rec;
    } catch (const text::ConvertError& e) {
        // Blanks after the digits of field 8 (the error bits).
        EXPECT_EQ(std::string(e.what()), "'00        ' is not a valid integer value");
    }
    EXPECT_EQ(r.fieldsDone, 7);
    EXPECT_EQ(r.opMode, 3);
    // Characters were lost where the blanks stand: the line holds 10 fields
    // where an FX sends 12. The MATE computed its checksum, 046, over the
    // whole record; the digits that survived sum to 36.
    const std::size_t last = rec.rfind(',');
    EXPECT_EQ(rec.substr(last + 1), "046");
    EXPECT_EQ(RecordSource::Checksum(rec.substr(0, last + 1)), "036");
    EXPECT_FALSE(ChecksumHolds(rec));
}
