/*
 * Takes one-line commands over a local socket and returns the outcome on the same connection.
 * Start binds the socket; OnConnection checks the peer's user, waits for a full line, parses it
 * and passes it to SubmitCommand, whose callback writes the reply through Answer. How far a
 * request has come is kept on its own socket, in the "taken" property, so connections share no
 * request state. The controller is held by reference and must outlive this object.
 */
#include "host/CommandSocket.h"

#include "control/CommandLink.h"
#include "main/MainController.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrano::host {

namespace {

// The peer's user, from the kernel; -1 when it cannot be told.
long PeerUid(const QLocalSocket& s) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // A result of another size counts as a failed call, so cred is read only when the kernel
    // filled it whole.
    if (::getsockopt(static_cast<int>(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0 ||
        len != sizeof cred)
        return -1;
    return static_cast<long>(cred.uid);
}

void Answer(QLocalSocket* s, const control::CommandResult& r) {
    const std::string line = control::CommandReplyLine(r);
    s->write(line.data(), static_cast<qint64>(line.size()));
    // Qt sends the bytes still waiting before it closes, so the reply written above is not cut
    // off.
    s->disconnectFromServer();
}

} // namespace

CommandSocket::CommandSocket(main::MainController& program, QObject* parent)
    : QObject(parent), program_(program) {
    connect(&server_, &QLocalServer::newConnection, this, &CommandSocket::OnConnection);
}

CommandSocket::~CommandSocket() {
    Stop();
}

bool CommandSocket::Start() {
    path_ = control::CommandSocketPath(program_.rt.appDir);
    const QString path = QString::fromStdString(path_);
    QLocalServer::removeServer(path);
    // Made with no access for anyone else from the first moment: bound
    // under this mask, not opened up and closed again afterwards.
    const mode_t old = ::umask(0177);
    const bool ok = server_.listen(path);
    ::umask(old);
    if (!ok) {
        program_.Platform().messages().ReportError("Command socket " + path_ + ": " +
                                                   server_.errorString().toStdString());
        return false;
    }
    ::chmod(path_.c_str(), 0600);
    return true;
}

void CommandSocket::Stop() {
    // Only a listening server removes the path, so a second Stop, such as the destructor's after
    // an explicit one, does nothing.
    if (server_.isListening()) {
        server_.close();
        ::unlink(path_.c_str());
    }
}

void CommandSocket::OnConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        const long uid = PeerUid(*s);
        // Root is let through besides the program's own effective user; an unknown uid (-1) is
        // refused.
        if (uid < 0 || (uid != static_cast<long>(::geteuid()) && uid != 0)) {
            Answer(s, control::CommandResult{control::CommandOutcome::NotSent,
                                             "not allowed for this user"});
            continue;
        }
        // A client that says nothing is let go.
        QTimer::singleShot(kRequestMs, s, [s] {
            // Only a connection without a complete line by now is cut; one whose command still
            // awaits its outcome stays open.
            if (!s->property("taken").toBool())
                s->abort();
        });
        connect(s, &QLocalSocket::readyRead, s, [this, s] {
            if (s->property("taken").toBool()) {
                s->readAll();
                return;
            }
            // A partial line waits for more bytes: 64 without a newline are still held, 65 are
            // refused.
            if (!s->canReadLine()) {
                if (s->bytesAvailable() > kMaxRequest)
                    Answer(s, control::CommandResult{control::CommandOutcome::NotSent,
                                                     "request too long"});
                return;
            }
            // Set before the command is submitted, so later input is thrown away and the timer
            // spares the connection.
            s->setProperty("taken", true);
            // The limit of 65 bytes leaves room for 64 characters and the newline.
            std::string line = s->readLine(kMaxRequest + 1).toStdString();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            const auto request = control::ParseCommandRequest(line);
            if (!request) {
                Answer(s,
                       control::CommandResult{control::CommandOutcome::NotSent, "not a command"});
                return;
            }
            // The answer may come seconds later, or after the client left.
            QPointer<QLocalSocket> held(s);
            program_.Guarded([&] {
                program_.SubmitCommand(request->address, request->command, "cli",
                                       [held](const control::CommandResult& r) {
                                           if (held)
                                               Answer(held, r);
                                       });
            });
        });
    }
}

} // namespace kestrano::host
