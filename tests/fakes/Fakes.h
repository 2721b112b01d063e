#pragma once
// In-memory platform for tests: a clock that a test sets, timers it fires by
// hand, and a message sink that records every text.

#include "platform/Platform.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrano::fakes {

class FakeClock : public platform::Clock {
  public:
    FakeClock() = default;
    explicit FakeClock(text::DateTime t) : now_(t) {}
    text::DateTime Now() const override { return now_; }
    std::uint64_t TickMs() const override { return tick_; }

    void Set(text::DateTime t) { now_ = t; }
    void SetTime(int h, int m, int s, int ms = 0) {
        now_.hour = h;
        now_.minute = m;
        now_.second = s;
        now_.msec = ms;
    }
    // Moves the wall time and the tick forward; crosses midnight and months.
    void Advance(std::uint64_t ms);
    void SetTick(std::uint64_t t) { tick_ = t; }

  private:
    text::DateTime now_{2004, 3, 19, 10, 0, 0, 0};
    std::uint64_t tick_ = 1000;
};

class FakeTimer : public platform::Timer {
  public:
    void SetInterval(int ms) override { interval_ = ms; }
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override { enabled_ = on; }
    bool Enabled() const override { return enabled_; }
    // Ticks once if the timer would: enabled and with a period.
    bool Fire() {
        if (!enabled_ || interval_ <= 0 || !onTick)
            return false;
        onTick();
        return true;
    }

  private:
    int interval_ = 0;
    bool enabled_ = false;
};

class RecordingMessages : public platform::Messages {
  public:
    void ReportError(const std::string& text) override { errors.push_back(text); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> errors;
    std::vector<std::string> messages;
};

// A serial line a test feeds packets into.
class FakeSerialLine : public platform::SerialLine {
  public:
    void Open(const platform::SerialSettings& s) override {
        if (!openError.empty())
            throw std::runtime_error(openError);
        settings = s;
        open_ = true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool Write(const std::string& bytes) override {
        if (!open_)
            return false;
        written += bytes;
        return true;
    }
    void Deliver(const std::string& packet) {
        if (open_ && onPacket)
            onPacket(packet);
    }
    // A chunk of the line's bytes: its size first, then its packets.
    void DeliverChunk(const std::vector<std::string>& packets) {
        if (!open_)
            return;
        std::size_t n = 0;
        for (const std::string& p : packets)
            n += p.size();
        if (onBytes)
            onBytes(n);
        for (const std::string& p : packets)
            Deliver(p);
    }
    platform::SerialSettings settings;
    std::string written;   // what the program wrote to the MATE
    std::string openError; // set to make Open fail

  private:
    bool open_ = false;
};

// A TCP stream whose far side is the test: it records what is written and
// raises the events the test asks for.
class FakeTcpStream : public platform::TcpStream {
  public:
    void ConnectToHost(const std::string& h, int p, int t) override {
        host = h;
        port = p;
        timeoutMs = t;
        connecting = true;
    }
    void Write(const std::string& bytes) override { written += bytes; }
    void Disconnect() override {
        connecting = false;
        if (connected_) {
            connected_ = false;
            if (onDisconnected)
                onDisconnected();
        }
    }
    bool IsConnected() const override { return connected_; }

    void AcceptConnection() {
        connecting = false;
        connected_ = true;
        if (onConnected)
            onConnected();
    }
    void Receive(const std::string& bytes) {
        if (onData)
            onData(bytes);
    }
    void Fail(platform::TcpError e, const std::string& text = "error") {
        connecting = false;
        connected_ = false;
        if (onError)
            onError(e, text);
    }

    std::string host;
    int port = 0;
    int timeoutMs = 0;
    bool connecting = false;
    std::string written;

  private:
    bool connected_ = false;
};

// A MATE3 link a test feeds record lines into.
class FakeMate3Line : public platform::Mate3Line {
  public:
    void Open(const platform::Mate3Settings& s) override {
        settings = s;
        open_ = true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    void Deliver(const std::string& line) {
        if (open_ && onPacket)
            onPacket(line);
    }
    platform::Mate3Settings settings;

  private:
    bool open_ = false;
};

// The whole platform in memory. Timers, serial lines and streams it makes
// stay reachable for the test.
class FakePlatform : public platform::Platform {
  public:
    const platform::Clock& clock() const override { return clockValue; }
    platform::Messages& messages() override { return messageSink; }
    std::unique_ptr<platform::Timer> CreateTimer() override;
    std::unique_ptr<platform::SerialLine> CreateSerialLine() override;
    std::unique_ptr<platform::TcpStream> CreateTcpStream() override;
    std::unique_ptr<platform::Mate3Line> CreateMate3Line() override;

    FakeClock clockValue;
    RecordingMessages messageSink;
    std::vector<FakeTimer*> timers;
    std::vector<FakeSerialLine*> serialLines;
    std::vector<FakeMate3Line*> mate3Lines;
    std::vector<FakeTcpStream*> streams; // only valid while their owner keeps them
    std::string serialOpenError;
};

int DaysInMonth(int year, int month);

} // namespace kestrano::fakes
