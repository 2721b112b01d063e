#pragma once
// The MATE's serial line on Qt SerialPort: 19200 baud 8N1, no flow control,
// bytes cut into LF..CR packets on the Qt thread. A port that goes away is
// closed and reopened on a timer until it is back or the line is closed.

#include "acquisition/PacketFramer.h"
#include "platform/Platform.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>
#include <functional>
#include <string>

namespace kestrano::qt {

class QtSerialLine : public QObject, public platform::SerialLine {
    Q_OBJECT

  public:
    static constexpr int kRetryMs = 5000;

    explicit QtSerialLine(QObject* parent = nullptr);
    ~QtSerialLine() override;

    // Throws std::runtime_error with the port's error text. Line settings a
    // pseudo-terminal does not support are ignored there; on a real device
    // they fail the open as well.
    void Open(const platform::SerialSettings& settings) override;
    // Closes the port and stops any reopening.
    void Close() override;
    bool IsOpen() const override;
    bool Write(const std::string& bytes) override;

    // True while the port is lost and being reopened.
    bool Retrying() const { return retry_.isActive(); }
    void SetRetryInterval(int ms);

    // An exception thrown by onPacket must not unwind through Qt's event
    // loop: it is handed here (the caller's error report), or to stderr.
    std::function<void(const std::string& text)> onPacketError;

  private:
    // Opens and sets up the port; on failure the port is closed and the
    // error text returned.
    bool TryOpen(QString& error);
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    void Lose(const QString& error);
    void Reopen();
    void Status(const std::string& text);

    QSerialPort port_;
    QTimer retry_;
    acquisition::PacketFramer framer_;
    platform::SerialSettings settings_;
    bool pty_ = false;
    bool losing_ = false;
};

} // namespace kestrano::qt
