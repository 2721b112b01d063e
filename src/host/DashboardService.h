#pragma once
// The web dashboard of a running program, as its Web settings say: the
// program's data, the request handler and the HTTP server, made at the start
// and again when the options change them. A port that cannot be had is
// reported and the program goes on without the dashboard. The server runs on
// a thread of its own and asks the program's thread only for the data; made
// and stopped on the program's thread.

#include "dashboard/ProgramDashboard.h"
#include "web/ForwardedData.h"
#include "web/Handler.h"

#include <QObject>
#include <memory>
#include <string>

namespace kestrano::main {
class MainController;
}

namespace kestrano::qt {
class WebServerThread;
}

namespace kestrano::host {

class DashboardService {
  public:
    explicit DashboardService(main::MainController& program);
    ~DashboardService();

    DashboardService(const DashboardService&) = delete;
    DashboardService& operator=(const DashboardService&) = delete;

    // Starts the server when Web/Enabled says so; true when it listens.
    bool Start();
    // Stops and starts it again if the Web settings differ from the running ones.
    void Restart();
    void Stop();

    // The port listened on, 0 when not serving.
    int Port() const;

  private:
    struct Running {
        bool enabled = false;
        std::string bind;
        int port = 0;
        std::string token;
        std::string allowedHosts;
        friend bool operator==(const Running&, const Running&) = default;
    };
    Running Wanted() const;

    main::MainController& program_;
    dashboard::ProgramDashboard data_;
    QObject programThread_; // receives the server thread's questions
    std::unique_ptr<web::ForwardedData> forwarded_;
    std::unique_ptr<web::Handler> handler_;
    std::unique_ptr<qt::WebServerThread> server_;
    Running running_;
};

} // namespace kestrano::host
