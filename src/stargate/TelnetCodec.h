#pragma once
// The telnet layer of the StarGate link, on libtelnet: answers the
// controller's option negotiation (terminal type "dumb", every other option
// refused), strips telnet commands from what arrives and escapes what goes out.

#include <functional>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace kestrano::stargate {

class TelnetCodec {
  public:
    using Sink = std::function<void(const std::string&)>;

    // `toWire` gets the bytes to put on the connection (negotiation replies
    // and escaped text); `onText` gets the text of one received block.
    TelnetCodec(Sink toWire, Sink onText);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // One block as it came off the connection. Its text, with the telnet
    // sequences removed, goes to `onText` as one chunk; a block of commands
    // only gives no chunk. A sequence split across blocks is carried over.
    void Receive(const std::string& bytes);
    // Text to the peer; IAC bytes are doubled.
    void Send(const std::string& text);
    // Forgets negotiation and parser state, for a new connection.
    void Reset();

  private:
    static void Event(telnet_t* telnet, telnet_event_t* ev, void* self);

    Sink toWire_;
    Sink onText_;
    telnet_t* telnet_ = nullptr;
    std::string pending_; // text of the block being parsed
};

} // namespace kestrano::stargate
