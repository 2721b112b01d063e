// Who the handler answers: the names it answers to, forms of other sites,
// wrong tokens slowed per client, and logins that end.
#include "web/Access.h"

#include "FakeDashboard.h"
#include "web/Handler.h"

#include <gtest/gtest.h>
#include <set>

namespace kestrano::web {
namespace {

using namespace std::chrono_literals;
using testing::FakeDashboard;

constexpr const char* kToken = "a-token-of-twenty-chars";

// Sets peer and client to the same address, as for a browser that connects directly. The lockout
// tests pass another peer to act as a second client.
Request From(std::string method, std::string path, HeaderList headers, std::string body = "",
             std::string peer = "192.0.2.10") {
    Request r{std::move(method), std::move(path), "", std::move(headers), std::move(body)};
    r.peer = peer;
    r.client = peer;
    return r;
}

TEST(HostCheckTest, NamesOfThisMachineAndTheAllowedOnes) {
    // One name is plain, the other has capitals and a port, so the comparison has to ignore both
    // in the setting as well as in the request.
    const std::vector<std::string> allowed = {"solar.lan", "Dash.Example:8443"};
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"127.0.0.1:8080", true},
        {"127.1.2.3", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"solar.lan", true},
        {"SOLAR.lan:80", true},
        {"dash.example", true}, // the port of an allowed name is not compared
        {"evil.example", false},
        {"evil.example:8080", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0", false},
        {"127.0.0.1234", false},
        {"[::2]", false},
        {"solar.lan.evil", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostAllowed(c.host, allowed), c.allowed) << c.host;
}

// Host and port must equal those of the Host header, without regard to case. The scheme may be
// http or https but nothing else. "null", which browsers send for pages without a usable origin,
// matches nothing, and neither do two empty hosts.
TEST(HostCheckTest, OriginMustNameTheHostAsked) {
    EXPECT_TRUE(SameOrigin("http://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_TRUE(SameOrigin("https://solar.lan", "solar.lan"));
    EXPECT_TRUE(SameOrigin("HTTP://Solar.lan", "solar.lan"));
    EXPECT_FALSE(SameOrigin("http://evil.example", "127.0.0.1:8080"));
    EXPECT_FALSE(SameOrigin("http://127.0.0.1:8081", "127.0.0.1:8080"));
    EXPECT_FALSE(SameOrigin("null", "127.0.0.1:8080"));
    EXPECT_FALSE(SameOrigin("ftp://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_FALSE(SameOrigin("http://", ""));
}

TEST(HostCheckTest, HandlerChecksTheHostOnLoopbackOrWithoutAToken) {
    FakeDashboard data;
    // The host is compared when the service listens on loopback only or has no token. Just the row
    // with a token and loopbackOnly false lets a foreign name through.
    struct Case {
        bool loopbackOnly;
        const char* token;
        const char* host;
        int status;
    } cases[] = {
        {true, "", "localhost:8080", 200},    {true, "", "evil.example:8080", 403},
        {true, "", "solar.lan", 200}, // allowed by the setting
        {true, kToken, "evil.example", 403},  {true, kToken, "localhost", 200},
        {false, kToken, "evil.example", 200}, // beyond loopback: the token guards
        {false, "", "evil.example", 403},
    };
    for (const auto& c : cases) {
        HandlerConfig config;
        config.token = c.token;
        config.loopbackOnly = c.loopbackOnly;
        config.allowedHosts = {"solar.lan"};
        const Handler h(data, config);
        HeaderList headers = {{"Host", c.host}};
        // The right token goes along wherever one is set, so a 403 can only come from the host and
        // not from a failed login.
        if (*c.token != '\0')
            headers.emplace_back("Authorization", std::string("Bearer ") + c.token);
        const Response r = h.Handle(From("GET", "/api/devices", headers));
        EXPECT_EQ(r.status, c.status) << c.host << " token " << c.token;
        // The refusal names the setting that would allow the host, and must not carry device data,
        // for which the word "battery" is the sign.
        if (r.status == 403) {
            EXPECT_NE(r.Body().find("Web/AllowedHosts"), std::string::npos);
            EXPECT_EQ(r.Body().find("battery"), std::string::npos);
        }
    }
}

TEST(HostCheckTest, PostNeedsAMatchingOriginWhenOneIsSent) {
    FakeDashboard data;
    HandlerConfig config;
    config.token = kToken;
    const Handler h(data, config);
    // The token is right in every case, so the origin alone decides between 303 and 403.
    const std::string form = std::string("token=") + kToken;
    struct Case {
        const char* origin; // "" for none
        int status;
    } cases[] = {
        {"", 303},
        {"http://localhost:8080", 303},
        {"http://evil.example", 403},
        {"http://localhost:9999", 403},
        {"null", 403},
    };
    for (const auto& c : cases) {
        HeaderList headers = {{"Host", "localhost:8080"}};
        // An empty origin means that the header is left out altogether, as clients other than
        // browsers do; such a post is accepted.
        if (*c.origin != '\0')
            headers.emplace_back("Origin", c.origin);
        const Response r = h.Handle(From("POST", "/login", headers, form));
        EXPECT_EQ(r.status, c.status) << c.origin;
        // A cookie is set exactly when the login succeeds; a refused post must not open a session.
        EXPECT_EQ(r.Header("Set-Cookie").empty(), c.status != 303) << c.origin;
    }
}

// Holds one handler whose clock and warnings belong to the test. handler_ is declared last, so it
// is destroyed before the data, clock and warning list that it uses.
class LoginTest : public ::testing::Test {
  protected:
    LoginTest() {
        config_.token = kToken;
        // Reads now_ at each call, so a test that moves now_ ahead moves the handler's time
        // without waiting.
        config_.now = [this] { return now_; };
        config_.warn = [this](const std::string& text) { warnings_.push_back(text); };
        config_.sessionLifetime = 3600s;
        handler_ = std::make_unique<Handler>(data_, config_);
    }
    Response Login(const std::string& token, const std::string& peer = "192.0.2.10") {
        return handler_->Handle(From("POST", "/login", {}, "token=" + token, peer));
    }
    Response Bearer(const std::string& token, const std::string& peer = "192.0.2.10") {
        return handler_->Handle(
            From("GET", "/api/devices", {{"Authorization", "Bearer " + token}}, "", peer));
    }
    Response WithCookie(const Handler& h, const std::string& cookie) {
        return h.Handle(From("GET", "/api/devices", {{"Cookie", cookie}}));
    }
    // Cuts the header at its first ';', which leaves "name=value", the part a browser sends back.
    // Without a ';' the whole text is returned.
    static std::string CookieOf(const Response& r) {
        const std::string c = r.Header("Set-Cookie");
        return c.substr(0, c.find(';'));
    }

    FakeDashboard data_;
    SteadyTime now_{};
    std::vector<std::string> warnings_;
    HandlerConfig config_;
    std::unique_ptr<Handler> handler_;
};

TEST_F(LoginTest, WrongTokensLockTheClientOutForLongerEachTime) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Login("wrong").status, 401) << i;
    // Four wrong forms and one wrong header make five: both ways of sending a token count against
    // the same client.
    EXPECT_EQ(Bearer("wrong").status, 401); // the fifth: locked from now
    // One warning per wrong token and a sixth for the lockout itself.
    ASSERT_EQ(warnings_.size(), 6u);
    EXPECT_NE(warnings_[0].find("192.0.2.10"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[4].find("Authorization"), std::string::npos) << warnings_[4];
    EXPECT_NE(warnings_[5].find("60 s"), std::string::npos) << warnings_[5];

    // Locked: not even the right token is looked at, and nothing more logged.
    const Response locked = Login(kToken);
    EXPECT_EQ(locked.status, 429);
    // The clock has not moved since the lock began, so the full 60 seconds remain.
    EXPECT_EQ(locked.Header("Retry-After"), "60");
    EXPECT_TRUE(locked.Header("Set-Cookie").empty());
    EXPECT_EQ(Bearer(kToken).status, 429);
    EXPECT_EQ(warnings_.size(), 6u);
    // Another client is not held up.
    EXPECT_EQ(Bearer(kToken, "192.0.2.99").status, 200);

    // After the lockout: five more wrong ones lock it for twice as long.
    now_ += 61s;
    // Five more failures are needed to lock again; the lockout before is remembered only in the
    // doubled time.
    for (int i = 0; i < 5; ++i)
        Login("wrong");
    EXPECT_EQ(Login(kToken).Header("Retry-After"), "120");
    now_ += 121s;
    EXPECT_EQ(Login(kToken).status, 303);
    // Success forgets the count.
    for (int i = 0; i < 4; ++i)
        Login("wrong");
    // Four failures stay one below the limit, so the right token is still looked at.
    EXPECT_EQ(Login(kToken).status, 303);
}

// Twelve failures are more than twice the number that locks, but at 3 minutes apart any five in a
// row span 12 minutes.
TEST_F(LoginTest, FailuresSpreadOverMoreThanTheWindowDoNotLock) {
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(Login("wrong").status, 401) << i;
        now_ += 3min;
    }
}

TEST(LoginThrottleTest, ForgetsTheStalestClientsBeyondItsBound) {
    LoginThrottle::Options o;
    // The second failure locks, and three clients are remembered, so four names are enough to push
    // one out.
    o.allowed = 2;
    o.clients = 3;
    LoginThrottle t(o);
    SteadyTime now{};
    t.Failed("a", now);
    for (const char* c : {"b", "c", "d"}) {
        now += 1s;
        t.Failed(c, now);
    }
    // "a" was forgotten when "d" came; "d" was not.
    EXPECT_EQ(t.Failed("a", now).count(), 0);
    // Failed returns the length of the lockout, zero for none. Asking for "a" first brings it back
    // as a new client, which pushes out "b", the stalest by then, and leaves "d" with its first
    // failure.
    EXPECT_GT(t.Failed("d", now).count(), 0);
}

TEST_F(LoginTest, EveryLoginHasItsOwnCookieThatEnds) {
    const Response first = Login(kToken);
    const Response second = Login(kToken);
    ASSERT_EQ(first.status, 303);
    const std::string header = first.Header("Set-Cookie");
    EXPECT_NE(header.find("Max-Age=3600"), std::string::npos) << header;
    EXPECT_NE(header.find("HttpOnly"), std::string::npos);
    EXPECT_NE(header.find("SameSite=Strict"), std::string::npos);
    const std::string a = CookieOf(first);
    const std::string b = CookieOf(second);
    EXPECT_NE(a, b);
    // The cookie must not contain the token, or reading the cookie would give away the token
    // itself.
    EXPECT_EQ(a.find(kToken), std::string::npos);
    EXPECT_EQ(WithCookie(*handler_, a).status, 200);
    // The session is found among other cookies in the same header.
    EXPECT_EQ(WithCookie(*handler_, "x=y; " + b).status, 200);

    // Logging out ends that session only, and tells the browser to drop it.
    const Response out = handler_->Handle(From("POST", "/logout", {{"Cookie", a}}));
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.Header("Location"), "/login");
    // Max-Age=0 makes the browser drop the cookie at once.
    EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(WithCookie(*handler_, a).status, 401);
    EXPECT_EQ(WithCookie(*handler_, b).status, 200);
    // Logging out takes a POST, so merely following a link to the address ends no session.
    EXPECT_EQ(handler_->Handle(From("GET", "/logout", {})).status, 405);

    // The server forgets it at the end of its lifetime too.
    now_ += 3599s;
    // Valid one second before the end and gone at exactly 3600 s. The request at 3599 s does not
    // prolong it: the lifetime runs from the login.
    EXPECT_EQ(WithCookie(*handler_, b).status, 200);
    now_ += 1s;
    EXPECT_EQ(WithCookie(*handler_, b).status, 401);
    // An expired or made-up cookie is not a wrong token.
    EXPECT_EQ(WithCookie(*handler_, "kestrano_session=" + std::string(64, 'a')).status, 401);
    // None of the refused cookies above was logged as a wrong token.
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(LoginTest, ANewTokenEndsEverySession) {
    const std::string cookie = CookieOf(Login(kToken));
    ASSERT_EQ(WithCookie(*handler_, cookie).status, 200);
    // The options change the token: the service makes a new handler.
    HandlerConfig changed = config_;
    changed.token = "another-token-of-20-chars";
    const Handler next(data_, changed);
    EXPECT_EQ(WithCookie(next, cookie).status, 401);
}

TEST(SessionsTest, KeepsAtMostItsBoundDroppingTheOldest) {
    // Four sessions are opened within 4 s of a 100 s lifetime, so the first can only be gone
    // because of the bound of three.
    Sessions s(100s, 3);
    SteadyTime now{};
    std::vector<std::string> ids;
    std::set<std::string> distinct;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(s.Open(now));
        distinct.insert(ids.back());
        now += 1s;
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_FALSE(s.Valid(ids[0], now));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(s.Valid(ids[i], now)) << i;
    EXPECT_FALSE(s.Valid("", now));
    // An id short of its first character is refused: the whole id has to match.
    EXPECT_FALSE(s.Valid(ids[1].substr(1), now));
}

} // namespace
} // namespace kestrano::web
