/*
 * Turns a dashboard snapshot into Prometheus text. MetricsText walks the devices, then the two
 * links, then the checksum failures, and hands each value to one Families object. That object
 * groups the samples by metric name, and its Text call at the end writes the groups out. Readings
 * with a catalogue row take name, help and value from that row, while the others get a name built
 * from their key and unit. Labels are put together as ready text before they reach Families, so
 * their values must be escaped by then.
 */
#include "web/Metrics.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace kestrano::web {

namespace {
// Label values escape the double quote as well; HELP texts do not.
std::string Escape(std::string_view v, bool quote) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"' && quote)
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
} // namespace

std::string EscapeLabelValue(std::string_view v) {
    return Escape(v, true);
}

// Upper case is lowered without starting a new word, and a run of other characters becomes a
// single underscore. "Battery Volts (V)" gives "battery_volts_v": the blank and bracket before the
// V make one underscore, and the one from the closing bracket is trimmed at the end. Each byte
// outside ASCII counts as such a character too.
std::string SnakeCase(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// A key with no letter or digit, such as "--", reduces to nothing; "value" stands in so that the
// name does not end at its prefix.
std::string MetricKey(std::string_view key) {
    std::string out = SnakeCase(key);
    return out.empty() ? "value" : out;
}

namespace {

// The format spells the non-finite values NaN, +Inf and -Inf, so they are handled before to_chars,
// which writes them differently.
std::string Number(double v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars adds no terminating zero, so the string's end comes from the returned pointer.
    return std::string(buf, r.ptr);
}

struct Family {
    std::string help;
    std::string type;
    std::vector<std::string> samples;
};

// Samples of one name must stand together under one HELP and TYPE, however
// many devices report them, so families are gathered before writing.
class Families {
  public:
    // `labels` goes between the braces as it is, so the caller must have escaped its values.
    // `name` is not checked either.
    void Add(const std::string& name, std::string_view help, const char* type,
             const std::string& labels, double value) {
        auto [it, fresh] = families_.try_emplace(name);
        // The first sample of a name fixes its HELP and TYPE; what later calls pass for these is
        // ignored.
        if (fresh) {
            order_.push_back(name);
            it->second.help = Escape(help, false);
            it->second.type = type;
        }
        it->second.samples.push_back(name + "{" + labels + "} " + Number(value));
    }
    std::string Text() const {
        std::string out;
        for (const auto& name : order_) {
            const Family& f = families_.at(name);
            out += "# HELP " + name + " " + f.help + "\n";
            out += "# TYPE " + name + " " + f.type + "\n";
            for (const auto& s : f.samples)
                out += s + "\n";
        }
        return out;
    }

  private:
    std::map<std::string, Family> families_;
    // Names in the order they were first added. The map sorts by name, so Text follows this list
    // instead.
    std::vector<std::string> order_;
};

// A reading without a catalogue row: its key and its unit's suffix.
std::string ReadingName(const std::string& prefix, const Reading& r) {
    std::string name = prefix + MetricKey(r.key);
    // The suffix belongs to the unit the value is converted to; AddReading multiplies by the
    // factor of the same MetricUnitOf entry, so name and value must change together.
    const std::string suffix = monitors::MetricUnitOf(r.unit).suffix;
    if (!suffix.empty())
        name += "_" + suffix;
    return name;
}

// The HELP of a name several rows share, told apart by a label
// (`shunt="A"`): the row's label without the label's value ("Shunt current").
std::string RowHelp(const monitors::CatalogueRow& row) {
    std::string help = row.label;
    if (row.metricLabel == nullptr)
        return help;
    const std::string_view l = row.metricLabel;
    const std::size_t open = l.find('"');
    const std::size_t close = l.rfind('"');
    if (open == std::string_view::npos || close <= open + 1)
        return help;
    // With `shunt="A"` the word is " A". In "Shunt A current" it is found with a blank after it
    // and erased, which leaves "Shunt current". A label that ends in the word stays whole.
    const std::string word = " " + std::string(l.substr(open + 1, close - open - 1));
    if (const std::size_t at = help.find(word + " "); at != std::string::npos)
        help.erase(at, word.size());
    return help;
}

std::string RowLabels(const std::string& labels, const monitors::CatalogueRow& row) {
    return row.metricLabel ? labels + "," + row.metricLabel : labels;
}

// `prefix` counts just for readings without a catalogue row. A row whose metric is null keeps its
// reading out of the text.
void AddReading(Families& f, const std::string& labels, const Reading& r, const char* prefix) {
    if (r.row == nullptr) {
        f.Add(ReadingName(prefix, r), std::string(r.label), "gauge", labels,
              r.value * monitors::MetricUnitOf(r.unit).factor);
        return;
    }
    if (r.row->metric == nullptr)
        return;
    f.Add(monitors::MetricName(*r.row), RowHelp(*r.row), "gauge", RowLabels(labels, *r.row),
          monitors::MetricValue(*r.row, r.value));
}

} // namespace

std::string MetricsText(const Snapshot& s) {
    Families f;
    for (const auto& d : s.devices) {
        const std::string labels = "address=\"" + EscapeLabelValue(std::string(1, d.address)) +
                                   "\",kind=\"" + EscapeLabelValue(d.kind) + "\"";
        // An info metric: the value is a constant 1 and the model is carried in a label.
        f.Add("kestrano_device_info", "The device's model as its records show it", "gauge",
              labels + ",model=\"" + EscapeLabelValue(d.model) + "\"", 1);
        for (const auto& r : d.live)
            AddReading(f, labels, r, "kestrano_");
        for (const auto& r : d.today)
            AddReading(f, labels, r, "kestrano_today_");
        // A status entry becomes a metric when it has a flag and its row names a metric; entries
        // that are text alone are passed over.
        for (const auto& st : d.status)
            if (st.flag && st.row != nullptr && st.row->metric != nullptr)
                f.Add(monitors::MetricName(*st.row), st.row->label, "gauge",
                      RowLabels(labels, *st.row), *st.flag ? 1 : 0);
        // A device without a record gets no sample here, since a 0 would read as a record from
        // 1970.
        if (d.lastRecordUnix)
            f.Add("kestrano_last_record_timestamp_seconds", "Unix time of the device's last record",
                  "gauge", labels, static_cast<double>(*d.lastRecordUnix));
        f.Add("kestrano_device_silent", "1 while the device sends no records", "gauge", labels,
              d.silent ? 1 : 0);
        f.Add("kestrano_records_total", "Records received from the device", "counter", labels,
              static_cast<double>(d.records));
        f.Add("kestrano_conversion_errors_total", "Records of the device that did not convert",
              "counter", labels, static_cast<double>(d.conversionErrors));
    }
    const std::pair<const char*, const LinkState*> links[] = {{"stargate", &s.stargate},
                                                              {"mqtt", &s.mqtt}};
    for (const auto& [name, link] : links) {
        const std::string labels = std::string("link=\"") + name + "\"";
        f.Add("kestrano_link_enabled", "1 when the link is switched on", "gauge", labels,
              link->enabled ? 1 : 0);
        f.Add("kestrano_link_up", "1 while the link is connected", "gauge", labels,
              link->connected ? 1 : 0);
    }
    // These come from a list of their own, so an address can appear here without being among the
    // snapshot's devices.
    for (const ChecksumFailures& c : s.checksumFailures)
        f.Add("kestrano_checksum_failures_total", "Records of the address whose checksum failed",
              "counter",
              "address=\"" + EscapeLabelValue(std::string(1, c.address)) + "\",kind=\"" +
                  EscapeLabelValue(c.kind) + "\"",
              static_cast<double>(c.count));
    return f.Text();
}

} // namespace kestrano::web
