/*
 * The client's side of the command socket, with the texts and numbers both sides use.
 * RunCommandClient checks the words and the socket file, connects, sends one request line, waits
 * for one reply line and turns its first digit into the exit status. Failures up to the sending
 * give 2, as nothing was handed over; a missing or malformed reply gives 1, because the command
 * may have been carried out.
 */
#include "control/CommandLink.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrano::control {

namespace {

// Longer than the longest wait the program may have: a queue of commands,
// each up to 10 s.
constexpr int kReplyWaitMs = (CommandSender::kQueueLimit + 1) * 11000;

// Closes the socket on every way out of RunCommandClient; a negative number means there is nothing
// to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string CommandSocketPath(const std::string& appDir) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(appDir, ec);
    // When the absolute path cannot be formed, the name is used as given, and is then relative to
    // the current folder if it was so before.
    std::string p = ec ? appDir : full.string();
    if (!p.empty() && p.back() != '/')
        p += '/';
    return p + ".kestrano.command";
}

std::optional<CommandRequest> ParseCommandRequest(std::string_view line) {
    // Three characters are the least: address, space and one letter of a word. "1 off" gives
    // address '1' and Off. Whether the address is an FX is not checked here but in
    // CommandSender::Submit.
    if (line.size() < 3 || line[1] != ' ')
        return std::nullopt;
    const auto c = ParseFxCommand(line.substr(2));
    if (!c)
        return std::nullopt;
    return CommandRequest{line[0], *c};
}

int ExitCodeOf(CommandOutcome outcome) {
    switch (outcome) {
    case CommandOutcome::Confirmed:
        return 0;
    case CommandOutcome::NotConfirmed:
        return 1;
    case CommandOutcome::NotSent:
        break;
    }
    return 2;
}

std::string CommandReplyLine(const CommandResult& result) {
    std::string text = result.text;
    // The client stops at the first line end, so one inside the text would cut the reply short. A
    // NotConfirmed result with the text "no reply" becomes "1 no reply\n".
    for (char& ch : text)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    return std::to_string(ExitCodeOf(result.outcome)) + " " + text + "\n";
}

int RunCommandClient(const std::vector<std::string>& args, const std::string& appDir,
                     std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || args[0].size() != 1 || !ParseFxCommand(args[1])) {
        err << "usage: kestrano command ADDRESS on|search|off|use|drop|aux-on|aux-off "
               "[--app-dir DIR]\n";
        return 2;
    }
    const std::string path = CommandSocketPath(appDir);
    sockaddr_un addr{};
    // One byte must remain for the closing zero, which the memcpy below copies too; hence >= and
    // not >.
    if (path.size() >= sizeof addr.sun_path) {
        err << "kestrano: the folder's name is too long for its command socket: " << path << "\n";
        return 2;
    }
    // Only a socket of our own (or, for root, of the service's account):
    // another user's file in the folder is not the program.
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is turned away even when it leads to a
    // socket.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        err << "kestrano: no Kestrano is running in '" << appDir << "' (no " << path << ")\n";
        return 2;
    }
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) {
        err << "kestrano: " << path << " belongs to another user\n";
        return 2;
    }
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        err << "kestrano: socket: " << std::strerror(errno) << "\n";
        return 2;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err << "kestrano: no Kestrano is answering in '" << appDir << "': " << std::strerror(errno)
            << "\n";
        return 2;
    }
    const std::string request = args[0] + " " + args[1] + "\n";
    // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that ends the
    // process. A request sent only in part counts as failed.
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        err << "kestrano: the command could not be handed over: " << std::strerror(errno) << "\n";
        return 2;
    }
    std::string reply;
    char buf[512];
    // A reply may come in pieces, so they are gathered up to the line end, or until 4096 bytes
    // have come without one. Each poll waits up to (4 + 1) * 11000 ms = 55 s; a signal starts that
    // wait again, while a timeout, an error or a closed connection leaves the loop.
    while (reply.find('\n') == std::string::npos && reply.size() < 4096) {
        pollfd p{s.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kReplyWaitMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    // In "0 confirmed\n" the line end is at 11, the code is '0' and the text is the 9 characters
    // from index 2.
    const std::size_t end = reply.find('\n');
    if (end == std::string::npos || end < 2 || reply[1] != ' ' || reply[0] < '0' ||
        reply[0] > '2') {
        // Handed over, so it may have gone out: not "cannot be sent".
        err << "kestrano: no answer from the program in '" << appDir
            << "'; the command's outcome is in its log\n";
        return 1;
    }
    const int code = reply[0] - '0';
    (code == 0 ? out : err) << "FX " << args[0] << " " << args[1] << ": "
                            << reply.substr(2, end - 2) << "\n";
    return code;
}

} // namespace kestrano::control
