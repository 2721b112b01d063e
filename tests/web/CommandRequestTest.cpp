/*
 * Sends commands to the web handler as POST requests and checks which are refused, which reach the
 * gate and what the client is told. A request built by Post() goes to Handler::Handle, which
 * returns either a finished answer or one with `later` set, whose real answer comes when the gate
 * calls the command's Done. Outcome() plays that second path in one thread: it registers a
 * receiver and then completes the newest held command. The refusal tests look for the opposite, an
 * answer without `later` and a gate that still holds nothing.
 */
#include "FakeDashboard.h"
#include "web/Handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kestrano::web {
namespace {

using testing::FakeDashboard;

// The program's gate as a test holds it: commands are kept, their outcome
// given when the test says.
class HeldCommands : public CommandTarget {
  public:
    struct Held {
        char address;
        control::FxCommand command;
        Done done;
    };
    // `done` is stored and not called, so the answer stays open until a test calls it. The method
    // is const in the interface, which is why the list it fills is mutable.
    void SubmitCommand(char address, control::FxCommand command, Done done) const override {
        held.push_back({address, command, std::move(done)});
    }
    mutable std::vector<Held> held;
};

constexpr const char* kToken = "s3cret-t0ken-0123";
constexpr const char* kOrigin = "http://localhost:8080";

// Adds Host here so that a test's header list holds just what it varies. The value is the host and
// port of kOrigin, which makes a request with that Origin one from the page's own site.
Request Post(std::string path, std::string body, HeaderList headers) {
    headers.emplace_back("Host", "localhost:8080");
    return {"POST", std::move(path), "", std::move(headers), std::move(body)};
}

// Headers with which a well-formed command is accepted. A refusal test removes or replaces one of
// them, so the status it gets can be put down to that one header.
HeaderList Allowed() {
    return {{"Authorization", std::string("Bearer ") + kToken},
            {"Origin", kOrigin},
            {"Content-Type", "application/json"}};
}

// The answer of `r`, the later one if it comes later and the gate answers
// `outcome`; nullopt when no answer came.
std::optional<Response> Outcome(const Handler& h, const Request& r, const HeldCommands& gate,
                                const control::CommandResult& outcome) {
    // Without `later` the answer is already final, as for a refusal, and `outcome` is not used.
    const Response first = h.Handle(r);
    if (!first.later)
        return first;
    std::optional<Response> got;
    // The receiver must be registered before done() is called below, as it is what fills `got`. It
    // holds `got` by reference, so it must not be called after this function has returned.
    first.later([&](Response a) { got = std::move(a); });
    if (gate.held.empty())
        return got;
    // Answered commands are not removed from the list, so in a test with several requests the
    // newest entry is the one that belongs to `r`.
    gate.held.back().done(outcome);
    return got;
}

// Parses with exceptions off: text that is not JSON gives a discarded value, for which contains()
// is false, so a test can report the body it got instead of ending in a parse error.
nlohmann::json Body(const Response& r) {
    return nlohmann::json::parse(r.Body(), nullptr, false);
}

class CommandRequestTest : public ::testing::Test {
  protected:
    // Runs after handler_ has been constructed, so the handler has to read this flag when it
    // handles a request, not when it is built.
    void SetUp() override { data_.snapshot.control = true; }
    HandlerConfig Config(const char* token) {
        HandlerConfig c;
        c.token = token;
        // The config holds a plain pointer, so the gate has to outlive a handler made from it.
        c.commands = &gate_;
        return c;
    }
    FakeDashboard data_;
    HeldCommands gate_;
    // Has to stay below data_ and gate_: members are built in the order of declaration, and this
    // one is built from both.
    Handler handler_{data_, Config(kToken)};
};

TEST_F(CommandRequestTest, RefusalsAreClearAndReachNoGate) {
    auto without = [](const char* name) {
        HeaderList h = Allowed();
        // Compares the name as Allowed() spells it; a name in another case would remove nothing
        // and the request would stay an accepted one.
        std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
        return h;
    };
    // The old Origin is taken out first, since appending alone would leave two in the list and the
    // test would depend on which one is read.
    HeaderList foreign = without("Origin");
    foreign.emplace_back("Origin", "http://evil.example");
    HeaderList form = without("Content-Type");
    form.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // The address rows show how the statuses divide: 7 is well formed but no device has it, so
    // 404; A is a device but not an FX, and 00 is no address at all, so both give 400.
    struct Case {
        const char* what;
        Request request;
        int status;
        const char* error; // a part of the JSON error, "" for a text answer
    } cases[] = {
        {"no token",
         Post("/api/devices/0/command", R"({"command":"off"})", without("Authorization")), 401, ""},
        {"no Origin", Post("/api/devices/0/command", R"({"command":"off"})", without("Origin")),
         403, "Origin"},
        {"another site", Post("/api/devices/0/command", R"({"command":"off"})", foreign), 403,
         "another site"},
        {"unknown address", Post("/api/devices/7/command", R"({"command":"off"})", Allowed()), 404,
         "No device"},
        {"an MX", Post("/api/devices/A/command", R"({"command":"off"})", Allowed()), 400,
         "not the address of an FX"},
        {"malformed address", Post("/api/devices/00/command", R"({"command":"off"})", Allowed()),
         400, ""},
        {"form body", Post("/api/devices/0/command", "command=off", form), 415, "JSON"},
        {"not JSON", Post("/api/devices/0/command", "off", Allowed()), 400, "one of on"},
        {"unknown word", Post("/api/devices/0/command", R"({"command":"reboot"})", Allowed()), 400,
         "one of on"},
        {"word in upper case", Post("/api/devices/0/command", R"({"command":"OFF"})", Allowed()),
         400, "one of on"},
        {"another key too",
         Post("/api/devices/0/command", R"({"command":"off","address":"1"})", Allowed()), 400,
         "one of on"},
        {"not a string", Post("/api/devices/0/command", R"({"command":1})", Allowed()), 400,
         "one of on"},
        {"a GET", {"GET", "/api/devices/0/command", "", Allowed(), ""}, 405, ""},
    };
    for (const Case& c : cases) {
        const Response r = handler_.Handle(c.request);
        EXPECT_FALSE(r.later) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.Body();
        // An empty `error` marks a row whose body is not looked at. For the others the message
        // must contain the given part, so its full wording can change without breaking the test.
        if (*c.error != '\0') {
            EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.what;
            const auto j = Body(r);
            // Stops the test when the key is missing: `j` is const, and operator[] with an absent
            // key on a const json is undefined.
            ASSERT_TRUE(j.contains("error")) << c.what << ": " << r.Body();
            EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos)
                << c.what << ": " << r.Body();
        }
    }
    // One check after the loop is enough, because nothing is taken out of the list: a command let
    // through by any row would still be there.
    EXPECT_TRUE(gate_.held.empty());
}

TEST_F(CommandRequestTest, ControlOffOrNoTokenOrNoGateTakesNoCommand) {
    FakeDashboard off;
    off.snapshot.control = false;
    const Handler controlOff(off, Config(kToken));
    // The data has control on and the config has a gate, so the empty token is the one thing left
    // to refuse for.
    const Handler noToken(data_, Config(""));
    HandlerConfig noGate = Config(kToken);
    noGate.commands = nullptr;
    const Handler withoutGate(data_, noGate);
    // A missing gate and a snapshot with control off give the client the same reason, while a
    // missing token has its own. The handlers are held by reference and live as long as the test.
    struct Case {
        const char* what;
        const Handler& handler;
        const char* error;
    } cases[] = {
        {"control off", controlOff, "control is off"},
        {"no token configured", noToken, "need a token"},
        {"no gate", withoutGate, "control is off"},
    };
    for (const Case& c : cases) {
        // This is the request the fixture's own handler accepts, so each 403 comes from how the
        // handler or its data is set up.
        const Response r =
            c.handler.Handle(Post("/api/devices/0/command", R"({"command":"off"})", Allowed()));
        EXPECT_FALSE(r.later) << c.what;
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_NE(Body(r)["error"].get<std::string>().find(c.error), std::string::npos)
            << c.what << ": " << r.Body();
        // The device page offers no buttons then.
        const Response device =
            c.handler.Handle({"GET",
                              "/api/devices/0",
                              "",
                              {{"Authorization", std::string("Bearer ") + kToken}},
                              ""});
        EXPECT_EQ(Body(device)["commands"], false) << c.what;
    }
    EXPECT_TRUE(gate_.held.empty());
}

// Both device requests use the same handler and token, so the flag differs by device: true for the
// FX at 0, false for A, to which a command is answered with 400.
TEST_F(CommandRequestTest, TheDevicePageLearnsWhereCommandsAreTaken) {
    const HeaderList auth = {{"Authorization", std::string("Bearer ") + kToken}};
    EXPECT_EQ(Body(handler_.Handle({"GET", "/api/devices/0", "", auth, ""}))["commands"], true);
    EXPECT_EQ(Body(handler_.Handle({"GET", "/api/devices/A", "", auth, ""}))["commands"], false);
    // The list of every device does not say it.
    const auto all = Body(handler_.Handle({"GET", "/api/devices", "", auth, ""}));
    EXPECT_FALSE(all["devices"][0].contains("commands"));
}

TEST_F(CommandRequestTest, TheAnswerCarriesTheOutcomeWhenItComes) {
    // `said` is the fixed word for the outcome and `outcome.text` the gate's own sentence; the
    // answer carries both. NotConfirmed still has status 200, so a client must read `outcome` to
    // tell it from Confirmed, and only NotSent gives 409.
    struct Case {
        const char* body;
        control::FxCommand command;
        control::CommandResult outcome;
        int status;
        const char* word;
        const char* said;
    } cases[] = {
        {R"({"command":"off"})",
         control::FxCommand::Off,
         {control::CommandOutcome::Confirmed, "confirmed"},
         200,
         "off",
         "confirmed"},
        {R"( { "command" : "aux-on" } )",
         control::FxCommand::AuxOn,
         {control::CommandOutcome::NotConfirmed, "not confirmed within 10 s"},
         200,
         "aux-on",
         "not confirmed"},
        {R"({"command":"drop"})",
         control::FxCommand::Drop,
         {control::CommandOutcome::NotSent, "not sent: one command each 2 s from web"},
         409,
         "drop",
         "not sent"},
    };
    for (const Case& c : cases) {
        // The commands of earlier rows stay in the gate, so each row is checked as a growth by
        // one: 0 to 1, 1 to 2, 2 to 3.
        const std::size_t before = gate_.held.size();
        const auto r =
            Outcome(handler_, Post("/api/devices/0/command", c.body, Allowed()), gate_, c.outcome);
        ASSERT_EQ(gate_.held.size(), before + 1) << c.body;
        EXPECT_EQ(gate_.held.back().address, '0');
        EXPECT_EQ(gate_.held.back().command, c.command) << c.body;
        // Empty when no answer was delivered; it is dereferenced below.
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->status, c.status) << c.body;
        EXPECT_EQ(r->Header("Content-Type"), "application/json");
        // The later answer carries the headers every answer does.
        EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
        const auto j = Body(*r);
        EXPECT_EQ(j["address"], "0");
        EXPECT_EQ(j["command"], c.word);
        EXPECT_EQ(j["outcome"], c.said);
        EXPECT_EQ(j["text"], c.outcome.text);
    }
}

TEST_F(CommandRequestTest, ALoginCookieFromThePageIsEnough) {
    const Response login = handler_.Handle(
        {"POST",
         "/login",
         "",
         {{"Host", "localhost:8080"}, {"Content-Type", "application/x-www-form-urlencoded"}},
         std::string("token=") + kToken});
    const std::string cookie = login.Header("Set-Cookie");
    ASSERT_EQ(login.status, 303);
    // A browser returns just name=value, so the attributes from the first semicolon on are cut
    // off. There is no Authorization header here, and the charset parameter must not turn the
    // media type into one that is refused with 415.
    const Request r = Post("/api/devices/0/command", R"({"command":"search"})",
                           {{"Cookie", cookie.substr(0, cookie.find(';'))},
                            {"Origin", kOrigin},
                            {"Content-Type", "application/json; charset=utf-8"}});
    const auto answer =
        Outcome(handler_, r, gate_,
                control::CommandResult{control::CommandOutcome::Confirmed, "confirmed"});
    // Stops before held[0] is read from an empty list.
    ASSERT_EQ(gate_.held.size(), 1u);
    EXPECT_EQ(gate_.held[0].command, control::FxCommand::Search);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

} // namespace
} // namespace kestrano::web
