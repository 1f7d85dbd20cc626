// Throughput of the linear-space affine-gap kernel on seeded random RNA stretches.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "aligner/llmax.hpp"

namespace {

std::vector<unsigned char> random_stretch(std::mt19937& rng, int length);
void BM_Align(benchmark::State& state);

// length random codes g, a, c, t behind a dummy element, so that element 1 is the first.
std::vector<unsigned char> random_stretch(std::mt19937& rng, int length) {
    std::vector<unsigned char> out(static_cast<std::size_t>(length) + 1, 0);
    for (int p = 1; p <= length; ++p) out[p] = static_cast<unsigned char>(rng() % 4);
    return out;
}

// ALIGN of two independent stretches of state.range(0) residues with the default gaps.
void BM_Align(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(42);
    const std::vector<unsigned char> a = random_stretch(rng, n);
    const std::vector<unsigned char> b = random_stretch(rng, n);
    std::vector<int> script;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ALIGN(a.data(), b.data(), n, n, W, 3, 2, script));
    }
    state.counters["CUPS"] = benchmark::Counter(static_cast<double>(n) * n,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Align)->Arg(200);
