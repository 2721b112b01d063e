#pragma once
// The dashboard's HTTP answers as a function of the request: pages, the JSON
// API, the metrics and the static assets. The network adapter only moves
// bytes; every decision about paths, methods, tokens and headers is here.

#include "web/Access.h"
#include "web/Dashboard.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano::web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method; // "GET", "HEAD", ...
    std::string path;   // as sent, percent-encoded, without the query
    std::string query;  // as sent, without '?'
    HeaderList headers;
    std::string body; // only the login and logout forms and a command read it
    // The client's address as text, and the group of addresses it belongs
    // to (itself for IPv4, its /64 for IPv6) that failed logins are
    // counted by.
    std::string peer = {};
    std::string client = {};
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // When set, the body instead: one rendering of the snapshot that every
    // client of that second is handed without a copy of its own.
    std::shared_ptr<const std::string> sharedBody;
    std::string_view Body() const { return sharedBody ? std::string_view(*sharedBody) : body; }
    // When set, the answer is not this one but comes later (a command's
    // outcome): the server calls it once with the function that takes the
    // answer, which may be called on any thread, at most once, or never
    // (the server then answers at its own deadline).
    using Reply = std::function<void(Response)>;
    std::function<void(Reply)> later;
    // The first header of that name (case-insensitive), or "".
    std::string Header(std::string_view name) const;
};

struct HandlerConfig {
    // Empty: no login. Otherwise every request needs it as a bearer token or
    // the cookie of a login.
    std::string token;
    // Names besides this machine's own (localhost, 127.x.x.x, ::1) that a
    // request's Host may give while the Host is checked.
    std::vector<std::string> allowedHosts;
    // Listening on loopback addresses only. The Host is checked then, and
    // whenever there is no token: a page of a foreign name that resolves to
    // this machine (DNS rebinding) must not read the dashboard.
    bool loopbackOnly = true;
    // How long a login lasts (the cookie's Max-Age, and kept here as long).
    std::chrono::seconds sessionLifetime{7 * 24 * 3600};
    LoginThrottle::Options throttle;
    // The time logins and lockouts are measured on; the steady clock when empty.
    std::function<SteadyTime()> now;
    // Failed logins and wrong tokens, one line each, for the program's log;
    // called on the server's thread.
    std::function<void(const std::string&)> warn;
    // Where commands go; none: the dashboard takes no command.
    const CommandTarget* commands = nullptr;
};

class Handler {
  public:
    Handler(const DashboardData& data, HandlerConfig config);
    Response Handle(const Request& request) const;

  private:
    enum class Access { Granted, Missing, Wrong, Locked };
    Response Route(const Request& request) const;
    Access Authorized(const Request& request) const;
    Response Login(const Request& request) const;
    Response Logout(const Request& request) const;
    Response Api(std::string_view rest, const Request& request) const;
    // Whether the device page may offer commands for `device`.
    bool CommandsTaken(const Snapshot& snap, const DeviceSnapshot& device) const;
    Response Command(const Snapshot& snap, const DeviceSnapshot* device, char address,
                     const Request& request) const;
    SteadyTime Now() const;
    // A wrong token from the request's client: counted, logged.
    void WrongToken(const Request& request, const char* where) const;
    Response LockedOut(const Request& request, bool page) const;

    const DashboardData& data_;
    HandlerConfig config_;
    mutable LoginThrottle throttle_;
    mutable Sessions sessions_;

    // The last rendering of the snapshot as JSON and as metrics, by version;
    // null when the data has no snapshot to give just now.
    struct Rendered {
        std::optional<std::uint64_t> version;
        std::shared_ptr<const std::string> body;
    };
    std::shared_ptr<const std::string>
    RenderedSnapshot(Rendered& cache, std::string (*render)(const Snapshot&)) const;
    mutable Rendered json_;
    mutable Rendered metrics_;
    // The system's totals read the day lists of every device: once a second
    // of the program's clock at most, whatever the number of clients.
    Response SystemAnswer(bool history) const;
    struct SystemRendered {
        std::int64_t second = 0;
        std::shared_ptr<const std::string> body;
    };
    mutable SystemRendered system_[2]; // the totals, the history
    // Today's series of each device, and its text: asked again and again,
    // it changes once a minute, and rendering is most of its cost.
    struct RenderedDay {
        DaySeries series;
        std::shared_ptr<const std::string> body;
    };
    mutable std::map<char, RenderedDay> today_;
};

// Helpers the adapter and the tests share.
std::string PercentDecode(std::string_view s, bool& ok);
bool ParseDate(std::string_view s, Date& out);       // "YYYY-MM-DD"
bool ParseMonth(std::string_view s, int& y, int& m); // "YYYY-MM"
bool ValidAddress(char c);                           // '0'..'9', ':', 'A'..'Z'
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// A command request's path: "/api/devices/<address>/command".
bool CommandPath(std::string_view path);
// A command's body, {"command": "<word>"} with a word `kestrano command`
// takes; none for anything else.
std::optional<control::FxCommand> ParseCommandBody(std::string_view body);
// The answer of a command's outcome: 200 when it was sent (confirmed or
// not), 409 when it was not.
Response CommandAnswer(char address, control::FxCommand command,
                       const control::CommandResult& result);

} // namespace kestrano::web
