#pragma once
// The dashboard's HTTP answers as a function of the request: pages, the JSON
// API, the metrics and the static assets. The network adapter only moves
// bytes; every decision about paths, methods, tokens and headers is here.

#include "web/Dashboard.h"

#include <cstdint>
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
    std::string body; // only the login form reads it
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // When set, the body instead: one rendering of the snapshot that every
    // client of that second is handed without a copy of its own.
    std::shared_ptr<const std::string> sharedBody;
    std::string_view Body() const { return sharedBody ? std::string_view(*sharedBody) : body; }
    // The first header of that name (case-insensitive), or "".
    std::string Header(std::string_view name) const;
};

struct HandlerConfig {
    // Empty: no login. Otherwise every request needs it as a bearer token or
    // the login cookie.
    std::string token;
    // Mixed into the login cookie so that the cookie is not the token and
    // changes with every start; random when left empty.
    std::string sessionKey;
};

class Handler {
  public:
    Handler(const DashboardData& data, HandlerConfig config);
    Response Handle(const Request& request) const;

  private:
    Response Route(const Request& request) const;
    bool Authorized(const Request& request) const;
    Response Login(const Request& request) const;
    Response Api(std::string_view rest, const Request& request) const;
    std::string CookieValue() const;

    const DashboardData& data_;
    HandlerConfig config_;
    std::string cookie_; // value of the login cookie for this token and key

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
};

// Helpers the adapter and the tests share.
std::string PercentDecode(std::string_view s, bool& ok);
bool ParseDate(std::string_view s, Date& out);       // "YYYY-MM-DD"
bool ParseMonth(std::string_view s, int& y, int& m); // "YYYY-MM"
bool ValidAddress(char c);                           // '0'..'9', ':', 'A'..'Z'
bool ConstantTimeEqual(std::string_view a, std::string_view b);

} // namespace kestrano::web
