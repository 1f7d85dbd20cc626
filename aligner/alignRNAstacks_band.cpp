// Banded pairwise stack alignment: the match matrix filled from the innermost stacks
// outwards, then one chain over the top level.
#include "aligner/alignRNAstacks_band.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "aligner/llmax.hpp"
#include "aligner/parallel.hpp"

namespace {

// Positions from..to of a sequence of len residues, clipped to the sequence (strands that
// cross may reach outside it); len <= 0 means empty.
struct Stretch {
    int start, len;
};

Stretch inside(int from, int to, int len);

// The distinct hairpin loops (positions left_end + 1 .. right_start - 1, clipped to the
// sequence) of a stack list, and the loop of each stack among them.
struct HairpinLoops {
    std::vector<Stretch> loops;
    std::vector<std::size_t> of;
};
HairpinLoops hairpin_loops(const Stack* stacks, int n, int len);
std::vector<int> chain_classes(const Stack* stacks, int n, const NestingGraph& g,
                               const std::vector<int>& level,
                               const std::vector<unsigned char>& codes, int len, int& count);

Stretch inside(int from, int to, int len) {
    const int lo = std::max(from, 1), hi = std::min(to, len);
    return Stretch{lo, hi - lo + 1};
}

HairpinLoops hairpin_loops(const Stack* stacks, int n, int len) {
    std::vector<std::pair<std::pair<int, int>, int>> keyed;  // ((start, len), stack)
    for (int i = 0; i < n; ++i) {
        const Stretch h = inside(stacks[i].left_end + 1, stacks[i].right_start - 1, len);
        keyed.push_back({{h.start, h.len}, i});
    }
    std::sort(keyed.begin(), keyed.end());
    HairpinLoops out;
    out.of.resize(static_cast<std::size_t>(std::max(n, 0)));
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].first != keyed[k - 1].first)
            out.loops.push_back(Stretch{keyed[k].first.first, keyed[k].first.second});
        out.of[static_cast<std::size_t>(keyed[k].second)] = out.loops.size() - 1;
    }
    return out;
}

// Classes of enclosing stacks whose chain scores come out the same against every partner:
// the chain score reads of an enclosing stack only its inner ends, its children, its level
// (the cells read as not yet filled) and the conflict of each child with it. Stacks of one
// class are told apart by their outer ends alone, which only stacks that share their inner
// pair have.
std::vector<int> chain_classes(const Stack* stacks, int n, const NestingGraph& g,
                               const std::vector<int>& level,
                               const std::vector<unsigned char>& codes, int len, int& count) {
    using Key = std::tuple<int, int, int, std::vector<int>, std::vector<double>>;
    std::map<Key, int> classes;
    std::vector<int> class_of(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const std::vector<int>& children = g.children[static_cast<std::size_t>(i)];
        std::vector<double> conflicts;
        conflicts.reserve(children.size());
        for (int c : children)
            conflicts.push_back(compute_conflict_score(stacks[c], stacks[i], codes.data(), len));
        Key key{stacks[i].left_end, stacks[i].right_start,
                level.empty() ? 0 : level[static_cast<std::size_t>(i)], children,
                std::move(conflicts)};
        class_of[static_cast<std::size_t>(i)] =
            classes.emplace(std::move(key), static_cast<int>(classes.size())).first->second;
    }
    count = static_cast<int>(classes.size());
    return class_of;
}

}  // namespace

void compute_loopsim_band(BandTables& t, int band) {
    const std::size_t cells = static_cast<std::size_t>(t.n_a) * static_cast<std::size_t>(t.n_b);
    t.alignscore.assign(cells, 0.0);
    t.enhairpinloop.assign(cells, 0.0);
    const unsigned char* ca = t.codes_a.data();
    const unsigned char* cb = t.codes_b.data();
    // Stacks that close the same hairpin loop get the same loop score: one alignment for
    // each pair of loops that a pair of stacks in the band closes. Not with a negative gap
    // penalty: the kernel those need reports each alignment whose script does not give
    // its score on standard output, so every stack pair aligns its own loops, as many
    // times as ever.
    const bool shared = comploop_score_only(t.par.GAPST, t.par.GAPET);
    const HairpinLoops loops_a = hairpin_loops(t.stacks_a, t.n_a, t.len_a);
    const HairpinLoops loops_b = hairpin_loops(t.stacks_b, t.n_b, t.len_b);
    const std::size_t nb = loops_b.loops.size();
    std::vector<char> needed(shared ? loops_a.loops.size() * nb : 0, 0);
    for (int i = 0; shared && i < t.n_a; ++i)
        for (int j = 0; j < t.n_b; ++j)
            if (pair_in_band(t.stacks_a[i], t.stacks_b[j], band))
                needed[loops_a.of[static_cast<std::size_t>(i)] * nb +
                       loops_b.of[static_cast<std::size_t>(j)]] = 1;
    std::vector<std::size_t> pairs;
    for (std::size_t k = 0; k < needed.size(); ++k)
        if (needed[k]) pairs.push_back(k);
    std::vector<double> loop_score(needed.size(), 0.0);
    // Loops that start at the same positions of A and of B are prefixes of the longest of
    // them: one forward pass over those gives every score (align_scores). An empty loop
    // has a score of its own.
    std::vector<std::pair<std::pair<int, int>, std::size_t>>
        by_start;  // ((start a, start b), pair)
    for (std::size_t p : pairs) {
        const Stretch ha = loops_a.loops[p / nb], hb = loops_b.loops[p % nb];
        if (ha.len <= 0 || hb.len <= 0)
            loop_score[p] = comploop(ca + ha.start - 1, ha.len, cb + hb.start - 1, hb.len,
                                     t.par.GAPST, t.par.GAPET);
        else
            by_start.push_back({{ha.start, hb.start}, p});
    }
    std::sort(by_start.begin(), by_start.end());
    std::vector<std::size_t> group_at;  // where each run of equal starts begins in by_start
    for (std::size_t k = 0; k < by_start.size(); ++k)
        if (k == 0 || by_start[k].first != by_start[k - 1].first) group_at.push_back(k);
    group_at.push_back(by_start.size());
    parallel_for_range(group_at.size() - 1, [&](std::size_t lo, std::size_t hi) {
        std::vector<std::pair<int, int>> queries;
        std::vector<long long> scores;
        for (std::size_t gi = lo; gi < hi; ++gi) {
            queries.clear();
            for (std::size_t k = group_at[gi]; k < group_at[gi + 1]; ++k) {
                const std::size_t p = by_start[k].second;
                queries.emplace_back(loops_a.loops[p / nb].len, loops_b.loops[p % nb].len);
            }
            const auto [start_a, start_b] = by_start[group_at[gi]].first;
            align_scores(ca + start_a - 1, cb + start_b - 1, queries, W, t.par.GAPST, t.par.GAPET,
                         scores, t.profile_b.empty() ? nullptr : t.profile_b.data() + (start_b - 1),
                         static_cast<std::size_t>(t.len_b));
            for (std::size_t k = group_at[gi]; k < group_at[gi + 1]; ++k)
                loop_score[by_start[k].second] = static_cast<double>(scores[k - group_at[gi]]);
        }
    });
    parallel_for_range(static_cast<std::size_t>(t.n_a), [&](std::size_t lo, std::size_t hi) {
        for (int i = static_cast<int>(lo); i < static_cast<int>(hi); ++i) {
            const Stack& si = t.stacks_a[i];
            for (int j = 0; j < t.n_b; ++j) {
                const Stack& sj = t.stacks_b[j];
                if (!pair_in_band(si, sj, band)) {
                    t.hairpin_at(i, j) = kOutsideBand;
                    t.align_at(i, j) = kOutsideBand;
                    continue;
                }
                const std::size_t la = loops_a.of[static_cast<std::size_t>(i)];
                const std::size_t lb = loops_b.of[static_cast<std::size_t>(j)];
                if (shared) {
                    t.hairpin_at(i, j) = loop_score[la * nb + lb];
                } else {
                    const Stretch ha = loops_a.loops[la], hb = loops_b.loops[lb];
                    t.hairpin_at(i, j) = comploop(ca + ha.start - 1, ha.len, cb + hb.start - 1,
                                                  hb.len, t.par.GAPST, t.par.GAPET);
                }
                // A's 5' strand against B's 3' strand, both in sequence order.
                const Stretch sa = inside(si.left_start, si.left_end, t.len_a);
                const Stretch sb = inside(sj.right_start, sj.right_end, t.len_b);
                t.align_at(i, j) = 2 * comploop(ca + sa.start - 1, sa.len, cb + sb.start - 1,
                                                sb.len, t.par.GAPST, t.par.GAPET);
            }
        }
    });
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
    t.nested.size_for(len_a, len_b);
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
    fill_conflicts(t);
    index_stack_ends(t);
    profile_codes(t);
    compute_loopsim_band(t, band);
    t.band = band;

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
        return w3 * std::min(calhairpinloop(loops, hairpin_loop_len(stacks_a[a])),
                             calhairpinloop(loops, hairpin_loop_len(stacks_b[b]))) +
               w1 * t.enhairpinloop[t.idx(a, b)];
    };
    // A pair with nothing matched inside: each enclosed region is one hairpin loop.
    auto leaf = [&](int a, int b) {
        if (!pair_in_band(stacks_a[a], stacks_b[b], band)) {
            matrix.score(a, b) = kOutsideBand;
            return;
        }
        matrix.score(a, b) = hairpin(a, b) + base(a, b);
    };
    // A pair that both enclose others: the best chain of child pairs inside them. Cells of
    // A stacks at a's level or above read as not yet filled.
    auto chained = [&](int a, int b, MatchRecord& chain, double& r_out) {
        if (!pair_in_band(stacks_a[a], stacks_b[b], band)) {
            matrix.score(a, b) = kOutsideBand;
            return;
        }
        const std::vector<int>& ch_a = ga.children[static_cast<std::size_t>(a)];
        const std::vector<int>& ch_b = gb.children[static_cast<std::size_t>(b)];
        const double r =
            calchainscore(t, a, b, ch_a.data(), static_cast<int>(ch_a.size()), ch_b.data(),
                          static_cast<int>(ch_b.size()), matrix, chain, hairpin(a, b),
                          stacks_a[a].left_end, stacks_a[a].right_start, stacks_b[b].left_end,
                          stacks_b[b].right_start, t.level_a[static_cast<std::size_t>(a)]);
        r_out = r;
        matrix.score(a, b) = base(a, b) + r;
        matrix.at(a, b).pair.assign(chain.pair.rbegin(), chain.pair.rend());
    };

    // Fill by levels of A: a cell is leaf-scored when one of its stacks has level 0. The
    // cells of one level read only cells of lower levels, so they are filled in parallel.
    t.level_a.assign(static_cast<std::size_t>(n_a), 0);
    for (int K = 0; K < levels_a; ++K)
        for (int a : la.levels[static_cast<std::size_t>(K)])
            t.level_a[static_cast<std::size_t>(a)] = K;
    std::vector<int> b_order;  // B's stacks by level: level 0 first
    std::size_t b_leaves = 0;
    for (int L = 0; L < levels_b; ++L) {
        for (int b : lb.levels[static_cast<std::size_t>(L)]) b_order.push_back(b);
        if (L == 0) b_leaves = b_order.size();
    }
    // A pair whose stacks are of the classes of an earlier pair of its level (and whose
    // hairpin score is the same) takes that pair's chain score and chain.
    int classes_a = 0, classes_b = 0;
    const std::vector<int> class_a =
        chain_classes(stacks_a, n_a, ga, t.level_a, t.codes_a, len_a, classes_a);
    const std::vector<int> class_b =
        chain_classes(stacks_b, n_b, gb, {}, t.codes_b, len_b, classes_b);
    std::vector<std::int64_t> first_of_class(
        static_cast<std::size_t>(classes_a) * static_cast<std::size_t>(classes_b), -1);
    std::vector<std::size_t> classes_met;
    std::vector<std::int64_t> leader;  // by pair k of the level: the pair it takes after, or -1
    std::vector<double> chain_r;       // by pair k: its chain score
    for (int K = 0; K < levels_a; ++K) {
        const std::vector<int>& row = la.levels[static_cast<std::size_t>(K)];
        const std::size_t first_chained = K == 0 ? b_order.size() : b_leaves;
        const std::size_t per_row = b_order.size();
        const std::size_t pairs = row.size() * per_row;
        leader.assign(pairs, -1);
        chain_r.resize(pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            const int a = row[k / per_row];
            const std::size_t bi = k % per_row;
            if (bi < first_chained) continue;
            const int b = b_order[bi];
            if (!pair_in_band(stacks_a[a], stacks_b[b], band)) continue;
            const std::size_t cls = static_cast<std::size_t>(class_a[static_cast<std::size_t>(a)]) *
                                        static_cast<std::size_t>(classes_b) +
                                    static_cast<std::size_t>(class_b[static_cast<std::size_t>(b)]);
            const std::int64_t first = first_of_class[cls];
            if (first < 0) {
                first_of_class[cls] = static_cast<std::int64_t>(k);
                classes_met.push_back(cls);
                continue;
            }
            const std::size_t f = static_cast<std::size_t>(first);
            const int fa = row[f / per_row], fb = b_order[f % per_row];
            if (std::bit_cast<std::uint64_t>(hairpin(a, b)) ==
                std::bit_cast<std::uint64_t>(hairpin(fa, fb)))
                leader[k] = first;
        }
        for (std::size_t cls : classes_met) first_of_class[cls] = -1;
        classes_met.clear();
        parallel_for_range(pairs, [&](std::size_t lo, std::size_t hi) {
            MatchRecord chain;
            for (std::size_t k = lo; k < hi; ++k) {
                const int a = row[k / per_row];
                const std::size_t bi = k % per_row;
                if (bi < first_chained)
                    leaf(a, b_order[bi]);
                else if (leader[k] < 0)
                    chained(a, b_order[bi], chain, chain_r[k]);
            }
        });
        parallel_for_range(pairs, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                if (leader[k] < 0) continue;
                const std::size_t f = static_cast<std::size_t>(leader[k]);
                const int a = row[k / per_row], b = b_order[k % per_row];
                matrix.score(a, b) = base(a, b) + chain_r[f];
                matrix.at(a, b).pair = matrix.at(row[f / per_row], b_order[f % per_row]).pair;
            }
        });
        // No thread reads a stretch table between levels.
        t.nested.release_replaced();
    }

    // Top level: every stack is a child, there is no enclosing pair.
    const int top_n = std::max(n_a, n_b);
    std::vector<int> top(static_cast<std::size_t>(top_n));
    for (int k = 0; k < top_n; ++k) top[static_cast<std::size_t>(k)] = k;
    MatchRecord chain;
    const double r_top = calchainscore(t, n_a, n_b, top.data(), n_a, top.data(), n_b, matrix, chain,
                                       0.0, -1, -1, -1, -1);
    for (auto it = chain.pair.rbegin(); it != chain.pair.rend(); ++it)
        addmatchstacks(result, *it, matrix);
    return r_top;
}
