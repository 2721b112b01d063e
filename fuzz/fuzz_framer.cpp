// The packet framer, fed a byte stream cut into arbitrary chunks: the
// packets do not depend on the cuts, none holds a LF or CR, and a partial
// packet never grows past the bound.

#include "FuzzSupport.h"
#include "acquisition/PacketFramer.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace kestrano;
using kestrano::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Long runs without a CR reach the bound only with a repeated chunk, so
    // the input may ask for one to be fed many times.
    const unsigned repeat = in.ConsumeIntegralInRange(1u, 64u);
    std::vector<std::string> chunks;
    while (in.remaining_bytes() > 0)
        chunks.push_back(in.ConsumeRandomLengthString(4096));

    std::string stream;
    acquisition::PacketFramer cut;
    std::vector<std::string> packets;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const unsigned times = i == 0 ? repeat : 1;
        for (unsigned n = 0; n < times; ++n) {
            stream += chunks[i];
            for (std::string& p : cut.Feed(chunks[i]))
                packets.push_back(std::move(p));
            Check(cut.PendingSize() <= acquisition::PacketFramer::kMaxPacket,
                  "partial packet bounded");
        }
    }
    for (const std::string& p : packets) {
        Check(p.size() <= acquisition::PacketFramer::kMaxPacket, "packet bounded");
        Check(p.find_first_of("\r\n") == std::string::npos, "no framing inside a packet");
    }

    acquisition::PacketFramer whole;
    Check(whole.Feed(stream) == packets, "packets independent of the chunking");
    Check(whole.PendingSize() == cut.PendingSize(), "same partial packet");

    // One byte at a time, as a slow port delivers them.
    if (stream.size() <= 4096) {
        acquisition::PacketFramer bytewise;
        std::vector<std::string> got;
        for (char c : stream)
            for (std::string& p : bytewise.Feed(std::string_view(&c, 1)))
                got.push_back(std::move(p));
        Check(got == packets, "packets independent of byte-wise delivery");
    }
    return 0;
}
