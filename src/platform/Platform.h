#pragma once
// What the system asks of its platform. The Qt layer implements these for
// real; tests/fakes holds in-memory versions.

#include "text/Text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrano::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Local wall time with milliseconds.
    virtual text::DateTime Now() const = 0;
    // Monotonic milliseconds; wraps only as a 64-bit value does.
    virtual std::uint64_t TickMs() const = 0;
};

// A periodic timer delivering ticks on the program's thread.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    // An enabled timer with an interval of 0 never ticks.
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    std::function<void()> onTick;
};

// The default error report of the event boundary, and short user messages.
class Messages {
  public:
    virtual ~Messages() = default;
    virtual void ReportError(const std::string& text) = 0;
    // Something the owner should know of that stops nothing (a wrong login
    // on the dashboard); as an error where nothing else is given.
    virtual void ReportWarning(const std::string& text) { ReportError(text); }
    virtual void ShowMessage(const std::string& text) = 0;
};

struct SerialSettings {
    std::string device; // e.g. /dev/ttyS0, /dev/ttyUSB0
    int baud = 19200;   // 8 data bits, no parity, 1 stop bit, no flow control
    bool dtr = true;
    bool rts = true;
};

// The MATE's serial line: packets cut LF..CR, delivered on the program's
// thread. A line that goes away is reopened by the platform on its own.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Throws std::runtime_error with the port's error text when the device
    // cannot be opened.
    virtual void Open(const SerialSettings& settings) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Puts bytes on the line to the MATE at once; false when it is not open
    // or would not take them all.
    virtual bool Write(const std::string& bytes) = 0;
    std::function<void(const std::string& packet)> onPacket;
    // Each chunk of bytes read, with its size, before its packets.
    std::function<void(std::size_t count)> onBytes;
    // Texts for the status line: the port lost, the port back.
    std::function<void(const std::string& text)> onStatus;
};

struct Mate3Settings {
    std::string host;
    int port = 502;
    int unit = 1; // the Modbus unit id
};

// A MATE3 or MATE3s read over Modbus TCP: its devices' record lines, made as
// a serial MATE sends them, delivered on the program's thread about once a
// second. It only reads. A MATE3 that cannot be reached, or goes away, is
// tried again by the platform on its own.
class Mate3Line {
  public:
    virtual ~Mate3Line() = default;
    virtual void Open(const Mate3Settings& settings) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    std::function<void(const std::string& line)> onPacket;
    // Texts for the status line: the MATE3 lost, reached again.
    std::function<void(const std::string& text)> onStatus;
};

// Why a TCP connection failed or ended.
enum class TcpError {
    Refused,      // nothing listens on the port
    Unreachable,  // no route to the host
    HostNotFound, // the name did not resolve
    ClosedByPeer, // the other side closed the connection
    Timeout,      // no connection within the time allowed
    Other,
};

// A TCP connection opened without blocking; all events come on the
// program's thread.
class TcpStream {
  public:
    virtual ~TcpStream() = default;
    // Starts connecting and returns at once; onConnected or onError follows,
    // onError with Timeout after `timeoutMs`.
    virtual void ConnectToHost(const std::string& host, int port, int timeoutMs) = 0;
    virtual void Write(const std::string& bytes) = 0;
    // Closes the connection; raises onDisconnected if it was connected.
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;
    std::function<void()> onConnected;
    std::function<void(const std::string& bytes)> onData;
    std::function<void(TcpError error, const std::string& text)> onError;
    std::function<void()> onDisconnected;
};

// What the system's objects ask of the platform as a whole.
class Platform {
  public:
    virtual ~Platform() = default;
    virtual const Clock& clock() const = 0;
    virtual Messages& messages() = 0;
    virtual std::unique_ptr<Timer> CreateTimer() = 0;
    virtual std::unique_ptr<SerialLine> CreateSerialLine() = 0;
    // None where the platform cannot reach a MATE3.
    virtual std::unique_ptr<Mate3Line> CreateMate3Line() { return nullptr; }
    virtual std::unique_ptr<TcpStream> CreateTcpStream() = 0;
};

} // namespace kestrano::platform
