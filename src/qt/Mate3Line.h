#pragma once
// A MATE3 over Modbus TCP as the program's record line: libmodbus on a
// thread of its own, one poll a second at most, the record lines of each
// poll handed to the program's thread. libmodbus blocks; its calls never
// run on the program's thread, and closing shuts the socket down so that a
// read in progress ends at once.

#include "platform/Platform.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestrano::qt {

class QtMate3Line : public platform::Mate3Line {
  public:
    // How long a request may take before the MATE3 counts as gone, and how
    // long between tries to reach one that is gone.
    static constexpr int kResponseTimeoutMs = 2000;
    static constexpr int kByteTimeoutMs = 500;
    static constexpr int kRetryMs = 5000;

    QtMate3Line() = default;
    ~QtMate3Line() override;
    QtMate3Line(const QtMate3Line&) = delete;
    QtMate3Line& operator=(const QtMate3Line&) = delete;

    void Open(const platform::Mate3Settings& settings) override;
    void Close() override;
    bool IsOpen() const override { return worker_.joinable(); }

  private:
    void Run(const platform::Mate3Settings& settings);
    // Waits `ms` or until Close; false when closing.
    bool Pause(int ms);
    void Post(std::function<void()> fn);

    QObject context_; // lives on the program's thread
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int socket_ = -1; // the connection's socket while one is open, under mutex_
};

} // namespace kestrano::qt
