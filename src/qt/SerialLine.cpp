#include "qt/SerialLine.h"

#include <QByteArray>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrano::qt {

namespace {

// Unix98 pseudo-terminal slaves: majors 136 to 143. A pty has no baud rate
// and no modem lines, so setting them may fail there; tests and the
// simulator use one as the MATE.
bool IsPseudoTerminal(const std::string& device) {
    char real[PATH_MAX];
    if (::realpath(device.c_str(), real) == nullptr) {
        return false;
    }
    if (std::string(real).rfind("/dev/pts/", 0) == 0) {
        return true;
    }
    struct stat st {};
    if (::stat(real, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

QString SecondsText(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0);
}

} // namespace

QtSerialLine::QtSerialLine(QObject* parent) : QObject(parent) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &QtSerialLine::Reopen);
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialLine::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::OnError);
}

QtSerialLine::~QtSerialLine() {
    retry_.stop();
    port_.disconnect(this);
    port_.close();
}

void QtSerialLine::SetRetryInterval(int ms) {
    retry_.setInterval(ms > 0 ? ms : kRetryMs);
}

bool QtSerialLine::IsOpen() const {
    return port_.isOpen();
}

bool QtSerialLine::TryOpen(QString& error) {
    pty_ = IsPseudoTerminal(settings_.device);
    port_.setPortName(QString::fromStdString(settings_.device));
    if (!port_.open(QIODevice::ReadWrite)) {
        error = port_.errorString();
        port_.clearError();
        return false;
    }
    const bool ok =
        port_.setBaudRate(settings_.baud) && port_.setDataBits(QSerialPort::Data8) &&
        port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
        port_.setFlowControl(QSerialPort::NoFlowControl) &&
        port_.setDataTerminalReady(settings_.dtr) && port_.setRequestToSend(settings_.rts);
    if (!ok && !pty_) {
        error = port_.errorString();
        port_.close();
        port_.clearError();
        return false;
    }
    port_.clearError();
    framer_.Reset();
    return true;
}

void QtSerialLine::Open(const platform::SerialSettings& settings) {
    Close();
    settings_ = settings;
    QString error;
    if (!TryOpen(error)) {
        throw std::runtime_error(error.toStdString());
    }
}

void QtSerialLine::Close() {
    retry_.stop();
    losing_ = false;
    if (port_.isOpen()) {
        port_.close();
    }
    port_.clearError();
    framer_.Reset();
}

bool QtSerialLine::Write(const std::string& bytes) {
    if (!port_.isOpen())
        return false;
    const qint64 n = port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Out now, not when the event loop next comes round: the MATE listens
    // only briefly.
    port_.flush();
    return n == static_cast<qint64>(bytes.size());
}

void QtSerialLine::OnReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (onBytes && !bytes.isEmpty()) {
        try {
            onBytes(static_cast<std::size_t>(bytes.size()));
        } catch (const std::exception& e) {
            if (onPacketError) {
                onPacketError(e.what());
            } else {
                std::cerr << e.what() << '\n';
            }
        }
    }
    for (const std::string& packet :
         framer_.Feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        // A handler may close the line; what is left of the chunk goes with it.
        if (!port_.isOpen()) {
            break;
        }
        if (!onPacket) {
            continue;
        }
        try {
            onPacket(packet);
        } catch (const std::exception& e) {
            if (onPacketError) {
                onPacketError(e.what());
            } else {
                std::cerr << e.what() << '\n';
            }
        }
    }
}

void QtSerialLine::OnError(QSerialPort::SerialPortError error) {
    // A pulled adapter or a hung-up line shows as a resource or read error;
    // the descriptor is dead then and only a fresh open brings it back.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError) {
        return;
    }
    if (!port_.isOpen() || losing_) {
        return;
    }
    losing_ = true;
    // A hung-up line reads as end of file, and Qt then reports whatever errno
    // was left over from an earlier call; name the hang-up ourselves.
    QString text = port_.errorString();
    pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
    if (error == QSerialPort::ReadError && ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0) {
        text = QStringLiteral("device hung up");
    }
    // Closing the port from inside its own signal is not safe; do it next.
    QMetaObject::invokeMethod(
        this, [this, text] { Lose(text); }, Qt::QueuedConnection);
}

void QtSerialLine::Lose(const QString& error) {
    if (!losing_) {
        return; // closed meanwhile
    }
    losing_ = false;
    port_.close();
    port_.clearError();
    framer_.Reset();
    retry_.start();
    Status("MATE port " + settings_.device + " lost: " + error.toStdString() + "; retrying every " +
           SecondsText(retry_.interval()).toStdString() + " s");
}

void QtSerialLine::Reopen() {
    QString error;
    if (!TryOpen(error)) {
        return; // silently: the status line already says we are retrying
    }
    retry_.stop();
    Status("MATE port " + settings_.device + " reopened");
}

void QtSerialLine::Status(const std::string& text) {
    if (onStatus) {
        onStatus(text);
    }
}

} // namespace kestrano::qt
