#include "qt/QtPlatform.h"

#include "files/Journal.h"
#include "qt/Mate3Line.h"
#include "qt/QtTcpStream.h"
#include "qt/SerialLine.h"
#include "text/Printable.h"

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

text::DateTime QtClock::Now() const {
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
    Print(text, "");
}

void StreamMessages::PrintWarning(const std::string& text) const {
    Print(text, files::JournalPrefix(STDOUT_FILENO, files::JournalPriority::Warning));
}

void StreamMessages::Print(const std::string& text, const std::string& prefix) const {
    const text::DateTime t = clock_.Now();
    std::printf("%s%04d-%02d-%02d %02d:%02d:%02d %s\n", prefix.c_str(), t.year, t.month, t.day,
                t.hour, t.minute, t.second, text::Printable(text, kMaxLineChars).c_str());
    // Nobody may be reading any more; the program goes on regardless.
    if (std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

void StreamMessages::ReportError(const std::string& text) {
    std::fprintf(stderr, "%skestrano: error: %s\n",
                 files::JournalPrefix(STDERR_FILENO, files::JournalPriority::Error).c_str(),
                 text::Printable(text, kMaxLineChars).c_str());
    if (std::fflush(stderr) != 0)
        std::clearerr(stderr);
}

void StreamMessages::ReportWarning(const std::string& text) {
    std::fprintf(stderr, "kestrano: warning: %s\n", text::Printable(text, kMaxLineChars).c_str());
    std::fflush(stderr);
}

void StreamMessages::ShowMessage(const std::string& text) {
    PrintLine(text);
}

QtPlatform::QtPlatform() = default;

int QtPlatform::ClockFloor() const {
    return clock_.Simulated() ? 0 : KESTRANO_BUILD_DATE;
}

std::unique_ptr<platform::Timer> QtPlatform::CreateTimer() {
    return std::make_unique<QtTimer>();
}

std::unique_ptr<platform::SerialLine> QtPlatform::CreateSerialLine() {
    auto s = std::make_unique<QtSerialLine>();
    s->onPacketError = [this](const std::string& text) { messages().ReportError(text); };
    return s;
}

std::unique_ptr<platform::Mate3Line> QtPlatform::CreateMate3Line() {
    return std::make_unique<QtMate3Line>();
}

std::unique_ptr<platform::TcpStream> QtPlatform::CreateTcpStream() {
    auto s = std::make_unique<QtTcpStream>();
    // Errors thrown by the session's handlers reach the error report.
    s->onHandlerError = [this](const std::string& text) { messages().ReportError(text); };
    return s;
}

namespace {
int g_signalFds[2] = {-1, -1};

void OnSignal(int sig) {
    const char c = static_cast<char>(sig);
    // Only async-signal-safe work here; the Qt side does the rest. Should
    // the program's thread be stuck where no event reaches it, SIGALRM's
    // default action ends the process.
    if (sig == SIGTERM || sig == SIGINT)
        ::alarm(kShutdownBoundSeconds);
    [[maybe_unused]] const auto n = ::write(g_signalFds[0], &c, 1);
}
} // namespace

void IgnoreBrokenPipes() {
    // A closed pipe to a logger must not kill the program: the write fails,
    // and that is all. Before the first line is written.
    std::signal(SIGPIPE, SIG_IGN);
}

void InstallShutdownSignals(std::function<void()> onSignal, std::function<void()> onReload) {
    IgnoreBrokenPipes();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    // Owned by the application object, so it goes when the event loop does.
    auto* notifier =
        new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [notifier, onSignal = std::move(onSignal), onReload = std::move(onReload)] {
                         char c = 0;
                         [[maybe_unused]] const auto n = ::read(g_signalFds[1], &c, 1);
                         if (c == SIGHUP && onReload) {
                             onReload();
                             return;
                         }
                         notifier->setEnabled(false);
                         onSignal();
                     });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The service reads its settings again on SIGHUP (systemctl reload); the
    // desktop, which has a session to lose, ends on it as on SIGTERM, with
    // logs and statistics saved.
    sigaction(SIGHUP, &sa, nullptr);
}

} // namespace kestrano::qt
