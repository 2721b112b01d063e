/*
 * Calls web::Handler directly with hand-made requests, without a socket, and compares the answers
 * with what a FakeDashboard holds. The fixture puts two handlers over the same data, open_ without
 * a token and locked_ with one, and a test uses the one whose access rules it needs. The tests go
 * from routes and headers to JSON and CSV contents, then to the login and its cookie, and last to
 * energies summed over days and months. Several change data_ between requests and expect the next
 * answer to show it; for the system figures they also move nowUnix on, as a new second brings a
 * new answer.
 */
#include "web/Handler.h"

#include "FakeDashboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrano::web {
namespace {

using testing::FakeDashboard;

// The request's fields are given by position: method, path, query, headers, body. Path and query
// are passed on undecoded, so escapes such as %3A are the handler's work.
Request Get(std::string path, std::string query = "", HeaderList headers = {}) {
    return {"GET", std::move(path), std::move(query), std::move(headers), ""};
}

HandlerConfig WithToken(std::string token) {
    HandlerConfig c;
    c.token = std::move(token);
    return c;
}

class HandlerTest : public ::testing::Test {
  protected:
    // Declared before the handlers because both are constructed from it. They read it again for
    // later requests, so a test may change it at any point.
    FakeDashboard data_;
    Handler open_{data_, {}};
    Handler locked_{data_, WithToken("s3cret-t0ken")};
};

TEST_F(HandlerTest, RoutesAnswerWithTheirStatusAndType) {
    // The status separates what is absent from what is malformed. Address B is possible but not
    // there, so 404, while 00 is no address, so 400; 2026-12-20 is a date without data, so 404,
    // while 2026-02-29 does not exist, so 400. The device page looks at the form alone: %3A, a
    // colon, gives 200 though the fake has no such device.
    struct Case {
        const char* method;
        const char* path;
        const char* query;
        int status;
        const char* type; // prefix of Content-Type, "" for any
    } cases[] = {
        {"GET", "/", "", 200, "text/html"},
        {"GET", "/index.html", "", 200, "text/html"},
        {"GET", "/device.html", "address=0", 200, "text/html"},
        {"GET", "/device.html", "address=%3A", 200, "text/html"},
        {"GET", "/history.html", "address=A", 200, "text/html"},
        {"GET", "/system.html", "", 200, "text/html"},
        {"GET", "/static/app.css", "", 200, "text/css"},
        {"GET", "/static/dygraph.min.js", "", 200, "text/javascript"},
        {"GET", "/api/devices", "", 200, "application/json"},
        {"GET", "/api/devices/0", "", 200, "application/json"},
        {"GET", "/api/devices/A/today", "", 200, "application/json"},
        {"GET", "/api/devices/A/days", "", 200, "application/json"},
        {"GET", "/api/devices/A/months", "", 200, "application/json"},
        {"GET", "/api/system", "", 200, "application/json"},
        {"GET", "/api/system/history", "", 200, "application/json"},
        {"GET", "/api/system/nothing", "", 404, ""},
        {"GET", "/api/devices/A/average", "month=2026-11", 200, "application/json"},
        {"GET", "/api/devices/0/day", "date=2026-12-21", 200, "application/json"},
        {"GET", "/api/devices/0/log.csv", "date=2026-12-21", 200, "text/csv"},
        {"GET", "/metrics", "", 200, "text/plain; version=0.0.4"},
        {"HEAD", "/api/devices", "", 200, "application/json"},
        // Unknown things
        {"GET", "/nothing", "", 404, ""},
        {"GET", "/static/", "", 404, ""},
        {"GET", "/static/../CMakeLists.txt", "", 404, ""},
        {"GET", "/login.html", "", 404, ""},
        {"GET", "/api/devices/B", "", 404, ""},
        {"GET", "/api/devices/b", "", 404, ""}, // a FLEXnet DC's port, none there
        {"GET", "/api/devices/0/nothing", "", 404, ""},
        {"GET", "/api/devices/0/day", "date=2026-12-20", 404, ""},
        {"GET", "/api/devices/A/log.csv", "date=2026-12-21", 404, ""},
        {"GET", "/api/devices/A/average", "month=2026-10", 404, ""},
        // Malformed
        {"GET", "/api/devices/00", "", 400, ""},
        {"GET", "/api/devices/k", "", 400, ""}, // beyond the hub's ten ports
        {"GET", "/api/devices/%", "", 400, ""},
        {"GET", "/api/devices/%zz/today", "", 400, ""},
        {"GET", "/api/devices/0/day", "", 400, ""},
        {"GET", "/api/devices/0/day", "date=2026-02-29", 400, ""},
        {"GET", "/api/devices/0/day", "date=2026-13-01", 400, ""},
        {"GET", "/api/devices/0/day", "date=26-12-21", 400, ""},
        {"GET", "/api/devices/0/log.csv", "date=2026-12-21%", 400, ""},
        {"GET", "/api/devices/A/average", "month=2026-1", 400, ""},
        {"GET", "/api/devices/A/average", "month=2026-00", 400, ""},
        {"GET", "/device.html", "", 400, ""},
        {"GET", "/device.html", "address=<script>", 400, ""},
        {"GET", "relative", "", 400, ""},
        // Nothing changes anything
        {"POST", "/api/devices", "", 405, ""},
        {"PUT", "/", "", 405, ""},
        {"DELETE", "/api/devices/0", "", 405, ""},
        {"OPTIONS", "/metrics", "", 405, ""},
    };
    for (const auto& c : cases) {
        // Uses open_, so that no row ends as a 401 or a redirect to the login before its route is
        // reached.
        const Response r = open_.Handle({c.method, c.path, c.query, {}, ""});
        const std::string where = std::string(c.method) + " " + c.path + "?" + c.query;
        EXPECT_EQ(r.status, c.status) << where;
        // rfind from position 0 can match at the start alone, which makes this a prefix test:
        // "text/html" also passes with a charset after it, and an empty type passes with anything.
        EXPECT_EQ(r.Header("Content-Type").rfind(c.type, 0), 0u)
            << where << ": " << r.Header("Content-Type");
        // HTTP requires a 405 to say which methods are allowed.
        if (c.status == 405) {
            EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << where;
        }
    }
}

TEST_F(HandlerTest, EveryAnswerCarriesTheSecurityHeaders) {
    // On open_ these give a page, a 404, a 400, the metrics and a 405; locked_ adds the redirect
    // to the login and the 401. Headers set just where an answer succeeds would fail here.
    for (const Request& rq : {Get("/"), Get("/nothing"), Get("/api/devices/0/day", "date=x"),
                              Get("/metrics"), Request{"POST", "/", "", {}, ""}}) {
        for (const Handler* h : {&open_, &locked_}) {
            const Response r = h->Handle(rq);
            const std::string csp = r.Header("Content-Security-Policy");
            EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << rq.path;
            EXPECT_NE(csp.find("style-src 'self'"), std::string::npos) << rq.path;
            EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << rq.path;
            // With unsafe-inline in the policy a browser would run inline code in spite of 'self',
            // so its absence is checked as well.
            EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << rq.path;
            EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << rq.path;
            EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin") << rq.path;
            EXPECT_EQ(r.Header("X-Frame-Options"), "DENY") << rq.path;
        }
    }
}

// Goes with the policy checked above: a browser that follows it ignores inline scripts, style
// attributes and onclick handlers, so a page that used one would break there while the server
// still answered 200.
TEST_F(HandlerTest, PagesHoldNoInlineScriptOrStyle) {
    for (const char* path : {"/", "/device.html", "/history.html", "/system.html"}) {
        // The address is there for device.html, which answers 400 without one.
        const Response r = open_.Handle(Get(path, "address=0"));
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.Body().find("<script>"), std::string::npos) << path;
        EXPECT_EQ(r.Body().find("style="), std::string::npos) << path;
        EXPECT_EQ(r.Body().find("onclick"), std::string::npos) << path;
    }
}

TEST_F(HandlerTest, HeadGivesTheLengthWithoutTheBody) {
    const Response get = open_.Handle(Get("/api/devices"));
    const Response head = open_.Handle({"HEAD", "/api/devices", "", {}, ""});
    EXPECT_TRUE(head.Body().empty());
    // The length is that of the body a GET would send, not of the empty body sent here.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.Body().size()));
}

TEST_F(HandlerTest, JsonShapes) {
    const auto all = nlohmann::json::parse(open_.Handle(Get("/api/devices")).Body());
    ASSERT_EQ(all["devices"].size(), 2u);
    EXPECT_EQ(all["stargate"]["connected"], true);
    EXPECT_EQ(all["mqtt"]["connected"], false);
    EXPECT_EQ(all["mqtt"]["text"], "MQTT broker refused the login");

    const auto fx = nlohmann::json::parse(open_.Handle(Get("/api/devices/0")).Body());
    EXPECT_EQ(fx["address"], "0");
    EXPECT_EQ(fx["kind"], "fx");
    EXPECT_EQ(fx["live"][0]["key"], "battery");
    EXPECT_EQ(fx["live"][0]["unit"], "V");
    // Goes through get<double>() because the macro compares doubles, and allows for the last
    // digits of 26.4.
    EXPECT_DOUBLE_EQ(fx["live"][0]["value"].get<double>(), 26.4);
    EXPECT_EQ(fx["status"][0]["value"], "Inverting");
    EXPECT_EQ(fx["today"][0]["unit"], "kWh");
    EXPECT_EQ(fx["lastRecordUnix"], data_.snapshot.nowUnix - 1);
    EXPECT_EQ(fx["records"], 100);

    // A device without a record, and a reading that is not a number, must come out as null. A zero
    // would look like a real value, and NaN has no JSON form.
    data_.snapshot.devices[0].lastRecordUnix.reset();
    data_.snapshot.devices[0].live[0].value = std::numeric_limits<double>::quiet_NaN();
    const auto none = nlohmann::json::parse(open_.Handle(Get("/api/devices/0")).Body());
    EXPECT_TRUE(none["lastRecordUnix"].is_null());
    EXPECT_TRUE(none["live"][0]["value"].is_null());

    const auto today = nlohmann::json::parse(open_.Handle(Get("/api/devices/A/today")).Body());
    EXPECT_EQ(today["date"], "2026-12-22");
    EXPECT_EQ(today["series"][0]["unit"], "A");
    // Stops here on a wrong count, as the next line reads the second point.
    ASSERT_EQ(today["series"][0]["points"].size(), 61u);
    // A point is a pair of seconds since midnight and value: 6 * 3600 + 600 = 22200 is 06:10.
    EXPECT_EQ(today["series"][0]["points"][1][0], 6 * 3600 + 600);

    const auto days = nlohmann::json::parse(open_.Handle(Get("/api/devices/A/days")).Body());
    // The list starts with the newest closed day, the 21st; the running day, the 22nd, is not in
    // it.
    ASSERT_EQ(days.size(), 21u);
    EXPECT_EQ(days[0]["period"], "2026-12-21");
    EXPECT_EQ(days[0]["energies"][0]["unit"], "kWh");
}

TEST_F(HandlerTest, StatusTextThatIsNotUtf8StillGivesJson) {
    data_.snapshot.devices[0].status[0].value = "Bad \xff byte";
    const Response r = open_.Handle(Get("/api/devices/0"));
    ASSERT_EQ(r.status, 200);
    // accept() is false for bytes that are not UTF-8 as well as for broken syntax, so this covers
    // both.
    EXPECT_TRUE(nlohmann::json::accept(r.Body()));
}

// Texts are written without the library's tree, so each must come out as
// the library writes it: escapes, control bytes, multi-byte and bad UTF-8.
TEST_F(HandlerTest, StatusTextsAreWrittenAsTheJsonLibraryWritesThem) {
    // After the well-formed texts come sequences that break UTF-8 in different ways, each named by
    // its first word. They differ in where a decoder notices the fault, and so in how much of the
    // text it has to replace.
    const char* const texts[] = {"",
                                 "plain",
                                 "quote \" and \\ back",
                                 "\b\f\n\r\t",
                                 "\x01\x1f\x7f",
                                 "50 \u00b0C",
                                 "\xe2\x82\xac \xf0\x9f\x94\x8b",
                                 "cut \xe2\x82",
                                 "overlong \xc0\xaf",
                                 "surrogate \xed\xa0\x80",
                                 "above \xf4\x90\x80\x80",
                                 "lone \x80",
                                 "end \xf0"};
    for (const char* text : texts) {
        data_.snapshot.devices[0].status[0].value = text;
        const Response r = open_.Handle(Get("/api/devices/0"));
        ASSERT_EQ(r.status, 200) << text;
        // The expected text comes from the library itself, since how many replacement characters a
        // bad sequence gives is its choice. The key is included so that the match has to be a
        // value in full, with its opening and closing quotes.
        const std::string expected =
            "\"value\":" + nlohmann::json(std::string(text))
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_NE(r.Body().find(expected), std::string::npos) << text << "\n" << r.Body();
    }
}

TEST_F(HandlerTest, CsvIsAnAttachmentWithASafeName) {
    data_.csv[':'] = "Time\r\n";
    // Adds a third device whose address is a colon, with its own CSV text, next to the fake's two.
    data_.snapshot.devices.push_back({});
    data_.snapshot.devices.back().address = ':';
    data_.snapshot.devices.back().kind = "fx";
    const Response r = open_.Handle(Get("/api/devices/:/log.csv", "date=2026-12-21"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Body(), "Time\r\n");
    // The colon is a valid address but troublesome in a file name, so it is written as a word; the
    // address 0 further down is used as it is.
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"colon-2026-12-21.csv\"");
    const Response r0 = open_.Handle(Get("/api/devices/0/log.csv", "date=2026-12-21"));
    EXPECT_EQ(r0.Body(), data_.csv['0']);
    EXPECT_EQ(r0.Header("Content-Disposition"), "attachment; filename=\"0-2026-12-21.csv\"");
}

TEST_F(HandlerTest, ValidDatesIncludeLeapDays) {
    Date d;
    // A century is a leap year only when 400 divides it: 2000 is one, 1900 is not, so the same day
    // and month pass in one and fail in the other.
    EXPECT_TRUE(ParseDate("2024-02-29", d));
    EXPECT_TRUE(ParseDate("2000-02-29", d));
    EXPECT_FALSE(ParseDate("1900-02-29", d));
    EXPECT_FALSE(ParseDate("2026-04-31", d));
    EXPECT_FALSE(ParseDate("2026-12-00", d));
    EXPECT_FALSE(ParseDate("2026-12-2a", d));
    // `d` is read after a call that returned true; what a refused text leaves in it is not tested.
    EXPECT_TRUE(ParseDate("2026-12-31", d));
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
}

TEST_F(HandlerTest, TokenGuardsEverythingButTheLogin) {
    EXPECT_EQ(locked_.Handle(Get("/api/devices")).status, 401);
    EXPECT_EQ(locked_.Handle(Get("/api/devices")).Header("WWW-Authenticate"),
              "Bearer realm=\"kestrano\"");
    EXPECT_EQ(locked_.Handle(Get("/metrics")).status, 401);
    EXPECT_EQ(locked_.Handle(Get("/static/overview.js")).status, 401);
    // A page is answered with a redirect, which a browser follows to the login, whereas the API,
    // the metrics and the script above get a plain 401.
    const Response page = locked_.Handle(Get("/"));
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.Header("Location"), "/login");
    EXPECT_EQ(locked_.Handle(Get("/login")).status, 200);
    // The login page needs its style sheet before anyone has logged in, so this file is open while
    // overview.js is not.
    EXPECT_EQ(locked_.Handle(Get("/static/app.css")).status, 200);

    // The header's name and the word Bearer may be in any case, but the token must match in full:
    // one character less or more gives 401. The token is also refused as a cookie, because the
    // session cookie holds another value.
    struct Case {
        const char* header;
        const char* value;
        int status;
    } cases[] = {
        {"Authorization", "Bearer s3cret-t0ken", 200},
        {"authorization", "bearer s3cret-t0ken", 200},
        {"Authorization", "Bearer s3cret-t0ke", 401},
        {"Authorization", "Bearer s3cret-t0kenX", 401},
        {"Authorization", "Bearer ", 401},
        {"Authorization", "Basic s3cret-t0ken", 401},
        {"Authorization", "s3cret-t0ken", 401},
        {"Cookie", "kestrano_session=s3cret-t0ken", 401},
        {"Cookie", "kestrano_session=", 401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(locked_.Handle(Get("/api/devices", "", {{c.header, c.value}})).status, c.status)
            << c.header << ": " << c.value;
    // Without a token the login is not needed.
    EXPECT_EQ(open_.Handle(Get("/login")).status, 303);
}

TEST_F(HandlerTest, LoginSetsACookieThatIsNotTheToken) {
    // Differs from the token in the last character alone, so a comparison that stopped early would
    // let it in.
    const Response wrong = locked_.Handle({"POST", "/login", "", {}, "token=s3cret-t0kex"});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.Header("Set-Cookie").empty());
    EXPECT_NE(wrong.Body().find("not the right one"), std::string::npos);

    // %2D is the hyphen, so this login succeeds only if the form value is decoded before it is
    // compared.
    const Response ok = locked_.Handle({"POST", "/login", "", {}, "token=s3cret%2Dt0ken"});
    EXPECT_EQ(ok.status, 303);
    const std::string cookie = ok.Header("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // Cut at the first semicolon to name=value, the part a browser sends back; the attributes stay
    // behind.
    const std::string value = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(value.find("s3cret"), std::string::npos);
    // The session has to be found behind another cookie too, as a browser puts a site's cookies
    // into one header.
    EXPECT_EQ(locked_.Handle(Get("/api/devices", "", {{"Cookie", "a=b; " + value}})).status, 200);
    EXPECT_EQ(locked_.Handle(Get("/", "", {{"Cookie", value}})).status, 200);

    // A broken escape is a malformed request and gets 400, not the 401 of a wrong token.
    EXPECT_EQ(locked_.Handle({"POST", "/login", "", {}, "token=%zz"}).status, 400);
}

TEST_F(HandlerTest, NoAnswerCarriesTheToken) {
    const std::string token = "s3cret-t0ken";
    const HeaderList auth = {{"Authorization", "Bearer " + token}};
    // Most requests carry the token, so real contents are searched and not just refusals. The two
    // logins cover the right and a wrong token, where the answer is made from a body that has the
    // token or a guess at it.
    const Request requests[] = {
        Get("/", "", auth),
        Get("/login"),
        Get("/api/devices", "", auth),
        Get("/api/devices/0", "", auth),
        Get("/metrics", "", auth),
        Get("/api/devices/0/log.csv", "date=2026-12-21", auth),
        Get("/nothing", "", auth),
        {"POST", "/login", "", {}, "token=" + token},
        {"POST", "/login", "", {}, "token=wrong"},
    };
    for (const auto& rq : requests) {
        const Response r = locked_.Handle(rq);
        EXPECT_EQ(r.Body().find(token), std::string::npos) << rq.path;
        // Headers are searched as well, since Set-Cookie and Location are also built by the
        // handler.
        for (const auto& [k, v] : r.headers)
            EXPECT_EQ(v.find(token), std::string::npos) << rq.path << " " << k;
    }
}

// The system's figures: each kind's columns summed over the devices, the
// running day from the snapshot, the month from its first day on, the week
// across the month's start.
TEST_F(HandlerTest, SystemTotalsSumTheKindsOverTheDays) {
    using nlohmann::json;
    // Makes a new request each time, so a change to data_ shows in the next call once nowUnix has
    // moved on.
    auto system = [this] { return json::parse(open_.Handle(Get("/api/system")).Body()); };
    json s = system();
    EXPECT_EQ(s["today"]["period"], "2026-12-22");
    EXPECT_EQ(s["today"]["production"], 3.5);
    EXPECT_EQ(s["today"]["consumption"], 1.25);
    EXPECT_EQ(s["today"]["gridImport"], 0.75);
    EXPECT_EQ(s["today"]["gridExport"], 0.125);
    // The net is import less export: 0.75 - 0.125 = 0.625.
    EXPECT_EQ(s["today"]["gridNet"], 0.625);
    EXPECT_TRUE(s["today"]["batteryCharge"].is_null()); // no FLEXnet DC
    // Days 1..21 of the lists (0.5 kWh a day's number) and today.
    EXPECT_EQ(s["month"]["period"], "2026-12");
    // 231 is 1 + 2 + ... + 21, so the month is 115.5 + 3.5 = 119. The sums are compared exactly,
    // which works because the fake's figures are multiples of one eighth and doubles hold those
    // without rounding.
    EXPECT_EQ(s["month"]["production"], 0.5 * 231 + 3.5);
    EXPECT_EQ(s["month"]["consumption"], 0.25 * 231 + 1.25);
    EXPECT_EQ(s["month"]["gridNet"], 0.125 * 231 + 0.625);
    EXPECT_EQ(s["month"]["gridImport"], 0.25 * 231 + 0.75);
    EXPECT_EQ(s["month"]["gridExport"], 0.125 * 231 + 0.125);
    // Seven days with today as the last, so the first is the 16th: 0.5 * 16 = 8 produced, 0.25 *
    // 16 = 4 imported, 0.125 * 16 = 2 exported.
    ASSERT_EQ(s["days"].size(), 7u);
    EXPECT_EQ(s["days"][0]["period"], "2026-12-16");
    EXPECT_EQ(s["days"][0]["production"], 8.0);
    EXPECT_EQ(s["days"][0]["gridImport"], 4.0);
    EXPECT_EQ(s["days"][0]["gridExport"], 2.0);
    // The running day must be the same object in both places, nulls included.
    EXPECT_EQ(s["days"][6], s["today"]);

    // A day closed with the net alone: that day and the month have no import
    // or export rather than a part of them; the other days keep theirs.
    data_.unsplitDays = {18};
    data_.snapshot.nowUnix += 1;
    s = system();
    EXPECT_TRUE(s["month"]["gridImport"].is_null());
    EXPECT_TRUE(s["month"]["gridExport"].is_null());
    // The same as before, 28.875 + 0.625 = 29.5, because the 18th still has its net.
    EXPECT_EQ(s["month"]["gridNet"], 0.125 * 231 + 0.625);
    // days[0] is the 16th, so index 2 is the 18th, the day without the split, and index 3 the
    // 19th, which still has it.
    EXPECT_TRUE(s["days"][2]["gridImport"].is_null());
    EXPECT_EQ(s["days"][2]["gridNet"], 0.125 * 18);
    EXPECT_EQ(s["days"][3]["gridImport"], 0.25 * 19);
    // Put back so that the steps below start from complete days again.
    data_.unsplitDays.clear();

    // The 4th: the week reaches into November, the month does not; a list's
    // entries after today (a month ago's) are not this month's.
    data_.snapshot.nowUnix = 1797933600 - 18 * 86400 + 1; // the next second: a new answer
    s = system();
    EXPECT_EQ(s["today"]["period"], "2026-12-04");
    // Days 1 to 3 and today: 0.5 * 6 + 3.5 = 6.5.
    EXPECT_EQ(s["month"]["production"], 0.5 * (1 + 2 + 3) + 3.5);
    // Six days before 4 December is 28 November. The lists have nothing for it, so it is null
    // rather than 0, and 1 December follows at index 3.
    EXPECT_EQ(s["days"][0]["period"], "2026-11-28");
    EXPECT_TRUE(s["days"][0]["production"].is_null());
    EXPECT_EQ(s["days"][3]["period"], "2026-12-01");
    EXPECT_EQ(s["days"][3]["production"], 0.5);

    // Without a charge controller the system produces nothing it counts.
    data_.snapshot.devices.pop_back();
    data_.snapshot.nowUnix += 1;
    s = system();
    EXPECT_TRUE(s["today"]["production"].is_null());
    EXPECT_TRUE(s["month"]["production"].is_null());
    EXPECT_EQ(s["today"]["consumption"], 1.25);
}

// The history: every day the lists have and today, newest first; the
// controllers' month records as the months' production.
TEST_F(HandlerTest, SystemHistoryHasEveryListedDayAndTheMonthRecords) {
    using nlohmann::json;
    const json h = json::parse(open_.Handle(Get("/api/system/history")).Body());
    // The 21 listed days and today.
    ASSERT_EQ(h["days"].size(), 22u);
    EXPECT_EQ(h["days"][0]["period"], "2026-12-22");
    EXPECT_EQ(h["days"][0]["production"], 3.5);
    EXPECT_EQ(h["days"][1]["period"], "2026-12-21");
    // The 21st has 0.5 * 21 = 10.5 produced, 0.25 * 21 = 5.25 consumed and as much imported, and
    // 0.125 * 21 = 2.625 exported.
    EXPECT_EQ(h["days"][1]["production"], 10.5);
    EXPECT_EQ(h["days"][1]["consumption"], 5.25);
    EXPECT_EQ(h["days"][1]["gridImport"], 5.25);
    EXPECT_EQ(h["days"][1]["gridExport"], 2.625);
    EXPECT_EQ(h["days"][21]["period"], "2026-12-01");
    ASSERT_EQ(h["months"].size(), 2u);
    EXPECT_EQ(h["months"][0]["period"], "2026-11");
    EXPECT_EQ(h["months"][0]["production"], 95.5);
    // The month records come from the controllers alone, so a past month has production but no
    // consumption, and null says so where 0 would claim a figure.
    EXPECT_TRUE(h["months"][0]["consumption"].is_null());
}

// Texts of different length must be unequal even when one begins with the other, and two empty
// texts are equal, so a caller has to deal with an empty token itself. Results are tested here,
// not the time a comparison takes.
TEST(ConstantTimeEqualTest, ComparesWholeTexts) {
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

} // namespace
} // namespace kestrano::web
