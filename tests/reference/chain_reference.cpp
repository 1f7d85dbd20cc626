// Banded pairwise stack alignment written step by step, for clarity, not speed: n_a x n_b
// similarity tables and stretch lists for every stack pair, full nc_a x nc_b chain tables per
// chain score, getlast as a walk over the skips, every link tried, no bounds and no caches.
#include "reference/chain_reference.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "common/decomp_loop.hpp"
#include "reference/nested_loop_reference.hpp"

namespace reference {

namespace {

constexpr double kOutsideBand = -100000.0;

// A cell (x, y) of the chain tables, or (-1, -1).
struct Cell {
    int x = -1, y = -1;
};

template <class T>
using Table = std::vector<std::vector<T>>;

// Everything one pairwise alignment builds: code strings, the similarity tables, the stretch
// lists of every stack pair, the flanks of the latest chain score and the match matrix.
struct Pairwise {
    const RunParams& par;
    const LoopEnergies& loops;
    std::vector<unsigned char> codes_a, codes_b;
    int len_a = 0, len_b = 0;
    const Stack* stacks_a = nullptr;
    const Stack* stacks_b = nullptr;
    int n_a = 0, n_b = 0;
    Table<double> alignscore, enhairpinloop;  // [a][b]
    // [a][b]: the stretch list of each stack pair as its nodes sorted by preceding pair,
    // equal keys in list order, so that a binary search finds the node that a walk from
    // the list's head meets first.
    Table<std::vector<ParaLoop>> parascore;
    std::vector<double> enleftloop, enrightloop;  // [x * nc_b + y] of the latest chain score
    Table<MatchRecord> matrix;                    // [a][b]

    Pairwise(const RunParams& p, const LoopEnergies& l) : par(p), loops(l) {}
    Pairwise(const Pairwise&) = delete;
    Pairwise& operator=(const Pairwise&) = delete;
};

template <class T>
Table<T> table(int rows, int cols, T value);
int hairpin_len(const Stack& s);
bool in_band(const Stack& a, const Stack& b, int band);
int pairing(const std::vector<unsigned char>& codes, int len, int k, int m);
double compute_conflict_score(const Stack& p, const Stack& q,
                              const std::vector<unsigned char>& codes, int len);
void compute_loopsim_band(Pairwise& t, int band);
void buildlastlist(const Stack* stacks, const int* children, int nc, Table<int>& last);
Cell getlast(int x, int y, const Table<Cell>& back);
void child_values(const Pairwise& t, const Stack* stacks, const int* children, int nc,
                  const Stack& enclosing, int le, int rs, const std::vector<unsigned char>& codes,
                  int len, std::vector<double>& single_loop, std::vector<double>& left_unpaired,
                  std::vector<double>& right_unpaired);
double calchainscore(Pairwise& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, MatchRecord& chain, double hairpin_score,
                     int le_a, int rs_a, int le_b, int rs_b);
void addmatchstacks(MatchRecord& result, PairEntry entry, const Table<MatchRecord>& matrix);
std::vector<ParaLoop> list_nodes(const ParaLoop* list);
double getparascore(const std::vector<ParaLoop>& nodes, int k, int l);

template <class T>
Table<T> table(int rows, int cols, T value) {
    return Table<T>(static_cast<std::size_t>(rows),
                    std::vector<T>(static_cast<std::size_t>(cols), value));
}

// The nodes of a stretch list, ordered by (index_a, index_b); nodes with equal keys keep
// their order in the list.
std::vector<ParaLoop> list_nodes(const ParaLoop* list) {
    std::vector<ParaLoop> nodes;
    for (const ParaLoop* p = list; p; p = p->next)
        nodes.push_back(ParaLoop{p->index_a, p->index_b, p->score, nullptr});
    std::stable_sort(nodes.begin(), nodes.end(), [](const ParaLoop& u, const ParaLoop& v) {
        return u.index_a != v.index_a ? u.index_a < v.index_a : u.index_b < v.index_b;
    });
    return nodes;
}

// The score of the first node for (k, l) in list order; -1.0 when there is none.
double getparascore(const std::vector<ParaLoop>& nodes, int k, int l) {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), ParaLoop{k, l, 0.0, nullptr},
                               [](const ParaLoop& u, const ParaLoop& v) {
                                   return u.index_a != v.index_a ? u.index_a < v.index_a
                                                                 : u.index_b < v.index_b;
                               });
    if (it == nodes.end() || it->index_a != k || it->index_b != l) return -1.0;
    return it->score;
}

// Positions between the two strands.
int hairpin_len(const Stack& s) { return s.right_start - s.left_end - 1; }

// Hairpin loop lengths and 5' starts differ by at most band.
bool in_band(const Stack& a, const Stack& b, int band) {
    return std::abs(hairpin_len(a) - hairpin_len(b)) <= band &&
           std::abs(a.left_start - b.left_start) <= band;
}

// Pairing value of the residues at positions k and m; a position outside the sequence
// pairs with nothing.
int pairing(const std::vector<unsigned char>& codes, int len, int k, int m) {
    if (k < 1 || k > len || m < 1 || m > len) return 0;
    return char2pair(na_name[codes[static_cast<std::size_t>(k - 1)]],
                     na_name[codes[static_cast<std::size_t>(m - 1)]]);
}

// The six overlap cases in order; the first that holds gives the range of shared
// positions and, for each sum, the stack and the pair (outer or inner) that partners k.
double compute_conflict_score(const Stack& p, const Stack& q,
                              const std::vector<unsigned char>& codes, int len) {
    auto outer = [](const Stack& x, int k) { return x.left_start + x.right_end - k; };
    auto inner = [](const Stack& x, int k) { return x.left_end + x.right_start - k; };
    double s1 = 0.0, s2 = 0.0;
    auto sum = [&](int lo, int hi, const Stack& x1, bool inner1, const Stack& x2, bool inner2) {
        for (int k = lo; k <= hi; ++k) {
            s1 -= pairing(codes, len, k, inner1 ? inner(x1, k) : outer(x1, k));
            s2 -= pairing(codes, len, k, inner2 ? inner(x2, k) : outer(x2, k));
        }
    };
    if (q.left_start < p.left_start && p.left_start <= q.left_end)
        sum(p.left_start, q.left_end, p, false, q, true);
    else if (p.left_start < q.left_start && q.left_start <= p.left_end)
        sum(q.left_start, p.left_end, q, false, p, true);
    else if (q.right_start <= p.right_end && p.right_end < q.right_end)
        sum(q.right_start, p.right_end, p, false, q, true);
    else if (p.right_start <= q.right_end && q.right_end < p.right_end)
        sum(p.right_start, q.right_end, q, false, p, true);
    else if (q.right_start < p.left_start && p.left_start <= q.right_end)
        sum(p.left_start, q.right_end, p, false, q, false);
    else if (p.right_start < q.left_start && q.left_start <= p.right_end)
        sum(q.left_start, p.right_end, q, false, p, false);
    return std::min(s1, s2);
}

// enhairpinloop and alignscore of every stack pair: the hairpin loops against each other,
// and twice A's 5' strand against B's 3' strand; -100000.0 outside the band.
void compute_loopsim_band(Pairwise& t, int band) {
    t.alignscore = table(t.n_a, t.n_b, 0.0);
    t.enhairpinloop = table(t.n_a, t.n_b, 0.0);
    const unsigned char* ca = t.codes_a.data();
    const unsigned char* cb = t.codes_b.data();
    for (int i = 0; i < t.n_a; ++i)
        for (int j = 0; j < t.n_b; ++j) {
            const Stack& si = t.stacks_a[i];
            const Stack& sj = t.stacks_b[j];
            double& hairpin =
                t.enhairpinloop[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            double& align = t.alignscore[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (!in_band(si, sj, band)) {
                hairpin = kOutsideBand;
                align = kOutsideBand;
                continue;
            }
            // The stretches keep to the sequences (strands that cross may reach outside).
            auto clipped = [](int from, int to, int len) {
                const int lo = std::max(from, 1), hi = std::min(to, len);
                return std::make_pair(lo, hi - lo + 1);
            };
            const auto ha = clipped(si.left_end + 1, si.right_start - 1, t.len_a);
            const auto hb = clipped(sj.left_end + 1, sj.right_start - 1, t.len_b);
            hairpin = comploop(ca + ha.first - 1, ha.second, cb + hb.first - 1, hb.second,
                               t.par.GAPST, t.par.GAPET);
            const auto sa = clipped(si.left_start, si.left_end, t.len_a);
            const auto sb = clipped(sj.right_start, sj.right_end, t.len_b);
            align = 2 * comploop(ca + sa.first - 1, sa.second, cb + sb.first - 1, sb.second,
                                 t.par.GAPST, t.par.GAPET);
        }
}

// last[z]: the child positions x < z that may stand directly before z, ascending.
void buildlastlist(const Stack* stacks, const int* children, int nc, Table<int>& last) {
    last.assign(static_cast<std::size_t>(nc), {});
    if (nc == 0) return;
    std::vector<int> bound(static_cast<std::size_t>(nc), stacks[children[nc - 1]].right_end);
    for (int x = 0; x < nc; ++x) {
        const int r = stacks[children[x]].right_end;
        for (int z = x + 1; z < nc; ++z) {
            const int s = stacks[children[z]].left_start;
            if (s > bound[static_cast<std::size_t>(x)] + 2) break;
            if (s > r - 2) {
                last[static_cast<std::size_t>(z)].push_back(x);
                if (stacks[children[z]].right_end < bound[static_cast<std::size_t>(x)])
                    bound[static_cast<std::size_t>(x)] = stacks[children[z]].right_end;
            }
        }
    }
}

// Follows skips from (x, y) to the cell that owns its chain score.
Cell getlast(int x, int y, const Table<Cell>& back) {
    for (;;) {
        const Cell uv = back[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
        if (uv.x != x && uv.y != y) return Cell{x, y};
        x = uv.x;
        y = uv.y;
    }
}

// The overlap and loop of each child against the enclosing stack, the multi-branch
// opening with the unpaired positions before the child, and those after it.
void child_values(const Pairwise& t, const Stack* stacks, const int* children, int nc,
                  const Stack& enclosing, int le, int rs, const std::vector<unsigned char>& codes,
                  int len, std::vector<double>& single_loop, std::vector<double>& left_unpaired,
                  std::vector<double>& right_unpaired) {
    for (int x = 0; x < nc; ++x) {
        const Stack& c = stacks[children[x]];
        const std::size_t ux = static_cast<std::size_t>(x);
        single_loop[ux] = compute_conflict_score(c, enclosing, codes, len) +
                          calinterall(t.loops, le, c.left_start, c.right_end, rs);
        left_unpaired[ux] = -3.4 - 0.1 * std::max(0, c.left_start - le - 1);
        right_unpaired[ux] = -0.1 * std::max(0, rs - c.right_end - 1);
    }
}

double calchainscore(Pairwise& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, MatchRecord& chain, double hairpin_score,
                     int le_a, int rs_a, int le_b, int rs_b) {
    if (nc_a == 0 || nc_b == 0) return 0.0;
    const double w1 = t.par.weight1, w2 = t.par.weight2, w3 = t.par.weight3;

    std::vector<double> single_a(static_cast<std::size_t>(nc_a), 0.0), left_a(single_a),
        right_a(single_a);
    std::vector<double> single_b(static_cast<std::size_t>(nc_b), 0.0), left_b(single_b),
        right_b(single_b);
    if (le_a >= 0) {
        child_values(t, t.stacks_a, children_a, nc_a, t.stacks_a[a], le_a, rs_a, t.codes_a, t.len_a,
                     single_a, left_a, right_a);
        child_values(t, t.stacks_b, children_b, nc_b, t.stacks_b[b], le_b, rs_b, t.codes_b, t.len_b,
                     single_b, left_b, right_b);
    }
    Table<int> last_a, last_b;
    reference::buildlastlist(t.stacks_a, children_a, nc_a, last_a);
    reference::buildlastlist(t.stacks_b, children_b, nc_b, last_b);
    compute_leftright_loopsim(t.codes_a.data(), t.codes_b.data(), t.len_a, t.len_b, t.stacks_a,
                              t.n_a, t.stacks_b, t.n_b, a, b, children_a, nc_a, children_b, nc_b,
                              t.par.GAPST, t.par.GAPET, t.enleftloop, t.enrightloop);
    auto enleft = [&](int x, int y) {
        return t.enleftloop[static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
                            static_cast<std::size_t>(y)];
    };
    auto enright = [&](int x, int y) {
        return t.enrightloop[static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
                             static_cast<std::size_t>(y)];
    };

    Table<double> closing_penalty = table(nc_a, nc_b, 0.0);
    Table<double> branch_score = table(nc_a, nc_b, 0.0);
    Table<double> chain_score = table(nc_a, nc_b, 0.0);
    Table<Cell> back = table(nc_a, nc_b, Cell{});
    auto at = [](auto& tab, int x, int y) -> auto& {
        return tab[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
    };

    double best = hairpin_score;
    Cell best_cell{-1, -1};
    for (int x = 0; x < nc_a; ++x)
        for (int y = 0; y < nc_b; ++y) {
            const int c = children_a[x], d = children_b[y];
            const Stack& sc = t.stacks_a[c];
            const Stack& sd = t.stacks_b[d];
            const double m = at(t.matrix, c, d).match_score;
            const double s = w2 * at(t.alignscore, c, d);
            const double flank = (enleft(x, y) + enright(x, y)) * w1;
            const std::size_t ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);

            // (x, y) as the first branch of a multi-branch loop, and as the only pair.
            at(closing_penalty, x, y) = std::min(right_a[ux], right_b[uy]);
            at(branch_score, x, y) = w3 * std::min(left_a[ux], left_b[uy]) + m +
                                     (at(closing_penalty, x, y) - 0.4) * w3 + flank + s;
            at(chain_score, x, y) = m + (w3 * std::min(single_a[ux], single_b[uy]) + flank) + s;
            at(back, x, y) = Cell{-1, -1};

            // Skips in A, then in B.
            for (int xp : last_a[ux])
                if (at(chain_score, xp, y) > at(chain_score, x, y)) {
                    at(chain_score, x, y) = at(chain_score, xp, y);
                    at(back, x, y) = Cell{xp, y};
                }
            for (int yp : last_b[uy])
                if (at(chain_score, x, yp) > at(chain_score, x, y)) {
                    at(chain_score, x, y) = at(chain_score, x, yp);
                    at(back, x, y) = Cell{x, yp};
                }

            // Links: the best chain ending at or before (x', y'), extended by (x, y).
            for (int xp : last_a[ux])
                for (int yp : last_b[uy]) {
                    const Cell pq = getlast(xp, yp, back);
                    const int cp = children_a[pq.x], dp = children_b[pq.y];
                    const Stack& scp = t.stacks_a[cp];
                    const Stack& sdp = t.stacks_b[dp];
                    int g = std::max(sc.left_start - scp.right_end - 1,
                                     sd.left_start - sdp.right_end - 1);
                    if (g < 0) g = 0;
                    double link = w3 * (-0.1 * g - 0.4) + m + s;
                    link = w3 * std::min(compute_conflict_score(sc, scp, t.codes_a, t.len_a),
                                         compute_conflict_score(sd, sdp, t.codes_b, t.len_b)) +
                           link;
                    link = (getparascore(at(t.parascore, c, d), cp, dp) - enright(pq.x, pq.y) +
                            enright(x, y)) *
                               w1 +
                           link;
                    const double cand =
                        (at(closing_penalty, x, y) - at(closing_penalty, pq.x, pq.y)) * w3 +
                        at(branch_score, pq.x, pq.y) + link;
                    if (cand > at(branch_score, x, y)) {
                        at(branch_score, x, y) = cand;
                        if (cand > at(chain_score, x, y)) {
                            at(chain_score, x, y) = cand;
                            at(back, x, y) = pq;
                        }
                    }
                }

            if (at(chain_score, x, y) > best) {
                best = at(chain_score, x, y);
                best_cell = Cell{x, y};
            }
        }

    // Trace back from the best cell, recording every cell that differs in both indices
    // from the one before: the chain, last pair first.
    chain.pair.clear();
    Cell prev{-1, -1};
    Cell cur = best_cell;
    while (cur.x >= 0 && cur.y >= 0) {
        if (cur.x != prev.x && cur.y != prev.y)
            chain.pair.push_back(PairEntry{children_a[cur.x], children_b[cur.y]});
        prev = cur;
        cur = at(back, prev.x, prev.y);
    }
    return best;
}

// Appends (c, d) and then, recursively, every pair matched inside it.
void addmatchstacks(MatchRecord& result, PairEntry entry, const Table<MatchRecord>& matrix) {
    result.pair.push_back(entry);
    const MatchRecord& cell =
        matrix[static_cast<std::size_t>(entry.first)][static_cast<std::size_t>(entry.second)];
    for (int v = 0; v < cell.num_pair(); ++v)
        addmatchstacks(result, cell.pair[static_cast<std::size_t>(v)], matrix);
}

}  // namespace

double alignRNAstacks_band(const char* residues_a, int len_a, const char* residues_b, int len_b,
                           const Stack* stacks_a, int n_a, const Stack* stacks_b, int n_b,
                           const double* scores_a, const double* scores_b, int band,
                           MatchRecord& result, const RunParams& par, const LoopEnergies& loops) {
    Pairwise t(par, loops);
    t.len_a = len_a;
    t.len_b = len_b;
    t.stacks_a = stacks_a;
    t.stacks_b = stacks_b;
    t.n_a = n_a;
    t.n_b = n_b;
    // 1. Code strings.
    t.codes_a.resize(static_cast<std::size_t>(std::max(len_a, 0)));
    t.codes_b.resize(static_cast<std::size_t>(std::max(len_b, 0)));
    for (int k = 0; k < len_a; ++k)
        t.codes_a[static_cast<std::size_t>(k)] = char2int(residues_a[k]);
    for (int k = 0; k < len_b; ++k)
        t.codes_b[static_cast<std::size_t>(k)] = char2int(residues_b[k]);
    // 2. Similarity tables.
    compute_loopsim_band(t, band);
    // 3. Stretch lists of every stack pair, band or no band.
    t.parascore = table(n_a, n_b, std::vector<ParaLoop>{});
    for (int i = 0; i < n_a; ++i)
        for (int j = 0; j < n_b; ++j) {
            ParaLoop* list =
                compute_nested_loop(nullptr, i, j, t.codes_a.data(), t.codes_b.data(), len_a, len_b,
                                    stacks_a, stacks_b, par.GAPST, par.GAPET);
            t.parascore[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                list_nodes(list);
            free_paraloop(list);
        }
    // 4. The chain record.
    MatchRecord chain;
    // 5. Nesting graphs and levels.
    NestingGraph ga, gb;
    LevelTable la, lb;
    buildarray(stacks_a, n_a, ga);
    buildarray(stacks_b, n_b, gb);
    const int num_levels_a = buildlevel(n_a, ga, la);
    const int num_levels_b = buildlevel(n_b, gb, lb);
    // 6. The match matrix, every cell 0.0 with no pairs.
    t.matrix = table(n_a, n_b, MatchRecord{});

    const double w1 = par.weight1, w2 = par.weight2, w3 = par.weight3;
    auto base = [&](int a, int b) {
        return calscore(stacks_a[a], stacks_b[b], scores_a[a], scores_b[b]) +
               w2 * t.alignscore[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
    };
    auto hairpin = [&](int a, int b) {
        return w3 * std::min(calhairpinloop(loops, hairpin_len(stacks_a[a])),
                             calhairpinloop(loops, hairpin_len(stacks_b[b]))) +
               w1 * t.enhairpinloop[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
    };
    auto leaf_rule = [&](int a, int b) {
        MatchRecord& cell = t.matrix[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
        if (!in_band(stacks_a[a], stacks_b[b], band)) {
            cell.match_score = kOutsideBand;
            return;
        }
        cell.match_score =
            w3 * std::min(calhairpinloop(loops, hairpin_len(stacks_a[a])),
                          calhairpinloop(loops, hairpin_len(stacks_b[b]))) +
            w1 * t.enhairpinloop[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] +
            base(a, b);
    };
    auto chain_rule = [&](int a, int b) {
        if (!in_band(stacks_a[a], stacks_b[b], band)) {
            t.matrix[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)].match_score =
                kOutsideBand;
            return;
        }
        const std::vector<int>& ch_a = ga.children[static_cast<std::size_t>(a)];
        const std::vector<int>& ch_b = gb.children[static_cast<std::size_t>(b)];
        const double r =
            calchainscore(t, a, b, ch_a.data(), static_cast<int>(ch_a.size()), ch_b.data(),
                          static_cast<int>(ch_b.size()), chain, hairpin(a, b), stacks_a[a].left_end,
                          stacks_a[a].right_start, stacks_b[b].left_end, stacks_b[b].right_start);
        MatchRecord& cell = t.matrix[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
        cell.match_score = base(a, b) + r;
        const int k = chain.num_pair();
        cell.pair.assign(static_cast<std::size_t>(k), PairEntry{});
        for (int v = 0; v < k; ++v)
            cell.pair[static_cast<std::size_t>(v)] =
                chain.pair[static_cast<std::size_t>(k - 1 - v)];
    };
    auto level = [](const LevelTable& lt, int L) -> const std::vector<int>& {
        return lt.levels[static_cast<std::size_t>(L)];
    };

    // 7. Cells by levels: the leaf rule when either stack has level 0, else the chain rule.
    if (num_levels_a > 0)
        for (int a : level(la, 0))
            for (int L = 0; L < num_levels_b; ++L)
                for (int b : level(lb, L)) leaf_rule(a, b);
    for (int K = 1; K < num_levels_a; ++K)
        for (int a : level(la, K)) {
            if (num_levels_b > 0)
                for (int b : level(lb, 0)) leaf_rule(a, b);
            for (int L = 1; L < num_levels_b; ++L)
                for (int b : level(lb, L)) chain_rule(a, b);
        }

    // 10. Top level: all stacks are children, no enclosing pair.
    const int top_n = std::max(n_a, n_b);
    std::vector<int> top(static_cast<std::size_t>(top_n));
    for (int k = 0; k < top_n; ++k) top[static_cast<std::size_t>(k)] = k;
    const double r_top =
        calchainscore(t, n_a, n_b, top.data(), n_a, top.data(), n_b, chain, 0.0, -1, -1, -1, -1);
    // 11. The top-level chain 5' to 3', each pair followed by what is matched inside it.
    const int k = chain.num_pair();
    for (int v = 0; v < k; ++v)
        addmatchstacks(result, chain.pair[static_cast<std::size_t>(k - 1 - v)], t.matrix);
    return r_top;
}

std::string compare_with_production(const AlignmentSide& a, const AlignmentSide& b,
                                    const RunParams& par, const LoopEnergies& loops) {
    auto run = [&](auto align, const RunParams& p, MatchRecord& rec) {
        rec.pair.assign(1, PairEntry{-7, -9});
        return align(a.residues.c_str(), static_cast<int>(a.residues.size()), b.residues.c_str(),
                     static_cast<int>(b.residues.size()), a.stacks.data(),
                     static_cast<int>(a.stacks.size()), b.stacks.data(),
                     static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
                     p.bandsize, rec, p, loops);
    };
    MatchRecord want_rec;
    const double want = run(reference::alignRNAstacks_band, par, want_rec);
    // With pruning and without, with the running maxima of the skips in B wherever they
    // hold, which small calls leave out otherwise, and with the skips in A on vectors of
    // two scores, which processors with wider vectors leave out otherwise.
    struct Mode {
        bool prune, running, portable;
    };
    for (const Mode mode : {Mode{true, false, false}, Mode{false, false, false},
                            Mode{true, true, false}, Mode{true, false, true}}) {
        RunParams p = par;
        p.prune_links = mode.prune;
        p.always_running_skips = mode.running;
        p.portable_skips = mode.portable;
        MatchRecord got_rec;
        const double got = run(::alignRNAstacks_band, p, got_rec);
        std::ostringstream where;
        where << std::setprecision(17) << "prune_links " << mode.prune << ", running skips "
              << mode.running << ", portable skips " << mode.portable << ", " << a.stacks.size()
              << " x " << b.stacks.size() << " stacks, A " << a.residues << ", B " << b.residues
              << ": ";
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want)) {
            where << "score " << got << ", reference " << want;
            return where.str();
        }
        if (!(got_rec.pair == want_rec.pair)) {
            where << "pairs differ:";
            for (const MatchRecord* r : {&got_rec, &want_rec}) {
                where << (r == &got_rec ? " got" : "; reference");
                for (const PairEntry& e : r->pair)
                    where << " (" << e.first << "," << e.second << ")";
            }
            return where.str();
        }
    }
    return "";
}

}  // namespace reference
