/*
 * Tests ForwardedData, which lets web requests ask for data that belongs to another thread. A
 * question goes from the test's thread as a task to ProgramThread, is put to ProgramData there,
 * and comes back as an answer, an error or a timeout. ProgramData counts the questions and notes
 * the thread they came on, and ProgramThread can be held to play a program that does not answer.
 * Two kinds of time are at work: how long an answer is kept follows `now`, which the tests move by
 * hand, while the wait for an answer passes in real time.
 */
#include "web/ForwardedData.h"

#include "FakeDashboard.h"
#include "web/Handler.h"
#include "web/Json.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrano::web {
namespace {

// The program's side: data that notes on which thread it was asked.
class ProgramData : public testing::FakeDashboard {
  public:
    Snapshot GetSnapshot() const override {
        ++snapshots;
        askedOn = std::this_thread::get_id();
        return FakeDashboard::GetSnapshot();
    }
    // Not counted, so a test can tell a look at the version from a snapshot built anew.
    std::optional<std::uint64_t> SnapshotVersion() const override { return version.load(); }
    Result<DaySeries> TodaySeries(char address) const override {
        ++questions;
        askedOn = std::this_thread::get_id();
        // Thrown after the question was counted. The text has a path in it so that a test can look
        // for it in what the client gets.
        if (failToday)
            throw std::runtime_error("/var/lib/kestrano/logs: input/output error");
        return FakeDashboard::TodaySeries(address);
    }
    mutable std::atomic<int> snapshots{0};
    mutable std::atomic<int> questions{0};
    mutable std::thread::id askedOn;
    // A test has to raise it itself when it changes the data; until then a kept snapshot counts as
    // current, however old it is.
    std::atomic<std::uint64_t> version{1};
    std::atomic<bool> failToday{false};
};

// The program's thread: runs what is posted to it, unless held.
class ProgramThread {
  public:
    ProgramThread() : thread_([this] { Run(); }) {}
    // Tasks still queued are run before the thread ends, even if it was held: stop_ wakes Run(),
    // which returns when the queue is empty.
    ~ProgramThread() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            held_ = false;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ++posted_;
        }
        wake_.notify_all();
    }
    void Hold(bool held) {
        {
            const std::lock_guard lock(mutex_);
            held_ = held;
        }
        wake_.notify_all();
    }
    // Until everything posted so far has run.
    void Drain() {
        // An empty queue is not enough, since the last task may have been taken out and still be
        // running. While the thread is held with tasks queued, this does not return.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return tasks_.empty() && !running_; });
    }
    void WaitPosted(int n) {
        // Counts what was posted, not what was run, so it also works while the thread is held.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return posted_ >= n; });
    }
    std::thread::id Id() const { return thread_.get_id(); }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (!held_ && !tasks_.empty()); });
            if (stop_ && tasks_.empty())
                return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = true;
            // The task runs without the lock, so that others can post meanwhile and a task that
            // posts does not block on a mutex its own thread holds.
            lock.unlock();
            task();
            lock.lock();
            running_ = false;
            // For Drain(), which may be waiting for running_ to fall.
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool held_ = false, stop_ = false, running_ = false;
    int posted_ = 0;
    // Declared last because Run() starts as soon as it is constructed and uses the mutex, the
    // condition and the queue above.
    std::thread thread_;
};

class ForwardedDataTest : public ::testing::Test {
  protected:
    ForwardedData::Options Options(std::chrono::milliseconds wait) {
        ForwardedData::Options o;
        o.wait = wait;
        o.fresh = std::chrono::milliseconds(500);
        // Read through the fixture at each call, so adding to `now` makes kept answers old without
        // sleeping.
        o.now = [this] { return now; };
        return o;
    }
    std::unique_ptr<ForwardedData> Make(std::chrono::milliseconds wait) {
        return std::make_unique<ForwardedData>(
            program, [this](std::function<void()> t) { thread.Post(std::move(t)); }, Options(wait));
    }
    static Request Get(const std::string& path) {
        Request r;
        r.method = "GET";
        r.path = path;
        return r;
    }
    ProgramData program;
    // Declared after `program`, so it is destroyed first: its last tasks run and it is joined
    // while the data they ask still exists.
    ProgramThread thread;
    ForwardedData::Clock::time_point now{};
};

TEST_F(ForwardedDataTest, ManyPollsCostTheProgramOneSnapshotTakenOnItsThread) {
    // An hour's wait, so that no answer in this test can be a timeout.
    const auto data = Make(std::chrono::hours(1));
    const Handler handler(*data, {});
    const Response first = handler.Handle(Get("/api/devices"));
    ASSERT_EQ(first.status, 200);
    for (int client = 1; client < 50; ++client) {
        const Response r = handler.Handle(Get("/api/devices"));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.sharedBody, first.sharedBody); // one rendering for all
    }
    EXPECT_EQ(program.snapshots, 1);
    EXPECT_EQ(program.askedOn, thread.Id());
    EXPECT_NE(program.askedOn, std::this_thread::get_id());

    // Past the moment a snapshot is kept, with nothing changed: asked, not rebuilt.
    now += std::chrono::milliseconds(600);
    EXPECT_EQ(handler.Handle(Get("/api/devices")).sharedBody, first.sharedBody);
    EXPECT_EQ(program.snapshots, 1);

    // A record came: the next poll after the moment sees it.
    thread.Post([this] {
        program.Advance();
        ++program.version;
    });
    // The change has to be complete before the next poll. Then the old body shows that the
    // snapshot was still within its moment, not that the change came late.
    thread.Drain();
    EXPECT_EQ(handler.Handle(Get("/api/devices")).sharedBody, first.sharedBody);
    // The check at 600 ms began a new moment, so this one at 1100 ms is exactly 500 ms later, and
    // that already counts as past.
    now += std::chrono::milliseconds(500);
    const Response later = handler.Handle(Get("/api/devices"));
    EXPECT_EQ(program.snapshots, 2);
    EXPECT_NE(later.Body(), first.Body());
    EXPECT_NE(later.Body().find("\"records\":101"), std::string::npos);
}

TEST_F(ForwardedDataTest, TodaysSeriesCostsTheProgramOneQuestionAMomentAndOneRenderingAChange) {
    const auto data = Make(std::chrono::hours(1));
    const Handler handler(*data, {});
    const Response first = handler.Handle(Get("/api/devices/0/today"));
    ASSERT_EQ(first.status, 200);
    for (int client = 1; client < 20; ++client)
        EXPECT_EQ(handler.Handle(Get("/api/devices/0/today")).sharedBody, first.sharedBody);
    EXPECT_EQ(program.questions, 1);
    // Another device is its own question.
    EXPECT_EQ(handler.Handle(Get("/api/devices/A/today")).status, 200);
    EXPECT_EQ(program.questions, 2);

    // Asked again after the moment; the same points are not rendered again.
    now += std::chrono::milliseconds(600);
    EXPECT_EQ(handler.Handle(Get("/api/devices/0/today")).sharedBody, first.sharedBody);
    // One for device 0, one for A and one more for 0: unlike the snapshot, the series is fetched
    // again after its moment, and just the rendering is spared.
    EXPECT_EQ(program.questions, 3);

    // New points: a new text, the one the series gives.
    thread.Post([this] { program.Advance(); });
    thread.Drain();
    now += std::chrono::milliseconds(600);
    const Response later = handler.Handle(Get("/api/devices/0/today"));
    EXPECT_NE(later.Body(), first.Body());
    // Named through the base class, so the call is neither counted as a question nor noted as
    // coming from this thread.
    EXPECT_EQ(later.Body(), DaySeriesJson(program.FakeDashboard::TodaySeries('0').value()));
}

TEST_F(ForwardedDataTest, AQuestionTheProgramDoesNotAnswerEndsAtItsDeadline) {
    // Short, because the requests to the held thread below have to sit out this wait in real time.
    const auto data = Make(std::chrono::milliseconds(50));
    const Handler handler(*data, {});
    thread.Hold(true);
    const Result<DaySeries> today = data->TodaySeries('0');
    ASSERT_FALSE(today.ok());
    EXPECT_EQ(today.error().kind, ErrorKind::Unavailable);
    // No snapshot was ever had: the pages are told to try again, not shown
    // a program without devices.
    EXPECT_EQ(handler.Handle(Get("/api/devices")).status, 503);
    EXPECT_EQ(handler.Handle(Get("/api/devices/0")).status, 503);
    EXPECT_EQ(handler.Handle(Get("/metrics")).status, 503);

    // The questions given up are not asked when the program gets to them.
    thread.Hold(false);
    // The tasks have now run, so the zeros below mean that they found their questions given up,
    // not that they were still queued.
    thread.Drain();
    EXPECT_EQ(program.questions, 0);
    EXPECT_EQ(program.snapshots, 0);
    EXPECT_TRUE(data->TodaySeries('0').ok());
    EXPECT_EQ(handler.Handle(Get("/api/devices/0")).status, 200);

    // Once one was had, a program that is slow to answer keeps it served.
    now += std::chrono::seconds(1);
    thread.Hold(true);
    EXPECT_EQ(handler.Handle(Get("/api/devices/0")).status, 200);
    thread.Hold(false);
}

TEST_F(ForwardedDataTest, CloseAnswersAWaitingQuestionAtOnceAndLaterOnesWithoutAsking) {
    // A deadline no test run reaches: only Close() can end the wait.
    const auto data = Make(std::chrono::hours(1));
    thread.Hold(true);
    std::optional<Result<DaySeries>> answer;
    std::thread asker([&] { answer = data->TodaySeries('0'); });
    // Close() must meet a question that is already waiting. The count reaches 1 when the asker has
    // queued its task, and the held thread leaves it there.
    thread.WaitPosted(1);
    data->Close();
    asker.join();
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error().kind, ErrorKind::Unavailable);

    // The thread is still held and the wait is an hour, so these return at once only if a closed
    // object does not wait.
    EXPECT_FALSE(data->LastThirtyDays('0').ok());
    EXPECT_FALSE(data->SnapshotReady());
    thread.Hold(false);
    thread.Drain();
    EXPECT_EQ(program.questions, 0);
}

TEST_F(ForwardedDataTest, AFailureOnTheProgramsThreadReachesTheClientAsAnError) {
    const auto data = Make(std::chrono::hours(1));
    const Handler handler(*data, {});
    program.failToday = true;
    const Response r = handler.Handle(Get("/api/devices/0/today"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Body().find("/var/lib"), std::string::npos);
    // Asked without the handler, the exception thrown on the program's thread comes out in the
    // caller's, with its type kept. Turning it into a 500 is left to the handler.
    EXPECT_THROW(data->TodaySeries('0'), std::runtime_error);
    EXPECT_EQ(program.askedOn, thread.Id());
}

} // namespace
} // namespace kestrano::web
