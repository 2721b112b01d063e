/*
 * Builds and tears down the web dashboard from the program's settings. Start makes a chain in
 * which the server is given the handler and the handler the forwarded data, and Stop takes it
 * apart from the server end. Restart rebuilds it only when the settings differ from the copy kept
 * by the last Start.
 */
#include "qt/DashboardService.h"

#include "main/MainController.h"
#include "qt/WebServer.h"

#include <QHostAddress>
#include <QString>
#include <functional>
#include <utility>

namespace kestrano {

DashboardService::DashboardService(MainController& program) : program_(program), data_(program) {}

DashboardService::~DashboardService() {
    // Plain member destruction would end the server without first closing forwarded_, which
    // releases a waiting request.
    Stop();
}

DashboardService::Running DashboardService::Wanted() const {
    const GeneralSettings& s = program_.rt.settings;
    return {s.webEnabled, s.webBind, s.webPort, s.webToken};
}

bool DashboardService::Start() {
    Stop();
    // Recorded before the checks, so after a failed start Restart stays idle until one of these
    // settings changes.
    running_ = Wanted();
    const GeneralSettings& s = program_.rt.settings;
    if (!s.webEnabled)
        return false;
    // A token that cannot be opened must not leave the pages open to all.
    if (PasswordUnknown(s.webToken, s.webTokenUnopened)) {
        program_.Platform().messages().ReportError(
            "Web dashboard not started: its token cannot be opened; set it again in the options");
        return false;
    }
    const QHostAddress address(QString::fromStdString(s.webBind));
    // Only literal addresses pass: a name such as localhost gives a null address. The range check
    // also protects the cast to quint16 below, where 65537 would turn into 1.
    if (address.isNull() || s.webPort < 0 || s.webPort > 65535) {
        program_.Platform().messages().ReportError("Web dashboard not started: '" + s.webBind +
                                                   ":" + std::to_string(s.webPort) +
                                                   "' is no address and port to listen on");
        return false;
    }
    forwarded_ = std::make_unique<web::ForwardedData>(
        data_, [receiver = &programThread_](std::function<void()> task) {
            // Queued, so the task runs from the event loop of the thread programThread_ belongs
            // to, not on the server's thread.
            QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
        });
    handler_ = std::make_unique<web::Handler>(*forwarded_, web::HandlerConfig{s.webToken, {}});
    server_ = std::make_unique<WebServerThread>(*handler_);
    if (!server_->Listen(address, static_cast<quint16>(s.webPort))) {
        // Copied out first, as Stop destroys server_.
        const std::string why = server_->ErrorText().toStdString();
        Stop();
        program_.Platform().messages().ReportError("Web dashboard not started: cannot listen on " +
                                                   s.webBind + ":" + std::to_string(s.webPort) +
                                                   ": " + why);
        return false;
    }
    // An IPv6 address needs brackets before the port: ::1 with port 8080 is shown as [::1]:8080.
    const std::string host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + s.webBind + "]" : s.webBind;
    program_.sbrStatus.Set("Web dashboard on http://" + host + ":" + std::to_string(Port()) + "/");
    return true;
}

void DashboardService::Restart() {
    if (!(Wanted() == running_))
        Start();
}

void DashboardService::Stop() {
    // A request waiting for this thread is answered at once, so the server's
    // thread can end while this one waits for it.
    if (forwarded_)
        forwarded_->Close();
    server_.reset();
    handler_.reset();
    forwarded_.reset();
}

int DashboardService::Port() const {
    return server_ ? server_->Port() : 0;
}

} // namespace kestrano
