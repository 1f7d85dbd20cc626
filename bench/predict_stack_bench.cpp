// Throughput of stack prediction on a seeded random 350-nt RNA with the default thresholds.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "aligner/predict_stack.hpp"
#include "common/stack.hpp"

namespace {

std::string random_rna(int length, unsigned seed);
void BM_PredictStack(benchmark::State& state);

// length residues drawn uniformly from A, C, G, U by a generator seeded with seed.
std::string random_rna(int length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(static_cast<std::size_t>(length), 'A');
    for (char& c : out) c = "ACGU"[rng() % 4];
    return out;
}

// predict_stack with maxgap 0, min_hb 8, min_sl 4 and G-U trimming, as the first prediction.
void BM_PredictStack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string rna = random_rna(n, 42);
    std::vector<Stack> stacks;
    int count = 0;
    for (auto _ : state) {
        stacks.clear();
        count = predict_stack(rna.c_str(), n, stacks, 0, 8, 4, true);
        benchmark::DoNotOptimize(stacks.data());
    }
    state.counters["stacks"] = count;
    // Cells i < j of the score matrix, per second.
    state.counters["cells"] = benchmark::Counter(static_cast<double>(n) * (n - 1) / 2.0,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PredictStack)->Arg(350)->Unit(benchmark::kMillisecond);
