// Banded pairwise stack alignment: the match matrix filled from the innermost stacks
// outwards, then one chain over the top level.
#include "aligner/alignRNAstacks_band.hpp"

#include <algorithm>
#include <cstdlib>

#include "aligner/parallel.hpp"

namespace {

constexpr double kOutsideBand = -100000.0;

// Positions from..to of a sequence of len residues, clipped to the sequence (strands that
// cross may reach outside it); len <= 0 means empty.
struct Stretch {
    int start, len;
};

int hairpin_len(const Stack& s) { return s.right_start - s.left_end - 1; }
bool in_band(const Stack& a, const Stack& b, int band);
Stretch inside(int from, int to, int len);

Stretch inside(int from, int to, int len) {
    const int lo = std::max(from, 1), hi = std::min(to, len);
    return Stretch{lo, hi - lo + 1};
}

bool in_band(const Stack& a, const Stack& b, int band) {
    return std::abs(hairpin_len(a) - hairpin_len(b)) <= band &&
           std::abs(a.left_start - b.left_start) <= band;
}

}  // namespace

void compute_loopsim_band(BandTables& t, int band) {
    const std::size_t cells = static_cast<std::size_t>(t.n_a) * static_cast<std::size_t>(t.n_b);
    t.alignscore.assign(cells, 0.0);
    t.enhairpinloop.assign(cells, 0.0);
    const unsigned char* ca = t.codes_a.data();
    const unsigned char* cb = t.codes_b.data();
    for (int i = 0; i < t.n_a; ++i) {
        const Stack& si = t.stacks_a[i];
        for (int j = 0; j < t.n_b; ++j) {
            const Stack& sj = t.stacks_b[j];
            if (!in_band(si, sj, band)) {
                t.hairpin_at(i, j) = kOutsideBand;
                t.align_at(i, j) = kOutsideBand;
                continue;
            }
            // Hairpin loops: positions left_end+1 .. right_start-1.
            const Stretch ha = inside(si.left_end + 1, si.right_start - 1, t.len_a);
            const Stretch hb = inside(sj.left_end + 1, sj.right_start - 1, t.len_b);
            t.hairpin_at(i, j) = comploop(ca + ha.start - 1, ha.len, cb + hb.start - 1, hb.len,
                                          t.par.GAPST, t.par.GAPET);
            // A's 5' strand against B's 3' strand, both in sequence order.
            const Stretch sa = inside(si.left_start, si.left_end, t.len_a);
            const Stretch sb = inside(sj.right_start, sj.right_end, t.len_b);
            t.align_at(i, j) = 2 * comploop(ca + sa.start - 1, sa.len, cb + sb.start - 1, sb.len,
                                            t.par.GAPST, t.par.GAPET);
        }
    }
}

double alignRNAstacks_band(const char* residues_a, int len_a, const char* residues_b, int len_b,
                           const Stack* stacks_a, int n_a, const Stack* stacks_b, int n_b,
                           const double* scores_a, const double* scores_b, int band,
                           MatchRecord& result, const RunParams& par, const LoopEnergies& loops) {
    BandTables t(par, loops);
    t.codes_a = codes_of(residues_a, len_a);
    t.codes_b = codes_of(residues_b, len_b);
    t.len_a = len_a;
    t.len_b = len_b;
    t.stacks_a = stacks_a;
    t.stacks_b = stacks_b;
    t.n_a = n_a;
    t.n_b = n_b;
    int strand = 0;
    for (int i = 0; i < n_a; ++i)
        strand = std::max({strand, stacks_a[i].left_end - stacks_a[i].left_start + 1,
                           stacks_a[i].right_end - stacks_a[i].right_start + 1});
    for (int j = 0; j < n_b; ++j)
        strand = std::max({strand, stacks_b[j].left_end - stacks_b[j].left_start + 1,
                           stacks_b[j].right_end - stacks_b[j].right_start + 1});
    t.conflict_bound = 3.0 * strand;
    // Stretch tables: up to 2^28 cells (1 GiB) over all alignments that may run at once.
    t.nested_budget = std::clamp((std::size_t{1} << 28) / static_cast<std::size_t>(worker_count()),
                                 std::size_t{1} << 24, std::size_t{1} << 26);
    compute_loopsim_band(t, band);

    MatchRecord chain;
    NestingGraph ga, gb;
    LevelTable la, lb;
    buildarray(stacks_a, n_a, ga);
    buildarray(stacks_b, n_b, gb);
    const int levels_a = buildlevel(n_a, ga, la);
    const int levels_b = buildlevel(n_b, gb, lb);

    MatchMatrix matrix(n_a, n_b);
    const double w1 = par.weight1, w2 = par.weight2, w3 = par.weight3;
    auto base = [&](int a, int b) {
        return calscore(stacks_a[a], stacks_b[b], scores_a[a], scores_b[b]) +
               w2 * t.alignscore[t.idx(a, b)];
    };
    // The pair with nothing matched inside: the weaker hairpin loop and the loops' likeness.
    auto hairpin = [&](int a, int b) {
        return w3 * std::min(calhairpinloop(loops, hairpin_len(stacks_a[a])),
                             calhairpinloop(loops, hairpin_len(stacks_b[b]))) +
               w1 * t.enhairpinloop[t.idx(a, b)];
    };
    // A pair with nothing matched inside: each enclosed region is one hairpin loop.
    auto leaf = [&](int a, int b) {
        MatchRecord& cell = matrix.at(a, b);
        if (!in_band(stacks_a[a], stacks_b[b], band)) {
            cell.match_score = kOutsideBand;
            return;
        }
        cell.match_score = hairpin(a, b) + base(a, b);
    };
    // A pair that both enclose others: the best chain of child pairs inside them.
    auto chained = [&](int a, int b) {
        MatchRecord& cell = matrix.at(a, b);
        if (!in_band(stacks_a[a], stacks_b[b], band)) {
            cell.match_score = kOutsideBand;
            return;
        }
        const std::vector<int>& ch_a = ga.children[static_cast<std::size_t>(a)];
        const std::vector<int>& ch_b = gb.children[static_cast<std::size_t>(b)];
        const double r = calchainscore(t, a, b, ch_a.data(), static_cast<int>(ch_a.size()),
                                       ch_b.data(), static_cast<int>(ch_b.size()), matrix, chain,
                                       hairpin(a, b), stacks_a[a].left_end, stacks_a[a].right_start,
                                       stacks_b[b].left_end, stacks_b[b].right_start);
        cell.match_score = base(a, b) + r;
        cell.pair.assign(chain.pair.rbegin(), chain.pair.rend());
    };

    // Fill by levels: a cell is leaf-scored when one of its stacks has level 0.
    if (levels_a > 0)
        for (int a : la.levels[0])
            for (int L = 0; L < levels_b; ++L)
                for (int b : lb.levels[static_cast<std::size_t>(L)]) leaf(a, b);
    for (int K = 1; K < levels_a; ++K)
        for (int a : la.levels[static_cast<std::size_t>(K)]) {
            if (levels_b > 0)
                for (int b : lb.levels[0]) leaf(a, b);
            for (int L = 1; L < levels_b; ++L)
                for (int b : lb.levels[static_cast<std::size_t>(L)]) chained(a, b);
        }

    // Top level: every stack is a child, there is no enclosing pair.
    const int top_n = std::max(n_a, n_b);
    std::vector<int> top(static_cast<std::size_t>(top_n));
    for (int k = 0; k < top_n; ++k) top[static_cast<std::size_t>(k)] = k;
    const double r_top = calchainscore(t, n_a, n_b, top.data(), n_a, top.data(), n_b, matrix, chain,
                                       0.0, -1, -1, -1, -1);
    for (auto it = chain.pair.rbegin(); it != chain.pair.rend(); ++it)
        addmatchstacks(result, *it, matrix);
    return r_top;
}
