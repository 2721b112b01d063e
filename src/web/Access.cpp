/*
 * Decides whether a request to the dashboard may go on, by its Host and Origin headers, its
 * client's failed logins and its session id. For logins the caller asks Locked before looking at a
 * token, then reports the outcome to Failed or Succeeded. Sessions::Open returns a random id and
 * stores its hash with an expiry time; Valid and Close hash the id they are given to find that
 * entry.
 */
#include "web/Access.h"

#include "text/Text.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>

namespace kestrano::web {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

bool LoopbackName(const std::string& host) {
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8 as a dotted quad.
    if (!host.starts_with("127."))
        return false;
    int parts = 2; // "127." was one
    int digits = 0;
    for (char c : std::string_view(host).substr(4)) {
        if (c == '.') {
            if (digits == 0)
                return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && ++digits <= 3) {
            continue;
        } else {
            return false;
        }
    }
    // 127.0.1 stops at three parts and "127.0.0." has no digit after its last dot, so both fail.
    return parts == 4 && digits > 0;
}

} // namespace

std::string HostName(std::string_view h) {
    if (!h.empty() && h.front() == '[') {
        const auto close = h.find(']');
        // In "[::1]:8080" the bracket closes at index 4, so three characters from index 1 are
        // kept. Without a closing bracket the rest of the text is taken.
        return Lower(h.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return Lower(h.substr(0, h.find(':')));
}

bool HostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowed) {
    const std::string host = HostName(hostHeader);
    // An empty name has to stop here, or it would equal an allowed entry that is itself empty or
    // only a port.
    if (host.empty())
        return false;
    if (LoopbackName(host))
        return true;
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& a) { return HostName(a) == host; });
}

bool SameOrigin(std::string_view origin, std::string_view hostHeader) {
    for (std::string_view scheme : {"http://", "https://"})
        if (origin.size() > scheme.size() &&
            text::SameText(origin.substr(0, scheme.size()), scheme))
            return text::SameText(origin.substr(scheme.size()), hostHeader);
    return false;
}

std::chrono::seconds LoginThrottle::Locked(const std::string& client, SteadyTime now) const {
    const auto it = clients_.find(client);
    if (it == clients_.end() || it->second.lockedUntil <= now)
        return std::chrono::seconds(0);
    // Rounded up, so 300 ms still to wait reads as 1 second and not as 0, which would mean the
    // client may try now.
    return std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
}

std::chrono::seconds LoginThrottle::Failed(const std::string& client, SteadyTime now) {
    auto it = clients_.find(client);
    if (it == clients_.end()) {
        if (clients_.size() >= options_.clients) {
            auto stalest = std::min_element(
                clients_.begin(), clients_.end(),
                [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
            clients_.erase(stalest);
        }
        it = clients_.emplace(client, Record{}).first;
    }
    Record& r = it->second;
    r.lastSeen = now;
    // The window runs from the first failure of a series, not the latest: by default, a failure 11
    // minutes after the first starts over at 1. A count of 0 means a new record or one just
    // locked, whose firstFailure is out of date.
    if (r.failures == 0 || now - r.firstFailure > options_.window) {
        r.failures = 0;
        r.firstFailure = now;
    }
    // With allowed at 5, four failures return zero and the fifth locks.
    if (++r.failures < options_.allowed)
        return std::chrono::seconds(0);
    // Locked: twice as long as the last time, within the longest.
    std::chrono::seconds lock = options_.lockout;
    // The defaults give 60, 120, 240, 480, 960 and 1920 seconds; the seventh lockout reaches 3840
    // and is cut to 3600. Stopping at the longest also keeps the doubling from overflowing as
    // lockouts grows.
    for (int i = 0; i < r.lockouts && lock < options_.longestLockout; ++i)
        lock *= 2;
    lock = std::min(lock, options_.longestLockout);
    // Unlike failures, this count is not reset here; it goes only with the whole record, on a
    // success or when the client is pushed out.
    ++r.lockouts;
    r.failures = 0;
    r.lockedUntil = now + lock;
    return lock;
}

void LoginThrottle::Succeeded(const std::string& client) {
    clients_.erase(client);
}

std::string Sessions::Key(std::string_view id) const {
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(id.data()),
                       id.size(), nullptr, 0);
    return Hex(out, sizeof out);
}

std::string Sessions::Open(SteadyTime now) {
    // Has to precede randombytes_buf. Repeated calls are fine: sodium_init returns 1 when already
    // started, and only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium did not start");
    // Expired entries go first, so a live session is given up only if the map is still full
    // without them. As one lifetime_ applies to all, the earliest expiry marks the oldest session.
    for (auto it = expiry_.begin(); it != expiry_.end();)
        it = it->second <= now ? expiry_.erase(it) : std::next(it);
    if (expiry_.size() >= most_)
        expiry_.erase(
            std::min_element(expiry_.begin(), expiry_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    std::string id = Hex(raw, sizeof raw);
    expiry_[Key(id)] = now + lifetime_;
    return id;
}

bool Sessions::Valid(std::string_view id, SteadyTime now) const {
    // Open hands out 64 characters, so another length cannot match and is not worth hashing.
    if (id.size() != 64)
        return false;
    const auto it = expiry_.find(Key(id));
    return it != expiry_.end() && now < it->second;
}

void Sessions::Close(std::string_view id) {
    expiry_.erase(Key(id));
}

} // namespace kestrano::web
