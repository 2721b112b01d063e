/*
 * Times two text helpers on their own: splitting one record at its commas and formatting a number.
 */
#include "text/Text.h"

#include <benchmark/benchmark.h>

static void BM_NextTokenRecord(benchmark::State& state) {
    const std::string line = "A,00,61,21,44,161,00,00,000,01,134,000,000,052";
    for (auto _ : state) {
        // NextToken eats the string it is given, so each round needs a new copy, whose cost is
        // timed too.
        std::string t = line;
        int n = 0;
        while (!t.empty()) {
            benchmark::DoNotOptimize(kestrano::text::NextToken(t, ","));
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_NextTokenRecord);

static void BM_FloatText(benchmark::State& state) {
    double x = 16.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrano::text::FloatText(x));
        // A changing value keeps the formatting from repeating on one number.
        x += 0.1;
    }
}
BENCHMARK(BM_FloatText);
