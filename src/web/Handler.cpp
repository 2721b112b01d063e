/*
 * Turns one HTTP request into one answer. Handle() checks Host and Origin, Route() the method and
 * the login, and then the metrics, the system figures, the device API or a built-in page answers,
 * with data from DashboardData. Renderings are kept between requests and shared by pointer with
 * answers still being sent. A command's outcome is not known on return, so its response carries a
 * `later` function that takes the reply to call. Headers common to all answers are added at the
 * end, on both paths.
 */
#include "web/Handler.h"

#include "text/Text.h"
#include "web/Assets.h"
#include "web/Json.h"
#include "web/Metrics.h"
#include "web/System.h"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdexcept>

namespace kestrano::web {

namespace {

constexpr std::string_view kCookieName = "kestrano_session";
constexpr std::string_view kApiPrefix = "/api/devices";

// The first header of that name counts. An absent header and an empty one both give an empty text,
// so callers treat them alike.
std::string RequestHeader(const Request& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (text::SameText(k, name))
            return v;
    return {};
}

// Query parameters; false when one is not decodable.
bool ParseQuery(std::string_view q, std::map<std::string, std::string>& out, bool plusIsSpace) {
    // Pairs are split before they are decoded, so an encoded %26 or %3D stays inside its value.
    // "a=1&&b" gives a = "1" and b = "": empty parts are skipped, and a missing '=' means an empty
    // value. A name given twice keeps its last value.
    while (!q.empty()) {
        const auto amp = q.find('&');
        std::string_view part = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        std::string key(part.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
        // This has to come before the percent-decoding: "a+b%2Bc" becomes "a b+c", while
        // afterwards the encoded plus would turn into a space as well.
        if (plusIsSpace)
            for (auto& c : value)
                if (c == '+')
                    c = ' ';
        bool ok1 = true, ok2 = true;
        key = PercentDecode(key, ok1);
        value = PercentDecode(value, ok2);
        // Pairs read earlier stay in `out`, so it is to be used only after a true result.
        if (!ok1 || !ok2)
            return false;
        out[key] = value;
    }
    return true;
}

// The headers every answer carries: only the program's own scripts and
// styles, no framing, no sniffing, no referrer leaving the box. (Within
// it, "same-origin" rather than "no-referrer": under the latter a browser
// sends the login form with "Origin: null", which the form check refuses.)
void AddSecurityHeaders(Response& r) {
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self' data:; connect-src 'self'; form-action 'self'; "
                           "base-uri 'none'; frame-ancestors 'none'");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "same-origin");
    r.headers.emplace_back("X-Frame-Options", "DENY");
}

Response Text(int status, std::string body, std::string type = "text/plain; charset=utf-8") {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(type));
    r.body = std::move(body);
    return r;
}

Response Json(std::string body) {
    Response r = Text(200, std::move(body), "application/json");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// An answer of a rendering shared by all clients of that second.
Response Shared(std::shared_ptr<const std::string> body, std::string type) {
    Response r = Text(200, {}, std::move(type));
    // The ordinary body stays empty; the bytes are held through the pointer, so a large rendering
    // is not copied for each client.
    r.sharedBody = std::move(body);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Response ErrorAnswer(const Error& e) {
    return Text(e.kind == ErrorKind::NotFound ? 404 : 503, e.message + "\n");
}

// toJson runs only on a good result, since value() reads an optional that is empty when there is
// an error.
template <class T, class ToJson> Response JsonOrError(const Result<T>& r, ToJson toJson) {
    return r.ok() ? Json(toJson(r.value())) : ErrorAnswer(r.error());
}

// A refusal as the API gives it: {"error": "..."}.
Response JsonError(int status, std::string_view why) {
    // dump() escapes the quotes that some of these texts contain, such as the one about the
    // command body.
    Response r = Text(status, nlohmann::json{{"error", why}}.dump(), "application/json");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Response BadRequest(std::string_view why) {
    return Text(400, std::string(why) + "\n");
}
Response NotFound() {
    return Text(404, "Not found\n");
}

Response AssetAnswer(const Asset& a) {
    Response r = Text(200, std::string(a.body), std::string(a.contentType));
    // Unlike "no-store", "no-cache" lets a browser keep its copy but makes it ask before using it,
    // so old pages do not outlive a change of the program.
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

// The login page, with a line of alert (a constant text) or none.
std::string LoginPage(std::string_view alert) {
    // The alert goes into the page unescaped, so it must not hold text from a request. A page
    // without the mark is returned as it is, a missing one as an empty text.
    const Asset* a = FindAsset("/login.html");
    std::string page(a != nullptr ? a->body : "");
    const std::string mark = "<!--message-->";
    const auto at = page.find(mark);
    if (at != std::string::npos)
        page.replace(at, mark.size(),
                     alert.empty() ? std::string()
                                   : "<p class=\"alert\">" + std::string(alert) + "</p>");
    return page;
}

constexpr std::string_view kWrongToken = "That token is not the right one.";
constexpr std::string_view kTooMany = "Too many wrong tokens from here; try again later.";

} // namespace

std::string Response::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (text::SameText(k, name))
            return v;
    return {};
}

std::string PercentDecode(std::string_view s, bool& ok) {
    ok = true;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two characters must follow the '%'. In "%4" the size is 2 and i + 2 is 2, so it is
        // refused; "%41" has size 3 and goes on.
        if (i + 2 >= s.size()) {
            ok = false;
            return {};
        }
        unsigned char byte = 0;
        const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, byte, 16);
        // from_chars stops at the first character that is no hex digit and reports no error for
        // what it read: "%4g" would pass as 4. The end pointer catches that.
        if (r.ec != std::errc{} || r.ptr != s.data() + i + 3) {
            ok = false;
            return {};
        }
        out += static_cast<char>(byte);
        // Skips the two digits; the loop's own step then leaves the last of them. For "%41b" i
        // goes from 0 to 2, then to 3, the 'b'.
        i += 2;
    }
    return out;
}

// The numbers are worked out only once all six places are known to be digits. The range is checked
// after y and m are written, so "2024-13" returns false but leaves m at 13; callers must go by the
// result.
bool ParseMonth(std::string_view s, int& y, int& m) {
    if (s.size() != 7 || s[4] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (s[i] < '0' || s[i] > '9')
            return false;
    y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    m = (s[5] - '0') * 10 + (s[6] - '0');
    return y >= 1900 && m >= 1 && m <= 12;
}

bool ParseDate(std::string_view s, Date& out) {
    // Only the last three characters are tested here, the first seven are left to ParseMonth().
    // That call has to succeed first, since the month then indexes the table of lengths. `out` is
    // written only for a real date.
    if (s.size() != 10 || s[7] != '-' || s[8] < '0' || s[8] > '9' || s[9] < '0' || s[9] > '9')
        return false;
    int y = 0, m = 0;
    if (!ParseMonth(s.substr(0, 7), y, m))
        return false;
    const int d = (s[8] - '0') * 10 + (s[9] - '0');
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February 2024 has 29 days, as 2024 divides by 4 and not by 100; February 1900 has 28, as
    // 1900 divides by 100 but not by 400.
    const int last = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d < 1 || d > last)
        return false;
    out = {y, m, d};
    return true;
}

// Tells only whether a character can be an address. In Api() a letter such as 'Z' passes here and
// gets a 404 when no device has it, while 'k' is refused with a 400.
bool ValidAddress(char c) {
    // FX, MX, Radian ('L'..'V') and the FLEXnet DC's hub ports 'a'..'j'.
    return (c >= '0' && c <= '9') || c == ':' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'j');
}

// At least one character must stand between the prefix and the tail: 12 + 1 + 8 is 21, and
// "/api/devices/0/command" has 22. What stands there is not looked at; Api() checks the address.
bool CommandPath(std::string_view path) {
    constexpr std::string_view tail = "/command";
    return path.size() > kApiPrefix.size() + 1 + tail.size() && path.starts_with(kApiPrefix) &&
           path[kApiPrefix.size()] == '/' && path.ends_with(tail);
}

std::optional<control::FxCommand> ParseCommandBody(std::string_view body) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so is refused below. The body must have exactly one member, so a command with anything
    // beside it is refused too.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || j.size() != 1 || !j.contains("command") || !j["command"].is_string())
        return std::nullopt;
    return control::ParseFxCommand(j["command"].get<std::string>());
}

Response CommandAnswer(char address, control::FxCommand command,
                       const control::CommandResult& result) {
    // Indexed by the number of the outcome, so the order must follow that of
    // control::CommandOutcome.
    static constexpr const char* kOutcome[] = {"confirmed", "not confirmed", "not sent"};
    // Only a command that was not sent is a 409; one that was sent but not confirmed is still a
    // 200, and the client has to read "outcome". Bytes that are not UTF-8 are replaced, because
    // dump() would otherwise throw, and this runs from the command's callback, outside the try of
    // Handle().
    Response r = Text(result.outcome == control::CommandOutcome::NotSent ? 409 : 200,
                      nlohmann::json{{"address", std::string(1, address)},
                                     {"command", control::FxCommandWord(command)},
                                     {"outcome", kOutcome[static_cast<int>(result.outcome)]},
                                     {"text", result.text}}
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      "application/json");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    // The length may show; the contents may not.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// throttle_ and sessions_ are built from config_, as the parameter has been moved from; config_
// must therefore be declared before them in the class.
Handler::Handler(const DashboardData& data, HandlerConfig config)
    : data_(data), config_(std::move(config)), throttle_(config_.throttle),
      sessions_(config_.sessionLifetime) {
    // sodium_init() returns 1 when it has already run, so only a negative value is a failure.
    // Without a token no session is ever opened here, and the library is not started.
    if (!config_.token.empty() && sodium_init() < 0)
        throw std::runtime_error("libsodium did not start");
}

// Lockouts and sessions are both measured on this clock, so a clock set in the configuration moves
// them together.
SteadyTime Handler::Now() const {
    return config_.now ? config_.now() : std::chrono::steady_clock::now();
}

namespace {

std::string SessionCookie(const Request& r) {
    for (const auto& [k, v] : r.headers) {
        if (!text::SameText(k, "Cookie"))
            continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            std::string_view part = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            // Cookies are parted by "; ": of "a=1; kestrano_session=XY" the second part loses its
            // leading space and gives "XY".
            while (!part.empty() && part.front() == ' ')
                part.remove_prefix(1);
            // The '=' has to follow the name directly, or a cookie whose name merely begins the
            // same way would be taken for the session. The size test comes first to keep the index
            // in range.
            if (part.size() > kCookieName.size() &&
                part.substr(0, kCookieName.size()) == kCookieName &&
                part[kCookieName.size()] == '=')
                return std::string(part.substr(kCookieName.size() + 1));
        }
    }
    return {};
}

// The key under which wrong tokens are counted. Failed(), Locked() and Succeeded() must all be
// given the same one, or a lockout would not be found again; the warnings name the peer instead.
std::string ClientOf(const Request& r) {
    return r.client.empty() ? r.peer : r.client;
}

std::string PeerText(const Request& r) {
    return r.peer.empty() ? std::string("an unknown address") : r.peer;
}

} // namespace

void Handler::WrongToken(const Request& request, const char* where) const {
    // Counted before looking for a warn function, so the throttle works without a log too. A count
    // above zero means that this failure brought a lockout.
    const auto locked = throttle_.Failed(ClientOf(request), Now());
    if (!config_.warn)
        return;
    config_.warn(std::string("Web dashboard: wrong token ") + where + " from " + PeerText(request));
    if (locked.count() > 0)
        config_.warn("Web dashboard: " + PeerText(request) +
                     " gave too many wrong tokens; its tokens are not looked at for " +
                     std::to_string(locked.count()) + " s");
}

Response Handler::LockedOut(const Request& request, bool page) const {
    const auto wait = throttle_.Locked(ClientOf(request), Now());
    Response r = page ? Text(429, LoginPage(kTooMany), "text/html; charset=utf-8")
                      : Text(429, "Too many wrong tokens; try again later\n");
    // Retry-After takes whole seconds, which is what the throttle's count gives.
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
}

// Decides in a fixed order: no token configured, a valid session, then the Authorization header. A
// logged-in browser thus keeps working while its address is locked out, and a request without any
// header is Missing and not counted as a wrong token.
Handler::Access Handler::Authorized(const Request& request) const {
    if (config_.token.empty())
        return Access::Granted;
    const std::string session = SessionCookie(request);
    if (!session.empty() && sessions_.Valid(session, Now()))
        return Access::Granted;
    const std::string auth = RequestHeader(request, "Authorization");
    if (auth.empty())
        return Access::Missing;
    // Looked at before the token is compared: during a lockout even the right token is not
    // accepted.
    if (throttle_.Locked(ClientOf(request), Now()).count() > 0)
        return Access::Locked;
    // "Bearer " has 7 characters, so the token starts at 7. A header with nothing behind it, or of
    // another scheme, is not compared and counts as a wrong token.
    if (auth.size() > 7 && text::SameText(std::string_view(auth).substr(0, 7), "Bearer ") &&
        ConstantTimeEqual(std::string_view(auth).substr(7), config_.token)) {
        throttle_.Succeeded(ClientOf(request));
        return Access::Granted;
    }
    WrongToken(request, "in an Authorization header");
    return Access::Wrong;
}

Response Handler::Login(const Request& request) const {
    if (config_.token.empty()) {
        Response r = Text(303, "");
        r.headers.emplace_back("Location", "/");
        return r;
    }
    if (request.method != "POST")
        return Text(200, LoginPage({}), "text/html; charset=utf-8");
    std::map<std::string, std::string> form;
    // The size is tested first, so a large body is never parsed. Forms write a space as '+', hence
    // the true.
    if (request.body.size() > 4096 || !ParseQuery(request.body, form, true))
        return BadRequest("Malformed form");
    if (throttle_.Locked(ClientOf(request), Now()).count() > 0)
        return LockedOut(request, true);
    // A form without the field gives an empty text here. The configured token is not empty at this
    // point, so that counts as wrong.
    if (!ConstantTimeEqual(form["token"], config_.token)) {
        WrongToken(request, "in a login");
        return Text(401, LoginPage(kWrongToken), "text/html; charset=utf-8");
    }
    throttle_.Succeeded(ClientOf(request));
    // A new session for every login: a cookie seen once is no key to later ones.
    const std::string id = sessions_.Open(Now());
    // A 303 makes the browser fetch the start page with GET, so reloading it does not send the
    // form again. The cookie's Max-Age is the session's own lifetime, HttpOnly keeps it from
    // scripts, and SameSite=Strict from requests that other sites start.
    Response r = Text(303, "");
    r.headers.emplace_back("Location", "/");
    r.headers.emplace_back("Set-Cookie",
                           std::string(kCookieName) + "=" + id +
                               "; Path=/; Max-Age=" + std::to_string(sessions_.Lifetime().count()) +
                               "; HttpOnly; SameSite=Strict");
    return r;
}

Response Handler::Logout(const Request& request) const {
    // The session is closed here as well as in the browser, so a copy of the cookie is of no more
    // use. Path must be the one that Login() set, or the browser would keep the old cookie beside
    // the emptied one.
    const std::string session = SessionCookie(request);
    if (!session.empty())
        sessions_.Close(session);
    Response r = Text(303, "");
    r.headers.emplace_back("Location", config_.token.empty() ? "/" : "/login");
    r.headers.emplace_back("Set-Cookie", std::string(kCookieName) +
                                             "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    return r;
}

Response Handler::Handle(const Request& request) const {
    Response r;
    try {
        const std::string host = RequestHeader(request, "Host");
        const std::string origin = RequestHeader(request, "Origin");
        // Without a token, or on loopback only, the Host name is checked: a foreign name that
        // resolves to this machine would make that site's pages count as the dashboard's own. A
        // request without a Host passes.
        if ((config_.loopbackOnly || config_.token.empty()) && !host.empty() &&
            !HostAllowed(host, config_.allowedHosts))
            r = Text(403, "This dashboard does not answer to that name; add it to "
                          "Web/AllowedHosts to reach it so\n");
        else if (request.method == "POST" && !origin.empty() && !SameOrigin(origin, host))
            r = CommandPath(request.path) ? JsonError(403, "A command from a page of another site")
                                          : Text(403, "A form of another site\n");
        else
            r = Route(request);
        // Returned before the lines below, as this response holds nothing but the function:
        // status, body and headers come with the later answer. Route() gives such a response only
        // for a command, which is a POST, so HEAD need not be thought of.
        if (r.later) {
            // The answer that comes later carries the same headers.
            r.later = [later = std::move(r.later)](Response::Reply reply) {
                later([reply = std::move(reply)](Response answer) {
                    AddSecurityHeaders(answer);
                    reply(std::move(answer));
                });
            };
            return r;
        }
    } catch (const std::exception&) {
        // The reason may name a file; the client learns only that it failed.
        r = Text(500, "Internal error\n");
    }
    // HEAD has the headers of a GET without the body, so the length must be taken before both
    // bodies are dropped.
    if (request.method == "HEAD") {
        r.headers.emplace_back("Content-Length", std::to_string(r.Body().size()));
        r.body.clear();
        r.sharedBody.reset();
    }
    AddSecurityHeaders(r);
    return r;
}

Response Handler::Route(const Request& request) const {
    const bool login = request.path == "/login";
    const bool logout = request.path == "/logout";
    const bool command = CommandPath(request.path);
    const bool read = request.method == "GET" || request.method == "HEAD";
    // Logging out and commands change something, so they take POST only and no plain link can set
    // them off. "/login" takes reads for the page and POST for its form; the other paths are
    // read-only.
    if (logout || command ? request.method != "POST"
                          : !read && !(login && request.method == "POST")) {
        Response r = Text(405, "Method not allowed\n");
        r.headers.emplace_back("Allow", logout || command ? "POST"
                                        : login           ? "GET, HEAD, POST"
                                                          : "GET, HEAD");
        return r;
    }
    if (request.path.empty() || request.path.front() != '/')
        return BadRequest("Malformed path");
    if (login)
        return Login(request);
    if (logout)
        return Logout(request);
    // The login page's style sheet is the one thing shown before the login.
    const Access access = request.path == "/static/app.css" || request.path == "/favicon.svg"
                              ? Access::Granted
                              : Authorized(request);
    const bool page = request.path == "/" || request.path.ends_with(".html");
    if (access == Access::Locked)
        return LockedOut(request, false);
    if (access != Access::Granted) {
        // A person opening a page is sent to the login; a script or a metrics collector needs the
        // plain 401 and would only be confused by a login page.
        if (page) {
            Response r = Text(303, "");
            r.headers.emplace_back("Location", "/login");
            return r;
        }
        Response r = Text(401, "Unauthorized\n");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kestrano\"");
        return r;
    }
    if (request.path == "/metrics") {
        auto body = RenderedSnapshot(metrics_, MetricsText);
        if (!body)
            return ErrorAnswer(NotAnsweredInTime());
        return Shared(std::move(body), "text/plain; version=0.0.4; charset=utf-8");
    }
    if (request.path == "/api/system" || request.path == "/api/system/history")
        return SystemAnswer(request.path.size() > 11);
    // The slash is part of the test, so that "/api/devicesX" is not taken. Api() is handed an
    // empty text or one that begins with '/'.
    if (request.path == kApiPrefix || request.path.starts_with(std::string(kApiPrefix) + "/"))
        return Api(std::string_view(request.path).substr(kApiPrefix.size()), request);
    std::map<std::string, std::string> query;
    if (!ParseQuery(request.query, query, false))
        return BadRequest("Malformed query");
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    if (path == "/device.html" || path == "/history.html") {
        // The value is already decoded, so "address=%3A" is the single character ':' and passes.
        const auto a = query.find("address");
        if (a == query.end() || a->second.size() != 1 || !ValidAddress(a->second[0]))
            return BadRequest("Malformed address");
    }
    // The login page is given out by Login() alone, where LoginPage() puts an alert in place of
    // its mark or removes it.
    if (const Asset* asset = FindAsset(path); asset != nullptr && path != "/login.html")
        return AssetAnswer(*asset);
    return NotFound();
}

// One rendering for all clients until the version changes; each format has its own cache. Returns
// nullptr when no snapshot could be had. The version is asked for before readiness, because in
// ForwardedData it is that call which fetches the snapshot.
std::shared_ptr<const std::string>
Handler::RenderedSnapshot(Rendered& cache, std::string (*render)(const Snapshot&)) const {
    const std::optional<std::uint64_t> version = data_.SnapshotVersion();
    if (!data_.SnapshotReady())
        return nullptr;
    // The version was read before the snapshot. Should a newer snapshot come in between, the text
    // is kept under the older version and simply rendered again next time, so no change is missed.
    if (!version || version != cache.version || !cache.body) {
        // A rendering still being sent keeps its own bytes; this one is new.
        cache.body = std::make_shared<const std::string>(render(data_.GetSnapshot()));
        cache.version = version;
    }
    return cache.body;
}

Response Handler::SystemAnswer(bool history) const {
    const Snapshot snap = data_.GetSnapshot();
    if (!data_.SnapshotReady())
        return ErrorAnswer(NotAnsweredInTime());
    SystemRendered& cache = system_[history ? 1 : 0];
    // Kept by the second of the snapshot, so requests within it share one text. The date comes
    // from the same moment and not from a clock of its own, so the two agree around midnight.
    if (!cache.body || snap.nowUnix != cache.second) {
        const std::string today = LocalDateOf(snap.nowUnix);
        cache.body = std::make_shared<const std::string>(
            history ? SystemHistoryJson(BuildSystemHistory(data_, snap, today))
                    : SystemTotalsJson(BuildSystemTotals(data_, snap, today)));
        cache.second = snap.nowUnix;
    }
    return Shared(cache.body, "application/json");
}

Response Handler::Api(std::string_view rest, const Request& request) const {
    std::map<std::string, std::string> query;
    if (!ParseQuery(request.query, query, false))
        return BadRequest("Malformed query");
    if (rest.empty() || rest == "/") {
        auto body = RenderedSnapshot(json_, SnapshotJson);
        if (!body)
            return ErrorAnswer(NotAnsweredInTime());
        return Shared(std::move(body), "application/json");
    }
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    bool ok = true;
    // The path is split before it is decoded: of "/%3A/today" the address part "%3A" becomes ':'
    // and `what` is "today".
    const std::string address = PercentDecode(rest.substr(0, slash), ok);
    if (!ok || address.size() != 1 || !ValidAddress(address[0]))
        return BadRequest("Malformed address");
    const char a = address[0];
    const std::string_view what =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    const Snapshot snap = data_.GetSnapshot();
    if (!data_.SnapshotReady())
        return ErrorAnswer(NotAnsweredInTime());
    // Points into `snap`, the copy held by this call, and is valid only as long as that is.
    const DeviceSnapshot* device = nullptr;
    for (const auto& d : snap.devices)
        if (d.address == a)
            device = &d;
    // Stands before the test for a missing device, because Command() first refuses for the token,
    // the Origin and the setting, and gives its refusals as JSON.
    if (what == "command")
        return Command(snap, device, a, request);
    if (device == nullptr)
        return Text(404, "No device at that address\n");

    // A missing parameter reads as an empty text, which ParseDate() refuses, so it needs no test
    // of its own.
    auto dateParam = [&](Date& d) { return ParseDate(query["date"], d); };
    if (what.empty())
        return Json(DeviceJson(*device, CommandsTaken(snap, *device)));
    if (what == "today") {
        Result<DaySeries> day = data_.TodaySeries(a);
        if (!day.ok())
            return ErrorAnswer(day.error());
        RenderedDay& kept = today_[a];
        // The series carry no version, so the points themselves are compared; an unchanged day is
        // sent again without being rendered.
        if (!kept.body || !(kept.series == day.value())) {
            // A rendering still being sent keeps its own bytes; this one is new.
            kept.body = std::make_shared<const std::string>(DaySeriesJson(day.value()));
            kept.series = day.value();
        }
        return Shared(kept.body, "application/json");
    }
    if (what == "days") {
        return JsonOrError(data_.LastThirtyDays(a), EnergyRowsJson);
    }
    if (what == "months") {
        return JsonOrError(data_.MonthEnergies(a), EnergyRowsJson);
    }
    if (what == "average") {
        int y = 0, m = 0;
        if (!ParseMonth(query["month"], y, m))
            return BadRequest("month must be YYYY-MM");
        return JsonOrError(data_.AverageDay(a, y, m), DaySeriesJson);
    }
    if (what == "day") {
        Date d;
        if (!dateParam(d))
            return BadRequest("date must be YYYY-MM-DD");
        return JsonOrError(data_.PriorDaySeries(a, d), DaySeriesJson);
    }
    if (what == "log.csv") {
        Date d;
        if (!dateParam(d))
            return BadRequest("date must be YYYY-MM-DD");
        const auto r = data_.DayLogCsv(a, d);
        if (!r.ok())
            return ErrorAnswer(r.error());
        Response resp = Text(200, r.value(), "text/csv; charset=utf-8");
        // The address may be ':'; the file name keeps to safe characters.
        const std::string name =
            std::string(a == ':' ? "colon" : std::string(1, a)) + "-" + query["date"] + ".csv";
        resp.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
        return resp;
    }
    return NotFound();
}

// Tells DeviceJson() beforehand whether Command() would take a command for this device. The
// conditions are the ones refused there, so a change to one belongs in both.
bool Handler::CommandsTaken(const Snapshot& snap, const DeviceSnapshot& device) const {
    return snap.control && config_.commands != nullptr && !config_.token.empty() &&
           device.kind == "fx";
}

Response Handler::Command(const Snapshot& snap, const DeviceSnapshot* device, char address,
                          const Request& request) const {
    // A command acts on the system: only a client that logged in or gave
    // the token, from a page of this dashboard (a cross-site request always
    // carries its own Origin; one without any is no page of ours).
    if (config_.token.empty())
        return JsonError(403, "Commands from the web need a token: set Web/token");
    if (RequestHeader(request, "Origin").empty())
        return JsonError(403, "A command needs the Origin header of the dashboard's page");
    if (!snap.control || config_.commands == nullptr)
        return JsonError(403, "control is off (Control/Enabled=0)");
    if (device == nullptr)
        return JsonError(404, "No device at that address");
    if (device->kind != "fx")
        return JsonError(400, "'" + std::string(1, address) + "' is not the address of an FX");
    const std::string type = RequestHeader(request, "Content-Type");
    // Parameters are cut off first, so "application/json; charset=utf-8" passes. An HTML form
    // cannot send this type.
    if (!text::SameText(std::string_view(type).substr(0, type.find(';')), "application/json"))
        return JsonError(415, "A command's body is JSON (Content-Type: application/json)");
    const std::optional<control::FxCommand> command = ParseCommandBody(request.body);
    if (!command)
        return JsonError(400, "The body must be {\"command\": W}, W one of on, search, off, use, "
                              "drop, aux-on, aux-off");
    Response r;
    // Runs after this call has returned, when the request and the snapshot may be gone, so it
    // holds copies. Only the target is a pointer and must outlive it. The outcome may arrive on
    // another thread, so `reply` has to be callable from there.
    r.later = [target = config_.commands, address, c = *command](Response::Reply reply) {
        target->SubmitCommand(
            address, c,
            [address, c, reply = std::move(reply)](const control::CommandResult& result) {
                reply(CommandAnswer(address, c, result));
            });
    };
    return r;
}

} // namespace kestrano::web
