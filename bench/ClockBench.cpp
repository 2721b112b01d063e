// One reading of the platform's local wall clock, which the service takes
// several times a record, against Qt's own local-time conversion.
#if KESTRANO_BENCH_HAS_K_QT

#include "qt/QtPlatform.h"

#include <QDateTime>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

// Without TZ the C library stats /etc/localtime on every zone check.
void LabelZone(benchmark::State& state) {
    state.SetLabel(std::getenv("TZ") ? "TZ set" : "TZ unset");
}

void BM_QtClockNow(benchmark::State& state) {
    const kestrano::qt::QtClock clock;
    for (auto _ : state)
        benchmark::DoNotOptimize(clock.Now());
    state.SetItemsProcessed(state.iterations());
    LabelZone(state);
}
BENCHMARK(BM_QtClockNow);

// The conversion through QDateTime::currentDateTime(), which checks the zone
// (and so the zone file) on every call.
void BM_QtClockNow_QDateTimeBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const QDateTime now = QDateTime::currentDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        kestrano::text::DateTime r{d.year(),   d.month(),  d.day(), t.hour(),
                                   t.minute(), t.second(), t.msec()};
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    LabelZone(state);
}
BENCHMARK(BM_QtClockNow_QDateTimeBaseline);

} // namespace

#endif
