// Pairwise stack alignment pieces: match records, nesting levels, conflict and chain
// scores, and the loop similarity scores they read.
#include "aligner/alignRNAstacks.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "aligner/llmax.hpp"
#include "common/check.hpp"
#include "common/decomp_loop.hpp"

namespace {

// A cell (x, y) of the chain tables: child positions in the two child lists.
struct Cell {
    int x, y;
};

// Conflict tables are kept for lists up to this many stacks (n x n doubles each).
constexpr int kConflictTableMax = 4096;
// A cell whose match and stack similarity sum below this holds a pair outside the band.
constexpr double kDirtyLimit = -50000.0;

bool encloses(const Stack& x, const Stack& y);
int code_pair(const unsigned char* codes, int len, int k, int m);
void fill_nested(const BandTables& t, int si, int sj, NestedTable& tab);
double stretch_score(BandTables& t, const NestedTable* tab, int i, int j, int k, int l);
double conflict_cached(std::vector<double>& table, const Stack* stacks, int n, int p, int q,
                       const unsigned char* codes, int len);

// X encloses Y: Y lies in X's loop, its outer ends reaching at most two positions into
// X's strands.
bool encloses(const Stack& x, const Stack& y) {
    return y.right_end - x.right_start <= 1 && x.left_end - y.left_start <= 1;
}

// Pairing value of the residues at 1-based positions k and m; nothing outside the sequence.
int code_pair(const unsigned char* codes, int len, int k, int m) {
    if (k < 1 || m < 1 || k > len || m > len) return 0;
    return char2pair(na_name[codes[k - 1]], na_name[codes[m - 1]]);
}

// Fills S[r][c], the score of A's positions r+1..si against B's c+1..sj, for r = rk_lo..si
// and c = rl_lo..sj, by the backward affine recurrence whose gap states start from the
// boundary scores: S[si][sj] = 0, S[si][c] and S[r][sj] one boundary gap each
// (S[si][0] = V[0] = 0), and for r < si, c < sj
//   e       = max(S[r][c+1] - G, e) - E
//   V[c]    = max(S[r+1][c] - G, V[c]) - E
//   S[r][c] = max(W[a(r+1)][b(c+1)] + S[r+1][c+1], e, V[c]).
// Each cell depends only on the rectangle between it and (si, sj), so a table that starts
// at any (rk_lo, rl_lo) holds the same values as the full one.
void fill_nested(const BandTables& t, int si, int sj, NestedTable& tab) {
    const int G = t.par.GAPST, E = t.par.GAPET;
    const int rl = tab.rl_lo;
    const int cols = sj - rl + 1;
    const int rows = si - tab.rk_lo + 1;
    tab.cols = cols;
    tab.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0);
    std::vector<int> V(static_cast<std::size_t>(cols), 0);
    auto row = [&](int r) {
        return tab.cells.data() +
               static_cast<std::size_t>(r - tab.rk_lo) * static_cast<std::size_t>(cols);
    };
    int* below = row(si);
    for (int c = sj - 1; c >= std::max(rl, 1); --c) {
        below[c - rl] = -(G + E * (sj - c));
        V[static_cast<std::size_t>(c - rl)] = below[c - rl];
    }
    for (int r = si - 1; r >= tab.rk_lo; --r) {
        int* cur = row(r);
        cur[sj - rl] = -(G + E * (si - r));
        int e = cur[sj - rl];
        const int* wrow = W[t.codes_a[static_cast<std::size_t>(r)]];
        for (int c = sj - 1; c >= rl; --c) {
            const int ci = c - rl;
            e = std::max(cur[ci + 1] - G, e) - E;
            const int v = std::max(below[ci] - G, V[static_cast<std::size_t>(ci)]) - E;
            V[static_cast<std::size_t>(ci)] = v;
            const int d = wrow[t.codes_b[static_cast<std::size_t>(c)]] + below[ci + 1];
            cur[ci] = std::max(d, std::max(e, v));
        }
        below = cur;
    }
}

// The stretch score for preceding stacks (k, l) of stack pair (i, j), reading the table of
// (i, j) for the case where both preceding stacks end before the current ones.
double stretch_score(BandTables& t, const NestedTable* tab, int i, int j, int k, int l) {
    if (k < 0 || l < 0 || k >= i || l >= j) return -1.0;
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    const int rk = t.stacks_a[k].right_end, rl = t.stacks_b[l].right_end;
    if (rk >= si + 2 || rl >= sj + 2) return -1.0;
    if (rk < 0 || rl < 0) return -1.0;  // a stack whose 3' end lies before the sequence
    const int G = t.par.GAPST, E = t.par.GAPET;
    if (rk < si && rl < sj) {
        if (!tab || rk < tab->rk_lo || rl < tab->rl_lo) tab = &nested_table(t, i, j, rk, rl);
        return tab->at(rk, rl);
    }
    if (rk >= si && rl >= sj) return -(G + E);
    if (rk >= si) return -(G + E * (sj - rl - 1));
    return -(G + E * (si - rk - 1));
}

// Conflict score of two stacks of one list, kept in a table of n x n entries.
double conflict_cached(std::vector<double>& table, const Stack* stacks, int n, int p, int q,
                       const unsigned char* codes, int len) {
    if (table.empty())
        table.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), std::nan(""));
    double& v = table[static_cast<std::size_t>(p) * static_cast<std::size_t>(n) +
                      static_cast<std::size_t>(q)];
    if (std::isnan(v)) v = compute_conflict_score(stacks[p], stacks[q], codes, len);
    return v;
}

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
    double hairpin_score;
    std::vector<double> single_a, left_a, right_a, single_b, left_b, right_b;
    std::vector<std::vector<int>> last_a, last_b;
    std::vector<double> closing, branch, chain_score;
    std::vector<Cell> back;
    // Per finished cell, the cell that owns its chain score: following skips (back entries
    // that keep one index) until a link or (-1, -1), as getlast does.
    std::vector<Cell> owner;
    std::vector<char> clean;  // the cell's chain_score is built from pairs in the band only
    std::vector<unsigned> stamp;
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
    double best = 0.0;
    Cell best_cell{-1, -1};

    ChainDP(BandTables& tables, const int* ca, int na, const int* cb, int nb, const MatchMatrix& m,
            double hairpin)
        : t(tables),
          children_a(ca),
          children_b(cb),
          nc_a(na),
          nc_b(nb),
          matrix(m),
          hairpin_score(hairpin),
          single_a(static_cast<std::size_t>(na), 0.0),
          left_a(single_a),
          right_a(single_a),
          single_b(static_cast<std::size_t>(nb), 0.0),
          left_b(single_b),
          right_b(single_b) {}

    std::size_t id(int x, int y) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
               static_cast<std::size_t>(y);
    }
    double conflict_a(int p, int q) {
        return conflict(t.conflict_a, t.stacks_a, t.n_a, p, q, t.codes_a, t.len_a);
    }
    double conflict_b(int p, int q) {
        return conflict(t.conflict_b, t.stacks_b, t.n_b, p, q, t.codes_b, t.len_b);
    }
    // Conflict score of two stacks of one list, kept in that list's table unless the list
    // is too long for an n x n table.
    static double conflict(std::vector<double>& table, const Stack* stacks, int n, int p, int q,
                           const std::vector<unsigned char>& codes, int len) {
        if (n > kConflictTableMax)
            return compute_conflict_score(stacks[p], stacks[q], codes.data(), len);
        return conflict_cached(table, stacks, n, p, q, codes.data(), len);
    }

    // Fills every cell; with prune, returns whether the pruned result is certain to equal
    // the full one.
    bool fill(bool prune);
};

bool ChainDP::fill(bool prune) {
    const double w1 = t.par.weight1, w2 = t.par.weight2, w3 = t.par.weight3;
    const std::size_t cells = static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b);
    closing.assign(cells, 0.0);
    branch.assign(cells, 0.0);
    chain_score.assign(cells, 0.0);
    back.assign(cells, Cell{-1, -1});
    owner.assign(cells, Cell{-1, -1});
    clean.assign(cells, 1);
    stamp.assign(cells, 0);
    unsigned stamp_now = 0;

    // A stretch score is at most 3 per aligned pair when gaps cost something.
    const bool bounded = t.par.GAPST >= 0 && t.par.GAPET >= 0 && w1 >= 0.0;
    // and a candidate can only grow when a conflict term is left out if weight3 >= 0.
    const bool bounded_conflict = bounded && w3 >= 0.0;

    // Bounds for the pruning check.
    const double inf = std::numeric_limits<double>::infinity();
    double clean_min = hairpin_score, clean_max = hairpin_score;  // clean values met
    double dirty_init_max = -inf;                                 // initial scores of dirty cells
    double dirty_ms_max = -inf;                                   // m + s of dirty cells
    double clean_ms_max = -inf;                                   // m + s of clean cells
    double closing_abs = 0.0, right_abs = 0.0;

    best = hairpin_score;
    best_cell = Cell{-1, -1};
    for (int x = 0; x < nc_a; ++x) {
        const int c = children_a[x];
        const Stack& sc = t.stacks_a[c];
        for (int y = 0; y < nc_b; ++y) {
            const int d = children_b[y];
            const Stack& sd = t.stacks_b[d];
            const std::size_t xy = id(x, y);
            const double m = matrix.at(c, d).match_score;
            const double s = w2 * t.alignscore[t.idx(c, d)];
            const double flank = (t.enleftloop[xy] + t.enrightloop[xy]) * w1;
            const bool dirty = m + s < kDirtyLimit;

            closing[xy] = std::min(right_a[x], right_b[y]);
            branch[xy] =
                w3 * std::min(left_a[x], left_b[y]) + m + (closing[xy] - 0.4) * w3 + flank + s;
            chain_score[xy] = m + (w3 * std::min(single_a[x], single_b[y]) + flank) + s;
            back[xy] = Cell{-1, -1};
            clean[xy] = !dirty;
            closing_abs = std::max(closing_abs, std::fabs(closing[xy]));
            right_abs = std::max(right_abs, std::fabs(t.enrightloop[xy]));
            if (dirty) {
                dirty_init_max = std::max(dirty_init_max, std::max(branch[xy], chain_score[xy]));
                dirty_ms_max = std::max(dirty_ms_max, m + s);
            } else {
                clean_min = std::min(clean_min, std::min(branch[xy], chain_score[xy]));
                clean_ms_max = std::max(clean_ms_max, m + s);
            }

            // Skips: take over an earlier cell's chain.
            for (int xp : last_a[static_cast<std::size_t>(x)])
                if (chain_score[id(xp, y)] > chain_score[xy]) {
                    chain_score[xy] = chain_score[id(xp, y)];
                    back[xy] = Cell{xp, y};
                    clean[xy] = clean[id(xp, y)];
                }
            for (int yp : last_b[static_cast<std::size_t>(y)])
                if (chain_score[id(x, yp)] > chain_score[xy]) {
                    chain_score[xy] = chain_score[id(x, yp)];
                    back[xy] = Cell{x, yp};
                    clean[xy] = clean[id(x, yp)];
                }

            // Links: extend the best chain ending at or before (x', y') by (x, y).
            const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
            const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
            if (!lx.empty() && !ly.empty() && !(prune && dirty)) {
                // The candidate of a link for a stretch score; it never falls as the stretch
                // score grows (weight1 >= 0), so a stretch's upper bound gives an upper bound.
                auto candidate = [&](const LinkTry& lt, double stretch) {
                    const std::size_t pqi = id(lt.pq.x, lt.pq.y);
                    const double link =
                        (stretch - t.enrightloop[pqi] + t.enrightloop[xy]) * w1 + lt.link;
                    return (closing[xy] - closing[pqi]) * w3 + branch[pqi] + link;
                };
                // The chain ends (p, q) of every link. A chain end met again gives the same
                // candidate, which cannot win: skip it.
                links.clear();
                ++stamp_now;
                for (int xp : lx)
                    for (int yp : ly) {
                        if (prune && !clean[id(xp, yp)]) continue;
                        const Cell pq = owner[id(xp, yp)];
                        unsigned& seen = stamp[id(pq.x, pq.y)];
                        if (seen == stamp_now) continue;
                        seen = stamp_now;
                        LinkTry lt;
                        lt.pq = pq;
                        const int cp = children_a[pq.x], dp = children_b[pq.y];
                        const Stack& scp = t.stacks_a[cp];
                        const Stack& sdp = t.stacks_b[dp];
                        lt.needs_table = cp < c && dp < d && scp.right_end < sc.left_start &&
                                         sdp.right_end < sd.left_start && scp.right_end >= 0 &&
                                         sdp.right_end >= 0;
                        if (lt.needs_table)
                            lt.stretch = 3.0 * std::min(sc.left_start - scp.right_end,
                                                        sd.left_start - sdp.right_end);
                        else
                            lt.stretch = stretch_score(t, nullptr, c, d, cp, dp);
                        int g = std::max(sc.left_start - scp.right_end - 1,
                                         sd.left_start - sdp.right_end - 1);
                        if (g < 0) g = 0;
                        double link = w3 * (-0.1 * g - 0.4) + m + s;
                        if (bounded_conflict) {
                            // Conflict scores are never positive: with none, the candidate
                            // can only be higher. One that cannot beat branch[x][y] now never
                            // will, since branch[x][y] only grows.
                            lt.link = w3 * 0.0 + link;
                            if (!(candidate(lt, lt.stretch) > branch[xy])) continue;
                        }
                        lt.link = w3 * std::min(conflict_a(c, cp), conflict_b(d, dp)) + link;
                        links.push_back(lt);
                    }
                const NestedTable* tab = nullptr;
                for (std::size_t k = 0; k < links.size(); ++k) {
                    const LinkTry& lt = links[k];
                    double stretch = lt.stretch;
                    if (lt.needs_table) {
                        // A link whose best possible stretch cannot beat branch[x][y] is skipped.
                        if (bounded && !(candidate(lt, lt.stretch) > branch[xy])) continue;
                        if (!tab) {
                            // One table for this link and every later one that may still win.
                            int rk_lo = INT_MAX, rl_lo = INT_MAX;
                            for (std::size_t r = k; r < links.size(); ++r) {
                                const LinkTry& lr = links[r];
                                if (!lr.needs_table) continue;
                                if (bounded && !(candidate(lr, lr.stretch) > branch[xy])) continue;
                                rk_lo = std::min(rk_lo, t.stacks_a[children_a[lr.pq.x]].right_end);
                                rl_lo = std::min(rl_lo, t.stacks_b[children_b[lr.pq.y]].right_end);
                            }
                            tab = &nested_table(t, c, d, rk_lo, rl_lo);
                        }
                        stretch =
                            stretch_score(t, tab, c, d, children_a[lt.pq.x], children_b[lt.pq.y]);
                    }
                    const double cand = candidate(lt, stretch);
                    if (cand > branch[xy]) {
                        const std::size_t pqi = id(lt.pq.x, lt.pq.y);
                        branch[xy] = cand;
                        if (cand > chain_score[xy]) {
                            chain_score[xy] = cand;
                            back[xy] = lt.pq;
                            clean[xy] = clean[pqi];
                        }
                    }
                }
            }
            // The cell is final, and so are all earlier ones: a skip inherits their owner.
            owner[xy] = (back[xy].x != x && back[xy].y != y) ? Cell{x, y}
                                                             : owner[id(back[xy].x, back[xy].y)];
            if (!dirty) clean_max = std::max(clean_max, std::max(branch[xy], chain_score[xy]));
            if (chain_score[xy] > best) {
                best = chain_score[xy];
                best_cell = Cell{x, y};
            }
        }
    }
    if (!prune || dirty_ms_max == -inf) return true;  // nothing dirty: nothing was pruned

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

MatchMatrix::MatchMatrix(int na, int nb) : n_a(na), n_b(nb) {
    std::size_t count = static_cast<std::size_t>(na) * static_cast<std::size_t>(nb);
    check_fits(count, sizeof(MatchRecord));
    cells.resize(count);
}

void addmatchstacks(MatchRecord& result, PairEntry entry, const MatchMatrix& matrix) {
    result.pair.push_back(entry);
    const MatchRecord& cell = matrix.at(entry.first, entry.second);
    for (const PairEntry& e : cell.pair) addmatchstacks(result, e, matrix);
}

void addpair(const Stack* stacks, int i, int j, NestingGraph& g) {
    const Stack& si = stacks[i];
    std::vector<int>& par = g.parents[static_cast<std::size_t>(j)];
    bool stopped = false;
    for (int& p : par) {
        const Stack& sp = stacks[p];
        if (sp.right_end < si.right_start + 2 && sp.left_start > si.left_end - 2) {
            stopped = true;  // p lies inside i and is nearer to j
            break;
        }
        if (sp.right_start > si.right_end - 2 && sp.left_end < si.left_start + 2) {
            p = i;  // i lies inside p: i is the nearer encloser
            stopped = true;
            break;
        }
    }
    if (!stopped) par.push_back(i);
    g.children[static_cast<std::size_t>(i)].push_back(j);
}

void buildarray(const Stack* stacks, int n, NestingGraph& g) {
    g.children.assign(static_cast<std::size_t>(n), {});
    g.parents.assign(static_cast<std::size_t>(n), {});
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (encloses(stacks[i], stacks[j]))
                addpair(stacks, i, j, g);
            else if (stacks[j].left_start > stacks[i].right_start)
                break;  // no later stack starts inside i's loop
        }
}

// Levels in one pass: parents have lower indices than the stacks that list them, so
// walking from the highest index down sees every stack's level final before it is
// propagated. Only stacks that a path from a childless stack reaches propagate.
int buildlevel(int n, const NestingGraph& g, LevelTable& lt) {
    std::vector<int> level(static_cast<std::size_t>(n), 0);
    std::vector<char> reached(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (g.children[static_cast<std::size_t>(i)].empty())
            reached[static_cast<std::size_t>(i)] = 1;
    for (int i = n - 1; i >= 0; --i) {
        if (!reached[static_cast<std::size_t>(i)]) continue;
        for (int p : g.parents[static_cast<std::size_t>(i)]) {
            reached[static_cast<std::size_t>(p)] = 1;
            level[static_cast<std::size_t>(p)] = std::max(level[static_cast<std::size_t>(p)],
                                                          level[static_cast<std::size_t>(i)] + 1);
        }
    }
    lt.levels.assign(static_cast<std::size_t>(n), {});
    for (int i = 0; i < n; ++i)
        lt.levels[static_cast<std::size_t>(level[static_cast<std::size_t>(i)])].push_back(i);
    lt.num_levels = n;
    for (int L = 0; L < n; ++L)
        if (lt.levels[static_cast<std::size_t>(L)].empty()) {
            lt.num_levels = L == 0 ? n : L;
            break;
        }
    return lt.num_levels;
}

unsigned char char2int(char letter) {
    char c = letter;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == 'u') c = 't';
    for (int k = 0; k < total_nuc; ++k)
        if (na_name[k] == c) return static_cast<unsigned char>(k);
    return 0;
}

std::vector<unsigned char> codes_of(const char* residues, int len) {
    std::vector<unsigned char> codes(static_cast<std::size_t>(len > 0 ? len : 0));
    for (int k = 0; k < len; ++k) codes[static_cast<std::size_t>(k)] = char2int(residues[k]);
    return codes;
}

double compute_conflict_score(const Stack& p, const Stack& q, const unsigned char* codes, int len) {
    double s1 = 0.0, s2 = 0.0;
    int lo = 0, hi = -1;
    // Partners of the first and the second sum: stack (0 p, 1 q), outer (0) or inner (1).
    int st1 = 0, in1 = 0, st2 = 0, in2 = 0;
    if (q.left_start < p.left_start && p.left_start <= q.left_end) {
        lo = p.left_start, hi = q.left_end, st1 = 0, in1 = 0, st2 = 1, in2 = 1;
    } else if (p.left_start < q.left_start && q.left_start <= p.left_end) {
        lo = q.left_start, hi = p.left_end, st1 = 1, in1 = 0, st2 = 0, in2 = 1;
    } else if (q.right_start <= p.right_end && p.right_end < q.right_end) {
        lo = q.right_start, hi = p.right_end, st1 = 0, in1 = 0, st2 = 1, in2 = 1;
    } else if (p.right_start <= q.right_end && q.right_end < p.right_end) {
        lo = p.right_start, hi = q.right_end, st1 = 1, in1 = 0, st2 = 0, in2 = 1;
    } else if (q.right_start < p.left_start && p.left_start <= q.right_end) {
        lo = p.left_start, hi = q.right_end, st1 = 0, in1 = 0, st2 = 1, in2 = 0;
    } else if (p.right_start < q.left_start && q.left_start <= p.right_end) {
        lo = q.left_start, hi = p.right_end, st1 = 1, in1 = 0, st2 = 0, in2 = 0;
    }
    auto partner = [&](int st, int inner, int k) {
        const Stack& x = st == 0 ? p : q;
        return inner ? x.left_end + x.right_start - k : x.left_start + x.right_end - k;
    };
    for (int k = lo; k <= hi; ++k) {
        s1 -= code_pair(codes, len, k, partner(st1, in1, k));
        s2 -= code_pair(codes, len, k, partner(st2, in2, k));
    }
    return s1 < s2 ? s1 : s2;
}

double comploop(const unsigned char* a, int la, const unsigned char* b, int lb, int gapst,
                int gapet) {
    if (la <= 0 && lb <= 0) return 0.0;
    if (la <= 0) return -(gapst + gapet * lb);
    if (lb <= 0) return -(gapst + gapet * la);
    // The kernel addresses both stretches from 1.
    std::vector<unsigned char> A(static_cast<std::size_t>(la) + 1),
        B(static_cast<std::size_t>(lb) + 1);
    std::copy(a, a + la, A.begin() + 1);
    std::copy(b, b + lb, B.begin() + 1);
    std::vector<int> script(2 * (static_cast<std::size_t>(la) + static_cast<std::size_t>(lb) + 1));
    return ALIGN(A.data(), B.data(), la, lb, W, gapst, gapet, script);
}

double getparascore(BandTables& t, int i, int j, int k, int l) {
    return stretch_score(t, nullptr, i, j, k, l);
}

const NestedTable& nested_table(BandTables& t, int i, int j, int rk_lo, int rl_lo) {
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(si)) << 32 |
                              static_cast<std::uint32_t>(sj);
    auto it = t.nested.find(key);
    if (it != t.nested.end() && it->second.rk_lo <= rk_lo && it->second.rl_lo <= rl_lo)
        return it->second;
    NestedTable tab;
    tab.rk_lo = std::max(0, rk_lo);
    tab.rl_lo = std::max(0, rl_lo);
    if (it != t.nested.end()) {
        // Grow an existing table generously, so that it is seldom filled again.
        const NestedTable& old = it->second;
        tab.rk_lo = std::max(0, std::min(tab.rk_lo, si - 2 * (si - old.rk_lo)));
        tab.rl_lo = std::max(0, std::min(tab.rl_lo, sj - 2 * (sj - old.rl_lo)));
        t.nested_cells -= old.cells.size();
        t.nested.erase(it);
    }
    const std::size_t need =
        static_cast<std::size_t>(si - tab.rk_lo + 1) * static_cast<std::size_t>(sj - tab.rl_lo + 1);
    check_fits(need, sizeof(int));
    if (t.nested_cells + need > t.nested_budget) {
        t.nested.clear();  // values are recomputed on demand, identically
        t.nested_cells = 0;
    }
    fill_nested(t, si, sj, tab);
    t.nested_cells += tab.cells.size();
    return t.nested.emplace(key, std::move(tab)).first->second;
}

void compute_leftright_loopsim(BandTables& t, int a, int b, const int* children_a, int nc_a,
                               const int* children_b, int nc_b) {
    int le_a = 0, rs_a = t.len_a, le_b = 0, rs_b = t.len_b;
    if (a < t.n_a && b < t.n_b) {
        // Strands that cross (possible with a least stack length of 0 or below) may put the
        // inner ends outside the sequence; the window keeps to the sequence.
        le_a = std::max(t.stacks_a[a].left_end, 0);
        rs_a = std::min(t.stacks_a[a].right_start, t.len_a);
        le_b = std::max(t.stacks_b[b].left_end, 0);
        rs_b = std::min(t.stacks_b[b].right_start, t.len_b);
    }
    t.flank_cols = nc_b;
    t.enleftloop.assign(static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b), 0.0);
    t.enrightloop.assign(t.enleftloop.size(), 0.0);
    if (rs_a < le_a || rs_b < le_b) return;  // no window: every entry reads 0

    const int G = t.par.GAPST, E = t.par.GAPET;
    const int rows = rs_a - le_a + 1, cols = rs_b - le_b + 1;
    auto ca = [&](int p) { return t.codes_a[static_cast<std::size_t>(p - 1)]; };
    auto cb = [&](int p) { return t.codes_b[static_cast<std::size_t>(p - 1)]; };

    // Only the rows and columns at the children's ends are read: the children (x) that read
    // each row, and the column each child (y) reads, or -1 outside the window.
    std::vector<std::vector<int>> left_rows(static_cast<std::size_t>(rows));
    std::vector<std::vector<int>> right_rows(static_cast<std::size_t>(rows));
    std::vector<int> left_col(static_cast<std::size_t>(nc_b)), right_col(left_col);
    for (int x = 0; x < nc_a; ++x) {
        const Stack& p = t.stacks_a[children_a[x]];
        if (p.left_start - 1 >= le_a && p.left_start - 1 <= rs_a)
            left_rows[static_cast<std::size_t>(p.left_start - 1 - le_a)].push_back(x);
        if (p.right_end >= le_a && p.right_end <= rs_a)
            right_rows[static_cast<std::size_t>(p.right_end - le_a)].push_back(x);
    }
    for (int y = 0; y < nc_b; ++y) {
        const Stack& q = t.stacks_b[children_b[y]];
        const int lc = q.left_start - 1, rc = q.right_end;
        left_col[static_cast<std::size_t>(y)] = lc >= le_b && lc <= rs_b ? lc - le_b : -1;
        right_col[static_cast<std::size_t>(y)] = rc >= le_b && rc <= rs_b ? rc - le_b : -1;
    }
    auto emit = [&](const std::vector<int>& xs, const int* row, const std::vector<int>& col,
                    std::vector<double>& out) {
        for (int x : xs)
            for (int y = 0; y < nc_b; ++y)
                if (col[static_cast<std::size_t>(y)] >= 0)
                    out[t.fidx(x, y)] = row[col[static_cast<std::size_t>(y)]];
    };

    // Two rows at a time; column c of the window is entry c - le_b. V is one row shared by
    // both passes.
    std::vector<int> prev_row(static_cast<std::size_t>(cols), 0), cur_row(prev_row);
    std::vector<int> V(static_cast<std::size_t>(cols), 0);
    int* prev = prev_row.data();
    int* cur = cur_row.data();

    // Forward: F[r][c] scores A's le_a+1..r against B's le_b+1..c. Row le_a: F[le_a][le_b]
    // and F[le_a][rs_b] are 0, the columns between one gap each.
    V[0] = -G;
    for (int c = le_b + 1; c <= rs_b - 1; ++c) {
        prev[c - le_b] = -(G + E * (c - le_b));
        V[static_cast<std::size_t>(c - le_b)] = prev[c - le_b];
    }
    emit(left_rows[0], prev, left_col, t.enleftloop);
    for (int r = le_a + 1; r <= rs_a; ++r) {
        cur[0] = -(G + E * (r - le_a));
        int e = cur[0];
        const int* wrow = W[ca(r)];
        for (int c = le_b + 1; c <= rs_b; ++c) {
            const int ci = c - le_b;
            int& v = V[static_cast<std::size_t>(ci)];
            e = std::max(cur[ci - 1] - G, e) - E;
            v = std::max(prev[ci] - G, v) - E;
            cur[ci] = std::max(wrow[cb(c)] + prev[ci - 1], std::max(e, v));
        }
        emit(left_rows[static_cast<std::size_t>(r - le_a)], cur, left_col, t.enleftloop);
        std::swap(prev, cur);
    }

    // Reverse: R[r][c] scores A's r+1..rs_a against B's c+1..rs_b. Row rs_a: R[rs_a][rs_b]
    // and R[rs_a][le_b] are 0, the columns between one gap each; V[le_b] keeps its value.
    std::fill(prev_row.begin(), prev_row.end(), 0);
    prev = prev_row.data();
    cur = cur_row.data();
    V[static_cast<std::size_t>(cols - 1)] = -G;
    for (int c = rs_b - 1; c >= le_b + 1; --c) {
        prev[c - le_b] = -(G + E * (rs_b - c));
        V[static_cast<std::size_t>(c - le_b)] = prev[c - le_b];
    }
    emit(right_rows[static_cast<std::size_t>(rows - 1)], prev, right_col, t.enrightloop);
    for (int r = rs_a - 1; r >= le_a; --r) {
        cur[cols - 1] = -(G + E * (rs_a - r));
        int e = cur[cols - 1];
        const int* wrow = W[ca(r + 1)];
        for (int c = rs_b - 1; c >= le_b; --c) {
            const int ci = c - le_b;
            int& v = V[static_cast<std::size_t>(ci)];
            e = std::max(cur[ci + 1] - G, e) - E;
            v = std::max(prev[ci] - G, v) - E;
            cur[ci] = std::max(wrow[cb(c + 1)] + prev[ci + 1], std::max(e, v));
        }
        emit(right_rows[static_cast<std::size_t>(r - le_a)], cur, right_col, t.enrightloop);
        std::swap(prev, cur);
    }
}

void buildlastlist(const Stack* stacks, const int* children, int nc,
                   std::vector<std::vector<int>>& last) {
    last.assign(static_cast<std::size_t>(nc), {});
    if (nc == 0) return;
    const int end_bound = stacks[children[nc - 1]].right_end;
    for (int x = 0; x < nc; ++x) {
        int bound = end_bound;
        const int r = stacks[children[x]].right_end;
        for (int z = x + 1; z < nc; ++z) {
            const Stack& sz = stacks[children[z]];
            if (sz.left_start > bound + 2) break;
            if (sz.left_start > r - 2) {
                last[static_cast<std::size_t>(z)].push_back(x);
                if (sz.right_end < bound) bound = sz.right_end;
            }
        }
    }
}

double calchainscore(BandTables& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, const MatchMatrix& matrix, MatchRecord& chain,
                     double hairpin_score, int le_a, int rs_a, int le_b, int rs_b) {
    if (nc_a == 0 || nc_b == 0) return 0.0;
    ChainDP dp(t, children_a, nc_a, children_b, nc_b, matrix, hairpin_score);

    // Per-child loop values against the enclosing stacks.
    if (le_a >= 0) {
        child_loop_values(t.loops, t.stacks_a, children_a, nc_a, t.stacks_a[a], le_a, rs_a,
                          t.codes_a, t.len_a, dp.single_a, dp.left_a, dp.right_a);
        child_loop_values(t.loops, t.stacks_b, children_b, nc_b, t.stacks_b[b], le_b, rs_b,
                          t.codes_b, t.len_b, dp.single_b, dp.left_b, dp.right_b);
    }
    buildlastlist(t.stacks_a, children_a, nc_a, dp.last_a);
    buildlastlist(t.stacks_b, children_b, nc_b, dp.last_b);
    compute_leftright_loopsim(t, a, b, children_a, nc_a, children_b, nc_b);

    if (!t.par.prune_links || !dp.fill(true)) dp.fill(false);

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
