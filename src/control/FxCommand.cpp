/*
 * Translates command words, letters and FX records, and runs the queue that puts a command on the
 * serial line and learns whether it took. Only the head of the queue is active: BytesArrived
 * writes its letters when a burst opens a second, RecordSeen compares later records with the
 * wanted state, and Tick ends it when its time is up. BytesArrived must come before RecordSeen for
 * the same bytes, since it counts the second that RecordSeen tests. There is no lock, so calls
 * from several threads must be serialized by the caller.
 */
#include "control/FxCommand.h"

#include "acquisition/CodeTables.h"

#include <array>
#include <utility>
#include <vector>

namespace kestrano::control {

namespace {

struct CommandRow {
    FxCommand command;
    std::string_view word;
    char letter;
};

constexpr std::array<CommandRow, 7> kCommands{{
    {FxCommand::On, "on", 'O'},
    {FxCommand::Search, "search", 'S'},
    {FxCommand::Off, "off", 'F'},
    {FxCommand::Use, "use", 'U'},
    {FxCommand::Drop, "drop", 'D'},
    {FxCommand::AuxOn, "aux-on", 'Z'},
    {FxCommand::AuxOff, "aux-off", 'X'},
}};

const CommandRow& RowOf(FxCommand c) {
    for (const CommandRow& r : kCommands)
        if (r.command == c)
            return r;
    // A value outside the table gets the first row, so the reference is always valid.
    return kCommands[0];
}

// A field of digits only, as a number; none otherwise.
std::optional<int> Digits(std::string_view f) {
    // Four digits at most keep the number within 9999, so it cannot overflow.
    if (f.empty() || f.size() > 4)
        return std::nullopt;
    int v = 0;
    for (char ch : f) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

} // namespace

std::optional<FxCommand> ParseFxCommand(std::string_view word) {
    for (const CommandRow& r : kCommands)
        if (r.word == word)
            return r.command;
    return std::nullopt;
}

std::string_view FxCommandWord(FxCommand c) {
    return RowOf(c).word;
}

char FxCommandLetter(FxCommand c) {
    return RowOf(c).letter;
}

std::string FxName(char address) {
    return std::string("FX ") + address;
}

std::optional<FxControlState> FxStateOfLine(std::string_view line) {
    if (line.empty() || !acquisition::IsFxAddress(line[0]))
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    // <= and not <, so that a comma at the very end still gives an empty last field.
    while (pos <= line.size()) {
        std::size_t comma = line.find(',', pos);
        if (comma == std::string_view::npos)
            comma = line.size();
        fields.push_back(line.substr(pos, comma - pos));
        pos = comma + 1;
    }
    // Address, 13 fields; the checksum may follow.
    if (fields.size() < 14)
        return std::nullopt;
    const auto mode = Digits(fields[7]);
    const auto ac = Digits(fields[9]);
    const auto misc = Digits(fields[11]);
    if (!mode || !ac || !misc)
        return std::nullopt;
    // A misc value of 136 has bit 128 set and gives aux on; 64 gives aux off.
    return FxControlState{*mode, *ac, (*misc & 128) != 0};
}

bool ShowsCommand(FxCommand c, const FxControlState& s) {
    switch (c) {
    case FxCommand::On:
        // Mode 2 shows On; 0, 1 and anything from 90 up do not.
        return s.operatingMode != 0 && s.operatingMode != 1 && s.operatingMode < 90;
    case FxCommand::Search:
        return s.operatingMode == 1;
    case FxCommand::Off:
        return s.operatingMode == 0;
    case FxCommand::Use:
        return s.acMode == 2;
    case FxCommand::Drop:
        return s.acMode != 2;
    case FxCommand::AuxOn:
        return s.aux;
    case FxCommand::AuxOff:
        return !s.aux;
    }
    return false;
}

// The clock is kept by reference and must outlive the sender.
CommandSender::CommandSender(const platform::Clock& clock,
                             std::function<bool(const std::string&)> write)
    : clock_(clock), write_(std::move(write)) {}

void CommandSender::Submit(char address, FxCommand c, Done done) {
    // A refusal calls `done` before Submit returns, and nothing is queued.
    auto refuse = [&done](const std::string& text) {
        done(CommandResult{CommandOutcome::NotSent, text});
    };
    if (!acquisition::IsFxAddress(address)) {
        refuse(std::string("'") + address + "' is not the address of an FX");
        return;
    }
    if (fxSeen_.count(address) == 0) {
        refuse("no record from " + FxName(address) + " yet");
        return;
    }
    if (queue_.size() >= kQueueLimit) {
        refuse("too many commands waiting");
        return;
    }
    Pending p;
    p.address = address;
    p.command = c;
    p.done = std::move(done);
    queue_.push_back(std::move(p));
    // Only a command that is at once the head starts its 10 s here; for the others Finish does it,
    // so waiting behind another command costs them no time.
    if (queue_.size() == 1)
        StartHead(clock_.TickMs());
}

void CommandSender::StartHead(std::uint64_t now) {
    if (!queue_.empty())
        queue_.front().headSinceMs = now;
}

void CommandSender::BytesArrived(std::size_t count) {
    const std::uint64_t now = clock_.TickMs();
    // The pause is measured from the previous chunk, not from the start of the second. Chunks at
    // 1000, 1050 and 1900 ms have gaps of 50 and 850, so the first and third open a second.
    const bool opens = !anyBytes_ || now - lastBytesMs_ >= kQuietMs;
    anyBytes_ = true;
    lastBytesMs_ = now;
    if (!opens)
        return;
    ++seconds_;
    // Comes before the write, so that a head whose time is up is ended rather than written again,
    // and the next command can use this window. It may empty the queue, hence the test below.
    Tick();
    if (queue_.empty())
        return;
    Pending& p = queue_.front();
    if (p.watching || p.tries >= kTries || count > kLateBytes)
        return;
    const char letter = FxCommandLetter(p.command);
    // On goes out as "OO". A failed write changes no count, so the next window tries again until
    // the head's 10 s are over.
    if (!write_(std::string(2, letter)))
        return;
    ++writes_;
    if (p.tries == 0)
        p.firstWriteMs = now;
    ++p.tries;
    p.watching = true;
    p.sentIn = seconds_;
    p.recordsSince = 0;
}

void CommandSender::RecordSeen(std::string_view line) {
    if (line.empty())
        return;
    const auto state = FxStateOfLine(line);
    // Done even with an empty queue, since Submit refuses an address that has not been seen here.
    if (state)
        fxSeen_.insert(line[0]);
    if (queue_.empty() || !state || line[0] != queue_.front().address)
        return;
    Pending& p = queue_.front();
    // The record of the second the letters went out was on its way already.
    if (!p.watching || seconds_ <= p.sentIn)
        return;
    // Finish removes the entry that `p` refers to, so `p` must not be used after it.
    if (ShowsCommand(p.command, *state)) {
        Finish(CommandOutcome::Confirmed, "confirmed");
        return;
    }
    // With one record a second, a write in second 5 is judged by seconds 6, 7 and 8 and repeated
    // in 9. After the last try watching goes on, so a late record can still confirm until the time
    // is up.
    if (++p.recordsSince >= kRecordsPerTry && p.tries < kTries)
        p.watching = false; // written again in the next window
    Tick();
}

void CommandSender::Tick() {
    if (queue_.empty())
        return;
    const std::uint64_t now = clock_.TickMs();
    const Pending& p = queue_.front();
    // Once letters were written the FX may have obeyed, so the outcome is "not confirmed"; with no
    // write it is surely "not sent".
    if (p.tries > 0 && now - p.firstWriteMs >= kConfirmMs) {
        Finish(CommandOutcome::NotConfirmed, "not confirmed within 10 s");
    } else if (p.tries == 0 && now - p.headSinceMs >= kConfirmMs) {
        Finish(CommandOutcome::NotSent, "not sent within 10 s: no second began on the MATE line");
    }
}

void CommandSender::CancelAll(const std::string& why) {
    std::deque<Pending> all;
    // Emptied before the callbacks run, so a command submitted from one of them joins a fresh
    // queue and is not cancelled by this loop.
    all.swap(queue_);
    for (Pending& p : all) {
        const CommandOutcome o =
            p.tries > 0 ? CommandOutcome::NotConfirmed : CommandOutcome::NotSent;
        if (p.done)
            p.done(CommandResult{o, why});
    }
}

// Needs a queue that is not empty. The entry is taken out and the next head's time started before
// `done` is called, so that `done` may call Submit and finds the queue in order.
void CommandSender::Finish(CommandOutcome outcome, const std::string& text) {
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    StartHead(clock_.TickMs());
    if (p.done)
        p.done(CommandResult{outcome, text});
}

} // namespace kestrano::control
