#pragma once
// Lines a link makes the program print (the MATE's serial line, the
// StarGate, the MQTT broker), limited: a controller that streams text or a
// line full of noise would otherwise fill the journal, whose own rate limit
// then drops the program's real errors with them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::main {

// One line of a kind per link and minute of the clock; the others are
// counted, and once the minute is over one line says how many were held
// back. A kind is what makes two texts the same message ("Invalid
// message" whatever the controller sent).
class LineLimiter {
  public:
    // Kinds told apart per link and minute; beyond them every text of the
    // link counts as one further kind, so a flood of new texts costs no
    // memory either.
    static constexpr std::size_t kMaxKinds = 32;

    // A line to print and where it goes (the caller's channel number: the
    // status line, the text area, the error report).
    struct Line {
        int channel = 0;
        std::string text;
    };

    // The lines to print now for `text`: first the held-back counts of a
    // minute that has ended, then `text` unless its kind was shown in
    // `minute` already. `minute` is any number that changes each minute.
    std::vector<Line> Offer(std::string_view link, std::string_view kind, int channel,
                            std::string text, std::int64_t minute);
    // The held-back counts of a minute that has ended, if any.
    std::vector<Line> Close(std::int64_t minute);
    // True while lines of the running minute are held back.
    bool Holding() const { return holding_; }

    // The kind of a text that goes on with what a peer sent: what comes
    // before its first ':' ("Invalid message"), at most 60 characters.
    static std::string_view KindOf(std::string_view text);

  private:
    struct Kind {
        std::string link;
        std::string kind;
        int channel = 0;
        std::uint64_t held = 0;
    };
    std::int64_t minute_ = INT64_MIN;
    std::vector<Kind> kinds_;
    bool holding_ = false;
};

} // namespace kestrano::main
