#include "stargate/StargateSession.h"

#include "settings/Settings.h"
#include "text/Printable.h"
#include "text/Text.h"

#include <cstdint>
#include <cstdio>

namespace kestrano::stargate {

namespace {

const char kCR = '\r';
const char kCRLF[] = "\r\n";
const char kMask[] = "****";

// Upper-case hexadecimal, at least two digits; a negative value shows its
// 32-bit two's complement.
std::string Hex2(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<std::uint32_t>(value));
    return buf;
}

} // namespace

StargateSession::StargateSession(std::unique_ptr<platform::TcpStream> stream,
                                 std::unique_ptr<platform::Timer> readTimer,
                                 std::unique_ptr<platform::Timer> deadlineTimer)
    : stream_(std::move(stream)), readTimer_(std::move(readTimer)),
      deadlineTimer_(std::move(deadlineTimer)),
      codec_([this](const std::string& bytes) { stream_->Write(bytes); },
             [this](const std::string& chunk) { ReceiveText(chunk); }) {
    stream_->onConnected = [this] { HandleConnected(); };
    stream_->onData = [this](const std::string& bytes) { HandleData(bytes); };
    stream_->onError = [this](platform::TcpError e, const std::string&) { HandleError(e); };
    stream_->onDisconnected = [this] { HandleDisconnected(); };
    readTimer_->SetEnabled(false);
    readTimer_->onTick = [this] { HandleReadTimeout(); };
    deadlineTimer_->SetEnabled(false);
    deadlineTimer_->onTick = [this] { HandleDeadline(); };
}

StargateSession::~StargateSession() {
    // Nothing may call back into a half-destroyed session.
    readTimer_->onTick = nullptr;
    deadlineTimer_->onTick = nullptr;
    StopTimers();
    stream_->onConnected = nullptr;
    stream_->onData = nullptr;
    stream_->onError = nullptr;
    stream_->onDisconnected = nullptr;
    stream_->Disconnect();
}

void StargateSession::StatusOut(const std::string& text) {
    if (OnStatus)
        OnStatus(*this, text);
}

void StargateSession::MessageOut(const std::string& text) {
    if (OnMessage)
        OnMessage(*this, text);
}

void StargateSession::OpenLink() {
    StatusOut("Attempting a connection to " + host + ".");
    active = true;
    loggingIn_ = false;
    open_ = true;
    completed_ = false;
    deadlineTimer_->SetEnabled(false);
    deadlineTimer_->SetInterval(deadline);
    deadlineTimer_->SetEnabled(true);
    if (stream_->IsConnected()) {
        StatusOut("connecting using an already open connection.");
        CloseLink();
        return;
    }
    codec_.Reset();
    // A blocking connect with no time-out would freeze the program's one
    // thread for as long as an unreachable controller keeps it waiting. The
    // attempt runs in the background under a bounded time-out instead; its
    // outcome comes back as an event.
    stream_->ConnectToHost(host, port, kConnectTimeoutMs);
}

void StargateSession::CloseLink() {
    StopTimers();
    const bool wasConnected = connected_;
    stream_->Disconnect(); // raises the stream's disconnected event if it was up
    if (connected_ || !wasConnected) {
        // The stream had nothing to report (never connected, or it lost the
        // connection without saying so); the disconnected event comes anyway.
        connected_ = false;
        if (OnDisconnected)
            OnDisconnected(*this);
    }
    active = false;
    Ended();
}

void StargateSession::Ended() {
    if (!open_)
        return;
    open_ = false;
    if (OnEnded)
        OnEnded(*this, completed_);
}

std::string StargateSession::VarCommand(int index) const {
    if (index < 1 || index > kMaxVars)
        throw text::RangeError("Range check error");
    return "##%26" + text::TwoDigits(varIds[index]) + Hex2(text::StrToInt(varValues[index])) +
           "01" + kCR;
}

void StargateSession::SendNextVar(int kind) {
    if (kind == 0)
        return;
    if (varCount > 0 && active) {
        const std::string command = VarCommand(varCount);
        WriteLine(command);
        MessageOut(command);
        --varCount;
    } else {
        completed_ = active && varCount <= 0;
        CloseLink();
    }
}

void StargateSession::ReceiveText(const std::string& chunk) {
    if (chunk.compare(0, 5, "login") == 0) {
        WriteLine(sgUser);
    } else if (chunk.find("password:") != std::string::npos) {
        WriteLine(sgPassword);
        loggingIn_ = true;
    } else if (chunk.find("Accepted") != std::string::npos) {
        loggingIn_ = false;
        SendNextVar(0);
    } else if (chunk.find("PassThru") != std::string::npos) {
        loggingIn_ = false;
        SendNextVar(1);
    } else if (chunk.find("##0") != std::string::npos) {
        loggingIn_ = false;
        SendNextVar(2);
    } else {
        MessageOut("Invalid message:" + std::string(kCRLF) + Shown(chunk));
    }
}

void StargateSession::WriteLine(const std::string& text) {
    codec_.Send(text + kCRLF);
}

// A controller that echoes what it is sent would otherwise put the password
// into the text area.
std::string StargateSession::Redacted(std::string text) const {
    if (sgPassword.empty())
        return text;
    for (auto at = text.find(sgPassword); at != std::string::npos;
         at = text.find(sgPassword, at + sizeof kMask - 1))
        text.replace(at, sgPassword.size(), kMask);
    return text;
}

// A reply as the text area gets it: no password, no control characters, and
// short, whatever the controller sends. While the login is under way every
// character of the password is masked, so that an echo in pieces, one
// character a packet, shows nothing of it either.
std::string StargateSession::Shown(const std::string& chunk) const {
    std::string text = Redacted(chunk);
    if (loggingIn_ && !sgPassword.empty())
        for (char& c : text)
            if (sgPassword.find(c) != std::string::npos)
                c = '*';
    return text::Printable(text, kMaxShownChars, true);
}

void StargateSession::HandleConnected() {
    if (!active) {
        stream_->Disconnect(); // the session was closed while connecting
        return;
    }
    connected_ = true;
    RestartReadTimer();
    if (OnConnected)
        OnConnected(*this);
}

void StargateSession::HandleData(const std::string& bytes) {
    if (!connected_)
        return;
    RestartReadTimer();
    codec_.Receive(bytes);
}

void StargateSession::HandleError(platform::TcpError error) {
    if (!active)
        return;
    if (connected_) {
        // The dialogue broke off; the session ends as at any other close.
        CloseLink();
        return;
    }
    // A failed attempt. A connect time-out is the attempt that did not
    // complete, so it shares the text of a refused connection.
    StopTimers();
    switch (error) {
    case platform::TcpError::Refused:
    case platform::TcpError::Timeout:
        StatusOut("unable to connect to " + host + ".");
        active = false;
        Ended();
        break;
    case platform::TcpError::Unreachable:
        StatusOut("socket error connecting to " + host + ".");
        active = false;
        Ended();
        break;
    case platform::TcpError::HostNotFound:
        StatusOut("DNSResolver errors.");
        CloseLink();
        break;
    case platform::TcpError::ClosedByPeer:
        StatusOut("connection has close gracefully.");
        active = false;
        Ended();
        break;
    case platform::TcpError::Other:
        StatusOut("Unexpected exception occurred.");
        CloseLink();
        break;
    }
}

void StargateSession::HandleDisconnected() {
    if (!connected_)
        return;
    connected_ = false;
    StopTimers();
    active = false;
    if (OnDisconnected)
        OnDisconnected(*this);
    Ended();
}

// A controller that stops answering would keep the session open for good;
// it is given up after `readTimeout` of silence.
void StargateSession::HandleReadTimeout() {
    if (!connected_) {
        readTimer_->SetEnabled(false);
        return;
    }
    StatusOut("StarGate did not answer within " + text::IntText((readTimeout + 999) / 1000) +
              " s.");
    CloseLink();
}

// A controller that trickles a byte now and then, or only telnet commands,
// never lets the read time-out run out; the session still ends in time.
void StargateSession::HandleDeadline() {
    deadlineTimer_->SetEnabled(false);
    if (!active)
        return;
    StatusOut("StarGate session did not finish within " + text::IntText((deadline + 999) / 1000) +
              " s.");
    CloseLink();
}

void StargateSession::StopTimers() {
    readTimer_->SetEnabled(false);
    deadlineTimer_->SetEnabled(false);
}

void StargateSession::RestartReadTimer() {
    readTimer_->SetEnabled(false);
    readTimer_->SetInterval(readTimeout);
    readTimer_->SetEnabled(true);
}

void LoadPublishedValues(StargateSession& session, const settings::RunTime& rt) {
    const int b = rt.settings.sgBaseVariable;
    session.varIds[1] = b;
    session.varValues[1] = text::IntText(rt.smoothedPvVolts);
    session.varIds[2] = b + 1;
    session.varValues[2] = rt.alarms.lowBattery ? "1" : "0";
    session.varIds[3] = b + 2;
    session.varValues[3] = rt.alarms.highBattery ? "1" : "0";
    session.varIds[4] = b + 3;
    session.varValues[4] = rt.alarms.noAc ? "1" : "0";
    session.varCount = 4;
}

} // namespace kestrano::stargate
