#pragma once
// The program's dashboard data asked from the server's own thread. The
// program's state belongs to the program's thread, so each question is handed
// to that thread (`Post`) and its answer waited for, with a deadline; the
// snapshot is kept for a moment, so that many polling clients cost the
// program one snapshot now and then and nothing else. Rendering the answers
// and writing them to sockets stay on the server's thread. A command is
// handed over the same way, and its outcome is not waited for: it comes
// back through its `done` when the program knows it.

#include "web/Dashboard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrano::web {

class ForwardedData : public DashboardData, public CommandTarget {
  public:
    using Clock = std::chrono::steady_clock;
    // Runs a task on the program's thread, later; it may also drop it (the
    // question then ends at its deadline).
    using Post = std::function<void(std::function<void()>)>;

    struct Options {
        // How long a question waits for the program's thread.
        std::chrono::milliseconds wait{5000};
        // How long a snapshot (and a device's series of today) is served
        // before the program is asked again.
        std::chrono::milliseconds fresh{500};
        // The time that `fresh` is measured on; the steady clock when empty.
        std::function<Clock::time_point()> now;
        // The program's command gate, asked on its thread; none: every
        // command is answered "not sent".
        const CommandTarget* commands = nullptr;
    };

    // `owner` is asked only on the thread that `post` runs its tasks on.
    ForwardedData(const DashboardData& owner, Post post, Options options);
    ForwardedData(const DashboardData& owner, Post post)
        : ForwardedData(owner, std::move(post), Options{}) {}

    // On the program's thread, before the owner goes: every waiting question
    // and every later one is answered "unavailable" at once, and tasks still
    // queued no longer touch the owner. So the server's thread can be stopped
    // without waiting on the program's.
    void Close();

    Snapshot GetSnapshot() const override;
    // Changes with every new snapshot taken from the program.
    std::optional<std::uint64_t> SnapshotVersion() const override;
    bool SnapshotReady() const override;
    Result<DaySeries> TodaySeries(char address) const override;
    Result<DaySeries> PriorDaySeries(char address, const Date& date) const override;
    Result<std::vector<EnergyRow>> LastThirtyDays(char address) const override;
    Result<std::vector<EnergyRow>> MonthEnergies(char address) const override;
    Result<DaySeries> AverageDay(char address, int year, int month) const override;
    Result<std::string> DayLogCsv(char address, const Date& date) const override;
    // Handed to the program's thread; once closed (or if the program's
    // thread drops it) answered "not sent" at once or never.
    void SubmitCommand(char address, control::FxCommand command, Done done) const override;

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        bool closed = false;
    };
    // One question: its answer, or the exception the owner threw.
    template <class T> struct Call {
        bool done = false;
        bool abandoned = false;
        std::optional<T> answer;
        std::exception_ptr failure;
    };
    // The owner's answer, or nullopt when it did not come in time or the
    // data was closed.
    template <class T> std::optional<T> Ask(std::function<T(const DashboardData&)> question) const;
    template <class T>
    Result<T> AskResult(std::function<Result<T>(const DashboardData&)> question) const;
    void Refresh() const;

    const DashboardData& owner_;
    Post post_;
    Options options_;
    std::shared_ptr<Shared> shared_;

    // The snapshot last taken, when, and what the owner called its version.
    mutable std::mutex cacheMutex_;
    mutable std::optional<Snapshot> snapshot_;
    mutable std::optional<Clock::time_point> takenAt_;
    mutable std::optional<std::uint64_t> ownerVersion_;
    mutable std::uint64_t version_ = 0;
    // Today's series by device and when each was taken: the largest
    // answer, and its points change once a minute.
    mutable std::map<char, std::pair<Clock::time_point, DaySeries>> today_;
};

} // namespace kestrano::web
