#pragma once
// The StarGate session: logs into the controller over telnet, waits for
// pass-through mode and writes the published values into its variables, one
// command per acknowledgement, then closes.

#include "platform/Platform.h"
#include "stargate/TelnetCodec.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace kestrano {

struct RunTime;

class StargateSession {
  public:
    static constexpr int kMaxVars = 20;
    static constexpr int kConnectTimeoutMs = 10000;

    // `readTimer` guards against a controller that stops answering.
    StargateSession(std::unique_ptr<ui::TcpStream> stream, std::unique_ptr<ui::Timer> readTimer);
    virtual ~StargateSession();
    StargateSession(const StargateSession&) = delete;
    StargateSession& operator=(const StargateSession&) = delete;

    std::function<void(StargateSession& sender, const std::string& text)>
        OnMessage; // every command sent, every reply not understood
    std::function<void(StargateSession& sender, const std::string& text)>
        OnStatus; // progress and failure of the connection attempt
    std::function<void(StargateSession& sender)> OnConnected;
    std::function<void(StargateSession& sender)> OnDisconnected;

    bool active = false;
    std::string sgPassword;
    std::string sgUser;
    // Indexed 1..kMaxVars; element 0 is not used.
    std::array<int, kMaxVars + 1> varIds{};
    std::array<std::string, kMaxVars + 1> varValues;
    int varCount = 0; // entries still to send, sent from varCount down to 1

    std::string host;
    int port = 23;
    int readTimeout = 60000; // ms of silence from a connected controller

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
    void HandleError(ui::TcpError error);
    void HandleDisconnected();
    void HandleReadTimeout();
    void RestartReadTimer();
    std::string Redacted(std::string text) const;

    std::unique_ptr<ui::TcpStream> stream_;
    std::unique_ptr<ui::Timer> readTimer_;
    TelnetCodec codec_;
    bool connected_ = false;
};

// Loads the four published values of `rt` into the session's table, from
// the base variable of the settings, and sets varCount to 4.
void LoadPublishedValues(StargateSession& session, const RunTime& rt);

} // namespace kestrano
