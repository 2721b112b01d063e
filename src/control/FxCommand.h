#pragma once
// Commands to the FX inverters through the MATE, and the sender that writes
// them on the serial line. The MATE listens for a short while after the
// first byte it sends in each second; a command is one letter sent twice in
// that window, and the FX's next records show whether it was taken.

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrano::control {

enum class FxCommand { On, Search, Off, Use, Drop, AuxOn, AuxOff };

// "on", "search", "off", "use", "drop", "aux-on", "aux-off".
std::optional<FxCommand> ParseFxCommand(std::string_view word);
std::string_view FxCommandWord(FxCommand c);
// The letter the MATE takes for it: O, S, F, U, D, Z, X.
char FxCommandLetter(FxCommand c);

// What an FX record says about the things a command changes.
struct FxControlState {
    int operatingMode = 0; // 00 Inv Off, 01 Search, 02 Inv On, ...
    int acMode = 0;        // 00 No AC, 01 AC Drop, 02 AC Use
    bool aux = false;      // misc bit 128
};
// The state of an FX record line ("1,00,...,checksum"); none when the line
// is not an FX record with those fields as numbers.
std::optional<FxControlState> FxStateOfLine(std::string_view line);
// Whether `state` shows the change `c` asks for. On is any mode but Inv Off
// and Search (an FX that is on shows what it is doing: inverting, charging,
// passing through, selling); drop is anything but AC Use.
bool ShowsCommand(FxCommand c, const FxControlState& state);

enum class CommandOutcome { Confirmed, NotConfirmed, NotSent };
struct CommandResult {
    CommandOutcome outcome = CommandOutcome::NotSent;
    std::string text;
};

// Sends one command at a time, each inside a listen window: the two letters
// are written once, as the first bytes of a second arrive, and never while
// an earlier command waits for its confirmation. The records of that FX in
// the following seconds confirm it; a command not seen after a few seconds'
// records is written again, up to kTries times, and given up 10 s after its
// first write.
class CommandSender {
  public:
    // Silence this long before bytes means they open a new second: a
    // second's records come back to back, and the next second follows after
    // a pause.
    static constexpr std::uint64_t kQuietMs = 300;
    // A first chunk larger than this came late (it took 100 ms on the line
    // at 19200 baud), too close to the window's end: that second is let go.
    static constexpr std::size_t kLateBytes = 192;
    static constexpr std::uint64_t kConfirmMs = 10000;
    static constexpr int kTries = 3;
    // Records of the FX after a write before it is written again.
    static constexpr int kRecordsPerTry = 3;
    static constexpr std::size_t kQueueLimit = 4;

    using Done = std::function<void(const CommandResult&)>;

    // `write` puts bytes on the line and says whether it could.
    CommandSender(const platform::Clock& clock, std::function<bool(const std::string&)> write);

    // Queues the command, or answers at once when it cannot be sent: not an
    // FX address, no record of that FX seen yet, the queue full. `done` is
    // called exactly once.
    void Submit(char address, FxCommand c, Done done);
    // Bytes read from the line, before their records are dispatched.
    void BytesArrived(std::size_t count);
    // Each record line read from the line, without its framing.
    void RecordSeen(std::string_view line);
    // Gives up commands past their time; called each second.
    void Tick();
    // Ends every command waiting or watched with "not sent" or "not
    // confirmed" (the line closed, control turned off).
    void CancelAll(const std::string& why);

    std::size_t Queued() const { return queue_.size(); }
    // Commands whose letters were written, in all.
    std::uint64_t Writes() const { return writes_; }

  private:
    struct Pending {
        char address = '0';
        FxCommand command = FxCommand::On;
        Done done;
        std::uint64_t headSinceMs = 0; // when it came to the head of the queue
        std::uint64_t firstWriteMs = 0;
        int tries = 0;
        bool watching = false;    // written, records being watched
        std::uint64_t sentIn = 0; // the second (count of bursts) of the last write
        int recordsSince = 0;
    };
    void Finish(CommandOutcome outcome, const std::string& text);
    void StartHead(std::uint64_t now);

    const platform::Clock& clock_;
    std::function<bool(const std::string&)> write_;
    std::deque<Pending> queue_;
    std::set<char> fxSeen_;
    bool anyBytes_ = false;
    std::uint64_t lastBytesMs_ = 0;
    std::uint64_t seconds_ = 0;
    std::uint64_t writes_ = 0;
};

// "FX 1" for an address.
std::string FxName(char address);

} // namespace kestrano::control
