/*
 * Polls a MATE3 over Modbus TCP on a worker thread and hands its record lines and status texts to
 * the program's thread. Open starts the worker, whose loop connects, polls about once a second
 * and, after a failure, drops the connection and tries again following a pause. The Modbus context
 * belongs to the worker alone; the stop flag and the socket number are shared with Close and
 * guarded by the mutex. Close sets the flag, breaks off a pending request and joins the worker.
 */
#include "qt/Mate3Line.h"

#include "acquisition/Mate3.h"

#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <modbus.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace kestrano::qt {

namespace {

constexpr int kPollMs = 1000;

std::string Where(const platform::Mate3Settings& s) {
    return "MATE3 " + s.host + ":" + std::to_string(s.port);
}

// libmodbus's errno for an exception reply (codes 1 to 11).
bool IsException(int error) {
    return error >= EMBXILFUN && error <= EMBXGTAR;
}

} // namespace

QtMate3Line::~QtMate3Line() {
    Close();
}

void QtMate3Line::Open(const platform::Mate3Settings& settings) {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first. Only then may stopping_ be cleared, or that worker could miss its stop.
    Close();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    worker_ = std::thread([this, settings] { Run(settings); });
}

void QtMate3Line::Close() {
    if (!worker_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // A request waiting for its answer ends now, not at its timeout.
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);
    }
    wake_.notify_all();
    worker_.join();
}

// Waits up to `ms` and returns false once a stop is asked for. The predicate also catches a stop
// set before the wait began, whose notification would otherwise be lost.
bool QtMate3Line::Pause(int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
}

void QtMate3Line::Post(std::function<void()> fn) {
    // Queued to the program's thread; dropped if this line is gone by then.
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

void QtMate3Line::Run(const platform::Mate3Settings& settings) {
    using Clock = std::chrono::steady_clock;
    const std::string where = Where(settings);
    acquisition::Mate3Poller poller;
    modbus_t* ctx = nullptr;
    std::string lastProblem;
    const auto report = [&](const std::string& text) {
        if (text == lastProblem)
            return; // said once until something changes
        lastProblem = text;
        Post([this, text] {
            if (onStatus)
                onStatus(text);
        });
    };
    const auto drop = [&] {
        if (!ctx)
            return;
        {
            // Cleared before modbus_close gives the descriptor back, so that Close cannot shut
            // down a number the system has since reused.
            const std::lock_guard lock(mutex_);
            socket_ = -1;
        }
        modbus_close(ctx);
        modbus_free(ctx);
        ctx = nullptr;
        poller.Forget();
    };
    const std::string service = std::to_string(settings.port);

    while (true) {
        const auto start = Clock::now();
        if (!ctx) {
            ctx = modbus_new_tcp_pi(settings.host.c_str(), service.c_str());
            if (!ctx) {
                report(where + ": " + std::strerror(errno));
                if (!Pause(kRetryMs))
                    break;
                continue;
            }
            modbus_set_slave(ctx, settings.unit);
            // Seconds and microseconds go separately: 1500 ms would be passed as 1 and 500000.
            modbus_set_response_timeout(ctx, kResponseTimeoutMs / 1000,
                                        (kResponseTimeoutMs % 1000) * 1000);
            modbus_set_byte_timeout(ctx, 0, kByteTimeoutMs * 1000);
            if (modbus_connect(ctx) == -1) {
                report(where + ": " + modbus_strerror(errno) + "; retrying every " +
                       std::to_string(kRetryMs / 1000) + " s");
                modbus_free(ctx);
                ctx = nullptr;
                if (!Pause(kRetryMs))
                    break;
                continue;
            }
            const std::lock_guard lock(mutex_);
            // Close may have come during modbus_connect, when socket_ was still -1. Checking the
            // flag and storing the socket under one lock means that either the stop is seen here
            // or Close finds the socket.
            if (stopping_)
                break;
            socket_ = modbus_get_socket(ctx);
        }

        // A Modbus exception is the MATE3's answer, a refusal of that one
        // request; any other failure means it did not answer.
        std::string refusal;
        const acquisition::sunspec::ReadRegisters read =
            [ctx, &refusal](std::uint32_t address, std::uint16_t count, std::uint16_t* out) {
                refusal.clear();
                if (modbus_read_registers(ctx, static_cast<int>(address), count, out) == count)
                    return true;
                if (IsException(errno))
                    refusal = modbus_strerror(errno);
                return false;
            };
        // Reset so that a poll failing without a library error is not explained by an errno left
        // from earlier.
        errno = 0;
        auto result = poller.Poll(read, [&refusal] { return refusal; });
        if (!result.error.empty()) {
            const char* why = errno != 0 ? modbus_strerror(errno) : "";
            report(where + ": " + result.error + (*why ? std::string(" (") + why + ")" : "") +
                   "; retrying every " + std::to_string(kRetryMs / 1000) + " s");
            drop();
            if (!Pause(kRetryMs))
                break;
            continue;
        }
        // Said when it changes: after a (re)connection, a block refused or
        // read again.
        std::string reading = where + ": ";
        for (const auto& r : result.refused)
            reading += "the block " + std::to_string(r.block.id) + " at " +
                       std::to_string(r.block.address) + " was refused (" + r.why + "); ";
        // An unchanged reading text is not repeated, yet it replaces the last problem, so the same
        // failure is reported again if it returns.
        report(reading + "reading " + std::to_string(result.lines.size()) + " devices");
        Post([this, lines = std::move(result.lines)] {
            for (const std::string& line : lines)
                if (onPacket)
                    onPacket(line);
        });
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // The poll's own time counts: after 300 ms this waits 700, after 1400 ms it waits 0 but
        // still checks for a stop.
        if (!Pause(std::max(0, kPollMs - static_cast<int>(spent.count()))))
            break;
    }
    if (ctx) {
        {
            const std::lock_guard lock(mutex_);
            socket_ = -1;
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }
}

} // namespace kestrano::qt
