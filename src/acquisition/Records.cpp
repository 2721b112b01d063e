#include "acquisition/Records.h"

#include "text/Text.h"

namespace kestrano::acquisition {

namespace {

constexpr std::size_t kMaxBody = 255;

// The MATE sends every field unsigned in two or three digits; a value far
// beyond that (1e200 on a damaged line) would make a day's energy infinite or
// NAN for good. The bound leaves room for logs that the copy tool rescaled
// (amps divided, volts multiplied by its factor), which replay through here.
constexpr int kTwo = 99999;
constexpr int kThree = 99999;

double Real(std::string_view t, int max) {
    return text::StrToFloatIn(t, 0, max);
}
int Integer(std::string_view t, int max) {
    return text::StrToIntIn(t, 0, max);
}

// Cuts one field off the body and counts it, so that `fieldsDone` is right
// whether the conversion that follows succeeds or not.
class FieldCutter {
  public:
    FieldCutter(std::string_view body, int& done) : rest_(body), done_(done) { done_ = 0; }

    std::string_view Text() { return text::NextToken(rest_, ","); }
    // The field's text, also kept in `out` before anything converts it.
    std::string_view Kept(std::string& out) {
        const std::string_view t = Text();
        out.assign(t);
        return t;
    }
    void Skip() {
        Text();
        ++done_;
    }
    template <typename T, typename V> void Take(T& out, V value) {
        out = value;
        ++done_;
    }

  private:
    // A view: the fields are cut without copying the body each time.
    std::string_view rest_;
    int& done_;
};

} // namespace

std::string RecordBody(std::string_view line) {
    if (line.size() <= 2)
        return {};
    return std::string(line.substr(2, kMaxBody));
}

bool IsBlankText(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

void DecodeFx(std::string_view body, FxRecord& rec) {
    FieldCutter f(body, rec.fieldsDone);
    f.Take(rec.invAmps, Real(f.Text(), kTwo));
    f.Take(rec.chrgrAmps, Real(f.Text(), kTwo));
    f.Take(rec.buyAmps, Real(f.Text(), kTwo));
    f.Take(rec.acInVolts, Real(f.Kept(rec.acInVoltsText), kThree));
    f.Take(rec.acOutVolts, Real(f.Kept(rec.acOutVoltsText), kThree));
    f.Take(rec.sellAmps, Real(f.Text(), kTwo));
    f.Take(rec.opMode, Integer(f.Text(), kTwo));
    f.Take(rec.errorMode, Integer(f.Text(), kThree));
    f.Take(rec.acMode, Integer(f.Text(), kTwo));
    double tenths = 0.0;
    if (text::TryStrToFloat(f.Text(), tenths) && text::InRange(tenths, 0, kThree))
        f.Take(rec.battVolts, tenths / 10.0);
    else
        f.Take(rec.battVolts, std::nullopt);
    f.Take(rec.misc, Integer(f.Text(), kThree));
    f.Take(rec.warnMode, f.Text());
}

void DecodeMx(std::string_view body, MxRecord& rec) {
    FieldCutter f(body, rec.fieldsDone);
    f.Skip();
    f.Take(rec.chrgrAmps, Integer(f.Text(), kTwo));
    f.Take(rec.pvAmps, Integer(f.Text(), kTwo));
    f.Take(rec.pvVolts, Real(f.Text(), kThree));
    f.Take(rec.dayKwh, Real(f.Text(), kThree) / 10.0);
    f.Skip();
    f.Take(rec.auxMode, Integer(f.Text(), kTwo));
    f.Take(rec.errorMode, f.Text());
    f.Take(rec.chrgrMode, Integer(f.Text(), kTwo));
    f.Take(rec.battVolts, Real(f.Text(), kThree) / 10.0);
}

FxRecord DecodeFx(std::string_view body) {
    FxRecord rec;
    DecodeFx(body, rec);
    return rec;
}

MxRecord DecodeMx(std::string_view body) {
    MxRecord rec;
    DecodeMx(body, rec);
    return rec;
}

} // namespace kestrano::acquisition
