// Seeded multiple stack alignment: random seed pairs, their shared stacks aligned
// against every other sequence, the best trial's well-supported columns kept.
#include "aligner/malign_band.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "aligner/parallel.hpp"

namespace {

// Seed pairs aligned at the same time.
constexpr int kPairsAtOnce = 2;

// Everything one trial computes; it depends only on its seed pair (a, b).
struct TrialResult {
    int a = 0, b = 0;
    double seed_score = 0.0;
    MatchRecord seed;                  // the seed pair's alignment
    std::vector<MatchRecord> work;     // per sequence: (column, its stack) pairs
    std::vector<double> column_score;  // per sequence: its column alignment's score
};

// The progress line on a terminal's standard error: trials done of all, rewritten in
// place, ended when all are done. Safe to call from several threads.
struct TrialProgress {
    const RunParams& par;
    const std::string& label;
    int total;
    int done = 0;
    std::mutex lock;

    TrialProgress(const RunParams& p, const std::string& l, int t) : par(p), label(l), total(t) {}

    void add(int trials) {
        if (!par.progress || total <= 0) return;
        std::lock_guard<std::mutex> guard(lock);
        done += trials;
        std::fprintf(stderr, "\r\033[Kmireval: %s: trial %d of %d%s", label.c_str(), done, total,
                     done == total ? "\n" : "");
        std::fflush(stderr);
    }
};

}  // namespace

double malign_band(const std::vector<std::string>& residues, const std::vector<StackList>& lists,
                   const std::vector<std::vector<double>>& scores, std::vector<MatchRecord>& result,
                   const RunParams& par, const LoopEnergies& loops, Rng& rng,
                   const std::function<void(int)>& on_trial, const PairAligner& align_pair,
                   const std::string& progress_label) {
    const int num_seq = static_cast<int>(residues.size());
    auto align = [&](int a_seq, const Stack* sa, int na, const double* sca, int u,
                     MatchRecord& rec) {
        const std::string& ra = residues[static_cast<std::size_t>(a_seq)];
        const std::string& rb = residues[static_cast<std::size_t>(u)];
        const StackList& lb = lists[static_cast<std::size_t>(u)];
        rec.pair.clear();
        return align_pair(
            ra.c_str(), static_cast<int>(ra.size()), rb.c_str(), static_cast<int>(rb.size()), sa,
            na, lb.data(), static_cast<int>(lb.size()), sca,
            scores[static_cast<std::size_t>(u)].data(), par.bandsize, rec, par, loops);
    };

    // Every trial draws its seed pair a < b with two draws, whatever it finds; trials with
    // the same pair compute the same thing, so each distinct pair is aligned once.
    const int trials = par.num_seeds > 0 ? par.num_seeds : 0;
    std::vector<int> trial_pair(static_cast<std::size_t>(trials));
    std::vector<TrialResult> pairs;
    std::map<std::pair<int, int>, int> pair_index;
    for (int trial = 0; trial < trials; ++trial) {
        const int a = ran_number(num_seq - 1, rng);
        const int b = a + 1 + ran_number(num_seq - a - 1, rng);
        auto [it, fresh] = pair_index.emplace(std::make_pair(a, b), static_cast<int>(pairs.size()));
        if (fresh) {
            pairs.emplace_back();
            pairs.back().a = a;
            pairs.back().b = b;
        }
        trial_pair[static_cast<std::size_t>(trial)] = it->second;
    }

    // The seed pairs' alignments, then their columns against every other sequence. A trial
    // counts as done for the progress line when all alignments of its pair are done.
    const int npairs = static_cast<int>(pairs.size());
    std::vector<int> uses(static_cast<std::size_t>(npairs), 0);
    for (int k : trial_pair) ++uses[static_cast<std::size_t>(k)];
    std::vector<std::atomic<int>> pending(static_cast<std::size_t>(npairs));
    TrialProgress progress(par, progress_label, trials);
    auto pair_done = [&](int k) { progress.add(uses[static_cast<std::size_t>(k)]); };
    progress.add(0);
    // A few seed pairs at a time, each spread over the threads, so that the stretch tables
    // of the alignments in progress fit their budget together.
    parallel_for_bounded(npairs, kPairsAtOnce, [&](int k) {
        TrialResult& tr = pairs[static_cast<std::size_t>(k)];
        const StackList& la = lists[static_cast<std::size_t>(tr.a)];
        tr.seed_score = align(tr.a, la.data(), static_cast<int>(la.size()),
                              scores[static_cast<std::size_t>(tr.a)].data(), tr.b, tr.seed);
        const int columns = tr.seed.num_pair() == 0 ? 0 : num_seq - 2;
        pending[static_cast<std::size_t>(k)] = columns;
        if (columns == 0) pair_done(k);
    });
    std::vector<std::pair<int, int>> column_jobs;
    for (int k = 0; k < npairs; ++k) {
        TrialResult& tr = pairs[static_cast<std::size_t>(k)];
        if (tr.seed.num_pair() == 0) continue;
        tr.work.resize(static_cast<std::size_t>(num_seq));
        tr.column_score.assign(static_cast<std::size_t>(num_seq), 0.0);
        for (int u = 0; u < num_seq; ++u)
            if (u != tr.a && u != tr.b) column_jobs.emplace_back(k, u);
    }
    parallel_for(static_cast<int>(column_jobs.size()), [&](int job) {
        auto [k, u] = column_jobs[static_cast<std::size_t>(job)];
        TrialResult& tr = pairs[static_cast<std::size_t>(k)];
        const int n = tr.seed.num_pair();
        // Columns: the first seed sequence's matched stacks, with their scores.
        std::vector<Stack> col(static_cast<std::size_t>(n));
        std::vector<double> col_score(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            const int s = tr.seed.pair[static_cast<std::size_t>(c)].first;
            col[static_cast<std::size_t>(c)] =
                lists[static_cast<std::size_t>(tr.a)][static_cast<std::size_t>(s)];
            col_score[static_cast<std::size_t>(c)] =
                scores[static_cast<std::size_t>(tr.a)][static_cast<std::size_t>(s)];
        }
        tr.column_score[static_cast<std::size_t>(u)] =
            align(tr.a, col.data(), n, col_score.data(), u, tr.work[static_cast<std::size_t>(u)]);
        if (--pending[static_cast<std::size_t>(k)] == 0) pair_done(k);
    });

    // The trials in order: the best mean keeps its well-supported columns.
    double best = 0.0;
    for (int trial = 0; trial < trials; ++trial) {
        if (on_trial) on_trial(trial);
        const TrialResult& tr =
            pairs[static_cast<std::size_t>(trial_pair[static_cast<std::size_t>(trial)])];
        const int a = tr.a, b = tr.b;
        const int n = tr.seed.num_pair();
        if (n == 0) continue;
        double total = tr.seed_score;
        std::vector<int> count(static_cast<std::size_t>(n), 2);
        std::vector<MatchRecord> work(static_cast<std::size_t>(num_seq));
        for (int u = 0; u < num_seq; ++u) {
            MatchRecord& row = work[static_cast<std::size_t>(u)];
            if (u == a || u == b) {
                row.pair.resize(static_cast<std::size_t>(n));
                for (int k = 0; k < n; ++k) {
                    const PairEntry& e = tr.seed.pair[static_cast<std::size_t>(k)];
                    row.pair[static_cast<std::size_t>(k)] =
                        PairEntry{k, u == a ? e.first : e.second};
                }
                continue;
            }
            row = tr.work[static_cast<std::size_t>(u)];
            total += tr.column_score[static_cast<std::size_t>(u)];
            for (const PairEntry& e : row.pair) ++count[static_cast<std::size_t>(e.first)];
        }

        const double mean = total / (num_seq - 1);
        if (!(mean > best)) continue;
        best = mean;
        auto kept = [&](int c) {
            return static_cast<double>(count[static_cast<std::size_t>(c)]) / num_seq >=
                   par.min_perc;
        };
        for (int u = 0; u < num_seq; ++u) {
            MatchRecord& res = result[static_cast<std::size_t>(u)];
            res.pair.assign(static_cast<std::size_t>(n), PairEntry{-1, -1});
            for (const PairEntry& e : work[static_cast<std::size_t>(u)].pair)
                if (kept(e.first))
                    res.pair[static_cast<std::size_t>(e.first)] =
                        PairEntry{tr.seed.pair[static_cast<std::size_t>(e.first)].first, e.second};
        }
        // Compact the kept columns to the front of every row.
        int w = 0;
        for (int c = 0; c < n; ++c) {
            if (!kept(c)) continue;
            for (MatchRecord& res : result)
                res.pair[static_cast<std::size_t>(w)] = res.pair[static_cast<std::size_t>(c)];
            ++w;
        }
        for (MatchRecord& res : result) res.pair.resize(static_cast<std::size_t>(w));
    }
    return best;
}
