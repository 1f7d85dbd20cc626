// The chain score: the best chain of matched child pairs inside an enclosing stack pair.
//
// Over the child cells (x, y), c = children_a[x], d = children_b[y], in row order:
//   closing[x][y] = min(right_a[x], right_b[y])
//   branch[x][y]  = w3 * min(left_a[x], left_b[y]) + m + (closing[x][y] - 0.4) * w3 + flank + s
//   chain[x][y]   = m + (w3 * min(single_a[x], single_b[y]) + flank) + s,  back = (-1, -1)
//   skips: chain[x][y] takes chain[x'][y] (x' in last_a[x]), then chain[x][y'] (y' in
//          last_b[y]), whenever strictly higher
//   links: for (x', y') in last_a[x] x last_b[y], (p, q) = getlast(x', y'),
//          link = w3 * (-0.1 g - 0.4) + m + s
//          link = w3 * min(conflict_a(c, c'), conflict_b(d, d')) + link
//          link = (stretch(c, d, c', d') - right[p][q] + right[x][y]) * w1 + link
//          cand = (closing[x][y] - closing[p][q]) * w3 + branch[p][q] + link
//          cand > branch[x][y]: branch = cand, and cand > chain[x][y]: chain = cand, back = (p, q)
//   best = the first cell whose chain beats hairpin_score and every earlier cell.
// m is the child pair's match score, s = w2 * alignscore, flank = (left + right) * w1.
//
// The fill below gives the same values with less work: chain ends come from a per-cell
// owner (the getlast walk done once per cell), a chain end reached twice is tried once,
// links that a safe bound shows cannot win are skipped, and, with pruning, links of pairs
// outside the band are not tried at all (see prune_is_exact).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/readloopen.hpp"

namespace {

// A cell (x, y) of the chain tables: child positions in the two child lists.
struct Cell {
    int x, y;
};

// A cell whose match and stack similarity sum below this holds a pair outside the band.
constexpr double kDirtyLimit = -50000.0;

void child_loop_values(const LoopEnergies& loops, const Stack* stacks, const int* children, int nc,
                       const Stack& enclosing, int le, int rs,
                       const std::vector<unsigned char>& codes, int len,
                       std::vector<double>& single, std::vector<double>& left,
                       std::vector<double>& right);

// The chain DP of one calchainscore call over the child cells (x, y).
//
// Pruning. A child pair outside the band has match_score -100000.0 and alignscore
// -100000.0, so every value built on it (its own cell's scores, and every chain through
// it) lies about 100000 * (1 + weight2) below the values of chains made of pairs inside
// the band. Such "dirty" values can never beat a clean one in a strict comparison, and a
// cell's clean values never depend on dirty ones, so the best chain comes out the same
// whether or not the links of dirty cells, and links from dirty chain ends, are tried.
// The pruned fill skips them, then checks with bounds taken from this call's own values
// that every dirty value the full fill would have made lies below every clean value it
// would have met; when the check fails (extreme weights or very long sequences) the
// full fill runs instead.
struct ChainDP {
    BandTables& t;
    const int* children_a;
    const int* children_b;
    int nc_a, nc_b;
    const MatchMatrix& matrix;
    int level_limit;
    double hairpin_score;
    double w1, w2, w3;
    std::vector<double> single_a, left_a, right_a, single_b, left_b, right_b;
    // 5' starts and 3' ends of the children, by child position.
    std::vector<int> start_a, end_a, start_b, end_b;
    std::vector<std::vector<int>> last_a, last_b;
    FlankTables flank;
    // The values of one cell that a link into a later cell reads, side by side.
    struct CellValues {
        double branch = 0.0, chain = 0.0, closing = 0.0;
        std::int64_t right = 0;  // the 3' flank score, flank.right
        // The finished cell that owns the chain score: following skips (back entries that
        // keep one index) until a link or (-1, -1), as getlast does.
        Cell owner{-1, -1};
        unsigned stamp = 0;  // the latest cell whose links met this chain end
        int clean = 1;       // the chain score is built from pairs in the band only
    };
    std::vector<CellValues> v;
    std::vector<Cell> back;
    // Per finished cell, its owner as an index into v, or -1 when pruning leaves out the
    // links from it: the one value the search for chain ends reads of every (x', y').
    std::vector<std::int32_t> link_end;
    unsigned stamp_now = 0;
    // One link try of a cell: the chain end, whether its stretch score needs the stretch
    // table (else the score itself; with the table, an upper bound on it), and the link
    // score before the stretch term.
    struct LinkTry {
        Cell pq;
        bool needs_table;
        double stretch;
        double link;
    };
    std::vector<LinkTry> links;
    // This call's share of chain_counts().
    std::uint64_t clean_cells = 0, tries = 0, chain_ends = 0, evaluated = 0;
    double best = 0.0;
    Cell best_cell{-1, -1};

    // Whether the safe bounds on link candidates hold: a stretch score is at most 3 per
    // aligned pair when gaps cost something, and a candidate can only grow when a
    // conflict term is left out if weight3 >= 0.
    bool bounded = false, bounded_conflict = false;

    // Bounds for the pruning check.
    double clean_min = 0.0, clean_max = 0.0;  // clean values met
    double dirty_init_max = 0.0;              // initial scores of dirty cells
    double dirty_ms_max = 0.0;                // m + s of dirty cells
    double clean_ms_max = 0.0;                // m + s of clean cells
    double closing_abs = 0.0, right_abs = 0.0;

    ChainDP(BandTables& tables, const int* ca, int na, const int* cb, int nb, const MatchMatrix& m,
            int limit, double hairpin)
        : t(tables),
          children_a(ca),
          children_b(cb),
          nc_a(na),
          nc_b(nb),
          matrix(m),
          level_limit(limit),
          hairpin_score(hairpin),
          w1(t.par.weight1),
          w2(t.par.weight2),
          w3(t.par.weight3),
          single_a(static_cast<std::size_t>(na), 0.0),
          left_a(single_a),
          right_a(single_a),
          single_b(static_cast<std::size_t>(nb), 0.0),
          left_b(single_b),
          right_b(single_b) {
        for (int x = 0; x < na; ++x) {
            start_a.push_back(t.stacks_a[ca[x]].left_start);
            end_a.push_back(t.stacks_a[ca[x]].right_end);
        }
        for (int y = 0; y < nb; ++y) {
            start_b.push_back(t.stacks_b[cb[y]].left_start);
            end_b.push_back(t.stacks_b[cb[y]].right_end);
        }
    }

    std::size_t id(int x, int y) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
               static_cast<std::size_t>(y);
    }
    // The match score of child pair (c, d): 0.0 while its cell is not yet filled.
    double match_at(int c, int d) const {
        if (level_limit != INT_MAX && t.level_a[static_cast<std::size_t>(c)] >= level_limit)
            return 0.0;
        return matrix.at(c, d).match_score;
    }
    // The candidate of a link for a stretch score; it never falls as the stretch score
    // grows (weight1 >= 0), so a stretch's upper bound gives an upper bound.
    double candidate(int x, int y, const LinkTry& lt, double stretch) const {
        const CellValues& pq = v[id(lt.pq.x, lt.pq.y)];
        const CellValues& cur = v[id(x, y)];
        const double link =
            (stretch - static_cast<double>(pq.right) + static_cast<double>(cur.right)) * w1 +
            lt.link;
        return (cur.closing - pq.closing) * w3 + pq.branch + link;
    }
    // An upper bound on the stretch score of la residues of A against lb of B, when gaps
    // cost something (bounded): every aligned pair scores at most 3, and unequal lengths
    // need at least one gap of |la - lb| positions. A stretch from column 0 may end in the
    // table's free corner S[si][0] = 0, so it keeps the plain bound.
    double stretch_bound(int la, int lb, bool off_corner) const {
        const double pairs = 3.0 * std::min(la, lb);
        if (!off_corner || la == lb) return pairs;
        return pairs - static_cast<double>(gap_cost(t.par.GAPST, t.par.GAPET, std::abs(la - lb)));
    }
    // A link that cannot beat branch[x][y] even with the best stretch score it may have.
    bool cannot_win(int x, int y, const LinkTry& lt) const {
        return lt.needs_table && bounded && !(candidate(x, y, lt, lt.stretch) > v[id(x, y)].branch);
    }

    // Fills every cell; with prune, returns whether the pruned result is certain to equal
    // the full one.
    bool fill(bool prune);
    void start_cell(int x, int y, double m, double s, bool dirty);
    void take_skips(int x, int y);
    void collect_links(int x, int y, double m, double s);
    void try_links(int x, int y);
    void finish_cell(int x, int y, bool dirty, bool prune);
    bool prune_is_exact() const;
};

bool ChainDP::fill(bool prune) {
    const std::size_t cells = static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b);
    if (cells > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    v.assign(cells, CellValues{});
    back.assign(cells, Cell{-1, -1});
    link_end.assign(cells, -1);
    stamp_now = 0;

    bounded = t.par.GAPST >= 0 && t.par.GAPET >= 0 && w1 >= 0.0;
    bounded_conflict = bounded && w3 >= 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    clean_min = clean_max = hairpin_score;
    dirty_init_max = dirty_ms_max = clean_ms_max = -inf;
    closing_abs = right_abs = 0.0;

    best = hairpin_score;
    best_cell = Cell{-1, -1};
    for (int x = 0; x < nc_a; ++x) {
        const int c = children_a[x];
        for (int y = 0; y < nc_b; ++y) {
            const int d = children_b[y];
            const double m = match_at(c, d);
            const double s = w2 * t.alignscore[t.idx(c, d)];
            const bool dirty = m + s < kDirtyLimit;
            clean_cells += !dirty;
            start_cell(x, y, m, s, dirty);
            take_skips(x, y);
            if (!(prune && dirty)) {
                collect_links(x, y, m, s);
                try_links(x, y);
            }
            finish_cell(x, y, dirty, prune);
        }
    }
    if (!prune || dirty_ms_max == -inf) return true;  // nothing dirty: nothing was pruned
    return prune_is_exact();
}

// The cell's own values: (x, y) as the first branch of a multi-branch loop, and as the
// only pair of the chain.
void ChainDP::start_cell(int x, int y, double m, double s, bool dirty) {
    const std::size_t xy = id(x, y);
    CellValues& cur = v[xy];
    const double fl =
        (static_cast<double>(flank.left[xy]) + static_cast<double>(flank.right[xy])) * w1;
    cur.right = flank.right[xy];
    cur.closing = std::min(right_a[x], right_b[y]);
    cur.branch = w3 * std::min(left_a[x], left_b[y]) + m + (cur.closing - 0.4) * w3 + fl + s;
    cur.chain = m + (w3 * std::min(single_a[x], single_b[y]) + fl) + s;
    back[xy] = Cell{-1, -1};
    cur.clean = !dirty;
    closing_abs = std::max(closing_abs, std::fabs(cur.closing));
    right_abs = std::max(right_abs, std::fabs(static_cast<double>(cur.right)));
    if (dirty) {
        dirty_init_max = std::max(dirty_init_max, std::max(cur.branch, cur.chain));
        dirty_ms_max = std::max(dirty_ms_max, m + s);
    } else {
        clean_min = std::min(clean_min, std::min(cur.branch, cur.chain));
        clean_ms_max = std::max(clean_ms_max, m + s);
    }
}

// Skips: take over an earlier cell's chain, first in A, then in B.
void ChainDP::take_skips(int x, int y) {
    const std::size_t xy = id(x, y);
    CellValues& cur = v[xy];
    for (int xp : last_a[static_cast<std::size_t>(x)]) {
        const CellValues& from = v[id(xp, y)];
        if (from.chain > cur.chain) {
            cur.chain = from.chain;
            back[xy] = Cell{xp, y};
            cur.clean = from.clean;
        }
    }
    for (int yp : last_b[static_cast<std::size_t>(y)]) {
        const CellValues& from = v[id(x, yp)];
        if (from.chain > cur.chain) {
            cur.chain = from.chain;
            back[xy] = Cell{x, yp};
            cur.clean = from.clean;
        }
    }
}

// The chain ends (p, q) of the links into (x, y), each once, in the order of their first
// (x', y'), with every term of the link but the stretch score. A chain end met again gives
// the same candidate, which cannot win.
void ChainDP::collect_links(int x, int y, double m, double s) {
    links.clear();
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
    const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
    if (lx.empty() || ly.empty()) return;
    const std::size_t xy = id(x, y);
    const int c = children_a[x], d = children_b[y];
    const int si = start_a[x], sj = start_b[y];
    const int G = t.par.GAPST, E = t.par.GAPET;
    ++stamp_now;
    for (int xp : lx) {
        const std::int32_t* ends = link_end.data() + id(xp, 0);
        for (int yp : ly) {
            ++tries;
            const std::int32_t e = ends[yp];
            if (e < 0) continue;
            // An owner is its own owner.
            CellValues& end = v[static_cast<std::size_t>(e)];
            if (end.stamp == stamp_now) continue;
            end.stamp = stamp_now;
            const Cell pq = end.owner;
            ++chain_ends;
            LinkTry lt;
            lt.pq = pq;
            // The chain end lies before (x, y) in both lists (owners never follow the cells
            // they own), so its stacks come first: the stretch score is one of the closed
            // forms of stretch_score or a table entry.
            const int rk = end_a[pq.x], rl = end_b[pq.y];
            lt.needs_table = rk < si && rl < sj && rk >= 0 && rl >= 0;
            if (lt.needs_table)
                lt.stretch = stretch_bound(si - rk, sj - rl, rl >= 1);
            else if (rk >= si + 2 || rl >= sj + 2 || rk < 0 || rl < 0)
                lt.stretch = -1.0;
            else if (rk >= si && rl >= sj)
                lt.stretch = static_cast<double>(-gap_cost(G, E, 1));
            else if (rk >= si)
                lt.stretch = static_cast<double>(-gap_cost(G, E, sj - rl - 1));
            else
                lt.stretch = static_cast<double>(-gap_cost(G, E, si - rk - 1));
            const int cp = children_a[pq.x], dp = children_b[pq.y];
            int g = std::max(si - rk - 1, sj - rl - 1);
            if (g < 0) g = 0;
            const double link = w3 * (-0.1 * g - 0.4) + m + s;
            if (bounded_conflict) {
                // Conflict scores are never positive: with none, the candidate can only be
                // higher. One that cannot beat branch[x][y] now never will, since
                // branch[x][y] only grows.
                lt.link = w3 * 0.0 + link;
                if (!(candidate(x, y, lt, lt.stretch) > v[xy].branch)) continue;
            }
            lt.link = w3 * std::min(conflict_a(t, c, cp), conflict_b(t, d, dp)) + link;
            links.push_back(lt);
        }
    }
}

// Evaluates the collected links in order; a link whose best possible stretch cannot beat
// branch[x][y] is skipped before its stretch table is read.
void ChainDP::try_links(int x, int y) {
    const std::size_t xy = id(x, y);
    const int c = children_a[x], d = children_b[y];
    NestedTableRef tab;
    for (std::size_t k = 0; k < links.size(); ++k) {
        const LinkTry& lt = links[k];
        double stretch = lt.stretch;
        if (lt.needs_table) {
            if (cannot_win(x, y, lt)) continue;
            if (!tab) {
                // One table for this link and every later one that may still win.
                int rk_lo = INT_MAX, rl_lo = INT_MAX;
                for (std::size_t r = k; r < links.size(); ++r) {
                    const LinkTry& lr = links[r];
                    if (!lr.needs_table || cannot_win(x, y, lr)) continue;
                    rk_lo = std::min(rk_lo, end_a[lr.pq.x]);
                    rl_lo = std::min(rl_lo, end_b[lr.pq.y]);
                }
                tab = nested_table(t, c, d, rk_lo, rl_lo);
            }
            stretch = stretch_score(t, tab, c, d, children_a[lt.pq.x], children_b[lt.pq.y]);
        }
        ++evaluated;
        const double cand = candidate(x, y, lt, stretch);
        CellValues& cur = v[xy];
        if (cand > cur.branch) {
            cur.branch = cand;
            if (cand > cur.chain) {
                cur.chain = cand;
                back[xy] = lt.pq;
                cur.clean = v[id(lt.pq.x, lt.pq.y)].clean;
            }
        }
    }
}

// The cell is final, and so are all earlier ones: a skip inherits their owner.
void ChainDP::finish_cell(int x, int y, bool dirty, bool prune) {
    const std::size_t xy = id(x, y);
    CellValues& cur = v[xy];
    cur.owner =
        (back[xy].x != x && back[xy].y != y) ? Cell{x, y} : v[id(back[xy].x, back[xy].y)].owner;
    if (!(prune && !cur.clean))
        link_end[xy] = static_cast<std::int32_t>(id(cur.owner.x, cur.owner.y));
    if (!dirty) clean_max = std::max(clean_max, std::max(cur.branch, cur.chain));
    if (cur.chain > best) {
        best = cur.chain;
        best_cell = Cell{x, y};
    }
}

// Whether no value that the pruned fill left out could have reached a clean one.
bool ChainDP::prune_is_exact() const {
    const double inf = std::numeric_limits<double>::infinity();
    // K bounds the part of any candidate besides branch[p][q] and the m + s of (x, y):
    // closing penalties, the gap and branch terms, conflicts, the stretch and flank scores.
    const double len = static_cast<double>(t.len_a) + static_cast<double>(t.len_b);
    const double gaps =
        std::fabs(static_cast<double>(t.par.GAPST)) + std::fabs(static_cast<double>(t.par.GAPET));
    const double stretch_abs = (4.0 + gaps) * len + 2.0 * gaps + 1.0;
    const double K = std::fabs(w3) * (2.0 * closing_abs + 0.1 * len + 0.4 + t.conflict_bound) +
                     std::fabs(w1) * (stretch_abs + 2.0 * right_abs);
    const double slack = 1.0 + 1e-9 * (std::fabs(clean_max) + std::fabs(clean_min) +
                                       std::fabs(dirty_ms_max) + std::fabs(dirty_init_max) + K);
    // Dirty values: initial scores, or a clean chain extended by a dirty pair (a dirty
    // chain extended by more dirty pairs only falls further, since dirty m + s + K < 0).
    const double dirty_max = std::max(dirty_init_max, clean_max + dirty_ms_max + K + slack);
    const double dirty_ext = dirty_max + (clean_ms_max == -inf ? 0.0 : clean_ms_max) + K + slack;
    return dirty_ms_max + K + slack < 0.0 && dirty_max < clean_min && dirty_ext < clean_min;
}

// The loop values of each child of one enclosing stack (inner ends le, rs): the overlap
// with it plus the loop between them, the multi-branch opening with the unpaired positions
// before the child, and the unpaired positions after it.
void child_loop_values(const LoopEnergies& loops, const Stack* stacks, const int* children, int nc,
                       const Stack& enclosing, int le, int rs,
                       const std::vector<unsigned char>& codes, int len,
                       std::vector<double>& single, std::vector<double>& left,
                       std::vector<double>& right) {
    for (int x = 0; x < nc; ++x) {
        const Stack& c = stacks[children[x]];
        single[x] = compute_conflict_score(c, enclosing, codes.data(), len) +
                    calinterall(loops, le, c.left_start, c.right_end, rs);
        left[x] = -3.4 - 0.1 * std::max(0, c.left_start - le - 1);
        right[x] = -0.1 * std::max(0, rs - c.right_end - 1);
    }
}

}  // namespace

ChainCounts& chain_counts() {
    static ChainCounts counts;
    return counts;
}

double calchainscore(BandTables& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, const MatchMatrix& matrix, MatchRecord& chain,
                     double hairpin_score, int le_a, int rs_a, int le_b, int rs_b,
                     int level_limit) {
    if (nc_a == 0 || nc_b == 0) return 0.0;
    ChainDP dp(t, children_a, nc_a, children_b, nc_b, matrix, level_limit, hairpin_score);

    // Per-child loop values against the enclosing stacks.
    if (le_a >= 0) {
        child_loop_values(t.loops, t.stacks_a, children_a, nc_a, t.stacks_a[a], le_a, rs_a,
                          t.codes_a, t.len_a, dp.single_a, dp.left_a, dp.right_a);
        child_loop_values(t.loops, t.stacks_b, children_b, nc_b, t.stacks_b[b], le_b, rs_b,
                          t.codes_b, t.len_b, dp.single_b, dp.left_b, dp.right_b);
    }
    buildlastlist(t.stacks_a, children_a, nc_a, dp.last_a);
    buildlastlist(t.stacks_b, children_b, nc_b, dp.last_b);
    compute_leftright_loopsim(t, a, b, children_a, nc_a, children_b, nc_b, dp.flank);

    if (!t.par.prune_links || !dp.fill(true)) dp.fill(false);
    ChainCounts& counts = chain_counts();
    counts.calls.fetch_add(1, std::memory_order_relaxed);
    counts.cells.fetch_add(static_cast<std::uint64_t>(nc_a) * static_cast<std::uint64_t>(nc_b),
                           std::memory_order_relaxed);
    counts.clean_cells.fetch_add(dp.clean_cells, std::memory_order_relaxed);
    counts.tries.fetch_add(dp.tries, std::memory_order_relaxed);
    counts.chain_ends.fetch_add(dp.chain_ends, std::memory_order_relaxed);
    counts.evaluated.fetch_add(dp.evaluated, std::memory_order_relaxed);

    // Trace back from the best cell; the chain is recorded last pair first.
    chain.pair.clear();
    Cell prev{-1, -1};
    Cell cur = dp.best_cell;
    while (cur.x >= 0 && cur.y >= 0) {
        if (cur.x != prev.x && cur.y != prev.y)
            chain.pair.push_back(PairEntry{children_a[cur.x], children_b[cur.y]});
        prev = cur;
        cur = dp.back[dp.id(prev.x, prev.y)];
    }
    return dp.best;
}
