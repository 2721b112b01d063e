#include "qt/DashboardService.h"

#include "main/MainController.h"
#include "qt/WebServer.h"

#include <QHostAddress>
#include <QString>

namespace kestrano {

DashboardService::DashboardService(MainController& program) : program_(program), data_(program) {}

DashboardService::~DashboardService() {
    Stop();
}

DashboardService::Running DashboardService::Wanted() const {
    const GeneralSettings& s = program_.rt.settings;
    return {s.webEnabled, s.webBind, s.webPort, s.webToken};
}

bool DashboardService::Start() {
    Stop();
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
    if (address.isNull() || s.webPort < 0 || s.webPort > 65535) {
        program_.Platform().messages().ReportError("Web dashboard not started: '" + s.webBind +
                                                   ":" + std::to_string(s.webPort) +
                                                   "' is no address and port to listen on");
        return false;
    }
    handler_ = std::make_unique<web::Handler>(data_, web::HandlerConfig{s.webToken, {}});
    server_ = std::make_unique<WebServer>(*handler_);
    if (!server_->Listen(address, static_cast<quint16>(s.webPort))) {
        program_.Platform().messages().ReportError("Web dashboard not started: cannot listen on " +
                                                   s.webBind + ":" + std::to_string(s.webPort) +
                                                   ": " + server_->ErrorText().toStdString());
        server_.reset();
        handler_.reset();
        return false;
    }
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
    server_.reset();
    handler_.reset();
}

int DashboardService::Port() const {
    return server_ ? server_->Port() : 0;
}

} // namespace kestrano
