/*
 * Carries each question from the calling thread to the owner's: a task is given to post_, the
 * caller waits on a condition variable, and the answer comes back through a shared Call record.
 * Snapshots and today's series are kept for options_.fresh and served from there; the other
 * questions are posted anew. The mutex in Shared guards closing and the answers, cacheMutex_
 * guards what is kept; where both are held, cacheMutex_ is taken first, and the tasks take only
 * the other. Close() ends the waits, and commands go the same road without one.
 */
#include "web/ForwardedData.h"

#include <utility>

namespace kestrano::web {

ForwardedData::ForwardedData(const DashboardData& owner, Post post, Options options)
    : owner_(owner), post_(std::move(post)), options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {
    if (!options_.now)
        options_.now = [] { return Clock::now(); };
}

void ForwardedData::Close() {
    const std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->answered.notify_all();
}

template <class T>
std::optional<T> ForwardedData::Ask(std::function<T(const DashboardData&)> question) const {
    auto call = std::make_shared<Call<T>>();
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->closed)
            return std::nullopt;
    }
    // The task holds what it needs by value: it may run after this question
    // gave up waiting. The owner is touched only while the data is open, and
    // Close() runs on the owner's thread, so never while a task runs.
    post_([shared = shared_, call, question = std::move(question), owner = &owner_] {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->closed || call->abandoned)
                return;
        }
        std::optional<T> answer;
        std::exception_ptr failure;
        // An exception must not escape into the thread that runs the tasks; it is carried over and
        // thrown again in the caller.
        try {
            answer = question(*owner);
        } catch (...) {
            failure = std::current_exception();
        }
        // The lock is taken only after the question has run, so a slow answer does not hold up
        // Close() or the other callers.
        const std::lock_guard lock(shared->mutex);
        call->answer = std::move(answer);
        call->failure = failure;
        call->done = true;
        shared->answered.notify_all();
    });
    std::unique_lock lock(shared_->mutex);
    // All questions share one condition variable, so a wake-up may be meant for another; the
    // predicate sorts that out.
    shared_->answered.wait_for(lock, options_.wait, [&] { return call->done || shared_->closed; });
    // It is `done` that decides, not `closed`: an answer that came just before closing is still
    // given. Marking the call abandoned lets a task still queued skip its work.
    if (!call->done) {
        call->abandoned = true;
        return std::nullopt;
    }
    if (call->failure)
        std::rethrow_exception(call->failure);
    return std::move(call->answer);
}

template <class T>
Result<T> ForwardedData::AskResult(std::function<Result<T>(const DashboardData&)> question) const {
    // Two layers: the optional tells whether the thread answered at all, the Result inside may
    // still hold the owner's own error.
    std::optional<Result<T>> r = Ask<Result<T>>(std::move(question));
    if (!r)
        return NotAnsweredInTime();
    return std::move(*r);
}

void ForwardedData::Refresh() const {
    const Clock::time_point now = options_.now();
    if (snapshot_ && takenAt_ && now - *takenAt_ < options_.fresh)
        return;
    struct Taken {
        std::optional<std::uint64_t> version;
        std::optional<Snapshot> snapshot;
    };
    // Without a kept snapshot no version counts as known, so the owner has to build one.
    const std::optional<std::uint64_t> known = snapshot_ ? ownerVersion_ : std::nullopt;
    std::optional<Taken> taken = Ask<Taken>([known](const DashboardData& d) {
        Taken t;
        t.version = d.SnapshotVersion();
        // Unchanged since the last one: nothing to build.
        if (!t.version || t.version != known)
            t.snapshot = d.GetSnapshot();
        return t;
    });
    if (!taken)
        return; // the last snapshot stays, if there is one
    // The time is from before the wait, so the wait counts towards the age. After a timeout it is
    // left alone, and the next call asks again.
    takenAt_ = now;
    ownerVersion_ = taken->version;
    if (taken->snapshot) {
        snapshot_ = std::move(taken->snapshot);
        ++version_;
    }
}

Snapshot ForwardedData::GetSnapshot() const {
    const std::lock_guard lock(cacheMutex_);
    Refresh();
    return snapshot_ ? *snapshot_ : Snapshot{};
}

std::optional<std::uint64_t> ForwardedData::SnapshotVersion() const {
    const std::lock_guard lock(cacheMutex_);
    Refresh();
    return version_;
}

// Does not ask the owner itself: it tells how the last GetSnapshot() or SnapshotVersion() left
// things, so call one of them first.
bool ForwardedData::SnapshotReady() const {
    const std::lock_guard lock(cacheMutex_);
    return snapshot_.has_value();
}

Result<DaySeries> ForwardedData::TodaySeries(char address) const {
    const Clock::time_point now = options_.now();
    {
        const std::lock_guard lock(cacheMutex_);
        const auto kept = today_.find(address);
        if (kept != today_.end() && now - kept->second.first < options_.fresh)
            return kept->second.second;
    }
    // Asked without cacheMutex_, so that snapshots are not held up; two callers may then both ask,
    // and the later one to finish is kept. Errors are not kept.
    Result<DaySeries> r =
        AskResult<DaySeries>([=](const DashboardData& d) { return d.TodaySeries(address); });
    if (r.ok()) {
        const std::lock_guard lock(cacheMutex_);
        today_.insert_or_assign(address, std::make_pair(now, r.value()));
    }
    return r;
}

Result<DaySeries> ForwardedData::PriorDaySeries(char address, const Date& date) const {
    return AskResult<DaySeries>(
        [=](const DashboardData& d) { return d.PriorDaySeries(address, date); });
}

Result<std::vector<EnergyRow>> ForwardedData::LastThirtyDays(char address) const {
    return AskResult<std::vector<EnergyRow>>(
        [=](const DashboardData& d) { return d.LastThirtyDays(address); });
}

Result<std::vector<EnergyRow>> ForwardedData::MonthEnergies(char address) const {
    return AskResult<std::vector<EnergyRow>>(
        [=](const DashboardData& d) { return d.MonthEnergies(address); });
}

Result<DaySeries> ForwardedData::AverageDay(char address, int year, int month) const {
    return AskResult<DaySeries>(
        [=](const DashboardData& d) { return d.AverageDay(address, year, month); });
}

Result<std::string> ForwardedData::DayLogCsv(char address, const Date& date) const {
    return AskResult<std::string>(
        [=](const DashboardData& d) { return d.DayLogCsv(address, date); });
}

void ForwardedData::SubmitCommand(char address, control::FxCommand command, Done done) const {
    const control::CommandResult stopping{control::CommandOutcome::NotSent,
                                          "the program is stopping"};
    if (options_.commands == nullptr) {
        done(control::CommandResult{control::CommandOutcome::NotSent,
                                    "this program takes no commands"});
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            done(stopping);
            return;
        }
    }
    // As with a question, the gate is asked only while the data is open.
    post_([shared = shared_, target = options_.commands, address, command, stopping,
           done = std::move(done)] {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->closed) {
                done(stopping);
                return;
            }
        }
        target->SubmitCommand(address, command, done);
    });
}

} // namespace kestrano::web
