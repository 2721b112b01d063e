#pragma once
// Cuts the MATE byte stream into packets: a packet starts after a LF and ends
// at the next CR, neither included. The serial line feeds it whatever chunks
// the port delivers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::acquisition {

class PacketFramer {
  public:
    // A line noise run without CR must not grow the buffer without bound; a
    // MATE record is well under 100 bytes.
    static constexpr std::size_t kMaxPacket = 64 * 1024;

    // Packets completed by these bytes, in order (an empty one for LF CR).
    std::vector<std::string> Feed(std::string_view bytes);
    std::vector<std::string> Feed(const char* bytes, std::size_t size) {
        return Feed(std::string_view(bytes, size));
    }

    // Drops any partial packet and waits for the next LF.
    void Reset();

    bool InPacket() const { return inPacket_; }
    std::size_t PendingSize() const { return packet_.size(); }

  private:
    std::string packet_;
    bool inPacket_ = false;
};

} // namespace kestrano::acquisition
