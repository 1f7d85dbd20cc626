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
// links that a safe bound shows cannot win are skipped, a cell whose chain score came by a
// skip looks only for links above that score (its branch score is then never read),
// children with equal last lists share their skips and chain-end lists, and, with pruning,
// links of pairs outside the band are not tried at all (see prune_is_exact).
//
// Only the best candidate of a cell matters, and among equal ones the first in (x', y')
// order: the branch score ends as the highest candidate when one beats it, and the chain
// score takes the first candidate of that value when it beats the chain score too. So when
// the bounds are safe (gaps cost something, weight1 and weight3 are not negative) the
// links are searched best first (search_links): the candidate of a chain end (p, q) into
// (x, y) is at most key_row(p, q) + row_reach(x, y) + a term of the list it is read from
// and the cell's stretch table, a sum of a value of the chain end alone and values of the
// cell and list, so the distinct chain ends of each row x' in last_a[x] over last_b[y]
// are listed once, highest key_row first, and a cell reads them only down to the best
// candidate it has found. A second bound, key(p, q) + reach(x, y) with the gap that
// unequal stretch lengths need, sorts out most of the chain ends read before their
// candidate is computed. Cells that read the same lists and the same stretch table (a
// group, see group_x) give every chain end the same candidate but for terms of their own,
// so a later cell of a group computes only the chain ends that the group's latest search
// computed, with the stretch scores that search read, when its best stands clear of every
// bound that search left the others below (see follow).
#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/llmax.hpp"
#include "aligner/readloopen.hpp"

namespace {

// A cell (x, y) of the chain tables: child positions in the two child lists.
struct Cell {
    int x, y;
};

// A cell whose match and stack similarity sum below this holds a pair outside the band.
constexpr double kDirtyLimit = -50000.0;

// The least float at or above k (NaN: infinity, which bounds anything).
float float_above(double k) {
    constexpr double kTop = std::numeric_limits<float>::max();
    if (std::isnan(k) || k > kTop) return std::numeric_limits<float>::infinity();
    if (k < -kTop) return -std::numeric_limits<float>::max();
    float f = static_cast<float>(k);
    if (static_cast<double>(f) < k) {
        // The next float up from a finite f below the largest, as std::nextafter gives it
        // (without its checks for the cases already ruled out): the neighbour in bits.
        if (f == 0.0F) return std::numeric_limits<float>::denorm_min();
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
        f = std::bit_cast<float>(f > 0.0F ? bits + 1U : bits - 1U);
    }
    return f;
}

// The relative (and absolute) margin by which the best-first bounds are raised above the
// values they bound: rounding moves a candidate by less than 1e-15 of its terms' sizes.
constexpr double kMargin = 1e-9;
// The relative margin by which a search's bar is lowered for the cells that follow it in
// its group (see follow): far above kMargin, which the bounds of two cells differ by.
constexpr double kFollowMargin = 1e-6;
// The relative margin by which values are raised above their rounding where a later cell
// compares them with its own (see follow): far above the 1e-15 that rounding moves them.
constexpr double kRoundingMargin = 1e-12;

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
    // The tables of the fill, kept by each thread from one call to the next (see Scratch).
    struct Scratch;
    Scratch& w;
    BandTables& t;
    const int* children_a;
    const int* children_b;
    int nc_a, nc_b;
    const MatchMatrix& matrix;
    int level_limit;
    double hairpin_score;
    double w1, w2, w3;
    // The loop values of the children against the enclosing stacks (child_loop_values).
    std::vector<double>& single_a = w.single_a;
    std::vector<double>& left_a = w.left_a;
    std::vector<double>& right_a = w.right_a;
    std::vector<double>& single_b = w.single_b;
    std::vector<double>& left_b = w.left_b;
    std::vector<double>& right_b = w.right_b;
    // 5' starts and 3' ends of the children, by child position.
    std::vector<int>& start_a = w.start_a;
    std::vector<int>& end_a = w.end_a;
    std::vector<int>& start_b = w.start_b;
    std::vector<int>& end_b = w.end_b;
    std::vector<std::vector<int>>& last_a = w.last_a;
    std::vector<std::vector<int>>& last_b = w.last_b;
    // Children whose last list equals the one before (most do: stacks that start at one
    // position share it) read the same earlier cells. By child position: whether row x's
    // list equals row x - 1's, and the number of column y's run of equal lists, counted
    // from 0.
    std::vector<char>& same_last_a = w.same_last_a;
    std::vector<int>& run_of_b = w.run_of_b;
    int runs_b = 0;
    FlankTables& flank = w.flank;
    // The values of one cell that a link into a later cell reads, side by side. Only the
    // cells whose links are searched have their own entry (a slot, from 1 on); with
    // pruning, the cells outside the band have none. Most cells of a big call lie outside
    // the band, so this keeps the tables of the call small.
    struct CellValues {
        double branch = 0.0;
        double right = 0.0;  // the 3' flank score, flank.right
        // For cells that own their chain score: upper bounds on the part of a link
        // candidate that depends on this cell as a chain end alone, rounded up to floats,
        // which bound it as well in half the room: key for the bound of reach, key_row for
        // the bound of row_reach.
        float key = 0.0F;
        float key_row = 0.0F;
        Cell self{-1, -1};
        // For cells that own their chain score: the 3' ends of their stacks, end_a[x] and
        // end_b[y], which a chain-end list reads.
        int rk = -1, rl = -1;
        // As a chain end: the latest cell whose links met it, and the latest list that
        // listed it.
        unsigned mark = 0;
        unsigned list_mark = 0;
    };
    std::vector<CellValues>& v = w.v;
    std::vector<double>& chain_at = w.chain_at;
    // Per finished cell, the slot of the cell that owns its chain score (following skips,
    // back entries that keep one index, until a link or (-1, -1), as getlast does), or -1
    // when pruning leaves out the links from that chain (it holds a pair outside the
    // band): what a skip takes over, and the one value the search for chain ends reads
    // of every (x', y'). With best_first, also what a chain-end list reads of that owner:
    // its key_row and the 3' end in A of its stacks (-infinity and -1 for none), side by
    // side by row, so that a list's highest key and latest 3' end are found without
    // reading the owners. The three lie together: a cell that takes a skip copies all
    // three from one place, and a list reads them at the same cells.
    //
    // And per cell, where its chain score came from (back): kOwnStart for its own value,
    // the index of the cell it took over by a skip, or link_from(index) of the chain end it
    // links to. It is written with the rest, and a skip reads the rest where it reads it.
    struct Trace {
        std::int32_t back;
        std::int32_t end;
        float key_row;
        std::int32_t rk;
    };
    std::vector<Trace>& trace = w.trace;
    static constexpr std::int32_t kOwnStart = -1;
    static std::int32_t link_from(std::size_t e) { return -2 - static_cast<std::int32_t>(e); }
    // The cell a back entry leads to, (-1, -1) for kOwnStart.
    Cell back_cell(std::int32_t from) const {
        if (from == kOwnStart) return Cell{-1, -1};
        return cell_of(static_cast<std::size_t>(from >= 0 ? from : -2 - from));
    }
    unsigned stamp_now = 0;
    unsigned list_stamp = 0;  // the latest list built (see CellValues::list_mark)
    // One link try of a cell: the chain end, whether its stretch score needs the stretch
    // table (else the score itself; with the table, an upper bound on it), the link score
    // before the conflicts, and before the stretch term.
    struct LinkTry {
        Cell pq;
        std::int32_t end;  // its slot
        bool needs_table;
        // Whether table_stretch holds the table's stretch score: known before evaluate
        // (see follow), or read by it.
        bool table_read = false;
        double stretch;
        double base;
        double link;
        double table_stretch = 0.0;
    };
    std::vector<LinkTry>& links = w.links;

    // Best-first search (search_links). For a finished row x' and a column y: the distinct
    // chain ends of the cells (x', y'), y' in last_b[y], highest key_row first (equal keys
    // in the order of their first y'), listed by the first search that reads the list past
    // its highest key. Columns with equal last lists share the list, so lists are kept by
    // run of B (see run_of_b) and then by row, where the rows one cell reads lie close:
    // lists[run * nc_a + x'] (len kNoList until a cell asks for it). The entries lie in
    // blocks of 2^block_shift entries that never move, at = block * 2^block_shift +
    // position.
    struct EndEntry {
        float key_row;
        float key;
        std::int32_t end;     // slot of the chain end
        std::int32_t rk, rl;  // the 3' ends of its stacks
    };
    static constexpr std::uint32_t kNoList = UINT32_MAX;
    // A list's highest key and latest 3' end are found when a cell first asks for it, its
    // entries, in order, when a cell first reads it past that key (most lists are only
    // ever compared by it): len is kNoList until then, but 0 from the start for a list of
    // no chain end.
    // A list holds values only once asked for in this fill (asked, its fill's number; see
    // Scratch::fills): the table of lists is not cleared from one fill to the next.
    struct ListRef {
        std::uint32_t at = 0;
        std::uint32_t len = kNoList;
        float key_row = 0.0F;  // its highest (the first entry's)
        int last_rk = -1;      // the latest 3' end in A of its chain ends
        unsigned asked = 0;
    };
    // A list of this fill asked for, with the highest key_row and latest 3' end of its
    // chain ends (-infinity and -1 for none), its entries still to be found.
    ListRef asked_list(float high, int latest) const {
        // A chain end's key is never -infinity (see float_above).
        const bool empty = high == -std::numeric_limits<float>::infinity();
        return ListRef{0, empty ? 0U : kNoList, empty ? 0.0F : high, latest, w.fills};
    }
    std::vector<ListRef>& lists = w.lists;
    static constexpr int kBlockShift = 12;
    std::vector<std::vector<EndEntry>>& blocks = w.blocks;
    int block_shift = kBlockShift;
    std::size_t block_now = 0;
    std::size_t block_size() const { return std::size_t{1} << block_shift; }
    // Room for n more entries in one block (n is at most the block size).
    std::vector<EndEntry>& block_with_room(std::size_t n) {
        while (block_now < blocks.size() && blocks[block_now].size() + n > block_size())
            ++block_now;
        if (block_now == blocks.size()) blocks.emplace_back();
        std::vector<EndEntry>& block = blocks[block_now];
        if (block.capacity() < block_size()) block.reserve(block_size());
        return block;
    }
    EndEntry* entries_at(std::uint32_t at) {
        return blocks[at >> block_shift].data() + (at & (block_size() - 1));
    }
    // The lists one cell reads, in last_a[x] order, with their first keys.
    struct RowList {
        double key;  // the first key_row
        ListRef* list;
        const EndEntry* at;
        std::uint32_t len;
        std::uint32_t xpos;
        int last_rk;
        // The list's stretch term in its bound (see search_links), for the stretch table
        // of epoch stretch_epoch.
        unsigned stretch_epoch = 0;
        double stretch = 0.0;
    };
    // The lists that the cells of one run of B read, with their highest first key and
    // latest 3' end in A (see search_links). They are the same for every row of a run of
    // equal last lists in A, so they are kept by run of B for the latest such run of rows,
    // the one that starts at row from.
    struct RowsOfRun {
        int from = -1;
        double key = 0.0;
        int last_rk = -1;
        std::vector<RowList> rows;
    };
    std::vector<RowsOfRun>& rows_of_run = w.rows_of_run;
    int lists_from = -1;  // the first row of the run of equal last lists being filled
    // A candidate a cell computed in full, with the position in last_a[x] of the first x'
    // that gave it.
    struct Found {
        std::int32_t end;  // the chain end's slot
        std::uint32_t xpos;
        double cand;
    };
    // The stretch table of the 5' starts (si, sj) of the cells being searched, kept from
    // one cell to the next while they share them (a run of stacks that start at one
    // position), and its epoch, which the rows' stretch terms are kept for.
    NestedTableRef stretch_tab;
    int tab_si = -1, tab_sj = -1;
    unsigned tab_epoch = 0;
    // Groups of cells that read the same lists and the same stretch table: rows with equal
    // last lists and equal 5' starts, by columns of one run of B with equal 5' starts. In a
    // group a chain end's candidate differs from one cell to the next only by terms of the
    // cell, the same for every chain end, and so do its bounds: so a chain end that a
    // cell's search put below the bar with room to spare stays below the bar of the next
    // cell of the group (see follow). By child position, the first row or column of its
    // group.
    std::vector<int>& group_x = w.group_x;
    std::vector<int>& group_y = w.group_y;
    // A chain end that the latest full search of a group computed or bounded by its
    // candidate, with the position in last_a[x] of the row that first gave it, an upper
    // bound on its candidate without the conflicts, raised far above its rounding (see
    // evaluate), and its stretch score where the search read it from the stretch table,
    // which every cell of the group shares.
    struct Follow {
        std::int32_t end;
        std::uint32_t xpos;
        std::int32_t rk, rl;
        double top;
        bool table_read;
        double table_stretch;
    };
    std::vector<Follow>& follows = w.follows;
    int follows_xg = -1;  // the row group that follows hold the chain ends of
    // By first column of a group, the latest full search of the group in row group xg:
    // its chain ends follows[at, at + len) (the winner first); the bar cut that every
    // chain end it did not reach fell below, with the cell's bounds (reach and row_reach)
    // they fell below by; and the highest top of the chain ends it computed that stood
    // below the bar, with the cell's own terms of a candidate (see cell_terms) and
    // their size.
    struct GroupSearch {
        int xg = -1;
        std::uint32_t at = 0, len = 0;
        double cut = 0.0, lift = 0.0, row_base = 0.0;
        double below = 0.0, terms = 0.0, terms_size = 0.0;
    };
    std::vector<GroupSearch>& group_searches = w.group_searches;
    // The skips in A of the row being filled (see row_skips).
    std::vector<double>& skip_best = w.skip_best;
    std::vector<std::int64_t>& skip_src = w.skip_src;
    // The skips in B of the cell being filled: the highest chain score of row x over
    // last_b[y] and the position there of its first (-1 until a cell takes it), which the
    // cells of a run of equal lists share.
    double skip_b_best = 0.0;
    int skip_b_src = -1;
    int skip_b_run = -1;  // the run of B that they are for, -1 for none yet in this row
    // The skip in B of (x, y) takes the highest chain score of row x over last_b[y]. The
    // columns listed there are some of those that end before y's stack starts
    // (start_b[y] >= end_b[y'] - 1), and with the starts in order and every child's 3' end
    // at least 2 past its 5' start, those come before y: so a running maximum of the row
    // over the columns as they come to end before the cells' starts is at least the
    // list's, and the skip is taken from the first entry of the list equal to it. A
    // column left out of the list is one that a listed column, or one of its own list,
    // follows and takes over by a skip, so the two are equal but where a NaN hides a
    // score (after one, the lists are read); if ever the list holds none equal, its own
    // maximum decides, and does for the rest of the call. By column y, the columns y'
    // whose first such cell is y (ready_at[y], ready_at[y + 1]) in ready_cols; per row,
    // the running maximum of the columns taken in so far and their count.
    bool b_prefix = false;
    // With list_prefix, the bounds of a row's chain-end lists (see end_list) come from the
    // row's highest key_row and latest 3' end in A over its columns in that order, up to
    // the columns that end before each run's first stack starts (prefix_row): a run's last
    // list names some of those, so these bound its chain ends as well. By run, its first
    // column.
    bool list_prefix = false;
    std::vector<int>& run_first = w.run_first;
    std::vector<int>& ready_at = w.ready_at;
    std::vector<int>& ready_cols = w.ready_cols;
    double ready_best = 0.0;
    int ready_taken = 0;
    // Whether a cell's chain score came out NaN, which breaks the order that lets the
    // cells before the band of a row leave out the skips in B (see fill).
    bool nan_seen = false;
    bool best_first = false;
    // The pair terms of a candidate, w1 * stretch - 0.1 * w3 * g, are at most
    // per_residue * (la + lb) + pair_const for the stretch lengths la, lb (see reach).
    double per_residue = 0.0, pair_const = 0.0;
    // With a table stretch whose lengths differ by k > 0 (and rl >= 1), the pair terms are
    // at least per_diagonal * k + per_gap below that (see search_links).
    double per_diagonal = 0.0, per_gap = 0.0;
    // This call's share of chain_counts().
    std::uint64_t clean_cells = 0, tries = 0, chain_ends = 0, evaluated = 0;
    std::uint64_t group_follows = 0, group_mismatches = 0, running_skip_misses = 0;
    double best = 0.0;
    Cell best_cell{-1, -1};

    // Whether the safe bounds on link candidates hold: a stretch score is at most 3 per
    // aligned pair when gaps cost something, and a candidate can only grow when a
    // conflict term is left out if weight3 >= 0.
    bool bounded = false, bounded_conflict = false;
    // Whether every child's 5' start is its lowest position and its 3' end its highest
    // (strands that cross may break this): then a chain end whose stacks end before the
    // cell's stacks start shares no position with them.
    bool ends_bound_stacks = true;
    // Whether the children of B come in the order of their 5' starts (see fill).
    bool starts_b_sorted = true;

    // Bounds for the pruning check.
    double clean_min = 0.0, clean_max = 0.0;  // clean values met
    double dirty_init_max = 0.0;              // initial scores of dirty cells
    double dirty_ms_max = 0.0;                // m + s of dirty cells
    double clean_ms_max = 0.0;                // m + s of clean cells
    double closing_abs = 0.0, right_abs = 0.0;

    ChainDP(Scratch& scratch, BandTables& tables, const int* ca, int na, const int* cb, int nb,
            const MatchMatrix& m, int limit, double hairpin)
        : w(scratch),
          t(tables),
          children_a(ca),
          children_b(cb),
          nc_a(na),
          nc_b(nb),
          matrix(m),
          level_limit(limit),
          hairpin_score(hairpin),
          w1(t.par.weight1),
          w2(t.par.weight2),
          w3(t.par.weight3) {
        for (std::vector<double>* values : {&single_a, &left_a, &right_a})
            values->assign(static_cast<std::size_t>(na), 0.0);
        for (std::vector<double>* values : {&single_b, &left_b, &right_b})
            values->assign(static_cast<std::size_t>(nb), 0.0);
        start_a.resize(static_cast<std::size_t>(na));
        end_a.resize(static_cast<std::size_t>(na));
        start_b.resize(static_cast<std::size_t>(nb));
        end_b.resize(static_cast<std::size_t>(nb));
        for (int x = 0; x < na; ++x) {
            start_a[static_cast<std::size_t>(x)] = t.stacks_a[ca[x]].left_start;
            end_a[static_cast<std::size_t>(x)] = t.stacks_a[ca[x]].right_end;
            ends_bound_stacks = ends_bound_stacks && spans(t.stacks_a[ca[x]]);
        }
        for (int y = 0; y < nb; ++y) {
            start_b[static_cast<std::size_t>(y)] = t.stacks_b[cb[y]].left_start;
            end_b[static_cast<std::size_t>(y)] = t.stacks_b[cb[y]].right_end;
            ends_bound_stacks = ends_bound_stacks && spans(t.stacks_b[cb[y]]);
        }
        starts_b_sorted = std::is_sorted(start_b.begin(), start_b.end());
    }

    // Whether a stack's 5' start and 3' end are its lowest and highest positions.
    static bool spans(const Stack& q) {
        return q.left_start <= std::min(q.left_end, q.right_start) &&
               q.right_end >= std::max(q.left_end, q.right_start);
    }
    Cell cell_of(std::size_t e) const {
        return Cell{static_cast<int>(e / static_cast<std::size_t>(nc_b)),
                    static_cast<int>(e % static_cast<std::size_t>(nc_b))};
    }
    // The closing penalty of cell (x, y).
    double closing_at(int x, int y) const { return std::min(right_a[x], right_b[y]); }
    std::size_t id(int x, int y) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
               static_cast<std::size_t>(y);
    }
    // Whether the cells of child c of A are not yet filled: they read as match score 0.0.
    bool row_unfilled(int c) const {
        return level_limit != INT_MAX && t.level_a[static_cast<std::size_t>(c)] >= level_limit;
    }
    // The cell that links go into, with what each of them reads of it, taken once.
    struct Into {
        int x, y;
        int si, sj;  // the 5' starts of its stacks
        double m, s;
        double closing;  // closing_at(x, y)
        double right;    // its 3' flank score
        int gap_open, gap_extend;
    };
    Into into(int x, int y, const CellValues& cur, double m, double s) const {
        return Into{x,
                    y,
                    start_a[static_cast<std::size_t>(x)],
                    start_b[static_cast<std::size_t>(y)],
                    m,
                    s,
                    closing_at(x, y),
                    cur.right,
                    t.par.GAPST,
                    t.par.GAPET};
    }
    // The candidate of a link for a stretch score; it never falls as the stretch score
    // grows (weight1 >= 0), so a stretch's upper bound gives an upper bound.
    double candidate(const Into& in, const LinkTry& lt, double stretch) const {
        const CellValues& pq = v[static_cast<std::size_t>(lt.end)];
        const double link = (stretch - pq.right + in.right) * w1 + lt.link;
        return (in.closing - closing_at(lt.pq.x, lt.pq.y)) * w3 + pq.branch + link;
    }
    // An upper bound on the stretch score of la residues of A against lb of B, when gaps
    // cost something (bounded): every aligned pair scores at most 3, and unequal lengths
    // need at least one gap of |la - lb| positions. A stretch from column 0 may end in the
    // table's free corner S[si][0] = 0, so it keeps the plain bound.
    static double stretch_bound(const Into& in, int la, int lb, bool off_corner) {
        const double pairs = 3.0 * std::min(la, lb);
        if (!off_corner || la == lb) return pairs;
        return pairs - static_cast<double>(gap_cost(in.gap_open, in.gap_extend, std::abs(la - lb)));
    }
    // A link that cannot beat branch[x][y] even with the best stretch score it may have.
    bool cannot_win(const Into& in, const CellValues& cur, const LinkTry& lt) const {
        return lt.needs_table && bounded && !(candidate(in, lt, lt.stretch) > cur.branch);
    }

    // Fills every cell; with prune, returns whether the pruned result is certain to equal
    // the full one.
    bool fill(bool prune);
    void start_cell(int x, int y, CellValues& cur, double m, double s, bool dirty);
    // skip_only_cell without the skips in B for the cells (x, y), y < end.
    void skips_in_a_only(int x, int end);
    [[gnu::always_inline]] void skip_only_cell(int x, int y, bool with_b = true);
    void row_skips(int x);
    void ready_columns();
    void prefix_row(int x);
    [[gnu::always_inline]] void take_skips(int x, int y, bool with_b = true);
    // The highest of row's scores at the columns of list ly (-infinity for none):
    // max(best, cand) keeps best unless cand is higher, as the one-at-a-time skips do (a
    // NaN is never taken).
    static double list_best(const double* row, const std::vector<int>& ly) {
        double best_b = -std::numeric_limits<double>::infinity();
        for (const int c : ly) best_b = std::max(best_b, row[c]);
        return best_b;
    }
    // The position in ly of the first column whose score equals score (ly's length for
    // none).
    static int first_equal(const double* row, const std::vector<int>& ly, double score) {
        const int len = static_cast<int>(ly.size());
        int k = 0;
        while (k < len && !(row[ly[static_cast<std::size_t>(k)]] == score)) ++k;
        return k;
    }
    [[gnu::noinline, gnu::cold]] int skip_b_from_list(const double* row,
                                                      const std::vector<int>& ly);
    [[gnu::always_inline]] LinkTry link_to(const Into& in, std::int32_t end, Cell pq, int rk,
                                           int rl) const;
    double conflict_of(const Into& in, Cell pq) const {
        return w3 * std::min(conflict_a(t, children_a[in.x], children_a[pq.x]),
                             conflict_b(t, children_b[in.y], children_b[pq.y]));
    }
    void collect_links(const Into& in, const CellValues& cur);
    void try_links(const Into& in, CellValues& cur);
    double reach(int x, int y, const CellValues& cur, double m, double s) const;
    // With key_row, a second bound on link candidates, for the chain ends of one list.
    double row_reach(int x, int y, const CellValues& cur, double m, double s) const;
    // The bound key + reach of a chain end lowered where its stretch is a table stretch
    // with lengths that differ: then 3 * min(la, lb) counts la + lb - |la - lb| residues
    // and a gap of |la - lb| positions costs G + E * |la - lb|, so
    //   w1 * stretch - 0.1 * w3 * g <= per_residue * (la + lb) + pair_const
    //                                  - (1.5 * w1 + 0.05 * w3 + E * w1) * |la - lb| - w1 * G.
    // si and sj are the 5' starts of the cell's stacks; a table stretch with rl >= 1 has
    // 0 <= rk < si and 1 <= rl < sj, which OffDiagonal tests with one unsigned compare each.
    struct OffDiagonal {
        int si, sj;
        unsigned rk_room, rl_room;  // max(si, 0) and max(sj, 1) - 1
        double per_diagonal, per_gap;
        OffDiagonal(int i, int j, double diagonal, double gap)
            : si(i),
              sj(j),
              rk_room(static_cast<unsigned>(std::max(i, 0))),
              rl_room(static_cast<unsigned>(std::max(j, 1)) - 1U),
              per_diagonal(diagonal),
              per_gap(gap) {}
        double operator()(int rk, int rl, double bound) const {
            if (!(static_cast<unsigned>(rk) < rk_room && static_cast<unsigned>(rl) - 1U < rl_room))
                return bound;
            const int k = std::abs((si - rk) - (sj - rl));
            return k == 0 ? bound : bound - (per_diagonal * k + per_gap);
        }
    };
    [[gnu::always_inline]] ListRef& end_list(int xp, int y);
    void list_entries(ListRef& list, int xp, int y);
    // Lists of up to this many entries are sorted by rank, with their keys, ranks and
    // entries put aside here.
    static constexpr std::uint32_t kRankedAtMost = 32;
    struct Ranked {
        float keys[kRankedAtMost];
        std::uint32_t rank[kRankedAtMost];
        EndEntry moved[kRankedAtMost];
    } ranked;
    [[gnu::always_inline]] void sort_entries(EndEntry* entries, std::uint32_t n);
    // The owner's values that lists read, for a cell that owns no chain score or took it
    // over from the cell at index from (see trace).
    [[gnu::always_inline]] void list_values_from(std::size_t xy, std::int32_t from) {
        const bool none = from < 0;
        const std::size_t f = none ? 0 : static_cast<std::size_t>(from);
        trace[xy].key_row = none ? -std::numeric_limits<float>::infinity() : trace[f].key_row;
        trace[xy].rk = none ? -1 : trace[f].rk;
    }
    // The position in last_b[y] of the first y' whose cell (xp, y') has the chain end in
    // slot end.
    std::size_t first_ypos(int xp, int y, std::int32_t end) const {
        const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
        std::size_t k = 0;
        while (k + 1 < ly.size() && trace[id(xp, ly[k])].end != end) ++k;
        return k;
    }
    void search_links(int x, int y, CellValues& cur, double m, double s);
    // The best candidate search_links has found for one cell, and what computing one more
    // needs.
    struct Search {
        const Into& in;
        int x, y;  // the cell
        double threshold;
        // Chain ends are read down to cut = threshold - margin, and with record on, those
        // that reach consider are kept in follows.
        double margin = 0.0;
        double cut = threshold;
        bool record = false;
        Found win{-1, 0, 0.0};
        bool won = false;
    };
    [[gnu::always_inline]] void consider(Search& st, const EndEntry& entry, double row_stretch,
                                         std::uint32_t xpos);
    [[gnu::always_inline]] double evaluate(Search& st, LinkTry& lt, int rk, int rl,
                                           std::uint32_t xpos);
    // The terms of a candidate that come from the cell it goes into (the rest come from
    // the chain end and the stretch between them), summed, and the size of that sum.
    double cell_terms(const Into& in) const {
        return in.closing * w3 + in.right * w1 + in.m + in.s;
    }
    double cell_terms_size(const Into& in) const {
        return std::fabs(in.closing * w3) + std::fabs(in.right * w1) + std::fabs(in.m) +
               std::fabs(in.s);
    }
    bool follow(const GroupSearch& g, Search& st, double lift, double row_base);
    bool earlier(const Search& st, const Found& f, const Found& g) const;
    // A link from the chain end in slot end won (x, y)'s branch score with cand.
    void take_link(int x, int y, CellValues& cur, std::int32_t end, double cand) {
        cur.branch = cand;
        const std::size_t xy = id(x, y);
        if (cand > chain_at[xy]) {
            chain_at[xy] = cand;
            const Cell pq = v[static_cast<std::size_t>(end)].self;
            trace[xy].back = link_from(id(pq.x, pq.y));
        }
    }

    void finish_cell(int x, int y, std::int32_t slot, bool dirty);
    bool bound_dirty_starts();
    bool prune_is_exact() const;

    // The tables of one call, which each thread keeps for its next call: allocating and
    // clearing them anew costs as much as small calls do. Tables of calls over kKeepCells
    // cells are kept while those of all threads together stay within kKeptScratchBytes.
    struct Scratch {
        FlankTables flank;
        std::vector<CellValues> v;
        std::vector<double> chain_at;
        std::vector<Trace> trace;
        std::vector<LinkTry> links;
        std::vector<ListRef> lists;
        unsigned fills = 0;  // the fills that used lists (see ListRef::asked)
        std::vector<std::vector<EndEntry>> blocks;
        std::vector<RowsOfRun> rows_of_run;
        std::vector<double> skip_best;
        std::vector<std::int64_t> skip_src;
        std::vector<std::vector<int>> last_a, last_b;
        std::vector<double> single_a, left_a, right_a, single_b, left_b, right_b;
        std::vector<int> start_a, end_a, start_b, end_b;
        std::vector<char> same_last_a;
        std::vector<int> run_of_b;
        std::vector<int> group_x, group_y;
        std::vector<int> ready_at, ready_cols, ready_next, ready_first;
        std::vector<int> run_first;
        std::vector<Follow> follows;
        std::vector<GroupSearch> group_searches;

        // The room the tables hold, in bytes (every table above).
        std::size_t bytes() const {
            std::size_t n = 0;
            auto add = [&n](const auto& vec) {
                n += vec.capacity() * sizeof(typename std::decay_t<decltype(vec)>::value_type);
            };
            auto add_nested = [&](const auto& outer) {
                add(outer);
                for (const auto& inner : outer) add(inner);
            };
            add(flank.left), add(flank.right), add(flank.left_row), add(flank.right_row);
            add(flank.left_col), add(flank.right_col);
            add(v), add(chain_at), add(trace), add(links), add(lists);
            add_nested(blocks);
            add(rows_of_run);
            for (const RowsOfRun& r : rows_of_run) add(r.rows);
            add(skip_best), add(skip_src);
            add_nested(last_a), add_nested(last_b);
            for (const std::vector<double>* d :
                 {&single_a, &left_a, &right_a, &single_b, &left_b, &right_b})
                add(*d);
            for (const std::vector<int>* d :
                 {&start_a, &end_a, &start_b, &end_b, &run_of_b, &group_x, &group_y, &ready_at,
                  &ready_cols, &ready_next, &ready_first})
                add(*d);
            add(follows), add(group_searches), add(run_first);
            add(same_last_a);
            return n;
        }
    };
    static constexpr std::size_t kKeepCells = std::size_t{1} << 12;
    // A thread holds its tables during a call anyway, so keeping them to the next one
    // raises the peak little; letting them go costs their allocation, zeroing and page
    // faults again in the next big call. The budget holds the big calls' tables of a
    // dozen threads or so (a 300-nt pair: up to 10 MB a thread, in its biggest calls).
    static constexpr std::size_t kKeptScratchBytes = std::size_t{128} << 20;
};

bool ChainDP::fill(bool prune) {
    const std::size_t cells = static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b);
    // Back entries code cell indices down to -2 - index, and a call makes at most two
    // stamps per cell.
    if (cells > static_cast<std::size_t>(INT32_MAX) - 2) throw std::bad_alloc();
    // Every cell's values are written before they are read; slots are handed out in cell
    // order from 1 (slot 0 stays unused), each with a mark older than every stamp of this
    // call.
    v.clear();
    v.emplace_back();
    stamp_now = 0;
    list_stamp = 0;
    chain_at.resize(cells);
    trace.resize(cells);

    same_last_a.assign(static_cast<std::size_t>(nc_a), 0);
    for (std::size_t x = 1; x < last_a.size(); ++x) same_last_a[x] = last_a[x] == last_a[x - 1];
    run_of_b.resize(static_cast<std::size_t>(nc_b));
    runs_b = 0;
    run_first.clear();
    for (std::size_t y = 0; y < last_b.size(); ++y) {
        const bool same = y > 0 && last_b[y] == last_b[y - 1];
        if (!same) run_first.push_back(static_cast<int>(y));
        run_of_b[y] = same ? run_of_b[y - 1] : runs_b++;
    }
    bounded = t.par.GAPST >= 0 && t.par.GAPET >= 0 && w1 >= 0.0;
    bounded_conflict = bounded && w3 >= 0.0;
    best_first = bounded_conflict && std::isfinite(w1) && std::isfinite(w2) && std::isfinite(w3) &&
                 cells <= kNoList;
    ready_columns();
    if (best_first) {
        per_residue = std::max(0.0, (3.0 * w1 - 0.1 * w3) / 2.0);
        pair_const = 0.1 * w3 + 2.0 * per_residue;
        per_diagonal = (1.5 * w1 + 0.05 * w3 + w1 * t.par.GAPET) * (1.0 - kMargin);
        per_gap = w1 * t.par.GAPST * (1.0 - kMargin);
        // Blocks hold the longest list.
        std::size_t longest = 0;
        for (const std::vector<int>& ly : last_b) longest = std::max(longest, ly.size());
        block_shift = kBlockShift;
        while (block_size() < longest) ++block_shift;
        for (std::vector<EndEntry>& b : blocks) b.clear();
        block_now = 0;
        const std::size_t list_count =
            static_cast<std::size_t>(runs_b) * static_cast<std::size_t>(nc_a);
        if (lists.size() < list_count) lists.resize(list_count);
        // A new number for this fill's lists; after the numbers wrap around, every list
        // is marked as not asked for once.
        if (++w.fills == 0) {
            for (ListRef& list : lists) list.asked = 0;
            w.fills = 1;
        }
        rows_of_run.resize(static_cast<std::size_t>(runs_b));
        for (RowsOfRun& r : rows_of_run) r.from = -1;
        group_x.resize(static_cast<std::size_t>(nc_a));
        for (int x = 0; x < nc_a; ++x) {
            const std::size_t k = static_cast<std::size_t>(x);
            group_x[k] =
                x > 0 && same_last_a[k] && start_a[k] == start_a[k - 1] ? group_x[k - 1] : x;
        }
        group_y.resize(static_cast<std::size_t>(nc_b));
        for (int y = 0; y < nc_b; ++y) {
            const std::size_t k = static_cast<std::size_t>(y);
            group_y[k] = y > 0 && run_of_b[k] == run_of_b[k - 1] && start_b[k] == start_b[k - 1]
                             ? group_y[k - 1]
                             : y;
        }
        group_searches.assign(static_cast<std::size_t>(nc_b), GroupSearch{});
        follows.clear();
        follows_xg = -1;
        stretch_tab = NestedTableRef();
        tab_si = tab_sj = -1;
        tab_epoch = 0;
    }
    const double inf = std::numeric_limits<double>::infinity();
    clean_min = clean_max = hairpin_score;
    dirty_init_max = dirty_ms_max = clean_ms_max = -inf;
    closing_abs = right_abs = 0.0;

    best = hairpin_score;
    best_cell = Cell{-1, -1};
    nan_seen = false;
    for (int x = 0; x < nc_a; ++x) {
        const int c = children_a[x];
        // Equal lists: the rows they name are final, and give the same skips.
        if (!same_last_a[static_cast<std::size_t>(x)]) {
            row_skips(x);
            lists_from = x;
        }
        // The child pairs (c, d) of this row: match scores 0.0 while not yet filled.
        const bool unfilled = row_unfilled(c);
        const double* match_row = matrix.score_row(c);
        const double* align_row = &t.alignscore[t.idx(c, 0)];
        // The scores of a pair outside the band are known without reading them (most
        // cells of a big call hold one); the stacks lie close together, the scores do not.
        const int band = t.band;
        const Stack& stack_c = t.stacks_a[c];
        // With pruning, the columns whose 5' starts lie more than the band away from this
        // row's hold pairs outside the band, all dirty alike when their m + s is: they only
        // take skips, without the test of each pair.
        int lo = 0, hi = nc_b;
        if (prune && band >= 0 && starts_b_sorted) {
            const double m_out = unfilled ? 0.0 : kOutsideBand;
            const double ms_out = m_out + w2 * kOutsideBand;
            if (ms_out < kDirtyLimit) {
                const long long sa = start_a[static_cast<std::size_t>(x)];
                lo = static_cast<int>(
                    std::lower_bound(start_b.begin(), start_b.end(), sa - band,
                                     [](int sb, long long bound) { return sb < bound; }) -
                    start_b.begin());
                hi = static_cast<int>(
                    std::upper_bound(start_b.begin(), start_b.end(), sa + band,
                                     [](long long bound, int sb) { return bound < sb; }) -
                    start_b.begin());
                if (lo > 0 || hi < nc_b) dirty_ms_max = std::max(dirty_ms_max, ms_out);
            }
        }
        // No cell of this row before the band owns a chain score: each holds what it took
        // over by a skip in A, or in B from cells that took theirs in A. Scores never fall
        // along the skips of a row, so the score of (x', y') for x' in last_a[x] is at most
        // that of (x', y) when y' precedes y in B; so what these cells took over in A at
        // the columns of last_b[y] is at most the skip in A of (x, y) itself, and a skip in
        // B never beats it: the cells take their skips in A alone (unless a NaN, which no
        // comparison orders, has been met).
        skip_b_run = -1;
        ready_best = -std::numeric_limits<double>::infinity();
        ready_taken = 0;
        if (nan_seen) {
            for (int y = 0; y < lo; ++y) skip_only_cell(x, y, /*with_b=*/true);
        } else {
            skips_in_a_only(x, lo);
        }
        for (int y = lo; y < hi; ++y) {
            const int d = children_b[y];
            const bool outside = band >= 0 && !pair_in_band(stack_c, t.stacks_b[d], band);
            const double m = unfilled ? 0.0 : outside ? kOutsideBand : match_row[d];
            const double s = w2 * (outside ? kOutsideBand : align_row[d]);
            const bool dirty = m + s < kDirtyLimit;
            clean_cells += !dirty;
            if (prune && dirty) {
                // A cell pruned away: links are neither searched into it nor from it. Its
                // own values lie below every clean value (which prune_is_exact checks
                // with a bound on them, see bound_dirty_starts), so of its chain only what
                // it takes over by a skip can reach a clean cell: it starts below anything
                // it may take, and then owns no chain end, or the one of the cell it took
                // over. A score taken over was compared with the best one at its own cell.
                dirty_ms_max = std::max(dirty_ms_max, m + s);
                skip_only_cell(x, y);
                continue;
            }
            const std::int32_t slot = static_cast<std::int32_t>(v.size());
            CellValues& cur = v.emplace_back();
            cur.self = Cell{x, y};
            start_cell(x, y, cur, m, s, dirty);
            take_skips(x, y);
            if (best_first) {
                search_links(x, y, cur, m, s);
            } else {
                const Into in = into(x, y, cur, m, s);
                collect_links(in, cur);
                try_links(in, cur);
            }
            finish_cell(x, y, slot, dirty);
        }
        for (int y = hi; y < nc_b; ++y) skip_only_cell(x, y);
        if (list_prefix) prefix_row(x);
    }
    if (!prune || dirty_ms_max == -inf) return true;  // nothing dirty: nothing was pruned
    return bound_dirty_starts() && prune_is_exact();
}

// The cell's own values: (x, y) as the first branch of a multi-branch loop, and as the
// only pair of the chain.
void ChainDP::start_cell(int x, int y, CellValues& cur, double m, double s, bool dirty) {
    const std::size_t xy = id(x, y);
    const double right = static_cast<double>(flank.right_score(x, y));
    const double fl = (static_cast<double>(flank.left_score(x, y)) + right) * w1;
    cur.right = right;
    const double closing = closing_at(x, y);
    cur.branch = w3 * std::min(left_a[x], left_b[y]) + m + (closing - 0.4) * w3 + fl + s;
    const double chain = m + (w3 * std::min(single_a[x], single_b[y]) + fl) + s;
    chain_at[xy] = chain;
    trace[xy].back = kOwnStart;
    if (!dirty) {
        clean_min = std::min(clean_min, std::min(cur.branch, chain));
        clean_ms_max = std::max(clean_ms_max, m + s);
    }
}

// A cell pruned away: it starts below anything it may take, and then owns no chain end,
// or the one of the cell it took over.
inline void ChainDP::skip_only_cell(int x, int y, bool with_b) {
    const std::size_t xy = id(x, y);
    chain_at[xy] = -std::numeric_limits<double>::infinity();
    trace[xy].back = kOwnStart;
    take_skips(x, y, with_b);
    const std::int32_t from = trace[xy].back;
    trace[xy].end = from < 0 ? -1 : trace[static_cast<std::size_t>(from)].end;
    if (best_first) list_values_from(xy, from);
}

void ChainDP::skips_in_a_only(int x, int end) {
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
    const double none = -std::numeric_limits<double>::infinity();
    const std::size_t row = id(x, 0);
    for (int y = 0; y < end; ++y) {
        const std::size_t xy = row + static_cast<std::size_t>(y);
        double chain = none;
        std::int32_t from = kOwnStart;
        if (!lx.empty() && skip_best[static_cast<std::size_t>(y)] > chain) {
            chain = skip_best[static_cast<std::size_t>(y)];
            const std::int64_t k = skip_src[static_cast<std::size_t>(y)];
            from = static_cast<std::int32_t>(id(lx[static_cast<std::size_t>(k)], y));
        }
        chain_at[xy] = chain;
        trace[xy].back = from;
        trace[xy].end = from < 0 ? -1 : trace[static_cast<std::size_t>(from)].end;
        if (best_first) list_values_from(xy, from);
    }
}

// Bounds, for prune_is_exact, on the own values the full fill would give the cells that
// the pruned fill left out, from the largest sizes of their terms:
//   branch = w3 * min(left) + m + (closing - 0.4) * w3 + flank + s
//   chain  = m + (w3 * min(single) + flank) + s
// and on the closing penalties and 3' flank scores of every cell. False when a bound is
// not finite.
bool ChainDP::bound_dirty_starts() {
    double left_abs = 0.0, single_abs = 0.0;
    for (const std::vector<double>* values : {&left_a, &left_b})
        for (double l : *values) left_abs = std::max(left_abs, std::fabs(l));
    for (const std::vector<double>* values : {&single_a, &single_b})
        for (double l : *values) single_abs = std::max(single_abs, std::fabs(l));
    // A closing penalty is one of the two right values.
    for (const std::vector<double>* values : {&right_a, &right_b})
        for (double r : *values) closing_abs = std::max(closing_abs, std::fabs(r));
    // The largest entries that a cell reads of the flank tables.
    const std::int64_t left_flank = flank.left_abs, right_flank = flank.right_abs;
    right_abs = std::max(right_abs, static_cast<double>(right_flank));
    const double flank_abs =
        std::fabs(w1) * (static_cast<double>(left_flank) + static_cast<double>(right_flank));
    const double own =
        std::fabs(w3) * std::max(left_abs + closing_abs + 0.4, single_abs) + flank_abs;
    const double size = std::fabs(dirty_ms_max) + own;
    dirty_init_max = dirty_ms_max + own + kMargin * size + kMargin;
    return std::isfinite(dirty_init_max) && std::isfinite(closing_abs);
}

// The columns that each column's skips in B range over, by the first column whose stack
// starts after theirs ends (see b_prefix and list_prefix), or both off where that does not
// hold.
void ChainDP::ready_columns() {
    // A row reads each column once for the running maximum, and each run's list for the
    // lists' maxima: the running maximum is used where it reads far fewer, by enough rows
    // to pay for the columns' order (some tens of steps a column).
    std::size_t list_reads = 0;
    for (std::size_t y = 0; y < last_b.size(); ++y)
        if (y == 0 || run_of_b[y] != run_of_b[y - 1]) list_reads += last_b[y].size();
    const std::size_t cols = static_cast<std::size_t>(nc_b);
    bool ordered = starts_b_sorted;
    for (int y = 0; y < nc_b && ordered; ++y)
        ordered = end_b[static_cast<std::size_t>(y)] >= start_b[static_cast<std::size_t>(y)] + 2;
    b_prefix = ordered && (t.par.always_running_skips ||
                           (list_reads > 2 * cols &&
                            static_cast<std::size_t>(nc_a) * (list_reads - cols) > 64 * cols));
    // The prefixes read every column of every row once, the lists each run's list once per
    // row asked for: they pay where the lists are several times as long as the row.
    list_prefix = ordered && best_first && (t.par.always_running_skips || list_reads > 3 * cols);
    if (!b_prefix && !list_prefix) return;
    ready_at.assign(static_cast<std::size_t>(nc_b) + 2, 0);
    ready_cols.resize(static_cast<std::size_t>(nc_b));
    // first[y'] = the first y with start_b[y] >= end_b[y'] - 1 (nc_b for none), counted
    // then placed in order of y' within each first.
    auto first_of = [&](int yp) {
        const long long from = static_cast<long long>(end_b[static_cast<std::size_t>(yp)]) - 1;
        return static_cast<int>(
            std::lower_bound(start_b.begin(), start_b.end(), from,
                             [](int sb, long long bound) { return sb < bound; }) -
            start_b.begin());
    };
    std::vector<int>& first = w.ready_first;
    first.resize(static_cast<std::size_t>(nc_b));
    for (int yp = 0; yp < nc_b; ++yp) {
        first[static_cast<std::size_t>(yp)] = first_of(yp);
        ++ready_at[static_cast<std::size_t>(first[static_cast<std::size_t>(yp)]) + 1];
    }
    for (std::size_t k = 1; k < ready_at.size(); ++k) ready_at[k] += ready_at[k - 1];
    // Each column after those of lower firsts, in order of y'.
    std::vector<int>& next = w.ready_next;
    next.assign(ready_at.begin(), ready_at.end() - 1);
    for (int yp = 0; yp < nc_b; ++yp)
        ready_cols[static_cast<std::size_t>(
            next[static_cast<std::size_t>(first[static_cast<std::size_t>(yp)])]++)] = yp;
}

// The chain-end lists of finished row x, one per run of B, with their bounds (see
// list_prefix) and their entries still to be found.
void ChainDP::prefix_row(int x) {
    const Trace* const row = trace.data() + id(x, 0);
    const int* const order = ready_cols.data();
    float high = -std::numeric_limits<float>::infinity();
    int latest = -1;
    int k = 0;
    for (int r = 0; r < runs_b; ++r) {
        const int upto =
            ready_at[static_cast<std::size_t>(run_first[static_cast<std::size_t>(r)]) + 1];
        for (; k < upto; ++k) {
            const Trace& e = row[order[k]];
            high = std::max(high, e.key_row);
            latest = std::max(latest, e.rk);
        }
        lists[static_cast<std::size_t>(r) * static_cast<std::size_t>(nc_a) +
              static_cast<std::size_t>(x)] = asked_list(high, latest);
    }
    tries += static_cast<std::uint64_t>(k);
}

// The skips in A of every cell of row x at once (see first_highest_rows): taking the
// skips of a cell one at a time from its own score ends the same way, at the first highest,
// when it beats that score.
void ChainDP::row_skips(int x) {
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
    skip_best.resize(static_cast<std::size_t>(nc_b));
    skip_src.resize(static_cast<std::size_t>(nc_b));
    first_highest_rows(chain_at.data(), static_cast<std::size_t>(nc_b), lx.data(), lx.size(),
                       skip_best.data(), skip_src.data(), t.par.portable_skips);
}

// Skips: take over an earlier cell's chain, first in A (found by row_skips), then in B.
// Taking the B skips one at a time ends at the first highest of them, when it beats the
// chain score so far, so that one is found first: once per run of equal last lists, whose
// cells read the same finished cells of row x. The highest score alone decides whether a
// cell takes a skip in B (most do not); its first position is looked for when one does.
inline void ChainDP::take_skips(int x, int y, bool with_b) {
    // The running best chosen without branches (which earlier cell wins is data the branch
    // predictor cannot learn): take = cand > chain, so max keeps the same value, and the
    // source, numbered over both last lists, is picked by a mask.
    const std::size_t xy = id(x, y);
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
    const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
    const int run = run_of_b[static_cast<std::size_t>(y)];
    const double* row = chain_at.data() + id(x, 0);
    if (with_b && run != skip_b_run) {
        if (b_prefix && !nan_seen) {
            const int upto = ready_at[static_cast<std::size_t>(y) + 1];
            double best_b = ready_best;
            for (int k = ready_taken; k < upto; ++k)
                best_b = std::max(best_b, row[ready_cols[static_cast<std::size_t>(k)]]);
            ready_best = best_b;
            ready_taken = upto;
            skip_b_best = best_b;
        } else {
            skip_b_best = list_best(row, ly);
        }
        skip_b_src = -1;
        skip_b_run = run;
    }
    double chain = chain_at[xy];
    int src = -1;
    auto pick = [&](int k, double cand) {
        src ^= (src ^ k) & -static_cast<int>(cand > chain);
        chain = std::max(chain, cand);
    };
    if (!lx.empty())
        pick(static_cast<int>(skip_src[static_cast<std::size_t>(y)]),
             skip_best[static_cast<std::size_t>(y)]);
    const int na = static_cast<int>(lx.size());
    if (with_b && skip_b_best > chain) {
        // It beats the chain score, so it is one of the list's scores: the first entry
        // equal to it is where the running best first reached it, and its score the one
        // the list's maximum keeps (of +0.0 and -0.0, the first).
        if (skip_b_src < 0) {
            const int k = first_equal(row, ly, skip_b_best);
            if (k < static_cast<int>(ly.size())) [[likely]] {
                skip_b_src = k;
                skip_b_best = row[ly[static_cast<std::size_t>(k)]];
            } else {
                skip_b_src = skip_b_from_list(row, ly);
            }
        }
        pick(na + skip_b_src, skip_b_best);
    }
    if (src >= 0) {
        const std::size_t from = src < na ? id(lx[static_cast<std::size_t>(src)], y)
                                          : id(x, ly[static_cast<std::size_t>(src - na)]);
        chain_at[xy] = chain;
        trace[xy].back = static_cast<std::int32_t>(from);
    }
}

// Should a running maximum ever miss the list of a skip in B (see b_prefix), the list
// decides, for the rest of the call: its maximum and the position of its first entry, or
// -infinity, which beats no chain score, for a list of none.
int ChainDP::skip_b_from_list(const double* row, const std::vector<int>& ly) {
    b_prefix = false;
    ++running_skip_misses;
    const double best_b = list_best(row, ly);
    const int k = first_equal(row, ly, best_b);
    const bool found = k < static_cast<int>(ly.size());
    skip_b_best = found ? row[ly[static_cast<std::size_t>(k)]] : best_b;
    return found ? k : 0;
}

// A link from chain end pq into (x, y) with every term but the stretch score and the
// conflicts (lt.link has w3 * 0.0 in their place), and the stretch score itself or, where
// it needs the stretch table, an upper bound on it.
inline ChainDP::LinkTry ChainDP::link_to(const Into& in, std::int32_t end, Cell pq, int rk,
                                         int rl) const {
    const int si = in.si, sj = in.sj;
    const int G = in.gap_open, E = in.gap_extend;
    LinkTry lt;
    lt.end = end;
    lt.pq = pq;
    // The chain end lies before (x, y) in both lists (owners never follow the cells they
    // own), so its stacks come first: the stretch score is one of the closed forms of
    // stretch_score or a table entry.
    lt.needs_table = rk < si && rl < sj && rk >= 0 && rl >= 0;
    if (lt.needs_table)
        lt.stretch = stretch_bound(in, si - rk, sj - rl, rl >= 1);
    else if (rk >= si + 2 || rl >= sj + 2 || rk < 0 || rl < 0)
        lt.stretch = -1.0;
    else if (rk >= si && rl >= sj)
        lt.stretch = static_cast<double>(-gap_cost(G, E, 1));
    else if (rk >= si)
        lt.stretch = static_cast<double>(-gap_cost(G, E, sj - rl - 1));
    else
        lt.stretch = static_cast<double>(-gap_cost(G, E, si - rk - 1));
    int g = std::max(si - rk - 1, sj - rl - 1);
    if (g < 0) g = 0;
    lt.base = w3 * (-0.1 * g - 0.4) + in.m + in.s;
    lt.link = w3 * 0.0 + lt.base;
    return lt;
}

// The chain ends (p, q) of the links into (x, y), each once, in the order of their first
// (x', y'), with every term of the link but the stretch score. A chain end met again gives
// the same candidate, which cannot win.
void ChainDP::collect_links(const Into& in, const CellValues& cur) {
    links.clear();
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(in.x)];
    const std::vector<int>& ly = last_b[static_cast<std::size_t>(in.y)];
    if (lx.empty() || ly.empty()) return;
    ++stamp_now;
    for (int xp : lx) {
        const Trace* ends = trace.data() + id(xp, 0);
        for (int yp : ly) {
            ++tries;
            const std::int32_t e = ends[yp].end;
            if (e < 0) continue;
            // An owner is its own owner.
            unsigned& end = v[static_cast<std::size_t>(e)].mark;
            if (end == stamp_now) continue;
            end = stamp_now;
            ++chain_ends;
            const Cell pq = v[static_cast<std::size_t>(e)].self;
            LinkTry lt = link_to(in, e, pq, end_a[pq.x], end_b[pq.y]);
            // Conflict scores are never positive: with none, the candidate can only be
            // higher. One that cannot beat branch[x][y] now never will, since branch[x][y]
            // only grows.
            if (bounded_conflict && !(candidate(in, lt, lt.stretch) > cur.branch)) continue;
            lt.link = conflict_of(in, lt.pq) + lt.base;
            links.push_back(lt);
        }
    }
}

// Evaluates the collected links in order; a link whose best possible stretch cannot beat
// branch[x][y] is skipped before its stretch table is read.
void ChainDP::try_links(const Into& in, CellValues& cur) {
    const int c = children_a[in.x], d = children_b[in.y];
    NestedTableRef tab;
    for (std::size_t k = 0; k < links.size(); ++k) {
        const LinkTry& lt = links[k];
        double stretch = lt.stretch;
        if (lt.needs_table) {
            if (cannot_win(in, cur, lt)) continue;
            if (!tab) {
                // One table for this link and every later one that may still win.
                int rk_lo = INT_MAX, rl_lo = INT_MAX;
                for (std::size_t r = k; r < links.size(); ++r) {
                    const LinkTry& lr = links[r];
                    if (!lr.needs_table || cannot_win(in, cur, lr)) continue;
                    rk_lo = std::min(rk_lo, end_a[lr.pq.x]);
                    rl_lo = std::min(rl_lo, end_b[lr.pq.y]);
                }
                tab = nested_table(t, c, d, rk_lo, rl_lo);
            }
            stretch = stretch_score(t, tab, c, d, children_a[lt.pq.x], children_b[lt.pq.y]);
        }
        ++evaluated;
        const double cand = candidate(in, lt, stretch);
        if (cand > cur.branch) take_link(in.x, in.y, cur, lt.end, cand);
    }
}

// The part of a link candidate into (x, y) that depends on the cell alone: with
// conflicts never positive (weight3 >= 0) and a stretch of la residues of A against lb of
// B scoring at most 3 * min(la, lb) (gaps cost something),
//   cand <= key(p, q) + closing * w3 + right * w1 + m + s - 0.4 * w3
//           + per_residue * (si + sj) + pair_const.
// The stretch lengths la = si - rk and lb = sj - rl enter through
//   w1 * stretch - 0.1 * w3 * g <= per_residue * (la + lb) + pair_const:
// with a table stretch (la, lb >= 1, g = max(la, lb) - 1) it is at most
// (3 * w1 - 0.1 * w3) * min(la, lb) + 0.1 * w3; a closed-form stretch scores 0 or less,
// and la, lb >= -1, as a chain end ends at most one position after the 5' start of the
// cell's stacks (last lists only hold stacks ending by then, and skips only lead to
// stacks ending earlier). The result is raised like the keys; not finite, it bounds
// nothing and the search reads every chain end.
double ChainDP::reach(int x, int y, const CellValues& cur, double m, double s) const {
    const double si = start_a[x], sj = start_b[y];
    const double closing = closing_at(x, y) * w3, right = cur.right * w1;
    const double r = closing + right + m + s - 0.4 * w3 + per_residue * (si + sj) + pair_const;
    const double size = std::fabs(closing) + std::fabs(right) + std::fabs(m) + std::fabs(s) +
                        0.4 * w3 + (3.0 * w1 + 0.1 * w3 + per_residue) * (si + sj) + pair_const;
    return r + kMargin * size + kMargin;
}

// A second bound on link candidates into (x, y), for the chain ends of one list, whose
// 3' ends in A are at most E (its last_rk). The stretch score S[rk][rl] of the table of
// (si, sj) gains at most 3 a row, as every step of the recurrence adds at most 3 to a
// value of the row below or of its own row further right (gaps cost something), so for
// rk <= E < si it is at most the highest value of row E plus 3 * (E - rk); for E >= si,
// 3 * (E - rk) bounds it from row si, whose values are at most 0. With that, and the gap
// g = max(si - rk - 1, sj - rl - 1, 0) at least si - rk - 1 (weight3 >= 0),
//   cand <= key_row(p, q) + closing * w3 + right * w1 + m + s - 0.4 * w3
//           - 0.1 * w3 * (si - 1) + w1 * (max(0, row high) + 3 * E)
// with key_row(p, q) = branch - closing * w3 - right * w1 - (3 * w1 - 0.1 * w3) * rk. A
// closed-form stretch scores 0 or less, and so stays below the bound as well. row_reach
// is the part of the cell alone, raised like reach; search_links adds the list's stretch
// term, which is not negative, raised by its share of the margin.
double ChainDP::row_reach(int x, int y, const CellValues& cur, double m, double s) const {
    const double si = start_a[x], sj = start_b[y];
    const double closing = closing_at(x, y) * w3, right = cur.right * w1;
    const double r = closing + right + m + s - 0.4 * w3 - 0.1 * w3 * (si - 1.0);
    // The size of a candidate's terms, the stretch score among them (at most 4 + G + E a
    // residue either way, and one gap opening).
    const double gaps = static_cast<double>(t.par.GAPST) + static_cast<double>(t.par.GAPET);
    const double size = std::fabs(closing) + std::fabs(right) + std::fabs(m) + std::fabs(s) +
                        0.4 * w3 + 0.1 * w3 * std::fabs(si - 1.0) +
                        w1 * (4.0 + gaps) * (std::fabs(si) + std::fabs(sj) + 2.0) + w1 * gaps;
    const double lifted = r + kMargin * size + kMargin;
    return std::isfinite(lifted) ? lifted : std::numeric_limits<double>::infinity();
}

// The chain-end list of row xp for column y (see lists), made when first asked for, or
// with list_prefix when row xp was finished.
inline ChainDP::ListRef& ChainDP::end_list(int xp, int y) {
    ListRef& list = lists[static_cast<std::size_t>(run_of_b[static_cast<std::size_t>(y)]) *
                              static_cast<std::size_t>(nc_a) +
                          static_cast<std::size_t>(xp)];
    if (list.asked != w.fills) {
        // The highest key and latest 3' end over the owners of the cells (xp, y'), y' in
        // last_b[y], from the row's own copies of them: the owners are read only when the
        // list is.
        const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
        const Trace* const ends = trace.data() + id(xp, 0);
        int latest = -1;
        float high = -std::numeric_limits<float>::infinity();
        tries += ly.size();
        for (const int yp : ly) {
            high = std::max(high, ends[yp].key_row);
            latest = std::max(latest, ends[yp].rk);
        }
        list = asked_list(high, latest);
    }
    return list;
}

// The entries of a list that end_list has asked for: the distinct owners of the cells
// (xp, y'), y' in last_b[y], highest key_row first, equal keys in the order of their first
// y'.
void ChainDP::list_entries(ListRef& list, int xp, int y) {
    const Trace* ends = trace.data() + id(xp, 0);
    const std::vector<int>& ly = last_b[static_cast<std::size_t>(y)];
    std::vector<EndEntry>& block = block_with_room(ly.size());
    const std::size_t at = block.size();
    const unsigned stamp = ++list_stamp;
    // The lists' lengths and entries read once: the stores below could otherwise alias
    // them.
    const int* const ly_at = ly.data();
    const std::size_t ly_len = ly.size();
    CellValues* const values = v.data();
    for (std::size_t ypos = 0; ypos < ly_len; ++ypos) {
        const std::int32_t e = ends[ly_at[ypos]].end;
        if (e < 0) continue;
        CellValues& owner = values[e];
        if (owner.list_mark == stamp) continue;
        owner.list_mark = stamp;
        block.push_back(EndEntry{owner.key_row, owner.key, e, owner.rk, owner.rl});
    }
    const std::size_t global = (block_now << block_shift) + at;
    if (global > kNoList) throw std::bad_alloc();
    list.at = static_cast<std::uint32_t>(global);
    list.len = static_cast<std::uint32_t>(block.size() - at);
    sort_entries(block.data() + at, list.len);
}

// Sorts n entries by key_row, highest first, equal keys in their order (keys are never NaN):
// short lists by rank (see ranks_highest_first), longer ones by insertion.
inline void ChainDP::sort_entries(EndEntry* entries, std::uint32_t n) {
    if (n <= kRankedAtMost) {
        float* const keys = ranked.keys;
        std::uint32_t* const rank = ranked.rank;
        EndEntry* const moved = ranked.moved;
        for (std::uint32_t i = 0; i < n; ++i) {
            keys[i] = entries[i].key_row;
            moved[i] = entries[i];
        }
        ranks_highest_first(keys, n, rank);
        for (std::uint32_t i = 0; i < n; ++i) entries[rank[i]] = moved[i];
        return;
    }
    for (std::uint32_t i = 1; i < n; ++i) {
        const EndEntry entry = entries[i];
        std::uint32_t k = i;
        while (k > 0 && entries[k - 1].key_row < entry.key_row) {
            entries[k] = entries[k - 1];
            --k;
        }
        entries[k] = entry;
    }
}

// Links into (x, y), best first: the rows' chain-end lists in last_a[x] order, each read
// down to the first chain end whose bound key_row + row_lift falls below the best
// candidate found (or below the cell's bar before any). A chain end is computed in full only
// when its bound key + reach, made tighter by the gap its lengths need, and then its
// conflict-free bound, reach that value too. A chain end whose candidate could equal the
// best is met in every row that lists it (each of its bounds is at least its candidate,
// and the bar only rises to candidates it reaches), first in the earliest such row, and
// there at its first y': so the winner is the highest candidate and, among equal ones,
// the first in (x', y') order, the one the links in order would keep.
void ChainDP::search_links(int x, int y, CellValues& cur, double m, double s) {
    const std::vector<int>& lx = last_a[static_cast<std::size_t>(x)];
    if (lx.empty() || last_b[static_cast<std::size_t>(y)].empty()) return;
    const int c = children_a[x], d = children_b[y];
    const Into in = into(x, y, cur, m, s);
    const int si = in.si, sj = in.sj;
    const OffDiagonal off_diagonal(si, sj, per_diagonal, per_gap);
    // A reach that is not finite bounds nothing: then every chain end is read (an infinite
    // lift keeps every bound above the bar).
    const double reach_xy = reach(x, y, cur, m, s);
    const double lift =
        std::isfinite(reach_xy) ? reach_xy : std::numeric_limits<double>::infinity();
    const double row_base = row_reach(x, y, cur, m, s);
    const double row_w1 = w1 * (1.0 + kMargin);
    if (si != tab_si || sj != tab_sj) {
        stretch_tab = NestedTableRef();
        tab_si = si;
        tab_sj = sj;
        ++tab_epoch;
    }
    NestedTableRef& tab = stretch_tab;
    // The links in order would keep the first highest candidate, if it beats
    // branch[x][y]: among equal candidates, the first x', then the first y'. A cell that
    // took its chain score over by a skip owns no chain end unless a link beats that score
    // too, and then its branch score is never read: a link that only beats branch[x][y]
    // changes nothing that matters, so the search looks only for one above both.
    const std::size_t xy = id(x, y);
    const double bar = trace[xy].back >= 0 && chain_at[xy] > cur.branch ? chain_at[xy] : cur.branch;
    Search st{in, x, y, bar};
    // A later cell of the group may take this search's chain ends instead of its own
    // search when the bar stands far enough above the chain ends left out: they are read
    // down to a bar lowered by a margin far above the rounding of the bounds, which the
    // cells' bounds differ by besides the terms they share.
    GroupSearch* group = nullptr;
    Found followed{-1, 0, 0.0};
    bool followed_won = false, checked = false;
    const double margin =
        kFollowMargin * (std::fabs(lift) + std::fabs(row_base) + std::fabs(bar) + 1.0);
    if (std::isfinite(lift) && std::isfinite(row_base) && std::isfinite(margin)) {
        const int xg = group_x[static_cast<std::size_t>(x)];
        if (xg != follows_xg) {
            follows.clear();
            follows_xg = xg;
        }
        group = &group_searches[static_cast<std::size_t>(group_y[static_cast<std::size_t>(y)])];
        Search fs{in, x, y, bar};
        if (group->xg == xg && follow(*group, fs, lift, row_base)) {
            ++group_follows;
            if (!t.par.check_group_searches) {
                if (fs.won) take_link(x, y, cur, fs.win.end, fs.win.cand);
                return;
            }
            // Checked: the full search below decides the cell, and is not kept for the group.
            followed = fs.win;
            followed_won = fs.won;
            checked = true;
            group = nullptr;
        } else {
            st.margin = margin;
            st.cut = st.threshold - margin;
            st.record = true;
        }
    }
    // The cells of a run of equal last lists in B read the same lists, and so do the
    // rows of a run of equal last lists in A.
    RowsOfRun& of_run =
        rows_of_run[static_cast<std::size_t>(run_of_b[static_cast<std::size_t>(y)])];
    if (of_run.from != lists_from) {
        of_run.from = lists_from;
        of_run.rows.clear();
        of_run.key = -std::numeric_limits<double>::infinity();
        of_run.last_rk = -1;
        for (std::size_t xpos = 0; xpos < lx.size(); ++xpos) {
            ListRef& list = end_list(lx[xpos], y);
            if (list.len == 0) continue;
            of_run.rows.push_back(
                RowList{list.key_row, &list, list.len == kNoList ? nullptr : entries_at(list.at),
                        list.len, static_cast<std::uint32_t>(xpos), list.last_rk});
            of_run.key = std::max(of_run.key, static_cast<double>(list.key_row));
            of_run.last_rk = std::max(of_run.last_rk, list.last_rk);
        }
    }
    std::vector<RowList>& rows = of_run.rows;
    const double rows_key = of_run.key;
    const int rows_last_rk = of_run.last_rk;
    // A list's stretch term below is at most 3 * max(si, E, 0) for its latest 3' end E: a
    // row of the stretch table gains at most 3 on the row below it, and row si holds at
    // most 0. So when the highest first key and the latest E of all the rows leave every
    // row below the bar, neither the rows nor the stretch table need be read (each step of
    // this bound is at least that of a row's own, as rounding keeps the order of sums).
    const double ceiling = 3.0 * std::max({si, rows_last_rk, 0});
    const bool rows_reach = !(rows_key + (row_base + row_w1 * ceiling) < st.cut);
    const std::size_t recorded = follows.size();
    ++stamp_now;
    // Chain ends read, counted in a local: consider's stores could otherwise alias it.
    std::uint64_t read = 0;
    for (RowList& row : rows) {
        if (!rows_reach) break;
        // The list's stretch term, max(0, the highest value of the stretch table's row at
        // its latest 3' end E) + 3 * E (0 <= E < si; from row si, 3 * E), once per table.
        // Its bound is row_base + w1 * (1 + kMargin) * term (see row_reach).
        if (row.stretch_epoch != tab_epoch) {
            const int last_rk = row.last_rk;
            double high = 0.0;
            if (last_rk >= 0 && last_rk < si) {
                if (!tab) tab = nested_table(t, c, d, 0, 0);
                high = std::max(0.0, static_cast<double>(tab->max_of_row(last_rk)));
            }
            // A list whose chain ends all end before position 0 has closed-form stretches
            // only, and E = 0 bounds them as well.
            row.stretch = high + 3.0 * std::max(last_rk, 0);
            row.stretch_epoch = tab_epoch;
        }
        // A table stretch of this list scores at most row_stretch - 3 * rk.
        const double row_stretch = row.stretch;
        const double row_bound = row_base + row_w1 * row_stretch;
        if (row.key + row_bound < st.cut) continue;
        if (row.len == kNoList) {
            ListRef& list = *row.list;
            if (list.len == kNoList) list_entries(list, lx[row.xpos], y);
            row.at = entries_at(list.at);
            row.len = list.len;
        }
        const EndEntry* const at = row.at;
        const std::uint32_t len = row.len, xpos = row.xpos;
        // The bounds alone, in a loop of their own; what passes them is computed apart.
        for (std::uint32_t i = 0; i < len; ++i) {
            const EndEntry& entry = at[i];
            if (entry.key_row + row_bound < st.cut) break;
            ++read;
            if (off_diagonal(entry.rk, entry.rl, entry.key + lift) < st.cut) continue;
            consider(st, entry, row_stretch, xpos);
        }
    }
    chain_ends += read;
    if (group) {
        // The chain ends whose top stands below the bar stay below the bar of a later cell
        // too, shifted by the difference of the cells' terms; the winner goes first, as it
        // sets the bar for the others there.
        double below = -std::numeric_limits<double>::infinity();
        std::size_t kept = recorded;
        for (std::size_t k = recorded; k < follows.size(); ++k) {
            if (follows[k].top < st.cut) {
                below = std::max(below, follows[k].top);
                continue;
            }
            follows[kept] = follows[k];
            if (st.won && follows[kept].end == st.win.end)
                std::swap(follows[recorded], follows[kept]);
            ++kept;
        }
        follows.resize(kept);
        *group = GroupSearch{follows_xg,
                             static_cast<std::uint32_t>(recorded),
                             static_cast<std::uint32_t>(kept - recorded),
                             st.cut,
                             lift,
                             row_base,
                             below,
                             cell_terms(in),
                             cell_terms_size(in)};
    }
    if (checked && (followed_won != st.won ||
                    (st.won && (followed.end != st.win.end || followed.cand != st.win.cand))))
        ++group_mismatches;
    if (st.won) take_link(x, y, cur, st.win.end, st.win.cand);
}

// A chain end of the lists of (x, y) whose bounds reach the bar: computed in full unless it
// was met before, or its conflict-free bound falls below the bar.
inline void ChainDP::consider(Search& st, const EndEntry& entry, double row_stretch,
                              std::uint32_t xpos) {
    // Met again through a later x': its first (x', y') came before.
    unsigned& end = v[static_cast<std::size_t>(entry.end)].mark;
    if (end == stamp_now) return;
    end = stamp_now;
    LinkTry lt =
        link_to(st.in, entry.end, v[static_cast<std::size_t>(entry.end)].self, entry.rk, entry.rl);
    if (lt.needs_table) {
        lt.stretch = std::min(lt.stretch, row_stretch - 3.0 * entry.rk);
        // Tighter still, where the cell's stretch table is at hand: the highest value of
        // the chain end's own row of it, from the row maxima (a few lines that stay in
        // cache) rather than from its entry.
        const NestedTableRef& tab = stretch_tab;
        if (tab && entry.rk >= tab->rk_lo && entry.rl >= tab->rl_lo)
            lt.stretch = std::min(lt.stretch, static_cast<double>(tab->max_of_row(entry.rk)));
    }
    const double top = evaluate(st, lt, entry.rk, entry.rl, xpos);
    if (!st.record) return;
    // Raised by far more than the rounding of a candidate of these terms.
    const CellValues& pq = v[static_cast<std::size_t>(entry.end)];
    const double size = std::fabs(top) + cell_terms_size(st.in) + std::fabs(pq.branch) +
                        std::fabs(closing_at(lt.pq.x, lt.pq.y) * w3) +
                        std::fabs(w1) * (std::fabs(lt.stretch) + std::fabs(pq.right)) +
                        std::fabs(lt.base) + std::fabs(w3) + 1.0;
    follows.push_back(Follow{entry.end, xpos, entry.rk, entry.rl, top + kRoundingMargin * size,
                             lt.table_read, lt.table_stretch});
}

// The candidate of link lt into st's cell (lt.stretch an upper bound where the stretch
// needs the table), computed in full unless its bound falls below the bar, and kept when
// it beats the best so far or equals it at an earlier (x', y'). Returns an upper bound
// on the candidate without the conflicts: the candidate itself where it has none (then
// lt.stretch is the stretch score), else the bound before them.
inline double ChainDP::evaluate(Search& st, LinkTry& lt, int rk, int rl, std::uint32_t xpos) {
    const Into& in = st.in;
    const double threshold = st.threshold;
    const double free_bound = candidate(in, lt, lt.stretch);
    if (free_bound < threshold) return free_bound;
    double stretch = lt.stretch;
    if (!lt.needs_table) {
        lt.link = conflict_of(in, lt.pq) + lt.base;
    } else {
        // Stacks that end before the cell's stacks start share no position with them:
        // their conflicts score 0, which lt.link already holds (w3 * 0.0).
        if (!ends_bound_stacks) {
            lt.link = conflict_of(in, lt.pq) + lt.base;
            if (candidate(in, lt, lt.stretch) < threshold) return free_bound;
        }
        // The whole stretch table: the links of the cells with these 5' starts read it
        // further and further back, and a table that grows is filled again from (si, sj).
        // The chain end's stacks come first in both lists and end before the cell's
        // stacks start (needs_table), as stretch_score asks.
        if (!lt.table_read) {
            NestedTableRef& tab = stretch_tab;
            if (!tab || rk < tab->rk_lo || rl < tab->rl_lo)
                tab = nested_table(t, children_a[st.x], children_b[st.y], 0, 0);
            lt.table_stretch = static_cast<double>(tab->at(rk, rl));
            lt.table_read = true;
        }
        stretch = lt.table_stretch;
    }
    ++evaluated;
    const double cand = candidate(in, lt, stretch);
    const bool conflict_free = lt.needs_table && ends_bound_stacks;
    // The bar is branch[x][y] until a candidate beats it, then the winner's.
    const Found f{lt.end, xpos, cand};
    if (cand > threshold) {
        st.threshold = cand;
        st.cut = cand - st.margin;
        st.win = f;
        st.won = true;
    } else if (st.won && cand == threshold && earlier(st, f, st.win)) {
        st.win = f;
    }
    if (!conflict_free) return free_bound;
    lt.stretch = stretch;
    return cand;
}

// The links into (x, y) from the chain ends of g, the latest full search of its group, and
// whether they decide the cell. Every other chain end e fell below g's bar g.cut by one of
// its bounds, key(e) + reach or key_row(e) + row_reach + a term of the list and the table,
// or was computed there and its top fell below it. Here those bounds are the same but for
// reach and row_reach of this cell, and a top the same but for the cell's own terms, so
// e's candidate is at most g.cut + max(lift - g.lift, row_base - g.row_base), or
// g.below + (terms - g.terms), up to rounding.
// When the best of g's chain ends, or branch[x][y], stands above that, no other chain end
// can win or tie; and the first of them among equal candidates is the one the full search
// would take, since a chain end that ties the best was never put below the bar in a row
// before the one g recorded for it (its bound there reaches this cell's bar).
bool ChainDP::follow(const GroupSearch& g, Search& st, double lift, double row_base) {
    const Into& in = st.in;
    for (std::uint32_t k = g.at; k < g.at + g.len; ++k) {
        const Follow& f = follows[k];
        LinkTry lt = link_to(in, f.end, v[static_cast<std::size_t>(f.end)].self, f.rk, f.rl);
        // The cells of a group share the stretch table: what the search read of it holds.
        lt.table_read = f.table_read;
        lt.table_stretch = f.table_stretch;
        evaluate(st, lt, f.rk, f.rl, f.xpos);
    }
    double others = g.cut + std::max(lift - g.lift, row_base - g.row_base);
    double size = std::fabs(g.cut) + std::fabs(lift) + std::fabs(g.lift) + std::fabs(row_base) +
                  std::fabs(g.row_base) + 1.0;
    if (g.below != -std::numeric_limits<double>::infinity()) {
        const double terms = cell_terms(in);
        others = std::max(others, g.below + (terms - g.terms));
        size += std::fabs(g.below) + std::fabs(terms) + cell_terms_size(in) + g.terms_size;
    }
    const double slack = kRoundingMargin * size;
    return others + slack <= st.threshold;
}

// Whether candidate f of (x, y) comes before g in (x', y') order.
bool ChainDP::earlier(const Search& st, const Found& f, const Found& g) const {
    if (f.xpos != g.xpos) return f.xpos < g.xpos;
    const int xp = last_a[static_cast<std::size_t>(st.x)][f.xpos];
    return first_ypos(xp, st.y, f.end) < first_ypos(xp, st.y, g.end);
}

// The cell, whose links were searched, is final, and so are all earlier ones: a skip
// inherits their owner. A cell that owns its chain score is its chain's end.
void ChainDP::finish_cell(int x, int y, std::int32_t slot, bool dirty) {
    const std::size_t xy = id(x, y);
    CellValues& cur = v[static_cast<std::size_t>(slot)];
    const std::int32_t from = trace[xy].back;
    const bool own = from < 0;
    trace[xy].end = own ? slot : trace[static_cast<std::size_t>(from)].end;
    if (best_first && own) {
        // Only a cell that links may read as a chain end needs its key:
        // key(p, q) = branch - closing * w3 - right * w1 - per_residue * (rk + rl), raised
        // by far more than the rounding of any candidate it bounds.
        cur.rk = end_a[static_cast<std::size_t>(x)];
        cur.rl = end_b[static_cast<std::size_t>(y)];
        const double rk = cur.rk, rl = cur.rl;
        const double closing = closing_at(x, y) * w3;
        const double right = cur.right * w1;
        const double key = cur.branch - closing - right - per_residue * (rk + rl);
        const double size = std::fabs(cur.branch) + std::fabs(closing) + std::fabs(right) +
                            (3.0 * w1 + 0.1 * w3 + per_residue) * (std::fabs(rk) + std::fabs(rl));
        cur.key = float_above(key + kMargin * size + kMargin);
        // key_row(p, q) = branch - closing * w3 - right * w1 - (3 * w1 - 0.1 * w3) * rk
        // (see row_reach).
        const double per_row = 3.0 * w1 - 0.1 * w3;
        const double key_row = cur.branch - closing - right - per_row * rk;
        const double size_row = std::fabs(cur.branch) + std::fabs(closing) + std::fabs(right) +
                                std::fabs(per_row) * std::fabs(rk);
        cur.key_row = float_above(key_row + kMargin * size_row + kMargin);
        trace[xy].key_row = cur.key_row;
        trace[xy].rk = cur.rk;
    } else if (best_first) {
        list_values_from(xy, from);
    }
    const double chain = chain_at[xy];
    nan_seen = nan_seen || std::isnan(chain);
    if (!dirty) clean_max = std::max(clean_max, std::max(cur.branch, chain));
    if (chain > best) {
        best = chain;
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

// The big-call tables that all threads keep together, in bytes.
std::atomic<std::size_t> kept_scratch_bytes{0};

// A thread's tables, with the bytes of them counted in kept_scratch_bytes.
struct KeptScratch {
    ChainDP::Scratch scratch;
    std::size_t counted = 0;

    KeptScratch() = default;
    KeptScratch(const KeptScratch&) = delete;
    KeptScratch& operator=(const KeptScratch&) = delete;
    ~KeptScratch() { kept_scratch_bytes.fetch_sub(counted); }

    // After a big call: keep its tables if all threads' together stay within the budget,
    // else let them go.
    void keep_or_release() {
        const std::size_t bytes = scratch.bytes();
        std::size_t total = kept_scratch_bytes.load();
        while (total - counted + bytes <= ChainDP::kKeptScratchBytes) {
            if (kept_scratch_bytes.compare_exchange_weak(total, total - counted + bytes)) {
                counted = bytes;
                return;
            }
        }
        scratch = ChainDP::Scratch{};
        kept_scratch_bytes.fetch_sub(counted);
        counted = 0;
    }
};

}  // namespace

// Where an entry goes is data the branch predictor cannot learn, and most lists are short:
// each key's rank is counted without branches, n * n comparisons that run on vectors.
void ranks_highest_first(const float* keys, std::uint32_t n, std::uint32_t* rank) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float key = keys[i];
        std::uint32_t r = 0;
        for (std::uint32_t j = 0; j < i; ++j) r += keys[j] >= key;
        for (std::uint32_t j = i + 1; j < n; ++j) r += keys[j] > key;
        rank[i] = r;
    }
}

ChainCounts& chain_counts() {
    static ChainCounts counts;
    return counts;
}

namespace {

// The skips in A of the columns [y, nc_b) of a row, in blocks of columns as long as whole
// blocks fit, over the rows lx[0, n) of the chain scores (nc_b a row): the first highest
// score of each column and its position in lx (-1 for none). A block keeps its best scores
// and sources in registers, kLanes vectors of V scores (branch-free), and reads each row's
// scores once. Returns the first column left.
template <int V>
[[gnu::always_inline]] inline int skip_blocks(const double* rows, const int* lx, std::size_t n,
                                              std::size_t nc_b, std::size_t y, double* best_y,
                                              std::int64_t* src_y) {
    // Sources as wide as the scores, so that the loop runs on vectors of both.
    using Scores [[gnu::vector_size(8 * V)]] = double;
    using Sources [[gnu::vector_size(8 * V)]] = std::int64_t;
    constexpr int kLanes = 4;  // vectors of a block
    constexpr std::size_t kBlock = kLanes * V;
    const double none = -std::numeric_limits<double>::infinity();
    for (; y + kBlock <= nc_b; y += kBlock) {
        Scores b[kLanes];
        Sources sv[kLanes];
        for (int q = 0; q < kLanes; ++q) {
            b[q] = Scores{} + none;
            sv[q] = Sources{} - 1;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double* row = rows + static_cast<std::size_t>(lx[k]) * nc_b + y;
            const Sources kv = Sources{} + static_cast<std::int64_t>(k);
            for (int q = 0; q < kLanes; ++q) {
                Scores r;
                std::memcpy(&r, row + V * q, sizeof r);
                const Sources take = r > b[q];
                b[q] = take ? r : b[q];
                sv[q] = take ? kv : sv[q];
            }
        }
        for (int q = 0; q < kLanes; ++q) {
            std::memcpy(best_y + y + V * q, &b[q], sizeof b[q]);
            std::memcpy(src_y + y + V * q, &sv[q], sizeof sv[q]);
        }
    }
    return static_cast<int>(y);
}

// Vectors of two scores (every x86-64 processor, and what other processors make of them),
// and of four where an x86-64 processor has AVX2: the same comparisons, so the same
// results.
int skip_blocks_of_two(const double* rows, const int* lx, std::size_t n, std::size_t nc_b,
                       std::size_t y, double* best_y, std::int64_t* src_y) {
    return skip_blocks<2>(rows, lx, n, nc_b, y, best_y, src_y);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] int skip_blocks_of_four(const double* rows, const int* lx, std::size_t n,
                                                std::size_t nc_b, std::size_t y, double* best_y,
                                                std::int64_t* src_y) {
    return skip_blocks<4>(rows, lx, n, nc_b, y, best_y, src_y);
}
#else
int skip_blocks_of_four(const double*, const int*, std::size_t, std::size_t, std::size_t y, double*,
                        std::int64_t*) {
    return static_cast<int>(y);
}
#endif

}  // namespace

void first_highest_rows(const double* rows, std::size_t cols, const int* lx, std::size_t n,
                        double* best, std::int64_t* src, bool portable) {
    std::size_t y = 0;
    if (!portable && has_avx2())
        y = static_cast<std::size_t>(skip_blocks_of_four(rows, lx, n, cols, 0, best, src));
    y = static_cast<std::size_t>(skip_blocks_of_two(rows, lx, n, cols, y, best, src));
    for (; y < cols; ++y) {
        double b = -std::numeric_limits<double>::infinity();
        std::int64_t from = -1;
        for (std::size_t k = 0; k < n; ++k) {
            const double r = rows[static_cast<std::size_t>(lx[k]) * cols + y];
            const bool take = r > b;
            b = take ? r : b;
            from = take ? static_cast<std::int64_t>(k) : from;
        }
        best[y] = b;
        src[y] = from;
    }
}

double calchainscore(BandTables& t, int a, int b, const int* children_a, int nc_a,
                     const int* children_b, int nc_b, const MatchMatrix& matrix, MatchRecord& chain,
                     double hairpin_score, int le_a, int rs_a, int le_b, int rs_b,
                     int level_limit) {
    if (nc_a == 0 || nc_b == 0) return 0.0;
    thread_local KeptScratch kept;
    ChainDP::Scratch& scratch = kept.scratch;
    ChainDP dp(scratch, t, children_a, nc_a, children_b, nc_b, matrix, level_limit, hairpin_score);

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
    counts.group_follows.fetch_add(dp.group_follows, std::memory_order_relaxed);
    counts.group_mismatches.fetch_add(dp.group_mismatches, std::memory_order_relaxed);
    counts.running_skip_misses.fetch_add(dp.running_skip_misses, std::memory_order_relaxed);

    // Trace back from the best cell; the chain is recorded last pair first.
    chain.pair.clear();
    Cell prev{-1, -1};
    Cell cur = dp.best_cell;
    while (cur.x >= 0 && cur.y >= 0) {
        if (cur.x != prev.x && cur.y != prev.y)
            chain.pair.push_back(PairEntry{children_a[cur.x], children_b[cur.y]});
        prev = cur;
        cur = dp.back_cell(dp.trace[dp.id(prev.x, prev.y)].back);
    }
    const double best = dp.best;
    if (static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b) > ChainDP::kKeepCells)
        kept.keep_or_release();
    return best;
}
