// Cost of one banded pairwise stack alignment of two Plant_SRP sequences (about 300 nt).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/compu_score.hpp"
#include "aligner/parallel.hpp"
#include "aligner/predict_stack.hpp"
#include "aligner/readloopen.hpp"
#include "aligner/run_params.hpp"
#include "common/check.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"

namespace {

// One sequence ready for alignment: residues, 1-based ordered stacks and their scores.
struct Prepared {
    // Kept 0-based as a plain string, while the coordinates in stacks count from 1, so residue r
    // of a stack is residues[r - 1].
    std::string residues;
    std::vector<Stack> stacks;
    // Runs parallel to stacks: scores[k] belongs to stacks[k]. Reordering one without the other
    // pairs stacks with the wrong scores.
    std::vector<double> scores;
};

std::string env_or(const char* name, const std::string& fallback);
Prepared prepare(const std::string& residues, const RunParams& par);
void BM_AlignRNAstacksBand(benchmark::State& state);

// The value of environment variable name, or fallback when it is unset.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset too, so the fallback also covers
    // MIREVAL_BENCH_SET="".
    return v && *v ? std::string(v) : fallback;
}

// Stacks as the aligner's first stage makes them: predicted, made 1-based, ordered, scored.
Prepared prepare(const std::string& residues, const RunParams& par) {
    Prepared p;
    p.residues = residues;
    const int len = static_cast<int>(residues.size());
    // The thresholds are those of the first prediction, not the looser ones of loop refinement or
    // completion. Positions come back 0-based; the loop below moves all four ends by one, so
    // 0-3,10-13 becomes 1-4,11-14.
    predict_stack(residues.c_str(), len, p.stacks, par.maxgap, par.min_hb, par.min_sl, par.gurem);
    for (Stack& s : p.stacks) {
        s.left_start += 1;
        s.left_end += 1;
        s.right_start += 1;
        s.right_end += 1;
    }
    sortbpu(p.stacks);
    // Scoring follows the sort because scores are appended in the final order of stacks; sorting
    // afterwards would break the match by index that the alignment's parallel arrays rely on.
    for (const Stack& s : p.stacks) p.scores.push_back(compu_score(residues.c_str(), len, s));
    return p;
}

// alignRNAstacks_band on the first two sequences of the set, default run parameters.
void BM_AlignRNAstacksBand(benchmark::State& state) {
    const std::string source = MIREVAL_SOURCE_DIR;
    const std::string set_path =
        env_or("MIREVAL_BENCH_SET", source + "/../shared/bench-public/Plant_SRP_k5_public.fa");
    const std::string loop_path = env_or("MIREVAL_BENCH_LOOP", source + "/examples/loop");
    RunParams par;
    LoopEnergies loops;
    SequenceSet seqs;
    // ckopen reports a file it cannot open by throwing FatalError. Catching it here marks this
    // benchmark as skipped with the message, where an escaping exception would end the whole run.
    try {
        File lf = ckopen(loop_path, "r");
        readloopen(loops, lf.get());
        File sf = ckopen(set_path, "r");
        readseq1by1(seqs, sf.get());
    } catch (const FatalError& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Returning right after SkipWithError keeps the code below from indexing a second sequence
    // that does not exist.
    if (seqs.size() < 2) {
        state.SkipWithError("the benchmark set needs two sequences");
        return;
    }
    // Threads: MIREVAL_BENCH_THREADS, or every core the process may use.
    set_thread_count(std::atoi(env_or("MIREVAL_BENCH_THREADS", "0").c_str()));
    // Prediction, sorting and scoring happen once, outside the timed loop, so the reported time
    // covers the alignment alone.
    const Prepared a = prepare(seqs.residues[0], par);
    const Prepared b = prepare(seqs.residues[1], par);
    double score = 0.0;
    MatchRecord result;
    // A reference to running totals that outlive this function. The library may call the function
    // several times while it settles the iteration count, so the starting values are saved here
    // and subtracted at the end.
    ChainCounts& counts = chain_counts();
    const std::uint64_t calls0 = counts.calls, cells0 = counts.cells, clean0 = counts.clean_cells,
                        tries0 = counts.tries, ends0 = counts.chain_ends,
                        evaluated0 = counts.evaluated, follows0 = counts.group_follows;
    for (auto _ : state) {
        // The result object is reused, so its pairs are emptied before each run; what remains
        // after the loop is the last run's match, which the "matched" counter reports.
        result.pair.clear();
        score = alignRNAstacks_band(
            a.residues.c_str(), static_cast<int>(a.residues.size()), b.residues.c_str(),
            static_cast<int>(b.residues.size()), a.stacks.data(), static_cast<int>(a.stacks.size()),
            b.stacks.data(), static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
            par.bandsize, result, par, loops);
        benchmark::DoNotOptimize(score);
    }
    state.counters["len_a"] = static_cast<double>(a.residues.size());
    state.counters["len_b"] = static_cast<double>(b.residues.size());
    state.counters["stacks_a"] = static_cast<double>(a.stacks.size());
    state.counters["stacks_b"] = static_cast<double>(b.stacks.size());
    state.counters["matched"] = result.num_pair();
    state.counters["score"] = score;
    // Work of one alignment's chain scores.
    const double runs = static_cast<double>(state.iterations());
    state.counters["chain_calls"] = static_cast<double>(counts.calls - calls0) / runs;
    state.counters["cells"] = static_cast<double>(counts.cells - cells0) / runs;
    state.counters["clean_cells"] = static_cast<double>(counts.clean_cells - clean0) / runs;
    state.counters["link_tries"] = static_cast<double>(counts.tries - tries0) / runs;
    state.counters["chain_ends"] = static_cast<double>(counts.chain_ends - ends0) / runs;
    state.counters["links_evaluated"] = static_cast<double>(counts.evaluated - evaluated0) / runs;
    state.counters["group_follows"] = static_cast<double>(counts.group_follows - follows0) / runs;
}

}  // namespace

BENCHMARK(BM_AlignRNAstacksBand)->Unit(benchmark::kMillisecond);
