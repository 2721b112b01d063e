#pragma once
// The StarGate session: logs into the controller over telnet, waits for
// pass-through mode and writes the published values into its variables, one
// command per acknowledgement, then closes.

#include "platform/Platform.h"
#include "stargate/TelnetCodec.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrano::settings {
struct RunTime;
}

namespace kestrano::stargate {

class StargateSession {
  public:
    static constexpr int kMaxVars = 20;
    static constexpr int kConnectTimeoutMs = 10000;
    // A whole session, connect included, ends within this; well inside the
    // minute, so that the next publishing moment always finds it closed.
    static constexpr int kDeadlineMs = 30000;
    // What one received chunk may put into the text area.
    static constexpr std::size_t kMaxShownChars = 200;

    // `readTimer` guards against a controller that stops answering,
    // `deadlineTimer` against one that answers too slowly ever to finish.
    StargateSession(std::unique_ptr<platform::TcpStream> stream,
                    std::unique_ptr<platform::Timer> readTimer,
                    std::unique_ptr<platform::Timer> deadlineTimer);
    virtual ~StargateSession();
    StargateSession(const StargateSession&) = delete;
    StargateSession& operator=(const StargateSession&) = delete;

    std::function<void(StargateSession& sender, const std::string& text)>
        OnMessage; // every command sent, every reply not understood
    std::function<void(StargateSession& sender, const std::string& text)>
        OnStatus; // progress and failure of the connection attempt
    std::function<void(StargateSession& sender)> OnConnected;
    std::function<void(StargateSession& sender)> OnDisconnected;
    // Once for each OpenLink, when the session is over: `completed` when
    // every variable was written, false for any other end (no connection,
    // a broken dialogue, a time-out).
    std::function<void(StargateSession& sender, bool completed)> OnEnded;

    bool active = false;
    std::string sgPassword;
    std::string sgUser;
    // Indexed 1..kMaxVars; element 0 is not used.
    std::array<int, kMaxVars + 1> varIds{};
    std::array<std::string, kMaxVars + 1> varValues;
    int varCount = 0; // entries still to send, sent from varCount down to 1

    std::string host;
    int port = 23;
    int readTimeout = 60000;    // ms of silence from a connected controller
    int deadline = kDeadlineMs; // ms from OpenLink to the end of the session

    virtual void StatusOut(const std::string& text);
    virtual void MessageOut(const std::string& text);
    virtual void OpenLink();
    virtual void CloseLink();
    // 0: login accepted, 1: pass-through mode, 2: a command acknowledged.
    virtual void SendNextVar(int kind);
    // One chunk of received text, telnet sequences removed.
    virtual void ReceiveText(const std::string& chunk);

    bool Connected() const { return connected_; }
    // The command for entry `index`, ending with its own CR.
    std::string VarCommand(int index) const;

  private:
    void WriteLine(const std::string& text);
    void HandleConnected();
    void HandleData(const std::string& bytes);
    void HandleError(platform::TcpError error);
    void HandleDisconnected();
    void HandleReadTimeout();
    void HandleDeadline();
    void RestartReadTimer();
    void StopTimers();
    void Ended();
    std::string Redacted(std::string text) const;
    std::string Shown(const std::string& chunk) const;

    std::unique_ptr<platform::TcpStream> stream_;
    std::unique_ptr<platform::Timer> readTimer_;
    std::unique_ptr<platform::Timer> deadlineTimer_;
    TelnetCodec codec_;
    bool connected_ = false;
    // From the password sent until the login is accepted: the controller may
    // echo the password in any number of pieces.
    bool loggingIn_ = false;
    // From OpenLink until OnEnded said how the session ended.
    bool open_ = false;
    bool completed_ = false;
};

// Loads the four published values of `rt` into the session's table, from
// the base variable of the settings, and sets varCount to 4.
void LoadPublishedValues(StargateSession& session, const settings::RunTime& rt);

} // namespace kestrano::stargate
