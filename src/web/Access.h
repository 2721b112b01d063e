#pragma once
// Who may ask the dashboard: the names it answers to, the clients that gave
// a wrong token too often, and the logins it handed out. Plain state with an
// explicit clock, used from the server's one thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::web {

using SteadyTime = std::chrono::steady_clock::time_point;

// The host part of a Host header ("[::1]:8080" -> "::1", "Name:80" -> "name"),
// in lower case.
std::string HostName(std::string_view hostHeader);
// Whether a browser could only have reached us through a name of this
// machine: localhost, 127.x.x.x, ::1 (any port), or one of `allowed`
// (compared without regard to case or port).
bool HostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed);
// An Origin header's "scheme://host[:port]" names the same host and port as
// the Host header.
bool SameOrigin(std::string_view origin, std::string_view hostHeader);

// Wrong tokens per client: a few are let through, then the client is shut
// out from every token check for a while, twice as long at each repeat.
class LoginThrottle {
  public:
    struct Options {
        int allowed = 5;                      // failures before the lockout
        std::chrono::seconds window{10 * 60}; // failures older than this are forgotten
        std::chrono::seconds lockout{60};     // the first lockout
        std::chrono::seconds longestLockout{60 * 60};
        std::size_t clients = 4096; // clients remembered; the stalest go first
    };
    LoginThrottle() : LoginThrottle(Options{}) {}
    explicit LoginThrottle(Options options) : options_(options) {}

    // How long `client` must still wait before a token of its is looked at
    // (zero: it may try now).
    std::chrono::seconds Locked(const std::string& client, SteadyTime now) const;
    // A wrong token from `client`; the lockout it earned by that (zero: none).
    std::chrono::seconds Failed(const std::string& client, SteadyTime now);
    void Succeeded(const std::string& client);

  private:
    struct Record {
        int failures = 0;
        SteadyTime firstFailure;
        SteadyTime lockedUntil;
        int lockouts = 0;
        SteadyTime lastSeen;
    };
    Options options_;
    std::map<std::string, Record> clients_;
};

// The logins handed out: random session ids, each valid for a lifetime from
// its login or until logged out. Only a hash of each id is kept.
class Sessions {
  public:
    explicit Sessions(std::chrono::seconds lifetime, std::size_t most = 256)
        : lifetime_(lifetime), most_(most) {}
    std::chrono::seconds Lifetime() const { return lifetime_; }
    // A new session's id (64 hex digits); the oldest session goes when
    // there are `most` already.
    std::string Open(SteadyTime now);
    bool Valid(std::string_view id, SteadyTime now) const;
    void Close(std::string_view id);

  private:
    std::string Key(std::string_view id) const;
    std::chrono::seconds lifetime_;
    std::size_t most_;
    std::map<std::string, SteadyTime> expiry_; // by hash of the id
};

} // namespace kestrano::web
