// Serves the fake dashboard data on a loopback port and moves it on every
// half second, so a browser sees values change. Prints "port N" when ready.
// --token T, --port N, --bind ADDRESS (again for more), --silent A (that
// device has sent nothing since the evening before), --stargate-failing
// (its sessions have failed since the evening before), --control (commands
// are taken, each confirmed half a second later), --unsplit D (the FX's day D
// of December has its line's net only).
#include "FakeDashboard.h"
#include "qt/WebServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

// An FX that takes every command. The outcome comes after three seconds, so
// that a loaded test machine still sees the page's "waiting" line.
class Confirming : public kestrano::web::CommandTarget {
  public:
    void SubmitCommand(char, kestrano::control::FxCommand, Done done) const override {
        QTimer::singleShot(3000, [done] {
            done({kestrano::control::CommandOutcome::Confirmed, "confirmed"});
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string token;
    QList<QHostAddress> bind;
    quint16 port = 0;
    char silent = 0;
    bool control = false;
    bool stargateFailing = false;
    int unsplit = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--control") == 0)
            control = true;
        else if (std::strcmp(argv[i], "--stargate-failing") == 0)
            stargateFailing = true;
        else if (i + 1 == argc)
            break;
        else if (std::strcmp(argv[i], "--token") == 0)
            token = argv[++i];
        else if (std::strcmp(argv[i], "--bind") == 0)
            bind.push_back(QHostAddress(QString::fromLocal8Bit(argv[++i])));
        else if (std::strcmp(argv[i], "--unsplit") == 0)
            unsplit = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--silent") == 0)
            silent = argv[++i][0];
        else if (std::strcmp(argv[i], "--port") == 0)
            port = static_cast<quint16>(std::atoi(argv[++i]));
    }
    kestrano::web::testing::FakeDashboard data;
    if (unsplit > 0)
        data.unsplitDays = {unsplit};
    if (stargateFailing) {
        data.snapshot.stargate.connected = false;
        data.snapshot.stargate.text = "unable to connect to 192.168.1.20.";
        data.snapshot.stargate.failed = true;
        data.snapshot.stargate.since = "2026-12-21 23:50";
        data.snapshot.stargate.sinceUnix = data.snapshot.nowUnix - 10 * 3600 - 600;
    }
    kestrano::web::HandlerConfig config;
    config.token = token;
    const Confirming confirming;
    data.snapshot.control = control;
    if (control)
        config.commands = &confirming;
    const kestrano::web::Handler handler(data, std::move(config));
    kestrano::qt::WebServer server(handler);
    if (bind.isEmpty())
        bind.push_back(QHostAddress::LocalHost);
    if (!server.Listen(bind, port)) {
        std::fprintf(stderr, "%s\n", server.ErrorText().toLocal8Bit().constData());
        return 1;
    }
    std::printf("port %u\n", unsigned(server.Port()));
    std::fflush(stdout);
    QTimer tick;
    const auto silence = [&] {
        for (auto& d : data.snapshot.devices)
            if (d.address == silent) {
                d.silent = true;
                d.lastRecordText = "23:58:00";
                d.silenceText = "No record from this device since 2026-12-21 23:58:00";
            }
    };
    silence();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        data.Advance();
        silence();
    });
    tick.start(500);
    return QCoreApplication::exec();
}
