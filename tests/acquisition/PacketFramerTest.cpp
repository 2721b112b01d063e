/*
 * Checks how a byte stream is cut into packets: an LF opens a packet, a CR closes it, and bytes
 * outside a packet are dropped. The framer keeps an unfinished packet between calls to Feed, and
 * each call returns just the packets completed in it. The tests cover the framing rules, reads
 * split at any point, the size limit and Reset.
 */
#include "acquisition/PacketFramer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrano;
using namespace kestrano::acquisition;

using namespace std::string_literals;
using Packets = std::vector<std::string>;

namespace {

// The stream fed in pieces cut at the given offsets, all packets collected.
Packets FeedInPieces(PacketFramer& f, const std::string& stream, const std::vector<size_t>& cuts) {
    Packets out;
    std::size_t from = 0;
    // The cuts must rise and stay within the stream, or cut - from would wrap round to a huge
    // length.
    for (const std::size_t cut : cuts) {
        for (auto& p : f.Feed(stream.data() + from, cut - from))
            out.push_back(p);
        from = cut;
    }
    // The bytes after the last cut; this is an empty read when that cut is the end of the stream.
    for (auto& p : f.Feed(std::string_view(stream).substr(from)))
        out.push_back(p);
    return out;
}

} // namespace

TEST(PacketFramer, FramingRules) {
    struct Case {
        const char* what;
        std::string stream;
        Packets packets;
    };
    // The s suffix keeps the bytes after the embedded NUL, which a plain literal would lose. In
    // the last case the LF of a CR LF opens a packet that the next LF restarts, so no empty packet
    // comes out.
    const std::vector<Case> cases = {
        {"two records", "\nA,1\r\n1,2\r", {"A,1", "1,2"}},
        {"junk before the first LF", "7,3\r\0garbage\nA,1\r"s, {"A,1"}},
        {"CR without LF", "\rA,1\r\r\nB\r", {"B"}},
        {"LF restarts", "\nA,1\n\nB,2\r", {"B,2"}},
        {"empty packet", "\n\r", {""}},
        {"noise between packets", "\nA\rxx\r yy\nB\r", {"A", "B"}},
        {"no CR yet", "\nA,1,2", {}},
        {"CR LF line ends", "\nA\r\n\nB\r\n", {"A", "B"}},
    };
    for (const auto& c : cases) {
        PacketFramer f;
        EXPECT_EQ(f.Feed(c.stream), c.packets) << c.what;
    }
}

TEST(PacketFramer, PacketsSplitAcrossReads) {
    const std::string stream = "zz\nA,00,61\r\n1,20,00\r\nE";
    const Packets want = {"A,00,61", "1,20,00"};
    // Every single cut position, and byte-at-a-time.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        PacketFramer f;
        EXPECT_EQ(FeedInPieces(f, stream, {cut}), want) << "cut at " << cut;
        // The stream ends inside a third packet that holds just E. The LF that opened it is not
        // counted.
        EXPECT_TRUE(f.InPacket());
        EXPECT_EQ(f.PendingSize(), 1u);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    PacketFramer f;
    EXPECT_EQ(FeedInPieces(f, stream, everyByte), want);
}

TEST(PacketFramer, LongRunWithoutCrIsDroppedAndFramingResumes) {
    const std::size_t max = PacketFramer::kMaxPacket;
    {
        // Exactly at the limit is still a packet.
        PacketFramer f;
        const Packets got = f.Feed("\n" + std::string(max, 'x') + "\r");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), max);
    }
    {
        // One byte more: dropped; the CR after it and what follows until the
        // next LF are noise.
        PacketFramer f;
        // The limit counts packet bytes without LF and CR.
        EXPECT_EQ(f.Feed("\n" + std::string(max + 1, 'x') + "\rjunk\r\nA,1\r"), Packets{"A,1"});
    }
    {
        // The same, arriving in small reads: the buffer never passes the cap.
        PacketFramer f;
        EXPECT_TRUE(f.Feed("\n").empty());
        // The 200 chunks make 200,000 bytes, which must exceed kMaxPacket. With a limit that high
        // or higher, the CR below would complete a packet and the test would fail.
        const std::string chunk(1000, 'y');
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(f.Feed(chunk).empty());
            EXPECT_LE(f.PendingSize(), max);
        }
        EXPECT_TRUE(f.Feed("\r").empty());
        EXPECT_EQ(f.Feed("\nB,2\r"), Packets{"B,2"});
    }
}

TEST(PacketFramer, ResetDropsThePartialPacket) {
    PacketFramer f;
    EXPECT_TRUE(f.Feed("\nA,1").empty());
    f.Reset();
    EXPECT_FALSE(f.InPacket());
    // Without the Reset this would complete "A,1,2". After it, ",2" lies outside a packet and is
    // skipped until the LF.
    EXPECT_EQ(f.Feed(",2\r\nB\r"), Packets{"B"});
}
