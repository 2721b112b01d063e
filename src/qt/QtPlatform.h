#pragma once
// The real platform on Qt Core: wall clock, timers, serial line, TCP, and the
// error report of the headless service (standard error).

#include "platform/Platform.h"
#include "text/LocalZone.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace kestrano::qt {

// The local wall clock. For end-to-end tests the environment variable
// KESTRANO_TEST_CLOCK="YYYY-MM-DD hh:mm:ss[@speed]" starts it at that moment
// and lets it run `speed` times faster than real time.
class QtClock : public platform::Clock {
  public:
    QtClock();
    text::DateTime Now() const override;
    std::uint64_t TickMs() const override;
    // Whether KESTRANO_TEST_CLOCK set the start.
    bool Simulated() const { return startMs_ >= 0; }

  private:
    // Milliseconds of this clock since it started.
    double ScaledMs() const;

    QElapsedTimer elapsed_;
    qint64 startMs_ = -1; // test clock: milliseconds since the epoch at start
    double speed_ = 1.0;
    // Converts without a zone-file stat per reading.
    mutable text::LocalZone zone_;
};

class QtTimer : public platform::Timer {
  public:
    QtTimer();
    void SetInterval(int ms) override;
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled_; }

  private:
    void Apply();
    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

// Status texts, memo lines and messages of the headless service: stamped
// lines on standard output; errors on standard error, at the journal's error
// priority when the journal reads it (warnings at its warning priority, an
// interactive run sees plain lines). Each is one line with
// its control characters escaped, so that received bytes never reach a
// terminal or a log as they are.
class StreamMessages : public platform::Messages {
  public:
    static constexpr std::size_t kMaxLineChars = 4000;
    explicit StreamMessages(const platform::Clock& clock) : clock_(clock) {}
    void ReportError(const std::string& text) override;
    void ReportWarning(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    // "yyyy-mm-dd hh:mm:ss " + text on standard output.
    void PrintLine(const std::string& text) const;
    // The same at the journal's warning priority when the journal reads it.
    void PrintWarning(const std::string& text) const;

  private:
    void Print(const std::string& text, const std::string& prefix) const;
    const platform::Clock& clock_;
};

class QtPlatform : public platform::Platform {
  public:
    // `messages` may be replaced by the desktop's message boxes.
    QtPlatform();
    const platform::Clock& clock() const override { return clock_; }
    platform::Messages& messages() override { return *messages_; }
    void SetMessages(platform::Messages* m) { messages_ = m ? m : &stream_; }
    StreamMessages& streamMessages() { return stream_; }
    std::unique_ptr<platform::Timer> CreateTimer() override;
    std::unique_ptr<platform::SerialLine> CreateSerialLine() override;
    std::unique_ptr<platform::Mate3Line> CreateMate3Line() override;
    std::unique_ptr<platform::TcpStream> CreateTcpStream() override;
    // The day this program was built (yyyymmdd, RunTime::clockFloor): a
    // clock before it is not set. 0 under the test clock, whose start a test
    // chooses.
    int ClockFloor() const;

  private:
    QtClock clock_;
    StreamMessages stream_{clock_};
    platform::Messages* messages_ = &stream_;
};

// SIGPIPE ignored: a write to a reader that is gone fails and that is all.
void IgnoreBrokenPipes();

// Runs `onSignal` on the Qt thread when SIGTERM or SIGINT arrives, and when
// SIGHUP does unless `onReload` is given, which then runs on each SIGHUP;
// SIGPIPE is ignored from then on. After SIGTERM or SIGINT the process ends
// within kShutdownBoundSeconds even if the shutdown cannot finish (a file
// system that does not answer).
inline constexpr unsigned kShutdownBoundSeconds = 20;
void InstallShutdownSignals(std::function<void()> onSignal, std::function<void()> onReload = {});

} // namespace kestrano::qt
