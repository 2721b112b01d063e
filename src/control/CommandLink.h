#pragma once
// How `kestrano command` asks the program running in a folder: a local
// socket in that folder that only its owner can open, one request line
// ("1 off\n") and one reply line ("0 confirmed\n": the exit code, then the
// outcome's text).

#include "control/FxCommand.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::control {

// The socket's file in the app folder `appDir` (with or without its slash),
// as an absolute path.
std::string CommandSocketPath(const std::string& appDir);

struct CommandRequest {
    char address = '0';
    FxCommand command = FxCommand::On;
};
// A request line without its line end: one address character, a space, a
// command word. None for anything else.
std::optional<CommandRequest> ParseCommandRequest(std::string_view line);
// The exit code of an outcome: 0 confirmed, 1 not confirmed, 2 not sent.
int ExitCodeOf(CommandOutcome outcome);
std::string CommandReplyLine(const CommandResult& result);

// kestrano command ADDRESS WORD: asks the program in `appDir`, prints the
// outcome, returns the exit code (2 also when there is nobody to ask).
int RunCommandClient(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err);

} // namespace kestrano::control
