// Pairwise stack alignment pieces: match records, nesting levels, conflict and chain
// scores, and the loop similarity scores they read.
#include "aligner/alignRNAstacks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "aligner/llmax.hpp"
#include "common/check.hpp"
#include "common/decomp_loop.hpp"

namespace {

// Stretch tables of all alignments of the process together are kept up to this many
// 32-bit cells (128 MiB); past it they are made on demand.
constexpr std::size_t kStretchProcessBudget = std::size_t{1} << 25;
std::atomic<std::size_t> stretch_process_cells{0};

bool encloses(const Stack& x, const Stack& y);
int code_pair(const unsigned char* codes, int len, int k, int m);
void fill_nested(const BandTables& t, int si, int sj, NestedTable& tab);
template <int Step>
void gap_row(const int* wrow, const unsigned char* codes, int c0, int n, long long G, long long E,
             const long long* prev, long long* V, long long* cur);
int score_width(const BandTables& t);
bool rows_in_16_bits(const BandTables& t);
// One row of a stretch or flank table from residue code a of A (see gap_row), in the
// rows' width: 64 bits from W's row, 16 from the code's profile (rows_in_16_bits), whose
// first cell's gap state comes from the row's boundary cur[0].
template <int Step>
void table_row(const BandTables& t, unsigned char a, int c0, int n, long long G, long long E,
               const long long* prev, long long* V, long long* cur) {
    gap_row<Step>(W[a], t.codes_b.data(), c0, n, G, E, prev, V, cur);
}
template <int Step>
void table_row(const BandTables& t, unsigned char a, int c0, int n, long long G, long long E,
               const std::int16_t* prev, std::int16_t* V, std::int16_t* cur) {
    const std::int16_t* prof =
        t.profile_b.data() + static_cast<std::size_t>(a) * static_cast<std::size_t>(t.len_b);
    gap_row16<Step>(prof, c0, n, static_cast<int>(G), static_cast<int>(E),
                    cur[0] - static_cast<int>(E), prev, V, cur);
}
std::vector<int> end_counts(const Stack* stacks, int n, int len);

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
    const long long G = t.par.GAPST, E = t.par.GAPET;
    const int rl = tab.rl_lo;
    const int width = sj - rl + 1;
    // Positions past the counted ones (possible only for stacks outside the sequence) keep
    // every row or column.
    const auto counted = [](const std::vector<int>& count, int p) {
        return static_cast<std::size_t>(p) + 1 < count.size() ? count.data() : nullptr;
    };
    tab.count_a = counted(t.end_count_a, si);
    tab.count_b = counted(t.end_count_b, sj);
    tab.row0 = tab.row_of(tab.rk_lo);
    tab.col0 = tab.col_of(rl);
    tab.cols = tab.col_of(sj + 1) - tab.col0;
    const int rows = tab.row_of(si + 1) - tab.row0;
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(tab.cols);
    tab.width = score_width(t);
    tab.cells16.assign(tab.width == 16 ? cells : 0, 0);
    tab.cells32.assign(tab.width == 32 ? cells : 0, 0);
    tab.cells64.assign(tab.width == 64 ? cells : 0, 0);
    tab.row_max.assign(static_cast<std::size_t>(rows), 0);
    // The columns kept, as offsets into a full row.
    std::vector<int> kept;
    for (int c = rl; c <= sj; ++c)
        if (tab.col_of(c + 1) > tab.col_of(c)) kept.push_back(c - rl);
    auto keep_row = [&](int r, const auto* full) {
        if (tab.row_of(r + 1) == tab.row_of(r)) return;
        const std::size_t row = static_cast<std::size_t>(tab.row_of(r) - tab.row0);
        const std::size_t at = row * static_cast<std::size_t>(tab.cols);
        auto high = full[0];
        for (int k = 1; k < width; ++k) high = std::max(high, full[k]);
        tab.row_max[row] = high;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const long long v = full[static_cast<std::size_t>(kept[k])];
            if (tab.width == 16)
                tab.cells16[at + k] = static_cast<std::int16_t>(v);
            else if (tab.width == 32)
                tab.cells32[at + k] = static_cast<std::int32_t>(v);
            else
                tab.cells64[at + k] = v;
        }
    };

    // Rows in 64 bits, where no gap penalty can overflow them, or in 16 where every score
    // fits.
    auto fill_rows = [&](auto zero) {
        using Score = decltype(zero);
        std::vector<Score> V(static_cast<std::size_t>(width), 0);
        std::vector<Score> below_row(static_cast<std::size_t>(width), 0), cur_row(below_row);
        Score* below = below_row.data();
        Score* cur = cur_row.data();
        for (int c = sj - 1; c >= std::max(rl, 1); --c) {
            below[c - rl] = static_cast<Score>(-(G + E * (sj - c)));
            V[static_cast<std::size_t>(c - rl)] = below[c - rl];
        }
        keep_row(si, below);
        for (int r = si - 1; r >= tab.rk_lo; --r) {
            cur[sj - rl] = static_cast<Score>(-(G + E * (si - r)));
            // Columns sj - 1 down to rl, entries c - rl, residue c + 1 of B.
            const int at = sj - rl;
            table_row<-1>(t, t.codes_a[static_cast<std::size_t>(r)], sj, sj - rl, G, E, below + at,
                          V.data() + at, cur + at);
            keep_row(r, cur);
            std::swap(below, cur);
        }
    };
    if (rows_in_16_bits(t))
        fill_rows(std::int16_t{0});
    else
        fill_rows(0LL);
    tab.own();
}

// One row of the affine-gap recurrences of the stretch and flank tables: cells
// cur[Step], cur[2 * Step], ..., cur[n * Step] after the row's boundary cur[0], from the row
// before (prev, with the same positions) and the gap state V of each cell's column:
//   e          = max(cur[i - Step] - G, e) - E,  from e = cur[0]
//   V[i]       = max(prev[i] - G, V[i]) - E
//   cur[i]     = max(W[a][b] + prev[i - Step], e, V[i]),  b = codes[c0 + i]
// where wrow is W's row of the row's residue a.
template <int Step>
void gap_row_plain(const int* wrow, const unsigned char* codes, int c0, int n, long long G,
                   long long E, const long long* prev, long long* V, long long* cur) {
    long long e = cur[0];
    for (int k = 1; k <= n; ++k) {
        const int i = k * Step;
        e = std::max(cur[i - Step] - G, e) - E;
        const long long v = std::max(prev[i] - G, V[i]) - E;
        V[i] = v;
        cur[i] = std::max(wrow[codes[c0 + i]] + prev[i - Step], std::max(e, v));
    }
}

// gap_row with the same values and a shorter chain from one cell to the next when G >= 0.
// With h = max(W[a][b] + prev[i - Step], V[i]), cur[i] = max(h, e), and
//   e(k) = max(cur(k - 1) - G, e(k - 1)) - E = max(h(k - 1) - G, e(k - 1)) - E
// since e(k - 1) - G <= e(k - 1). So e(k) + E * k is the running maximum of
// h(k - 1) - G + E * (k - 1), with h(0) = e(0) = cur[0]: one max a cell instead of three.
template <int Step>
void gap_row(const int* wrow, const unsigned char* codes, int c0, int n, long long G, long long E,
             const long long* prev, long long* V, long long* cur) {
    if (G < 0) {
        gap_row_plain<Step>(wrow, codes, c0, n, G, E, prev, V, cur);
        return;
    }
    long long h = cur[0];
    long long run = h;    // e + E * k
    long long shift = 0;  // E * (k - 1), then E * k
    for (int k = 1; k <= n; ++k) {
        const int i = k * Step;
        run = std::max(run, h - G + shift);
        shift += E;
        const long long v = std::max(prev[i] - G, V[i]) - E;
        V[i] = v;
        h = std::max(wrow[codes[c0 + i]] + prev[i - Step], v);
        cur[i] = std::max(h, run - shift);
    }
}

// The narrowest width (16, 32 or 64 bits) that holds every alignment score of stretches
// of the two sequences: each aligned pair scores between -4 and 3, and every gap position
// with its opening costs at most |G| + |E| either way.
int score_width(const BandTables& t) {
    const long double len = static_cast<long double>(std::max(t.len_a, 0)) +
                            static_cast<long double>(std::max(t.len_b, 0)) + 2.0L;
    const long double bound = (4.0L + std::fabs(static_cast<long double>(t.par.GAPST)) +
                               std::fabs(static_cast<long double>(t.par.GAPET))) *
                              (len + 1.0L);
    if (bound <= 32767.0L) return 16;
    if (bound <= 2147483647.0L) return 32;
    return 64;
}

// Whether the stretch and flank tables of t fill their rows in 16 bits (gap_row16): every
// score fits them, gaps cost something, and eight gap extensions fit them too.
bool rows_in_16_bits(const BandTables& t) {
    return gap_row16_takes(t.par.GAPST, t.par.GAPET) && score_width(t) == 16 &&
           !t.profile_b.empty() &&
           t.profile_b.size() ==
               static_cast<std::size_t>(kNumCodes) * static_cast<std::size_t>(std::max(t.len_b, 0));
}

// Counts, for p = 0..len + 1, the distinct stack ends before p.
std::vector<int> end_counts(const Stack* stacks, int n, int len) {
    std::vector<char> is_end(static_cast<std::size_t>(len) + 2, 0);
    for (int i = 0; i < n; ++i) {
        const int r = stacks[i].right_end;
        if (r >= 0 && r <= len + 1) is_end[static_cast<std::size_t>(r)] = 1;
    }
    std::vector<int> count(static_cast<std::size_t>(len) + 3, 0);
    for (int p = 0; p <= len + 1; ++p)
        count[static_cast<std::size_t>(p) + 1] =
            count[static_cast<std::size_t>(p)] + is_end[static_cast<std::size_t>(p)];
    return count;
}

}  // namespace

MatchMatrix::MatchMatrix(int na, int nb) : n_a(na), n_b(nb) {
    std::size_t count = static_cast<std::size_t>(na) * static_cast<std::size_t>(nb);
    check_fits(count, sizeof(MatchRecord) + sizeof(double));
    cells.resize(count);
    scores.assign(count, 0.0);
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

namespace {

// Conflict tables are made for lists up to this many stacks (n x n entries of 2 bytes).
constexpr int kConflictTableMax = 2048;

void fill_conflict_table(std::vector<std::int16_t>& table, const Stack* stacks, int n,
                         const std::vector<unsigned char>& codes, int len) {
    table.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
            table[static_cast<std::size_t>(p) * static_cast<std::size_t>(n) +
                  static_cast<std::size_t>(q)] =
                static_cast<std::int16_t>(
                    compute_conflict_score(stacks[p], stacks[q], codes.data(), len));
}

}  // namespace

void profile_codes(BandTables& t) {
    t.profile_b.clear();
    if (score_width(t) != 16 || t.len_b < 0 || t.codes_b.size() < static_cast<std::size_t>(t.len_b))
        return;
    const std::size_t len = static_cast<std::size_t>(t.len_b);
    t.profile_b.resize(static_cast<std::size_t>(kNumCodes) * len);
    for (int a = 0; a < kNumCodes; ++a)
        for (std::size_t p = 0; p < len; ++p)
            t.profile_b[static_cast<std::size_t>(a) * len + p] =
                static_cast<std::int16_t>(W[a][t.codes_b[p]]);
}

void index_stack_ends(BandTables& t) {
    t.end_count_a = end_counts(t.stacks_a, t.n_a, std::max(t.len_a, 0));
    t.end_count_b = end_counts(t.stacks_b, t.n_b, std::max(t.len_b, 0));
}

void fill_conflicts(BandTables& t) {
    // Scores are whole numbers no larger than conflict_bound.
    if (t.conflict_bound > 32767.0) return;
    if (t.n_a <= kConflictTableMax)
        fill_conflict_table(t.conflicts_a, t.stacks_a, t.n_a, t.codes_a, t.len_a);
    if (t.n_b <= kConflictTableMax)
        fill_conflict_table(t.conflicts_b, t.stacks_b, t.n_b, t.codes_b, t.len_b);
}

double comploop(const unsigned char* a, int la, const unsigned char* b, int lb, int gapst,
                int gapet) {
    if (la <= 0 && lb <= 0) return 0.0;
    if (la <= 0) return static_cast<double>(-gap_cost(gapst, gapet, lb));
    if (lb <= 0) return static_cast<double>(-gap_cost(gapst, gapet, la));
    if (comploop_score_only(gapst, gapet))
        return static_cast<double>(align_score(a, b, la, lb, W, gapst, gapet));
    // The kernel addresses both stretches from 1.
    std::vector<unsigned char> A(static_cast<std::size_t>(la) + 1),
        B(static_cast<std::size_t>(lb) + 1);
    std::copy(a, a + la, A.begin() + 1);
    std::copy(b, b + lb, B.begin() + 1);
    std::vector<int> script(2 * (static_cast<std::size_t>(la) + static_cast<std::size_t>(lb) + 1));
    return ALIGN(A.data(), B.data(), la, lb, W, gapst, gapet, script);
}

double stretch_score(BandTables& t, NestedTableRef& tab, int i, int j, int k, int l) {
    if (k < 0 || l < 0 || k >= i || l >= j) return -1.0;
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    const int rk = t.stacks_a[k].right_end, rl = t.stacks_b[l].right_end;
    if (rk >= si + 2 || rl >= sj + 2) return -1.0;
    if (rk < 0 || rl < 0) return -1.0;  // a stack whose 3' end lies before the sequence
    const int G = t.par.GAPST, E = t.par.GAPET;
    if (rk < si && rl < sj) {
        if (!tab || rk < tab->rk_lo || rl < tab->rl_lo) tab = nested_table(t, i, j, rk, rl);
        return static_cast<double>(tab->at(rk, rl));
    }
    if (rk >= si && rl >= sj) return static_cast<double>(-gap_cost(G, E, 1));
    if (rk >= si) return static_cast<double>(-gap_cost(G, E, sj - rl - 1));
    return static_cast<double>(-gap_cost(G, E, si - rk - 1));
}

double getparascore(BandTables& t, int i, int j, int k, int l) {
    NestedTableRef tab;
    return stretch_score(t, tab, i, j, k, l);
}

void StretchCache::size_for(int len_a, int len_b) {
    release_replaced();
    for (Owned& owner : owners_) owner.reset();
    stretch_process_cells -= cells_.exchange(0);
    arena_cells_ = 0;
    arena_dead_ = 0;
    arena_reset(false);
    rows_ = std::max(0, len_a + 2);
    cols_ = std::max(0, len_b + 2);
    const std::size_t n = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
    check_fits(n, sizeof(std::atomic<const NestedTable*>) + sizeof(Owned));
    slots_ = std::make_unique<std::atomic<const NestedTable*>[]>(n);
    owners_.clear();
    owners_.resize(n);
}

const NestedTable* StretchCache::making() {
    static const NestedTable mark;
    return &mark;
}

const NestedTable* StretchCache::find(int si, int sj) const {
    const std::size_t k = slot(si, sj);
    if (k == kNone) return nullptr;
    const NestedTable* tab = slots_[k].load(std::memory_order_acquire);
    while (tab == making()) {
        slots_[k].wait(tab, std::memory_order_acquire);
        tab = slots_[k].load(std::memory_order_acquire);
    }
    return tab;
}

bool StretchCache::claim(int si, int sj) {
    const std::size_t k = slot(si, sj);
    if (k == kNone) return false;
    const NestedTable* empty = nullptr;
    return slots_[k].compare_exchange_strong(empty, making(), std::memory_order_acq_rel);
}

void StretchCache::abandon(int si, int sj) {
    const std::size_t k = slot(si, sj);
    if (k != kNone) settle(k);
}

void StretchCache::settle(std::size_t k) {
    const NestedTable* claimed = making();
    if (slots_[k].compare_exchange_strong(claimed, nullptr, std::memory_order_acq_rel))
        slots_[k].notify_all();
}

NestedTableRef StretchCache::keep(int si, int sj, std::unique_ptr<NestedTable> tab,
                                  std::size_t budget) {
    const std::size_t k = slot(si, sj);
    if (k == kNone) return NestedTableRef(std::move(tab));
    const std::size_t shard = k % kShards;
    Shard& sh = shards_[shard];
    const std::size_t need = tab->cost();
    std::lock_guard<std::mutex> guard(sh.lock);
    // Out of the slots, still readable and counted until release_replaced.
    auto retire = [&](std::size_t s) {
        const std::size_t cells = owners_[s]->cost();
        slots_[s].store(nullptr, std::memory_order_relaxed);
        (owners_[s]->moved() ? sh.replaced_arena_cells : sh.replaced_cells) += cells;
        sh.replaced.push_back(std::move(owners_[s]));
    };
    if (const Owned& old = owners_[k]) {
        if (old->rk_lo <= tab->rk_lo && old->rl_lo <= tab->rl_lo) {
            settle(k);
            return NestedTableRef(old.get());  // made meanwhile by another thread
        }
        retire(k);
    }
    if (cells_ + need > budget || stretch_process_cells + need > kStretchProcessBudget) {
        // Over budget: this shard's tables go, to make room once they are released; the
        // values are made again on demand.
        for (std::size_t s = shard; s < owners_.size(); s += kShards)
            if (owners_[s]) retire(s);
        settle(k);
        return NestedTableRef(std::move(tab));
    }
    cells_ += need;
    stretch_process_cells += need;
    // The arena holds no more than the process keeps.
    const std::size_t capacity = std::min(budget, kStretchProcessBudget) * sizeof(std::int32_t);
    void* rows_room = nullptr;
    void* cells_room = nullptr;
    if (arena_take(*tab, capacity, rows_room, cells_room)) {
        tab->move_to(rows_room, cells_room);
        arena_cells_ += need;
    }
    const NestedTable* kept = tab.get();
    owners_[k] = std::move(tab);
    // The table is complete before any thread can find it.
    slots_[k].store(kept, std::memory_order_release);
    slots_[k].notify_all();
    return NestedTableRef(kept);
}

void StretchCache::release_replaced() {
    for (Shard& sh : shards_) {
        std::lock_guard<std::mutex> guard(sh.lock);
        // A released table's room in the arena is not read again (the address sanitizer
        // sees to that where it runs) until the arena is emptied.
        for (const Owned& tab : sh.replaced)
            if (tab->moved()) {
                ASAN_POISON_MEMORY_REGION(tab->moved_to(), tab->cell_bytes());
                ASAN_POISON_MEMORY_REGION(tab->rows_moved_to(), tab->row_bytes());
            }
        sh.replaced.clear();
        cells_ -= sh.replaced_cells;
        stretch_process_cells -= sh.replaced_cells;
        sh.replaced_cells = 0;
        // Their room in the arena stays taken, and counted, until the arena is emptied.
        arena_dead_ += sh.replaced_arena_cells;
        sh.replaced_arena_cells = 0;
    }
    // Once the released tables hold as much of the arena as the kept ones, the kept ones
    // go too (they are made again on demand), and the arena is used again from its start.
    if (arena_dead_ == 0 || 2 * arena_dead_ < arena_cells_) return;
    for (std::size_t shard = 0; shard < kShards; ++shard) {
        std::lock_guard<std::mutex> guard(shards_[shard].lock);
        for (std::size_t s = shard; s < owners_.size(); s += kShards) {
            if (!owners_[s] || !owners_[s]->moved()) continue;
            slots_[s].store(nullptr, std::memory_order_relaxed);
            owners_[s].reset();
        }
    }
    cells_ -= arena_cells_;
    stretch_process_cells -= arena_cells_;
    arena_cells_ = 0;
    arena_dead_ = 0;
    arena_reset(true);
}

bool StretchCache::arena_take(const NestedTable& tab, std::size_t capacity, void*& rows,
                              void*& cells) {
    // Scores in whole cache lines, from a start aligned to a huge page; row maxima in
    // 8-byte steps from the end.
    constexpr std::size_t kLine = 64, kHugePage = std::size_t{2} << 20;
    if (capacity == 0) return false;
    std::lock_guard<std::mutex> guard(arena_.lock);
    if (!arena_.base && !arena_.failed) {
        const std::size_t size = capacity + kHugePage;
        void* map = size > capacity ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                    : MAP_FAILED;
        if (map == MAP_FAILED) {
            arena_.failed = true;
            return false;
        }
        arena_.map = map;
        arena_.map_size = size;
        const auto at = reinterpret_cast<std::uintptr_t>(map);
        arena_.base = static_cast<unsigned char*>(map) + ((kHugePage - at % kHugePage) % kHugePage);
        arena_.capacity = capacity;
        // Small alignments use less than a huge page at either end: the first huge page,
        // and the last whole one with what follows it, keep small pages. Without huge pages
        // (or with other sizes) the arena works the same.
        const std::size_t huge_end = capacity / kHugePage * kHugePage - kHugePage;
        if (capacity >= 3 * kHugePage)
            madvise(arena_.base + kHugePage, huge_end - kHugePage, MADV_HUGEPAGE);
    }
    if (!arena_.base) return false;
    const std::size_t need = (tab.cell_bytes() + kLine - 1) / kLine * kLine;
    const std::size_t need_back = tab.row_bytes();
    const std::size_t room = arena_.capacity - arena_.used - arena_.used_back;
    if (need > room || need_back > room - need) return false;
    cells = arena_.base + arena_.used;
    arena_.used += need;
    arena_.used_back += need_back;
    rows = arena_.base + (arena_.capacity - arena_.used_back);
    ASAN_UNPOISON_MEMORY_REGION(cells, need);
    ASAN_UNPOISON_MEMORY_REGION(rows, need_back);
    return true;
}

void StretchCache::arena_reset(bool give_back) {
    std::lock_guard<std::mutex> guard(arena_.lock);
    unsigned char* const back = arena_.base + (arena_.capacity - arena_.used_back);
    if (give_back && arena_.base && arena_.used > 0)
        madvise(arena_.base, arena_.used, MADV_DONTNEED);
    if (give_back && arena_.base && arena_.used_back > 0) {
        // madvise takes whole pages: the back room's first one with it.
        const auto at = reinterpret_cast<std::uintptr_t>(back);
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = at / page * page;
        madvise(reinterpret_cast<void*>(from), at + arena_.used_back - from, MADV_DONTNEED);
    }
    if (arena_.base) {
        ASAN_POISON_MEMORY_REGION(arena_.base, arena_.used);
        ASAN_POISON_MEMORY_REGION(back, arena_.used_back);
    }
    arena_.used = 0;
    arena_.used_back = 0;
}

StretchCache::~StretchCache() {
    stretch_process_cells -= cells_;
    if (!arena_.map) return;
    ASAN_UNPOISON_MEMORY_REGION(arena_.base, arena_.capacity);
    munmap(arena_.map, arena_.map_size);
}

NestedTable::NestedTable(const NestedTable& other)
    : rk_lo(other.rk_lo),
      rl_lo(other.rl_lo),
      cols(other.cols),
      row0(other.row0),
      col0(other.col0),
      count_a(other.count_a),
      count_b(other.count_b),
      width(other.width) {
    auto copy = [](const auto* from, std::size_t n, auto& to) {
        if (from) to.assign(from, from + n);
    };
    copy(other.at16_, other.cells_, cells16);
    copy(other.at32_, other.cells_, cells32);
    copy(other.at64_, other.cells_, cells64);
    copy(other.row16_, other.rows_, row_max);
    copy(other.row32_, other.rows_, row_max);
    copy(other.row64_, other.rows_, row_max);
    own();
}

void NestedTable::own() {
    cells_ = cells16.size() + cells32.size() + cells64.size();
    rows_ = row_max.size();
    at16_ = cells16.empty() ? nullptr : cells16.data();
    at32_ = cells32.empty() ? nullptr : cells32.data();
    at64_ = cells64.empty() ? nullptr : cells64.data();
    row16_ = nullptr;
    row32_ = nullptr;
    row64_ = row_max.empty() ? nullptr : row_max.data();
    moved_to_ = nullptr;
    rows_moved_to_ = nullptr;
}

void NestedTable::move_to(void* rows_dst, void* cells_dst) {
    // The row maxima as wide as the scores: every row maximum is a score, so it fits.
    row16_ = nullptr;
    row32_ = nullptr;
    row64_ = nullptr;
    auto place_rows = [&](auto*& at) {
        using Value = std::remove_const_t<std::remove_reference_t<decltype(*at)>>;
        Value* to = static_cast<Value*>(rows_dst);
        for (std::size_t k = 0; k < rows_; ++k) to[k] = static_cast<Value>(row_max[k]);
        at = rows_ > 0 ? to : nullptr;
    };
    if (width == 16)
        place_rows(row16_);
    else if (width == 32)
        place_rows(row32_);
    else
        place_rows(row64_);
    void* scores = cells_dst;
    auto place = [&](auto& from, auto*& at) {
        if (from.empty()) return;
        using Value = typename std::remove_reference_t<decltype(from)>::value_type;
        Value* to = static_cast<Value*>(scores);
        std::copy(from.begin(), from.end(), to);
        at = to;
        std::remove_reference_t<decltype(from)>().swap(from);
    };
    place(cells16, at16_);
    place(cells32, at32_);
    place(cells64, at64_);
    std::vector<std::int64_t>().swap(row_max);
    moved_to_ = cells_dst;
    rows_moved_to_ = rows_dst;
}

NestedTableRef nested_table(BandTables& t, int i, int j, int rk_lo, int rl_lo) {
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    const NestedTable* old = t.nested.find(si, sj);
    auto covers = [&](const NestedTable* kept) {
        return kept && kept->rk_lo <= rk_lo && kept->rl_lo <= rl_lo;
    };
    if (covers(old)) return NestedTableRef(old);
    // An empty slot: make the table, unless another thread claimed it first.
    bool claimed = false;
    if (!old) {
        claimed = t.nested.claim(si, sj);
        if (!claimed) {
            old = t.nested.find(si, sj);
            if (covers(old)) return NestedTableRef(old);
        }
    }
    // A claim not settled by keep (it threw) is given up.
    struct Claim {
        StretchCache& cache;
        int si, sj;
        bool held;
        ~Claim() {
            if (held) cache.abandon(si, sj);
        }
    } claim{t.nested, si, sj, claimed};
    auto tab = std::make_unique<NestedTable>();
    tab->rk_lo = std::max(0, rk_lo);
    tab->rl_lo = std::max(0, rl_lo);
    if (old) {
        // Grow an existing table generously, so that it is seldom filled again.
        tab->rk_lo = std::max(0, std::min(tab->rk_lo, si - 2 * (si - old->rk_lo)));
        tab->rl_lo = std::max(0, std::min(tab->rl_lo, sj - 2 * (sj - old->rl_lo)));
    }
    check_fits(static_cast<std::size_t>(si - tab->rk_lo + 1) *
                   static_cast<std::size_t>(sj - tab->rl_lo + 1),
               sizeof(int));
    fill_nested(t, si, sj, *tab);
    NestedTableRef kept = t.nested.keep(si, sj, std::move(tab), t.nested_budget);
    claim.held = false;
    return kept;
}

namespace {

// The working lists of compute_leftright_loopsim, which each thread keeps, with their room,
// from one call to the next: most calls read as many rows and columns as the one before.
struct FlankWork {
    std::vector<std::vector<int>> left_rows, right_rows;  // by window row: its readers x
    std::vector<int> index, left_kept, right_kept;
    std::vector<long long> prev_row, cur_row, V;
    std::vector<std::int16_t> prev16, cur16, V16;
};

}  // namespace

void compute_leftright_loopsim(const BandTables& t, int a, int b, const int* children_a, int nc_a,
                               const int* children_b, int nc_b, FlankTables& out) {
    int le_a = 0, rs_a = t.len_a, le_b = 0, rs_b = t.len_b;
    if (a < t.n_a && b < t.n_b) {
        // Strands that cross (possible with a least stack length of 0 or below) may put the
        // inner ends outside the sequence; the window keeps to the sequence.
        le_a = std::max(t.stacks_a[a].left_end, 0);
        rs_a = std::min(t.stacks_a[a].right_start, t.len_a);
        le_b = std::max(t.stacks_b[b].left_end, 0);
        rs_b = std::min(t.stacks_b[b].right_start, t.len_b);
    }
    // Every entry reads 0 until its row and column are known.
    out.left_row.assign(static_cast<std::size_t>(nc_a), 0);
    out.right_row.assign(static_cast<std::size_t>(nc_a), 0);
    out.left_col.assign(static_cast<std::size_t>(nc_b), 0);
    out.right_col.assign(static_cast<std::size_t>(nc_b), 0);
    // The tables keep their room from one call to the next, and every entry read is
    // written (row 0 and the last column hold the zeros).
    auto room = [](std::vector<std::int64_t>& table, std::size_t n) {
        if (table.size() < n) table.resize(n);
    };
    room(out.left, 1);
    room(out.right, 1);
    out.left[0] = out.right[0] = 0;
    out.left_abs = out.right_abs = 0;
    if (rs_a < le_a || rs_b < le_b) return;  // no window: every entry reads 0

    // Scores in 64 bits: no gap penalty can overflow them.
    const long long G = t.par.GAPST, E = t.par.GAPET;
    const int rows = rs_a - le_a + 1, cols = rs_b - le_b + 1;
    auto ca = [&](int p) { return t.codes_a[static_cast<std::size_t>(p - 1)]; };

    // Only the rows and columns at the children's ends are read: the children (x) that read
    // each row, and the window columns that children (y) read.
    thread_local FlankWork work;
    std::vector<std::vector<int>>& left_rows = work.left_rows;
    std::vector<std::vector<int>>& right_rows = work.right_rows;
    for (std::vector<std::vector<int>>* readers : {&left_rows, &right_rows}) {
        readers->resize(static_cast<std::size_t>(rows));
        for (std::vector<int>& r : *readers) r.clear();
    }
    std::size_t left_used = 0, right_used = 0;
    for (int x = 0; x < nc_a; ++x) {
        const Stack& p = t.stacks_a[children_a[x]];
        if (p.left_start - 1 >= le_a && p.left_start - 1 <= rs_a) {
            std::vector<int>& readers =
                left_rows[static_cast<std::size_t>(p.left_start - 1 - le_a)];
            left_used += readers.empty();
            readers.push_back(x);
        }
        if (p.right_end >= le_a && p.right_end <= rs_a) {
            std::vector<int>& readers = right_rows[static_cast<std::size_t>(p.right_end - le_a)];
            right_used += readers.empty();
            readers.push_back(x);
        }
    }
    // The kept columns of one table: the window columns read, in window order, then the
    // column of zeros; each child y gets its kept column.
    auto keep_columns = [&](auto window_col, std::vector<int>& kept,
                            std::vector<std::size_t>& col) {
        std::vector<int>& index = work.index;
        index.assign(static_cast<std::size_t>(cols), -1);
        kept.clear();
        for (int y = 0; y < nc_b; ++y) {
            const int c = window_col(t.stacks_b[children_b[y]]);
            if (c >= le_b && c <= rs_b) index[static_cast<std::size_t>(c - le_b)] = 0;
        }
        for (int c = 0; c < cols; ++c)
            if (index[static_cast<std::size_t>(c)] == 0) {
                index[static_cast<std::size_t>(c)] = static_cast<int>(kept.size());
                kept.push_back(c);
            }
        for (int y = 0; y < nc_b; ++y) {
            const int c = window_col(t.stacks_b[children_b[y]]);
            col[static_cast<std::size_t>(y)] =
                c >= le_b && c <= rs_b
                    ? static_cast<std::size_t>(index[static_cast<std::size_t>(c - le_b)])
                    : kept.size();
        }
    };
    std::vector<int>& left_kept = work.left_kept;
    std::vector<int>& right_kept = work.right_kept;
    keep_columns([](const Stack& q) { return q.left_start - 1; }, left_kept, out.left_col);
    keep_columns([](const Stack& q) { return q.right_end; }, right_kept, out.right_col);
    // Row 0 of each table is the row of zeros; the rows read follow in the order filled.
    const std::size_t left_width = left_kept.size() + 1, right_width = right_kept.size() + 1;
    room(out.left, (left_used + 1) * left_width);
    room(out.right, (right_used + 1) * right_width);
    std::fill_n(out.left.begin(), left_width, 0);
    std::fill_n(out.right.begin(), right_width, 0);
    std::size_t left_next = 0, right_next = 0;
    auto emit = [](const std::vector<int>& xs, const auto* row, const std::vector<int>& kept,
                   std::size_t width, std::size_t& next, std::vector<std::int64_t>& dst,
                   std::vector<std::size_t>& row_of, std::int64_t& largest) {
        if (xs.empty()) return;
        const std::size_t at = ++next * width;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const std::int64_t e = row[kept[k]];
            dst[at + k] = e;
            largest = std::max(largest, e < 0 ? -e : e);
        }
        dst[at + kept.size()] = 0;
        for (int x : xs) row_of[static_cast<std::size_t>(x)] = at;
    };
    auto emit_left = [&](const std::vector<int>& xs, const auto* row) {
        emit(xs, row, left_kept, left_width, left_next, out.left, out.left_row, out.left_abs);
    };
    auto emit_right = [&](const std::vector<int>& xs, const auto* row) {
        emit(xs, row, right_kept, right_width, right_next, out.right, out.right_row, out.right_abs);
    };

    // Each pass stops at the last row and column read: an entry depends only on the rows
    // and columns that the pass has already filled.
    int left_last = le_a, right_first = rs_a;
    for (int r = rs_a; r >= le_a; --r)
        if (!right_rows[static_cast<std::size_t>(r - le_a)].empty()) right_first = r;
    for (int r = le_a; r <= rs_a; ++r)
        if (!left_rows[static_cast<std::size_t>(r - le_a)].empty()) left_last = r;
    const int left_cols = left_kept.empty() ? le_b : le_b + left_kept.back();
    const int right_cols = right_kept.empty() ? rs_b : le_b + right_kept.front();

    // Two rows at a time; column c of the window is entry c - le_b. V is one row shared by
    // both passes. Rows in 64 bits, where no gap penalty can overflow them, or in 16 where
    // every score fits.
    auto passes = [&](auto zero, std::vector<decltype(zero)>& prev_row,
                      std::vector<decltype(zero)>& cur_row, std::vector<decltype(zero)>& V) {
        using Score = decltype(zero);
        for (std::vector<Score>* row : {&prev_row, &cur_row, &V})
            row->assign(static_cast<std::size_t>(cols), 0);
        Score* prev = prev_row.data();
        Score* cur = cur_row.data();

        // Forward: F[r][c] scores A's le_a+1..r against B's le_b+1..c. Row le_a:
        // F[le_a][le_b] and F[le_a][rs_b] are 0, the columns between one gap each.
        V[0] = static_cast<Score>(-G);
        for (int c = le_b + 1; c <= rs_b - 1; ++c) {
            prev[c - le_b] = static_cast<Score>(-(G + E * (c - le_b)));
            V[static_cast<std::size_t>(c - le_b)] = prev[c - le_b];
        }
        emit_left(left_rows[0], prev);
        for (int r = le_a + 1; r <= left_last; ++r) {
            cur[0] = static_cast<Score>(-(G + E * (r - le_a)));
            // Columns le_b + 1 up to left_cols, entries c - le_b, residue c of B.
            table_row<1>(t, ca(r), le_b - 1, left_cols - le_b, G, E, prev, V.data(), cur);
            emit_left(left_rows[static_cast<std::size_t>(r - le_a)], cur);
            std::swap(prev, cur);
        }

        // Reverse: R[r][c] scores A's r+1..rs_a against B's c+1..rs_b. Row rs_a:
        // R[rs_a][rs_b] and R[rs_a][le_b] are 0, the columns between one gap each; V[le_b]
        // keeps its value.
        std::fill(prev_row.begin(), prev_row.end(), 0);
        prev = prev_row.data();
        cur = cur_row.data();
        V[static_cast<std::size_t>(cols - 1)] = static_cast<Score>(-G);
        for (int c = rs_b - 1; c >= le_b + 1; --c) {
            prev[c - le_b] = static_cast<Score>(-(G + E * (rs_b - c)));
            V[static_cast<std::size_t>(c - le_b)] = prev[c - le_b];
        }
        emit_right(right_rows[static_cast<std::size_t>(rows - 1)], prev);
        for (int r = rs_a - 1; r >= right_first; --r) {
            cur[cols - 1] = static_cast<Score>(-(G + E * (rs_a - r)));
            // Columns rs_b - 1 down to right_cols, entries c - le_b, residue c + 1 of B.
            const int at = cols - 1;
            table_row<-1>(t, ca(r + 1), rs_b, rs_b - right_cols, G, E, prev + at, V.data() + at,
                          cur + at);
            emit_right(right_rows[static_cast<std::size_t>(r - le_a)], cur);
            std::swap(prev, cur);
        }
    };
    if (rows_in_16_bits(t))
        passes(std::int16_t{0}, work.prev16, work.cur16, work.V16);
    else
        passes(0LL, work.prev_row, work.cur_row, work.V);
}

void buildlastlist(const Stack* stacks, const int* children, int nc,
                   std::vector<std::vector<int>>& last) {
    // The lists kept keep their room: a caller that passes the same lists to each call
    // seldom allocates.
    last.resize(static_cast<std::size_t>(std::max(nc, 0)));
    for (std::vector<int>& l : last) l.clear();
    if (nc == 0) return;
    const int end_bound = stacks[children[nc - 1]].right_end;
    // Children in the order of their 5' starts (as nesting lists them) let each scan start
    // at the first child that starts late enough to follow x: the ones before it are
    // neither listed nor lower the bound, and if one of them would end the scan, so does
    // the first one after them.
    bool by_start = true;
    for (int z = 1; z < nc && by_start; ++z)
        by_start = stacks[children[z - 1]].left_start <= stacks[children[z]].left_start;
    for (int x = 0; x < nc; ++x) {
        int bound = end_bound;
        const int r = stacks[children[x]].right_end;
        int first = x + 1;
        if (by_start) {
            const long long late = static_cast<long long>(r) - 2;
            first = static_cast<int>(std::upper_bound(children + first, children + nc, late,
                                                      [stacks](long long v, int c) {
                                                          return v < stacks[c].left_start;
                                                      }) -
                                     children);
        }
        for (int z = first; z < nc; ++z) {
            const Stack& sz = stacks[children[z]];
            if (sz.left_start > bound + 2) break;
            if (sz.left_start > r - 2) {
                last[static_cast<std::size_t>(z)].push_back(x);
                if (sz.right_end < bound) bound = sz.right_end;
            }
        }
    }
}
