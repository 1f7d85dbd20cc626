// Pairwise stack alignment pieces: match records, nesting levels, conflict and chain
// scores, and the loop similarity scores they use.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "aligner/readloopen.hpp"
#include "aligner/run_params.hpp"
#include "common/stack.hpp"

// One matched pair: first indexes the first stack list, second the second.
struct PairEntry {
    int first = 0;
    int second = 0;
};
inline bool operator==(const PairEntry& a, const PairEntry& b) {
    return a.first == b.first && a.second == b.second;
}

// Matched pairs in order, and a score.
struct MatchRecord {
    std::vector<PairEntry> pair;
    double match_score = 0.0;
    int num_pair() const { return static_cast<int>(pair.size()); }
};

// Cell [a][b] holds the best score of matching stack a of A with stack b of B and the
// chain of child pairs chosen inside them, 5' to 3'. The scores lie apart from the chains
// (the cells' own match_score stays unused), densely by row: a chain score reads the
// scores of many pairs and the chain of none.
struct MatchMatrix {
    int n_a = 0, n_b = 0;
    std::vector<MatchRecord> cells;
    std::vector<double> scores;
    MatchMatrix(int na, int nb);
    std::size_t index(int a, int b) const {
        return static_cast<std::size_t>(a) * static_cast<std::size_t>(n_b) +
               static_cast<std::size_t>(b);
    }
    double& score(int a, int b) { return scores[index(a, b)]; }
    double score(int a, int b) const { return scores[index(a, b)]; }
    const double* score_row(int a) const { return scores.data() + index(a, 0); }
    MatchRecord& at(int a, int b) { return cells[index(a, b)]; }
    const MatchRecord& at(int a, int b) const { return cells[index(a, b)]; }
};

// Appends (c, d) and, recursively, every pair matched inside it to result (pre-order).
void addmatchstacks(MatchRecord& result, PairEntry entry, const MatchMatrix& matrix);

// children[i]: every stack that i encloses, ascending; parents[j]: the nearest enclosers.
struct NestingGraph {
    std::vector<std::vector<int>> children;
    std::vector<std::vector<int>> parents;
};

// levels[L]: the stacks of nesting level L, ascending.
struct LevelTable {
    std::vector<std::vector<int>> levels;
    int num_levels = 0;
};

void buildarray(const Stack* stacks, int n, NestingGraph& g);
void addpair(const Stack* stacks, int i, int j, NestingGraph& g);
int buildlevel(int n, const NestingGraph& g, LevelTable& lt);

// The cost of a gap of k positions, G + E * k, in 64 bits: no gap penalty of the command
// line can overflow it.
inline long long gap_cost(int G, int E, long long k) {
    return static_cast<long long>(G) + static_cast<long long>(E) * k;
}

// Residue letter to code: upper case lowered, u as t, index in na_name, else 0 (g).
inline constexpr const char* na_name = "gactnrywsmkhbvdx";
inline constexpr int total_nuc = 16;
unsigned char char2int(char letter);
std::vector<unsigned char> codes_of(const char* residues, int len);

// Pairing lost where two stacks of one sequence overlap: 0.0 or negative.
double compute_conflict_score(const Stack& p, const Stack& q, const unsigned char* codes, int len);

// Whether comploop aligns two stretches with the score-only pass: gaps that cost something.
// Otherwise it runs the kernel, which prints a report for a script that misses its score.
inline bool comploop_score_only(int gapst, int gapet) { return gapst >= 0 && gapet >= 0; }

// Alignment score of two code stretches, with the cost of one gap when one is empty.
double comploop(const unsigned char* a, int la, const unsigned char* b, int lb, int gapst,
                int gapet);

// Stretch scores S[r][c] of one current stack pair, whose 5' starts are si and sj, for the
// preceding ends r = rk_lo..si and c = rl_lo..sj. Only rows and columns at positions where
// a stack of A (rows) or of B (columns) ends are kept: count_a[r] is the number of such
// positions before r (null: every position is kept), and likewise count_b.
//
// A chain computation reads a few scores of many tables: what at() and max_of_row() read of
// a table of 16-bit scores (the usual width) lies in its first cache line, and a table
// starts a line of its own, which no other data shares.
struct alignas(64) NestedTable {
   private:
    // Where the 16-bit scores and row maxima are read (the others below).
    const std::int16_t* at16_ = nullptr;
    const std::int16_t* row16_ = nullptr;

   public:
    int rk_lo = 0, rl_lo = 0, cols = 0;
    int row0 = 0, col0 = 0;  // counts of kept positions before rk_lo and rl_lo
    const int* count_a = nullptr;
    const int* count_b = nullptr;
    // The scores, in the narrowest of 16, 32 and 64 bits that holds every score the two
    // sequences can have under the gap penalties (width); the other two stay empty. They
    // are filled here, then read through own(), or moved by move_to into a cache's arena.
    int width = 32;
    std::vector<std::int16_t> cells16;
    std::vector<std::int32_t> cells32;
    std::vector<std::int64_t> cells64;
    // By kept row: the highest S[r][c] over every column c = rl_lo..sj, kept or not. In
    // the arena they are as wide as the scores and lie apart from them, next to the other
    // tables' row maxima: a chain computation reads a few of them of every table it
    // meets, and so they share the cache lines that hold them.
    std::vector<std::int64_t> row_max;

    NestedTable() = default;
    // A copy holds the scores in its own vectors, wherever the original reads them.
    NestedTable(const NestedTable& other);
    NestedTable& operator=(const NestedTable&) = delete;
    // Reads the scores from the vectors, once they are filled.
    void own();
    // Copies the row maxima to rows_dst (row_bytes() long) and the scores to cells_dst
    // (cell_bytes() long), both 8-byte aligned, reads them there from now on, and frees the
    // vectors.
    void move_to(void* rows_dst, void* cells_dst);
    // Where move_to put the scores and the row maxima (null before).
    const void* moved_to() const { return moved_to_; }
    const void* rows_moved_to() const { return rows_moved_to_; }
    bool moved() const { return moved_to_ != nullptr; }
    std::size_t row_bytes() const { return (rows_ * (width / 8) + 7) / 8 * 8; }
    std::size_t cell_bytes() const { return cells_ * (width / 8); }

    int row_of(int r) const { return count_a ? count_a[r] : r; }
    int col_of(int c) const { return count_b ? count_b[c] : c; }
    // Whether S[r][c] is kept: r and c are ends of stacks (or every position is kept).
    bool holds(int r, int c) const {
        return row_of(r + 1) > row_of(r) && col_of(c + 1) > col_of(c);
    }
    long long at(int r, int c) const {
        const std::size_t k =
            static_cast<std::size_t>(row_of(r) - row0) * static_cast<std::size_t>(cols) +
            static_cast<std::size_t>(col_of(c) - col0);
        return width == 16 ? at16_[k] : width == 32 ? at32_[k] : at64_[k];
    }
    // The highest S[r][c] of a kept row r over the table's columns.
    long long max_of_row(int r) const {
        const std::size_t k = static_cast<std::size_t>(row_of(r) - row0);
        return row16_ ? row16_[k] : row32_ ? row32_[k] : row64_[k];
    }
    // Scores kept, and their size in 32-bit cells (what the cache budgets count).
    std::size_t size() const { return cells_; }
    std::size_t cost() const {
        const std::size_t wide = width / 32;  // 32-bit cells per score (0 for 16 bits)
        const std::size_t row_cells = (rows_ * (width / 8) + 3) / 4;
        return (width == 16 ? (cells_ + 1) / 2 : wide * cells_) + row_cells;
    }

   private:
    // Where the scores are read: the vectors, or the memory given to move_to (at16_ and
    // row16_ above).
    const std::int32_t* at32_ = nullptr;
    const std::int64_t* at64_ = nullptr;
    // Where the row maxima are read: row_max (64 bits), or the arena at the scores' width.
    const std::int32_t* row32_ = nullptr;
    const std::int64_t* row64_ = nullptr;
    std::size_t cells_ = 0, rows_ = 0;
    const void* moved_to_ = nullptr;
    const void* rows_moved_to_ = nullptr;
};
// A stretch table as one chain computation reads it: a table its alignment's cache keeps,
// valid until the cache's next quiet point (StretchCache::release_replaced), or one the
// cache did not keep, owned here.
class NestedTableRef {
   public:
    NestedTableRef() = default;
    explicit NestedTableRef(const NestedTable* kept) : at_(kept) {}
    explicit NestedTableRef(std::unique_ptr<const NestedTable> own)
        : at_(own.get()), own_(std::move(own)) {}
    const NestedTable* operator->() const { return at_; }
    const NestedTable& operator*() const { return *at_; }
    explicit operator bool() const { return at_ != nullptr; }

   private:
    const NestedTable* at_ = nullptr;
    std::unique_ptr<const NestedTable> own_;
};

// Stretch tables of one alignment by (si, sj), shared by the threads that fill its cells.
// A table is never changed once made; a larger one replaces it. Tables are kept while the
// alignment holds at most its budget and the process at most its own; past that they are
// dropped and made again on demand, with the same values.
//
// Finding a table takes no lock and counts no references: a table that is replaced or
// dropped stays readable, and counts against the budgets, until release_replaced, which
// the alignment calls when no thread can still be reading (between the levels of its fill).
//
// A table that no slot holds yet is made by one thread: the first to claim its slot. The
// others wait for it in find rather than make the same table again.
class StretchCache {
   public:
    // Makes room for the tables of 5' starts si = 0..len_a + 1 and sj = 0..len_b + 1, one
    // slot each; a table of starts outside the room is never kept.
    void size_for(int len_a, int len_b);
    // The table kept for (si, sj), or null; waits while a thread is making it.
    const NestedTable* find(int si, int sj) const;
    // Whether this thread is to make the table of (si, sj): it then calls keep with it, or
    // abandon. False when the slot holds a table or another thread's claim, or when
    // (si, sj) has no slot.
    bool claim(int si, int sj);
    // Gives up a claim without a table; the threads waiting for it go on.
    void abandon(int si, int sj);
    // Keeps tab for (si, sj), unless a table that covers it is kept already or the budgets
    // are spent; returns the table to read: the kept one, or tab itself.
    NestedTableRef keep(int si, int sj, std::unique_ptr<NestedTable> tab, std::size_t budget);
    // Frees the tables replaced or dropped so far. No table found before may be read after.
    void release_replaced();
    ~StretchCache();

   private:
    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kNone = SIZE_MAX;
    using Owned = std::unique_ptr<const NestedTable>;
    struct Shard {
        // Guards the owners of the slots s with s % kShards equal to its index, and the
        // tables they held that wait for release_replaced.
        std::mutex lock;
        std::vector<Owned> replaced;
        std::size_t replaced_cells = 0;        // of those with scores of their own
        std::size_t replaced_arena_cells = 0;  // of those with scores in the arena
    };
    // The kept tables' scores, one after the other in a region reserved at the first table
    // kept, in huge pages where the system gives them: the tables of an alignment are read
    // all over, and with small pages most reads would miss the address translation cache.
    // Room for scores is taken from the front, room for row maxima from the back, and
    // neither is given back table by table; the arena is emptied as a whole (see
    // release_replaced).
    struct Arena {
        std::mutex lock;
        void* map = nullptr;
        std::size_t map_size = 0;
        unsigned char* base = nullptr;
        std::size_t capacity = 0, used = 0, used_back = 0;
        bool failed = false;  // no region could be reserved: tables keep their own scores
    };
    Arena arena_;
    std::atomic<std::size_t> arena_cells_{0};  // cost of the tables in the arena
    std::size_t arena_dead_ = 0;               // of those, the released ones
    // Room in the arena, which holds at most capacity bytes, for the row maxima and the
    // scores of tab; false when full.
    bool arena_take(const NestedTable& tab, std::size_t capacity, void*& rows, void*& cells);
    // Empties the arena; with give_back, its memory returns to the system.
    void arena_reset(bool give_back);
    std::array<Shard, kShards> shards_;
    // What find reads, and the tables' owners.
    std::unique_ptr<std::atomic<const NestedTable*>[]> slots_;
    std::vector<Owned> owners_;
    int rows_ = 0, cols_ = 0;
    std::atomic<std::size_t> cells_{0};  // kept and replaced, of all shards
    // What a claimed slot holds until its table is kept: never read as a table.
    static const NestedTable* making();
    // Empties slot k if it still holds a claim, and wakes the threads waiting on it.
    void settle(std::size_t k);
    std::size_t slot(int si, int sj) const {
        if (si < 0 || sj < 0 || si >= rows_ || sj >= cols_) return kNone;
        return static_cast<std::size_t>(si) * static_cast<std::size_t>(cols_) +
               static_cast<std::size_t>(sj);
    }
};

// Flanking loop scores (whole numbers) by child positions [x][y] of one chain computation.
// Child x of A reads one row of each flank score table and child y of B one column, so
// only the rows and columns read are kept: entry [x][y] of the 5' flanks is
// left[left_row[x] + left_col[y]], with a row and a column of zeros for children whose
// flank lies outside the enclosing pair's window; likewise for the 3' flanks.
struct FlankTables {
    // The entries; the vectors keep their room from one call to the next, so they may
    // hold more than the entries read.
    std::vector<std::int64_t> left, right;
    std::int64_t left_abs = 0, right_abs = 0;      // the largest |entry| of each table
    std::vector<std::size_t> left_row, right_row;  // by x: offset of its row
    std::vector<std::size_t> left_col, right_col;  // by y: its column
    std::int64_t left_score(int x, int y) const {
        return left[left_row[static_cast<std::size_t>(x)] + left_col[static_cast<std::size_t>(y)]];
    }
    std::int64_t right_score(int x, int y) const {
        return right[right_row[static_cast<std::size_t>(x)] +
                     right_col[static_cast<std::size_t>(y)]];
    }
    double left_at(int x, int y) const { return static_cast<double>(left_score(x, y)); }
    double right_at(int x, int y) const { return static_cast<double>(right_score(x, y)); }
};

// The match score and alignment score of a stack pair outside the band.
inline constexpr double kOutsideBand = -100000.0;
// The length of a stack's hairpin loop.
inline int hairpin_loop_len(const Stack& s) { return s.right_start - s.left_end - 1; }
// Whether two stacks may be matched: their hairpin loops and their 5' starts differ by at
// most band positions.
inline bool pair_in_band(const Stack& a, const Stack& b, int band) {
    return std::abs(hairpin_loop_len(a) - hairpin_loop_len(b)) <= band &&
           std::abs(a.left_start - b.left_start) <= band;
}

// The tables one pairwise stack alignment builds and its scoring reads. During the fill
// only the stretch cache changes, and it is safe to use from several threads.
struct BandTables {
    const RunParams& par;
    const LoopEnergies& loops;
    std::vector<unsigned char> codes_a, codes_b;
    int len_a = 0, len_b = 0;
    // The score W[a][b] of each residue code a against the residue at each position p of
    // B, [a * len_b + p], in 16 bits, when every score of the stretch and flank tables
    // fits them (set by profile_codes; empty otherwise): those tables then fill eight
    // cells of a row at once.
    std::vector<std::int16_t> profile_b;
    const Stack* stacks_a = nullptr;
    const Stack* stacks_b = nullptr;
    int n_a = 0, n_b = 0;
    // n_a x n_b tables, row a, column b.
    std::vector<double> alignscore, enhairpinloop;
    // The band of the alignment: every pair outside it has match and alignment scores
    // kOutsideBand, which the chain score then need not read. Negative: not known, and the
    // chain score reads every pair's scores.
    int band = -1;
    // Stretch scores between a stack pair and its preceding pairs, computed on demand and
    // kept by (si, sj) while they fit in nested_budget 32-bit cells (64 MiB; the process
    // keeps at most twice that for all of its alignments together).
    StretchCache nested;
    std::size_t nested_budget = std::size_t{1} << 24;
    // For the stretch tables: the number of positions before p (p = 0..len + 1) at which
    // a stack of A (of B) ends; empty keeps every position. Set by index_stack_ends.
    std::vector<int> end_count_a, end_count_b;
    // A bound on the size of a conflict score: 3 times the longest strand of either list.
    double conflict_bound = 0.0;
    // Conflict scores of every two stacks of one list, [p * n + q], made by fill_conflicts
    // for lists short enough; empty otherwise (computed when asked).
    std::vector<std::int16_t> conflicts_a, conflicts_b;
    // Nesting level of each stack of A, set by the match matrix fill.
    std::vector<int> level_a;

    BandTables(const RunParams& p, const LoopEnergies& l) : par(p), loops(l) {}
    double& align_at(int a, int b) { return alignscore[idx(a, b)]; }
    double& hairpin_at(int a, int b) { return enhairpinloop[idx(a, b)]; }
    std::size_t idx(int a, int b) const {
        return static_cast<std::size_t>(a) * static_cast<std::size_t>(n_b) +
               static_cast<std::size_t>(b);
    }
};

// Sets t.profile_b from t.codes_b, t.len_a, t.len_b and the gap penalties.
void profile_codes(BandTables& t);

// Sets t.end_count_a and t.end_count_b from the stack lists, so that stretch tables keep
// only the rows and columns that stack ends read.
void index_stack_ends(BandTables& t);

// Fills t.conflicts_a and t.conflicts_b where the lists are short enough and every score
// fits; needs the code strings, the stack lists and conflict_bound.
void fill_conflicts(BandTables& t);

// Conflict score of stacks p and q of A (or B), from the table where there is one; inline,
// as the chain score reads one for most links it computes.
inline double conflict_a(const BandTables& t, int p, int q) {
    if (t.conflicts_a.empty())
        return compute_conflict_score(t.stacks_a[p], t.stacks_a[q], t.codes_a.data(), t.len_a);
    return t.conflicts_a[static_cast<std::size_t>(p) * static_cast<std::size_t>(t.n_a) +
                         static_cast<std::size_t>(q)];
}
inline double conflict_b(const BandTables& t, int p, int q) {
    if (t.conflicts_b.empty())
        return compute_conflict_score(t.stacks_b[p], t.stacks_b[q], t.codes_b.data(), t.len_b);
    return t.conflicts_b[static_cast<std::size_t>(p) * static_cast<std::size_t>(t.n_b) +
                         static_cast<std::size_t>(q)];
}

// Score of the stretch from preceding pair (k, l) to stack pair (i, j): what the list of
// pair (i, j) holds for (k, l), or -1.0 when it holds no entry for it.
double getparascore(BandTables& t, int i, int j, int k, int l);

// The same with the stretch table of (i, j) at hand: tab may be null or too small, and is
// then replaced by one that covers (k, l).
double stretch_score(BandTables& t, NestedTableRef& tab, int i, int j, int k, int l);

// The stretch table of stack pair (i, j), covering at least the preceding ends rk_lo and
// rl_lo.
NestedTableRef nested_table(BandTables& t, int i, int j, int rk_lo, int rl_lo);

// Fills the flanking loop scores (enleftloop, enrightloop) of the children of the enclosing
// pair (a, b) into out; a = n_a and b = n_b at the top level, where the flanks run to the
// sequence ends.
void compute_leftright_loopsim(const BandTables& t, int a, int b, const int* children_a, int nc_a,
                               const int* children_b, int nc_b, FlankTables& out);

// Best chain of matched child pairs inside the enclosing pair (a, b), or at the top level
// (a = n_a, le_a = -1); writes it to chain (last pair first) and returns the best of
// hairpin_score and the chain's score. Cells of A stacks whose level (t.level_a) is
// level_limit or more read as not yet filled (score 0.0), as they are when the cells are
// filled one at a time in level order; others may be filling them at the same time.
double calchainscore(BandTables& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, const MatchMatrix& matrix, MatchRecord& chain,
                     double hairpin_score, int le_a, int rs_a, int le_b, int rs_b,
                     int level_limit = INT_MAX);

// For each column y < cols of a table of rows of cols scores: the first highest score of
// column y over the rows lx[0, n) and its position k in lx (-infinity and -1 for none), the
// one that taking them one at a time with score > best keeps. Where the processor has AVX2,
// on its wider vectors unless portable.
void first_highest_rows(const double* rows, std::size_t cols, const int* lx, std::size_t n,
                        double* best, std::int64_t* src, bool portable = false);

// The position of each of n keys (none NaN) in their order highest first, equal keys in
// their own order, as a stable sort puts them: the number of keys above it, and of equal
// keys before it.
void ranks_highest_first(const float* keys, std::uint32_t n, std::uint32_t* rank);

// Work done by every chain score computation of the process, for benchmarks: calls,
// child cells, cells holding a pair inside the band, (x', y') pairs read for chain ends, the
// chain ends read from them, and the links whose candidate was computed in full. With the
// best-first link search (gaps that cost something, weight1 and weight3 not negative) the
// (x', y') pairs are read once per row x' and column y for the bounds of the row's list of
// chain ends (where the last lists are long, each finished row's cells once instead, for
// all its lists), and a cell reads chain ends from the lists of its last list in A;
// otherwise each cell reads its last lists' (x', y') pairs and their distinct chain ends
// itself.
struct ChainCounts {
    std::atomic<std::uint64_t> calls{0}, cells{0}, clean_cells{0}, tries{0}, chain_ends{0},
        evaluated{0};
    // Cells whose links came from the latest full search of their group, and of those,
    // with RunParams::check_group_searches, the ones whose own full search disagreed.
    std::atomic<std::uint64_t> group_follows{0}, group_mismatches{0};
    // Calls in which a row's running maximum of the skips in B missed a cell's list, which
    // then decided for the rest of the call.
    std::atomic<std::uint64_t> running_skip_misses{0};
};
ChainCounts& chain_counts();

// Child positions x < z that may stand directly before z in a chain, for each z.
void buildlastlist(const Stack* stacks, const int* children, int nc,
                   std::vector<std::vector<int>>& last);
