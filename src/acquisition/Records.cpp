#include "acquisition/Records.h"

#include "text/Text.h"

namespace kestrano {

namespace {

constexpr std::size_t kMaxBody = 255;

// Cuts one field off the body and counts it, so that `fieldsDone` is right
// whether the conversion that follows succeeds or not.
class FieldCutter {
  public:
    FieldCutter(std::string_view body, int& done) : rest_(body), done_(done) { done_ = 0; }

    std::string_view Text() { return NextToken(rest_, ","); }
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

void DecodeFx(std::string_view body, FxRecord& rec) {
    FieldCutter f(body, rec.fieldsDone);
    f.Take(rec.invAmps, StrToFloat(f.Text()));
    f.Take(rec.chrgrAmps, StrToFloat(f.Text()));
    f.Take(rec.buyAmps, StrToFloat(f.Text()));
    f.Take(rec.acInVolts, StrToFloat(f.Kept(rec.acInVoltsText)));
    f.Take(rec.acOutVolts, StrToFloat(f.Kept(rec.acOutVoltsText)));
    f.Take(rec.sellAmps, StrToFloat(f.Text()));
    f.Take(rec.opMode, StrToInt(f.Text()));
    f.Take(rec.errorMode, StrToInt(f.Text()));
    f.Take(rec.acMode, StrToInt(f.Text()));
    double tenths = 0.0;
    if (TryStrToFloat(f.Text(), tenths))
        f.Take(rec.battVolts, tenths / 10.0);
    else
        f.Take(rec.battVolts, std::nullopt);
    f.Take(rec.misc, StrToInt(f.Text()));
    f.Take(rec.warnMode, f.Text());
}

void DecodeMx(std::string_view body, MxRecord& rec) {
    FieldCutter f(body, rec.fieldsDone);
    f.Skip();
    f.Take(rec.chrgrAmps, StrToInt(f.Text()));
    f.Take(rec.pvAmps, StrToInt(f.Text()));
    f.Take(rec.pvVolts, StrToFloat(f.Text()));
    f.Take(rec.dayKwh, StrToFloat(f.Text()) / 10.0);
    f.Skip();
    f.Take(rec.auxMode, StrToInt(f.Text()));
    f.Take(rec.errorMode, f.Text());
    f.Take(rec.chrgrMode, StrToInt(f.Text()));
    f.Take(rec.battVolts, StrToFloat(f.Text()) / 10.0);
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

} // namespace kestrano
