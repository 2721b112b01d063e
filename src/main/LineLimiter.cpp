/*
 * Lets the first line of a kind through per link and minute, up to a limit of kinds, and counts
 * the rest. Offer first calls Close, which turns the counts of an ended minute into summary lines
 * and empties the table, then looks the new line up in kinds_. Time is known only from the minute
 * passed in, so counts wait until the next call.
 */
#include "main/LineLimiter.h"

#include <algorithm>

namespace kestrano::main {

std::string_view LineLimiter::KindOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and the minimum is 60, so a long text is still cut.
    return text.substr(0, std::min<std::size_t>(colon, 60));
}

std::vector<LineLimiter::Line> LineLimiter::Close(std::int64_t minute) {
    std::vector<Line> out;
    // Any different number ends the minute, even an earlier one after the clock was set back.
    if (minute == minute_)
        return out;
    for (const Kind& k : kinds_)
        if (k.held > 0)
            out.push_back({k.channel, std::to_string(k.held) + " more " +
                                          (k.held == 1 ? "line" : "lines") + " from the " + k.link +
                                          " like \"" + k.kind + "\" held back"});
    // What a minute kept goes with it.
    kinds_.clear();
    kinds_.shrink_to_fit();
    holding_ = false;
    minute_ = minute;
    return out;
}

std::vector<LineLimiter::Line> LineLimiter::Offer(std::string_view link, std::string_view kind,
                                                  int channel, std::string text,
                                                  std::int64_t minute) {
    std::vector<Line> out = Close(minute);
    // Kinds that agree in their first 200 characters count as one, which also bounds what an entry
    // stores.
    kind = kind.substr(0, 200);
    const auto same = [&](const Kind& k) { return k.link == link && k.kind == kind; };
    auto it = std::find_if(kinds_.begin(), kinds_.end(), same);
    if (it == kinds_.end()) {
        const auto ofLink = std::count_if(kinds_.begin(), kinds_.end(),
                                          [&](const Kind& k) { return k.link == link; });
        if (static_cast<std::size_t>(ofLink) >= kMaxKinds) {
            // The link's further kinds share one entry.
            constexpr std::string_view kOther = "(other messages)";
            // A 33rd kind is only counted, not printed, even the first time it comes.
            it = std::find_if(kinds_.begin(), kinds_.end(),
                              [&](const Kind& k) { return k.link == link && k.kind == kOther; });
            if (it == kinds_.end()) {
                kinds_.push_back({std::string(link), std::string(kOther), channel, 0});
                it = kinds_.end() - 1;
            }
            ++it->held;
            holding_ = true;
            return out;
        }
        kinds_.push_back({std::string(link), std::string(kind), channel, 0});
        out.push_back({channel, std::move(text)});
        return out;
    }
    // Of five equal lines in a minute the first is printed with held at 0 and four land here, so
    // Close says "4 more lines".
    ++it->held;
    holding_ = true;
    return out;
}

} // namespace kestrano::main
