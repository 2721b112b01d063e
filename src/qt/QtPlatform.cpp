#include "qt/QtPlatform.h"

#include "model/Components.h"
#include "qt/QtTcpStream.h"
#include "qt/SerialLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrano::qt {

QtClock::QtClock() {
    elapsed_.start();
    const QString setting = qEnvironmentVariable("KESTRANO_TEST_CLOCK");
    if (setting.isEmpty())
        return;
    const QStringList parts = setting.split('@');
    const QDateTime start = QDateTime::fromString(parts[0].trimmed(), "yyyy-MM-dd HH:mm:ss");
    if (!start.isValid())
        return;
    startMs_ = start.toMSecsSinceEpoch();
    if (parts.size() > 1) {
        bool ok = false;
        const double f = parts[1].toDouble(&ok);
        if (ok && f > 0)
            speed_ = f;
    }
}

// A fast test clock counts from nanoseconds: whole real milliseconds times
// a speed of 20000 would step 20 s at a time and visit only three seconds of
// each minute, never the schedule's.
double QtClock::ScaledMs() const {
    return static_cast<double>(elapsed_.nsecsElapsed()) / 1e6 * speed_;
}

DateTime QtClock::Now() const {
    const qint64 utcMs = startMs_ < 0 ? QDateTime::currentMSecsSinceEpoch()
                                      : startMs_ + static_cast<qint64>(ScaledMs());
    return zone_.ToLocal(utcMs, elapsed_.elapsed());
}

std::uint64_t QtClock::TickMs() const {
    return static_cast<std::uint64_t>(ScaledMs());
}

QtTimer::QtTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTick)
            onTick();
    });
}

void QtTimer::SetInterval(int ms) {
    interval_ = ms;
    Apply();
}

void QtTimer::SetEnabled(bool on) {
    enabled_ = on;
    Apply();
}

void QtTimer::Apply() {
    // A timer without a period never ticks.
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

void StreamMessages::PrintLine(const std::string& text) const {
    const DateTime t = clock_.Now();
    std::printf("%04d-%02d-%02d %02d:%02d:%02d %s\n", t.year, t.month, t.day, t.hour, t.minute,
                t.second, ui::Printable(text, kMaxLineChars).c_str());
    // Nobody may be reading any more; the program goes on regardless.
    if (std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

void StreamMessages::ReportError(const std::string& text) {
    std::fprintf(stderr, "kestrano: error: %s\n", ui::Printable(text, kMaxLineChars).c_str());
    std::fflush(stderr);
}

void StreamMessages::ReportWarning(const std::string& text) {
    std::fprintf(stderr, "kestrano: warning: %s\n", ui::Printable(text, kMaxLineChars).c_str());
    std::fflush(stderr);
}

void StreamMessages::ShowMessage(const std::string& text) {
    PrintLine(text);
}

QtPlatform::QtPlatform() = default;

int QtPlatform::ClockFloor() const {
    return clock_.Simulated() ? 0 : KESTRANO_BUILD_DATE;
}

std::unique_ptr<ui::Timer> QtPlatform::CreateTimer() {
    return std::make_unique<QtTimer>();
}

std::unique_ptr<ui::SerialLine> QtPlatform::CreateSerialLine() {
    auto s = std::make_unique<QtSerialLine>();
    s->onPacketError = [this](const std::string& text) { messages().ReportError(text); };
    return s;
}

std::unique_ptr<ui::TcpStream> QtPlatform::CreateTcpStream() {
    auto s = std::make_unique<QtTcpStream>();
    // Errors thrown by the session's handlers reach the error report.
    s->onHandlerError = [this](const std::string& text) { messages().ReportError(text); };
    return s;
}

namespace {
int g_signalFds[2] = {-1, -1};

void OnSignal(int sig) {
    const char c = 1;
    // Only async-signal-safe work here; the Qt side does the rest. Should
    // the program's thread be stuck where no event reaches it, SIGALRM's
    // default action ends the process.
    if (sig == SIGTERM || sig == SIGINT)
        ::alarm(kShutdownBoundSeconds);
    [[maybe_unused]] const auto n = ::write(g_signalFds[0], &c, 1);
}
} // namespace

void InstallShutdownSignals(std::function<void()> onSignal) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    // Owned by the application object, so it goes when the event loop does.
    auto* notifier =
        new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [notifier, onSignal = std::move(onSignal)] {
                         char c = 0;
                         [[maybe_unused]] const auto n = ::read(g_signalFds[1], &c, 1);
                         notifier->setEnabled(false);
                         onSignal();
                     });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A service has no terminal to hang up; a SIGHUP (a closed session, a
    // reload by habit) ends it as SIGTERM does, with logs and statistics saved.
    sigaction(SIGHUP, &sa, nullptr);
    // A closed pipe to a logger must not kill the program: the write fails,
    // and that is all.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace kestrano::qt
