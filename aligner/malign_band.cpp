// Seeded multiple stack alignment: random seed pairs, their shared stacks aligned
// against every other sequence, the best trial's well-supported columns kept.
#include "aligner/malign_band.hpp"

#include "aligner/alignRNAstacks_band.hpp"

double malign_band(const std::vector<std::string>& residues, const std::vector<StackList>& lists,
                   const std::vector<std::vector<double>>& scores,
                   std::vector<MatchRecord>& result, const RunParams& par,
                   const LoopEnergies& loops, Rng& rng,
                   const std::function<void(int)>& on_trial) {
    const int num_seq = static_cast<int>(residues.size());
    std::vector<MatchRecord> work(static_cast<std::size_t>(num_seq));
    double best = 0.0;
    auto align = [&](const std::string& ra, const Stack* sa, int na, const double* sca,
                     int u, MatchRecord& rec) {
        const std::string& rb = residues[static_cast<std::size_t>(u)];
        const StackList& lb = lists[static_cast<std::size_t>(u)];
        rec.pair.clear();
        return alignRNAstacks_band(ra.c_str(), static_cast<int>(ra.size()), rb.c_str(),
                                   static_cast<int>(rb.size()), sa, na, lb.data(),
                                   static_cast<int>(lb.size()),
                                   sca, scores[static_cast<std::size_t>(u)].data(), par.bandsize,
                                   rec, par, loops);
    };

    for (int trial = 0; trial < par.num_seeds; ++trial) {
        if (on_trial) on_trial(trial);
        // Seed pair a < b.
        const int a = ran_number(num_seq - 1, rng);
        const int b = a + 1 + ran_number(num_seq - a - 1, rng);
        const std::string& ra = residues[static_cast<std::size_t>(a)];
        const StackList& la = lists[static_cast<std::size_t>(a)];
        MatchRecord seed;
        double total = align(ra, la.data(), static_cast<int>(la.size()),
                             scores[static_cast<std::size_t>(a)].data(), b, seed);
        const int n = seed.num_pair();
        if (n == 0) continue;

        // Columns: the first seed sequence's matched stacks.
        std::vector<Stack> col(static_cast<std::size_t>(n));
        std::vector<double> col_score(static_cast<std::size_t>(n));
        std::vector<int> count(static_cast<std::size_t>(n), 2);
        for (int k = 0; k < n; ++k) {
            const int s = seed.pair[static_cast<std::size_t>(k)].first;
            col[static_cast<std::size_t>(k)] = la[static_cast<std::size_t>(s)];
            col_score[static_cast<std::size_t>(k)] =
                scores[static_cast<std::size_t>(a)][static_cast<std::size_t>(s)];
        }
        for (int u = 0; u < num_seq; ++u) {
            MatchRecord& row = work[static_cast<std::size_t>(u)];
            if (u == a || u == b) {
                row.pair.resize(static_cast<std::size_t>(n));
                for (int k = 0; k < n; ++k) {
                    const PairEntry& e = seed.pair[static_cast<std::size_t>(k)];
                    row.pair[static_cast<std::size_t>(k)] = PairEntry{k, u == a ? e.first : e.second};
                }
                continue;
            }
            total += align(ra, col.data(), n, col_score.data(), u, row);
            for (const PairEntry& e : row.pair) ++count[static_cast<std::size_t>(e.first)];
        }

        const double mean = total / (num_seq - 1);
        if (!(mean > best)) continue;
        best = mean;
        auto kept = [&](int c) {
            return static_cast<double>(count[static_cast<std::size_t>(c)]) / num_seq >= par.min_perc;
        };
        for (int u = 0; u < num_seq; ++u) {
            MatchRecord& res = result[static_cast<std::size_t>(u)];
            res.pair.assign(static_cast<std::size_t>(n), PairEntry{-1, -1});
            for (const PairEntry& e : work[static_cast<std::size_t>(u)].pair)
                if (kept(e.first))
                    res.pair[static_cast<std::size_t>(e.first)] =
                        PairEntry{seed.pair[static_cast<std::size_t>(e.first)].first, e.second};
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
