#include "web/Json.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrano::web {

namespace {

using nlohmann::json;

// Text replaced where it is not valid UTF-8, so that a stray byte of a
// status text never makes the whole answer fail.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): what the library writes through unchanged.
bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size())
                return false;
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
                return false;
        }
        i += n + 1;
    }
    return true;
}

// A string as the library's dump writes it (no ASCII-only escaping), without
// building a value for it first; false, and nothing written, when the text
// is not valid UTF-8 (the library then replaces the bad bytes).
bool AppendJsonString(std::string& out, std::string_view s) {
    if (!ValidUtf8(s))
        return false;
    out += '"';
    for (const char ch : s) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(ch) < 0x20) {
                static const char* digits = "0123456789abcdef";
                out += "\\u00";
                out += digits[static_cast<unsigned char>(ch) >> 4];
                out += digits[static_cast<unsigned char>(ch) & 15];
            } else
                out += ch;
        }
    }
    out += '"';
    return true;
}

// The snapshot is written straight into its text, not built as a tree first:
// it is rendered every second while clients poll, and a tree of every
// device's readings is thousands of allocations that push the monitors' own
// state out of the caches. Each scalar still goes through the library's
// dump, and the keys are written in the library's (sorted) order, so the
// text is the same as the tree's.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    template <class T> Writer& Field(const char* key, const T& value) {
        Key(key);
        out_ += Dump(json(value));
        return *this;
    }
    Writer& Field(const char* key, std::string_view value) {
        Key(key);
        if (!AppendJsonString(out_, value))
            out_ += Dump(json(std::string(value)));
        return *this;
    }
    Writer& Field(const char* key, const std::string& value) {
        return Field(key, std::string_view(value));
    }
    Writer& Field(const char* key, const char* value) {
        return Field(key, std::string_view(value));
    }
    Writer& Key(const char* key) {
        out_ += first_ ? "\"" : ",\"";
        out_ += key;
        out_ += "\":";
        first_ = false;
        return *this;
    }

  private:
    std::string& out_;
    bool first_ = true;
};

template <class T, class Each>
void Array(std::string& out, const std::vector<T>& items, Each each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '{';
        Writer w(out);
        each(w, items[i]);
        out += '}';
    }
    out += ']';
}

// A number to the decimals its record gives: no 1.3000000000000043.
double Written(double value, int precision) {
    return precision >= 0 ? kestrano::monitors::RoundTo(value, precision) : value;
}

void WriteReadings(std::string& out, const std::vector<Reading>& rs) {
    Array(out, rs, [](Writer& w, const Reading& r) {
        w.Field("key", r.key).Field("label", r.label);
        if (r.precision >= 0)
            w.Field("precision", r.precision);
        w.Field("unit", monitors::UnitSymbol(r.unit)).Field("value", Written(r.value, r.precision));
    });
}

void WriteLink(std::string& out, const LinkState& l) {
    out += '{';
    Writer w(out);
    w.Field("connected", l.connected)
        .Field("enabled", l.enabled)
        .Field("failed", l.failed)
        .Field("since", l.since);
    if (l.sinceUnix)
        w.Field("sinceUnix", *l.sinceUnix);
    else
        w.Field("sinceUnix", nullptr);
    w.Field("text", l.text);
    out += '}';
}

void WriteDevice(std::string& out, const DeviceSnapshot& d, std::optional<bool> commands) {
    out += '{';
    Writer w(out);
    w.Field("address", std::string(1, d.address));
    if (commands)
        w.Field("commands", *commands);
    w.Field("conversionErrors", d.conversionErrors)
        .Field("kind", d.kind)
        .Field("lastRecord", d.lastRecordText);
    if (d.lastRecordUnix)
        w.Field("lastRecordUnix", *d.lastRecordUnix);
    else
        w.Field("lastRecordUnix", nullptr);
    w.Key("live");
    WriteReadings(out, d.live);
    w.Field("model", d.model)
        .Field("records", d.records)
        .Field("silenceText", d.silenceText)
        .Field("silent", d.silent);
    w.Key("status");
    Array(out, d.status, [](Writer& sw, const StatusText& s) {
        sw.Field("key", s.key).Field("label", s.label);
        if (s.flag)
            sw.Field("value", *s.flag);
        else
            sw.Field("value", s.value);
    });
    w.Key("today");
    WriteReadings(out, d.today);
    out += '}';
}

} // namespace

std::string DeviceJson(const DeviceSnapshot& d, bool commands) {
    std::string out;
    WriteDevice(out, d, commands);
    return out;
}

std::string SnapshotJson(const Snapshot& s) {
    std::string out;
    out.reserve(40000);
    out += '{';
    Writer w(out);
    w.Key("devices");
    out += '[';
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        if (i > 0)
            out += ',';
        WriteDevice(out, s.devices[i], std::nullopt);
    }
    out += ']';
    w.Key("mqtt");
    WriteLink(out, s.mqtt);
    w.Field("now", s.nowUnix);
    w.Key("stargate");
    WriteLink(out, s.stargate);
    out += '}';
    return out;
}

// A day's series are thousands of points: written straight into the text,
// each number as the library's dump writes it (its shortest text that reads
// back the same, "null" for what is not finite), so the text is the one a
// tree of them gave.
void AppendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

std::string DaySeriesJson(const DaySeries& d) {
    std::size_t points = 0;
    for (const auto& s : d.series)
        points += s.points.size();
    std::string out;
    out.reserve(64 + d.series.size() * 96 + points * 24);
    out += '{';
    Writer w(out);
    w.Field("date", d.date).Key("series");
    out += '[';
    for (std::size_t i = 0; i < d.series.size(); ++i) {
        const Series& s = d.series[i];
        if (i > 0)
            out += ',';
        out += '{';
        Writer sw(out);
        sw.Field("key", s.key).Field("label", s.label).Key("points");
        out += '[';
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            out += k > 0 ? ",[" : "[";
            AppendNumber(out, s.points[k].seconds);
            out += ',';
            AppendNumber(out, s.points[k].value);
            out += ']';
        }
        out += ']';
        sw.Field("unit", monitors::UnitSymbol(s.unit));
        out += '}';
    }
    out += "]}";
    return out;
}

std::string EnergyRowsJson(const std::vector<EnergyRow>& rows) {
    std::string out;
    Array(out, rows, [&out](Writer& w, const EnergyRow& r) {
        w.Key("energies");
        WriteReadings(out, r.energies);
        w.Field("period", r.period);
    });
    return out;
}

} // namespace kestrano::web
