// Decoding of record bodies as the history tools and captures read them.

#include "BenchData.h"
#include "acquisition/PacketFramer.h"
#include "acquisition/Records.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

using namespace kestrano;

namespace {

// A day's worth of bodies for one address, one a minute.
std::vector<std::string> Bodies(char address) {
    std::vector<std::string> out;
    for (int m = 0; m < 1440; ++m)
        out.push_back(acquisition::RecordBody(bench::RecordLine(address, m * 60 + 30)));
    return out;
}

void BM_DecodeFx(benchmark::State& state) {
    const std::vector<std::string> bodies = Bodies('3');
    acquisition::FxRecord rec;
    std::size_t i = 0;
    for (auto _ : state) {
        acquisition::DecodeFx(bodies[i], rec);
        benchmark::DoNotOptimize(rec);
        i = i + 1 == bodies.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFx);

void BM_DecodeMx(benchmark::State& state) {
    const std::vector<std::string> bodies = Bodies('C');
    acquisition::MxRecord rec;
    std::size_t i = 0;
    for (auto _ : state) {
        acquisition::DecodeMx(bodies[i], rec);
        benchmark::DoNotOptimize(rec);
        i = i + 1 == bodies.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMx);

// The serial line's framer over a stream of 22 devices' packets, fed in
// chunks as a port delivers them.
void BM_PacketFramer(benchmark::State& state) {
    std::string stream;
    int packets = 0;
    for (int s = 0; s < 60; ++s)
        for (char a : bench::AllDevices()) {
            stream += "\n" + bench::RecordLine(a, 36000 + s) + "\r";
            ++packets;
        }
    acquisition::PacketFramer framer;
    constexpr std::size_t kChunk = 64;
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t at = 0; at < stream.size(); at += kChunk)
            n += framer.Feed(std::string_view(stream).substr(at, kChunk)).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_PacketFramer);

} // namespace
