/*
 * Feeds raw request heads to ParseRequestHead and checks what it makes of them. One table pairs
 * each head with the status it has to be refused with, or 0 when it has to pass. The other tests
 * check the split of an accepted request into its parts, whether the connection stays open after
 * it, and how the byte cap is counted. The parser is handed all its bytes and the cap in the call,
 * so no server or socket is needed here.
 */
#include "web/HttpFraming.h"

#include <gtest/gtest.h>

namespace kestrano::web {
namespace {

using State = RequestHead::State;

TEST(HttpFramingTest, RequestsThatTwoParsersCouldFrameDifferentlyAreRefused) {
    struct Case {
        const char* head;
        // The status tells kinds of refusal apart. A length of 20000 is a valid number over the
        // cap of 16384, so 413; a 20-digit run of nines does not fit in 64 bits and counts as
        // malformed, so 400. Chunked alone is understood but not offered, 501; chunked beside a
        // length is 400.
        int status; // 0: accepted
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"GET /x?y=1 HTTP/1.0\r\n\r\n", 0}, // HTTP/1.0 may leave out the Host
        {"POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 0},
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0}, // blank lines before a request
        {"GET / HTTP/1.1\r\nHost: a\r\nX: \x80\xff\r\n\r\n", 0},
        // Lengths
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 20000\r\n\r\n", 413},
        // Transfer codings
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 5\r\n\r\n", 400},
        // Host
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a:80x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: user@a\r\n\r\n", 400},
        // Lines
        {"GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\n: empty\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
        {"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /#x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/1.1x\r\nHost: a\r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n", 417},
    };
    for (const auto& c : cases) {
        // The heads are C strings, so a case cannot hold a NUL byte: the text would end there.
        const RequestHead h = ParseRequestHead(c.head, 16384);
        if (c.status == 0) {
            // Complete speaks of the head alone: the accepted POST names 5 body bytes, and none of
            // them are in its text.
            EXPECT_EQ(h.state, State::Complete) << c.head << "\n" << h.reason;
        } else {
            EXPECT_EQ(h.state, State::Invalid) << c.head;
            EXPECT_EQ(h.status, c.status) << c.head;
            // After a refused head nobody can say where the next request starts, so the connection
            // must not be kept.
            EXPECT_FALSE(h.keepAlive) << c.head;
        }
    }
}

TEST(HttpFramingTest, GivesTheRequestAndWhereItEnds) {
    // One buffer with a blank line in front, a whole request with a 3-byte body, and the beginning
    // of the next request.
    const std::string two = "\r\nPOST /login?a=1 HTTP/1.1\r\nHost: x:1\r\nContent-Length: 3\r\n"
                            "Expect: 100-continue\r\nCookie:  k=v \r\n\r\nabcGET / HTTP/1.1\r\n";
    const RequestHead h = ParseRequestHead(two, 16384);
    ASSERT_EQ(h.state, State::Complete) << h.reason;
    EXPECT_EQ(h.request.method, "POST");
    EXPECT_EQ(h.request.path, "/login");
    EXPECT_EQ(h.request.query, "a=1");
    // headBytes is an offset into the buffer as it was passed in, so it also counts the blank line
    // skipped at the front. The body starts right there.
    EXPECT_EQ(two.substr(h.headBytes, h.bodyBytes), "abc");
    EXPECT_TRUE(h.expectContinue);
    EXPECT_TRUE(h.keepAlive);
    // Host, Content-Length, Expect and Cookie, in the order they came; the blanks around the
    // cookie's value are cut off.
    ASSERT_EQ(h.request.headers.size(), 4u);
    EXPECT_EQ(h.request.headers[3].first, "Cookie");
    EXPECT_EQ(h.request.headers[3].second, "k=v");
    // What follows is the next request's, not looked at.
    EXPECT_EQ(ParseRequestHead(std::string_view(two).substr(h.headBytes + 3), 16384).state,
              State::Incomplete);
}

TEST(HttpFramingTest, KeepAliveByVersionAndConnection) {
    struct Case {
        const char* head;
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay. The option is
    // found inside a comma-separated list and in any case, as "Upgrade, Close" shows.
    for (const auto& c : cases)
        EXPECT_EQ(ParseRequestHead(c.head, 16384).keepAlive, c.keepAlive) << c.head;
}

TEST(HttpFramingTest, TheCapCountsOneRequestsBytes) {
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n"; // 27 bytes
    // Head and body exactly at the cap pass, a byte more does not.
    const std::string post = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n";
    // The head is 48 bytes and names a body of 10, so the cap is 58. The body itself is not passed
    // in: the named length is what counts.
    const std::size_t cap = post.size() + 10;
    EXPECT_EQ(ParseRequestHead(post, cap).state, State::Complete);
    EXPECT_EQ(ParseRequestHead(post, cap - 1).status, 413);
    // A head that has not ended by the cap is refused; one that may yet end waits.
    EXPECT_EQ(ParseRequestHead(std::string(100, 'a'), 100).status, 431);
    EXPECT_EQ(ParseRequestHead(std::string(99, 'a'), 100).state, State::Incomplete);
    // The head is whole here, 27 bytes with its closing blank line, and is still refused at a cap
    // of 26.
    EXPECT_EQ(ParseRequestHead(get, get.size() - 1).status, 431);
    // Many pipelined requests: each is looked at by itself.
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += get;
    // 27000 bytes are waiting against a cap of 64, yet only the first 27 belong to this request.
    // Counting the whole buffer would refuse clients that pipeline.
    const RequestHead first = ParseRequestHead(many, 64);
    EXPECT_EQ(first.state, State::Complete);
    EXPECT_EQ(first.headBytes, get.size());
}

} // namespace
} // namespace kestrano::web
