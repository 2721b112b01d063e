#include "acquisition/PacketFramer.h"

#include <utility>

namespace kestrano::acquisition {

std::vector<std::string> PacketFramer::Feed(std::string_view bytes) {
    std::vector<std::string> packets;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!inPacket_) {
            // Everything up to the next LF is noise between packets.
            const std::size_t lf = bytes.find('\n', i);
            if (lf == std::string_view::npos)
                break;
            inPacket_ = true;
            packet_.clear();
            i = lf + 1;
            continue;
        }
        const std::size_t stop = bytes.find_first_of("\n\r", i);
        const std::size_t end = stop == std::string_view::npos ? bytes.size() : stop;
        const std::size_t room = kMaxPacket - packet_.size();
        if (end - i > room) {
            // Too long without a CR: give it up and look for the next start.
            Reset();
            i += room + 1;
            continue;
        }
        packet_.append(bytes.substr(i, end - i));
        if (stop == std::string_view::npos)
            break;
        if (bytes[stop] == '\r') {
            packets.push_back(std::move(packet_));
            packet_.clear();
            inPacket_ = false;
        } else {
            // A LF inside a packet starts it afresh.
            packet_.clear();
        }
        i = stop + 1;
    }
    return packets;
}

void PacketFramer::Reset() {
    packet_.clear();
    packet_.shrink_to_fit();
    inPacket_ = false;
}

} // namespace kestrano::acquisition
