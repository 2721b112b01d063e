#include "stargate/TelnetCodec.h"

#include <libtelnet.h>
#include <stdexcept>

namespace kestrano::stargate {

namespace {

// We report a terminal type when asked and take no option from the peer.
// Options missing here are refused by libtelnet (WONT / DONT).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

const char kTerminalType[] = "dumb";

} // namespace

TelnetCodec::TelnetCodec(Sink toWire, Sink onText)
    : toWire_(std::move(toWire)), onText_(std::move(onText)) {
    Reset();
}

TelnetCodec::~TelnetCodec() {
    if (telnet_)
        telnet_free(telnet_);
}

void TelnetCodec::Reset() {
    if (telnet_)
        telnet_free(telnet_);
    pending_.clear();
    telnet_ = telnet_init(kOptions, &TelnetCodec::Event, 0, this);
    if (!telnet_)
        throw std::bad_alloc();
}

void TelnetCodec::Receive(const std::string& bytes) {
    pending_.clear();
    telnet_recv(telnet_, bytes.data(), bytes.size());
    // The dialogue looks at whole chunks, so the pieces between telnet
    // sequences of one block stay together.
    if (!pending_.empty() && onText_) {
        std::string chunk;
        chunk.swap(pending_);
        onText_(chunk);
    }
}

void TelnetCodec::Send(const std::string& text) {
    telnet_send(telnet_, text.data(), text.size());
}

void TelnetCodec::Event(telnet_t* telnet, telnet_event_t* ev, void* self) {
    auto& codec = *static_cast<TelnetCodec*>(self);
    switch (ev->type) {
    case TELNET_EV_DATA:
        codec.pending_.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND:
        if (codec.toWire_)
            codec.toWire_(std::string(ev->data.buffer, ev->data.size));
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(telnet, kTerminalType);
        break;
    default:
        // Other commands carry nothing the dialogue needs; a malformed
        // sequence is dropped by the parser and the read time-out ends a
        // session that goes astray.
        break;
    }
}

} // namespace kestrano::stargate
