/*
 * Serves the program's data over HTTP as the Web settings ask. Start tears down what runs, refuses
 * unusable settings with an error report, then builds a chain: forwarded_ wraps data_, handler_
 * works on forwarded_, and server_ on handler_. A request passes along that chain from the
 * server's thread, and forwarded_ queues its questions on programThread_, so that the program's
 * own thread answers them. Restart acts only when Wanted differs from running_, the settings the
 * last Start saw.
 */
#include "host/DashboardService.h"

#include "main/MainController.h"
#include "qt/WebServer.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace kestrano::host {

DashboardService::DashboardService(main::MainController& program)
    : program_(program), data_(program) {}

DashboardService::~DashboardService() {
    Stop();
}

DashboardService::Running DashboardService::Wanted() const {
    const settings::GeneralSettings& s = program_.rt.settings;
    return {s.webEnabled, s.webBind, s.webPort, s.webToken, s.webAllowedHosts};
}

namespace {

// A list of words separated by commas or spaces.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, so "a, b" yields "a" and "b" without another push after
    // the loop; runs of separators yield no empty words.
    for (char c : text + " ") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

constexpr std::size_t kShortestToken = 16;

} // namespace

bool DashboardService::Start() {
    Stop();
    // Noted before the checks, so Restart does not repeat a failed start until one of these
    // settings changes.
    running_ = Wanted();
    const settings::GeneralSettings& s = program_.rt.settings;
    if (!s.webEnabled)
        return false;
    // A token that cannot be opened must not leave the pages open to all.
    if (settings::PasswordUnknown(s.webToken, s.webTokenUnopened)) {
        program_.Platform().messages().ReportError(
            "Web dashboard not started: its token cannot be opened; set it again in the options");
        return false;
    }
    // "::" takes IPv6 and IPv4; a list takes each of its addresses.
    QList<QHostAddress> addresses;
    bool loopbackOnly = true;
    for (const std::string& word : Words(s.webBind)) {
        const QHostAddress a = word == "::" ? QHostAddress(QHostAddress::Any)
                                            : QHostAddress(QString::fromStdString(word));
        // One unreadable word spoils the whole list: it is emptied, and the check after the loop
        // refuses it as it does an empty bind setting.
        if (a.isNull()) {
            addresses.clear();
            break;
        }
        addresses.push_back(a);
        // A single address beyond loopback makes this false for good, and "::" does so too, since
        // it takes every interface.
        loopbackOnly = loopbackOnly && a.isLoopback();
    }
    if (addresses.isEmpty() || s.webPort < 0 || s.webPort > 65535) {
        program_.Platform().messages().ReportError("Web dashboard not started: '" + s.webBind +
                                                   ":" + std::to_string(s.webPort) +
                                                   "' is no address and port to listen on");
        return false;
    }
    // An empty token passes here and is judged by the next check; 15 characters are refused, 16
    // accepted.
    if (!s.webToken.empty() && s.webToken.size() < kShortestToken) {
        program_.Platform().messages().ReportError(
            "Web dashboard not started: Web/token is shorter than 16 characters; set a longer "
            "one (a random text of 16 characters or more)");
        return false;
    }
    // Reachable from other machines, the pages and the day logs (which show
    // when someone is home) are not served to anyone who asks.
    if (!loopbackOnly && s.webToken.empty()) {
        program_.Platform().messages().ReportError(
            "Web dashboard not started: Web/bind=" + s.webBind +
            " reaches beyond this machine and Web/token is empty; set a token of 16 characters "
            "or more in section [Web] of solvik.ini (or the options' Web tab), or bind to "
            "127.0.0.1");
        return false;
    }
    web::ForwardedData::Options options;
    options.commands = &data_;
    forwarded_ = std::make_unique<web::ForwardedData>(
        data_,
        [receiver = &programThread_](std::function<void()> task) {
            // The receiver lives on the program's thread, so its event loop runs the task there,
            // not on the server's thread that asks.
            QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
        },
        options);
    web::HandlerConfig config;
    config.commands = forwarded_.get();
    config.token = s.webToken;
    config.allowedHosts = Words(s.webAllowedHosts);
    config.loopbackOnly = loopbackOnly;
    // Asked on the server's thread; told on the program's.
    config.warn = [this](const std::string& text) {
        // The text is captured by value, because the queued call runs after this one has returned
        // and its reference may be gone.
        QMetaObject::invokeMethod(
            &programThread_, [this, text] { program_.Platform().messages().ReportWarning(text); },
            Qt::QueuedConnection);
    };
    handler_ = std::make_unique<web::Handler>(*forwarded_, std::move(config));
    server_ = std::make_unique<qt::WebServerThread>(*handler_);
    if (!server_->Listen(addresses, static_cast<quint16>(s.webPort))) {
        // Read before Stop, which destroys the server that is asked for it.
        const std::string why = server_->ErrorText().toStdString();
        Stop();
        program_.Platform().messages().ReportError("Web dashboard not started: cannot listen on " +
                                                   s.webBind + ":" + std::to_string(s.webPort) +
                                                   ": " + why);
        return false;
    }
    const QHostAddress& first = addresses.front();
    // A URL needs an IPv6 address in brackets, so ::1 becomes [::1]; of a list, only the first
    // address is shown.
    const std::string host = first == QHostAddress(QHostAddress::Any) ? std::string("[::]")
                             : first.protocol() == QAbstractSocket::IPv6Protocol
                                 ? "[" + first.toString().toStdString() + "]"
                                 : first.toString().toStdString();
    program_.statusLine.Set("Web dashboard on http://" + host + ":" + std::to_string(Port()) + "/");
    return true;
}

void DashboardService::Restart() {
    // Turning the dashboard off also counts as a difference: Start then stops the server and
    // returns false.
    if (!(Wanted() == running_))
        Start();
}

void DashboardService::Stop() {
    // A request waiting for this thread is answered at once, so the server's
    // thread can end while this one waits for it.
    if (forwarded_)
        forwarded_->Close();
    // Users go before what they use: the server refers to the handler, and the handler to the
    // forwarded data.
    server_.reset();
    handler_.reset();
    forwarded_.reset();
}

int DashboardService::Port() const {
    return server_ ? server_->Port() : 0;
}

} // namespace kestrano::host
