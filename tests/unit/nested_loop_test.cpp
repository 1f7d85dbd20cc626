// Stretch and flanking loop scores against the plain full-table versions, on seeded random
// code strings and stack lists, with cache budgets small enough to flush and regrow.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "common/sortbpu.hpp"
#include "reference/nested_loop_reference.hpp"
#include "support/band_setup.hpp"

namespace {

using Codes = std::vector<unsigned char>;

struct RandomCase {
    const char* name;
    unsigned seed;
    int gapst, gapet;
    std::size_t budget;  // nested_budget in cells
    int max_len;         // sequences of 8..max_len residues
    int trials;
};

// The reference lists of every stack pair (i, j), released at the end.
struct ParaTable {
    int n_b = 0;
    std::vector<reference::ParaLoop*> lists;
    ParaTable(const BandTables& t);
    ~ParaTable() {
        for (reference::ParaLoop*& p : lists) p = reference::free_paraloop(p);
    }
    ParaTable(const ParaTable&) = delete;
    ParaTable& operator=(const ParaTable&) = delete;
    const reference::ParaLoop* at(int i, int j) const {
        return lists[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_b) +
                     static_cast<std::size_t>(j)];
    }
};

std::string case_name(const testing::TestParamInfo<RandomCase>& info);
void PrintTo(const RandomCase& c, std::ostream* os);
int uniform(std::mt19937& rng, int lo, int hi);
Codes random_codes(std::mt19937& rng, int len);
Stack make_stack(std::mt19937& rng, int ls, int re);
std::vector<Stack> random_stacks(std::mt19937& rng, int len);
void load_random(BandSetup& s, std::mt19937& rng, int max_len, bool loop_tables = true);
// load_random without loop tables from the generator seeded with seed, until both lists
// hold stacks.
void load_some_stacks(BandSetup& s, unsigned seed, int max_len) {
    std::mt19937 rng(seed);
    do load_random(s, rng, max_len, false);
    while (s.t.n_a == 0 || s.t.n_b == 0);
}
testing::AssertionResult same_bits(double got, double want);
std::vector<int> random_children(std::mt19937& rng, int n);
void expect_flanks(BandTables& t, int a, int b, const std::vector<int>& ca,
                   const std::vector<int>& cb);

ParaTable::ParaTable(const BandTables& t) : n_b(t.n_b) {
    lists.assign(static_cast<std::size_t>(t.n_a) * static_cast<std::size_t>(t.n_b), nullptr);
    for (int i = 0; i < t.n_a; ++i)
        for (int j = 0; j < t.n_b; ++j)
            lists[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_b) +
                  static_cast<std::size_t>(j)] =
                reference::compute_nested_loop(nullptr, i, j, t.codes_a.data(), t.codes_b.data(),
                                               t.len_a, t.len_b, t.stacks_a, t.stacks_b,
                                               t.par.GAPST, t.par.GAPET);
}

std::string case_name(const testing::TestParamInfo<RandomCase>& info) { return info.param.name; }

// Names the case in failure messages.
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

// A uniform int in lo..hi.
int uniform(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Codes drawn from all 16, x included.
Codes random_codes(std::mt19937& rng, int len) {
    Codes c(static_cast<std::size_t>(len));
    for (unsigned char& x : c) x = static_cast<unsigned char>(uniform(rng, 0, 15));
    return c;
}

// A stack from ls to re (re > ls) with strands of random lengths and a hairpin of 0 or more.
Stack make_stack(std::mt19937& rng, int ls, int re) {
    const int span = re - ls + 1;
    const int l1 = uniform(rng, 1, span / 2), l2 = uniform(rng, 1, span / 2);
    return Stack{ls, ls + l1 - 1, re - l2 + 1, re};
}

// Random stacks, then for some of them a stack that starts earlier and ends at its
// left_start - 1, left_start, left_start + 1 or left_start + 2; in sortbpu order.
std::vector<Stack> random_stacks(std::mt19937& rng, int len) {
    std::vector<Stack> out;
    const int count = uniform(rng, 2, 10);
    for (int k = 0; k < count; ++k) {
        const int ls = uniform(rng, 1, len - 1);
        out.push_back(make_stack(rng, ls, uniform(rng, ls + 1, std::min(len, ls + 20))));
    }
    for (int k = 0; k < count; ++k) {
        if (uniform(rng, 0, 2) == 0) continue;
        const int si = out[static_cast<std::size_t>(k)].left_start;
        const int re = si + uniform(rng, -1, 2);
        const int hi = std::min(si - 1, re - 1);
        if (re > len || hi < 1) continue;
        out.push_back(make_stack(rng, uniform(rng, 1, hi), re));
    }
    sortbpu(out);
    return out;
}

// Random sequences A and B with their stack lists, loaded into s.
void load_random(BandSetup& s, std::mt19937& rng, int max_len, bool loop_tables) {
    const int len_a = uniform(rng, 8, max_len), len_b = uniform(rng, 8, max_len);
    Codes ca = random_codes(rng, len_a), cb = random_codes(rng, len_b);
    std::vector<Stack> sa = random_stacks(rng, len_a), sb = random_stacks(rng, len_b);
    s.load(std::move(ca), std::move(sa), std::move(cb), std::move(sb), uniform(rng, 0, 30),
           loop_tables);
}

// Equal as stored bits, so that -0.0, NaN and rounding differences all show.
testing::AssertionResult same_bits(double got, double want) {
    if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << got << ", want " << want;
}

// An ascending random subset of 0..n-1.
std::vector<int> random_children(std::mt19937& rng, int n) {
    std::vector<int> out;
    for (int k = 0; k < n; ++k)
        if (uniform(rng, 0, 1)) out.push_back(k);
    return out;
}

// Both flanking tables of the enclosing pair (a, b) with these children, against the plain
// version.
void expect_flanks(BandTables& t, int a, int b, const std::vector<int>& ca,
                   const std::vector<int>& cb) {
    const int nc_a = static_cast<int>(ca.size()), nc_b = static_cast<int>(cb.size());
    FlankTables flank;
    compute_leftright_loopsim(t, a, b, ca.data(), nc_a, cb.data(), nc_b, flank);
    std::vector<double> left, right;
    reference::compute_leftright_loopsim(
        t.codes_a.data(), t.codes_b.data(), t.len_a, t.len_b, t.stacks_a, t.n_a, t.stacks_b, t.n_b,
        a, b, ca.data(), nc_a, cb.data(), nc_b, t.par.GAPST, t.par.GAPET, left, right);
    for (int x = 0; x < nc_a; ++x)
        for (int y = 0; y < nc_b; ++y) {
            const std::size_t f = static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
                                  static_cast<std::size_t>(y);
            ASSERT_TRUE(same_bits(flank.left_at(x, y), left[f]))
                << "enleftloop pair (" << a << "," << b << ") child (" << ca[x] << "," << cb[y]
                << ")";
            ASSERT_TRUE(same_bits(flank.right_at(x, y), right[f]))
                << "enrightloop pair (" << a << "," << b << ") child (" << ca[x] << "," << cb[y]
                << ")";
        }
}

const RandomCase kCases[] = {
    {"DefaultsTinyBudget", 1, 3, 2, 64, 40, 40},
    {"DefaultsFlushEveryTable", 2, 3, 2, 1, 40, 40},
    {"DefaultsLargeBudget", 3, 3, 2, std::size_t{1} << 24, 60, 30},
    {"CheapExtension", 4, 10, 1, 64, 40, 40},
    {"CostlyExtension", 5, 1, 4, 256, 50, 40},
    {"FreeGaps", 6, 0, 0, 64, 30, 30},
    // Scores too wide for 16 bits: the rows are filled in 64.
    {"WideScores", 9, 4000, 5, 64, 40, 20},
    // Gap openings that pay: the tables then take the plain recurrence.
    {"NegativeOpening", 7, -2, 1, 64, 30, 30},
    {"NegativeGaps", 8, -2, -1, 64, 30, 30},
};

class NestedRandom : public testing::TestWithParam<RandomCase> {};

// Every (i, j, k, l), asked in random order so that tables are grown, flushed and rebuilt
// (the dropped ones are freed every kReleaseEvery queries, as between the levels of a fill).
constexpr int kReleaseEvery = 97;

TEST_P(NestedRandom, ParascoreMatchesLists) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed);
    int table_cases = 0, formula_cases = 0, missing = 0;
    std::array<int, 4> ends_near{};  // preceding right_end - left_start = -1, 0, 1, 2
    for (int trial = 0; trial < c.trials; ++trial) {
        BandSetup s;
        s.par.GAPST = c.gapst;
        s.par.GAPET = c.gapet;
        load_random(s, rng, c.max_len);
        BandTables& t = s.t;
        t.nested_budget = c.budget;
        const ParaTable lists(t);
        std::vector<std::array<int, 4>> queries;
        for (int i = 0; i < t.n_a; ++i)
            for (int j = 0; j < t.n_b; ++j)
                for (int k = 0; k < t.n_a; ++k)
                    for (int l = 0; l < t.n_b; ++l) queries.push_back({i, j, k, l});
        std::shuffle(queries.begin(), queries.end(), rng);
        int asked = 0;
        for (const auto& [i, j, k, l] : queries) {
            if (++asked % kReleaseEvery == 0) t.nested.release_replaced();
            const double want = reference::getparascore(lists.at(i, j), k, l);
            ASSERT_TRUE(same_bits(getparascore(t, i, j, k, l), want))
                << "trial " << trial << " pair (" << i << "," << j << ") preceding (" << k << ","
                << l << ")";
            if (k >= i || l >= j) continue;
            const int dk = t.stacks_a[k].right_end - t.stacks_a[i].left_start;
            const int dl = t.stacks_b[l].right_end - t.stacks_b[j].left_start;
            if (dk >= -1 && dk <= 2) ++ends_near[static_cast<std::size_t>(dk + 1)];
            if (dl >= -1 && dl <= 2) ++ends_near[static_cast<std::size_t>(dl + 1)];
            if (dk >= 2 || dl >= 2)
                ++missing;
            else if (dk < 0 && dl < 0)
                ++table_cases;
            else
                ++formula_cases;
        }
    }
    // The inputs reach every kind of entry, and preceding stacks ending at si-1..si+2.
    EXPECT_GT(table_cases, 0);
    EXPECT_GT(formula_cases, 0);
    EXPECT_GT(missing, 0);
    for (int n : ends_near) EXPECT_GT(n, 0);
}

// Tables asked for random lower corners hold the full table's values over all they cover,
// and the maximum of each row they keep.
TEST_P(NestedRandom, NestedTableMatchesFullTable) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed + 100);
    for (int trial = 0; trial < c.trials; ++trial) {
        BandSetup s;
        s.par.GAPST = c.gapst;
        s.par.GAPET = c.gapet;
        load_random(s, rng, c.max_len);
        BandTables& t = s.t;
        t.nested_budget = c.budget;
        // Every other trial keeps only the rows and columns at stack ends.
        const bool ends_only = trial % 2 == 1;
        if (ends_only) index_stack_ends(t);
        for (int q = 0; q < 30; ++q) {
            if (q % 7 == 6) t.nested.release_replaced();
            const int i = uniform(rng, 0, t.n_a - 1), j = uniform(rng, 0, t.n_b - 1);
            const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
            const int rk_lo = uniform(rng, 0, si), rl_lo = uniform(rng, 0, sj);
            const NestedTableRef ref = nested_table(t, i, j, rk_lo, rl_lo);
            const NestedTable& tab = *ref;
            ASSERT_LE(tab.rk_lo, rk_lo);
            ASSERT_LE(tab.rl_lo, rl_lo);
            const std::vector<int> full = reference::nested_table_reference(
                t.codes_a.data(), t.codes_b.data(), si, sj, c.gapst, c.gapet);
            int kept = 0;
            for (int r = tab.rk_lo; r <= si; ++r)
                for (int col = tab.rl_lo; col <= sj; ++col) {
                    if (!ends_only) {
                        ASSERT_TRUE(tab.holds(r, col));
                    }
                    if (!tab.holds(r, col)) continue;
                    ++kept;
                    ASSERT_EQ(tab.at(r, col),
                              full[static_cast<std::size_t>(r) * static_cast<std::size_t>(sj + 1) +
                                   static_cast<std::size_t>(col)])
                        << "trial " << trial << " si " << si << " sj " << sj << " cell (" << r
                        << "," << col << ")";
                }
            ASSERT_EQ(static_cast<std::size_t>(kept), tab.size());
            // Each kept row's maximum covers every column, kept or not. The chain search
            // bounds the rows above a row E by it: S[r][col] <= max(0, max of row E)
            // + 3 * (E - r), for r <= E < si and every col.
            auto full_at = [&](int r, int col) {
                return full[static_cast<std::size_t>(r) * static_cast<std::size_t>(sj + 1) +
                            static_cast<std::size_t>(col)];
            };
            for (int e = tab.rk_lo; e <= si; ++e) {
                if (tab.row_of(e + 1) == tab.row_of(e)) continue;
                int high = full_at(e, tab.rl_lo);
                for (int col = tab.rl_lo; col <= sj; ++col) high = std::max(high, full_at(e, col));
                ASSERT_EQ(tab.max_of_row(e), high) << "trial " << trial << " row " << e;
                if (e == si) continue;
                for (int r = tab.rk_lo; r <= e; ++r)
                    for (int col = tab.rl_lo; col <= sj; ++col)
                        ASSERT_LE(full_at(r, col), std::max(0, high) + 3 * (e - r))
                            << "trial " << trial << " row " << e << " cell (" << r << "," << col
                            << ")";
            }
        }
    }
}

// Flanks for every enclosing pair with its real children and with random child lists
// (stacks outside the window included), then the top level over all stacks.
TEST_P(NestedRandom, FlanksMatchPlainTables) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed + 200);
    for (int trial = 0; trial < c.trials; ++trial) {
        BandSetup s;
        s.par.GAPST = c.gapst;
        s.par.GAPET = c.gapet;
        load_random(s, rng, c.max_len);
        BandTables& t = s.t;
        NestingGraph ga, gb;
        buildarray(t.stacks_a, t.n_a, ga);
        buildarray(t.stacks_b, t.n_b, gb);
        for (int a = 0; a < t.n_a; ++a)
            for (int b = 0; b < t.n_b; ++b) {
                expect_flanks(t, a, b, ga.children[static_cast<std::size_t>(a)],
                              gb.children[static_cast<std::size_t>(b)]);
                expect_flanks(t, a, b, random_children(rng, t.n_a), random_children(rng, t.n_b));
                if (testing::Test::HasFatalFailure()) return;
            }
        std::vector<int> all_a(static_cast<std::size_t>(t.n_a)),
            all_b(static_cast<std::size_t>(t.n_b));
        for (int k = 0; k < t.n_a; ++k) all_a[static_cast<std::size_t>(k)] = k;
        for (int k = 0; k < t.n_b; ++k) all_b[static_cast<std::size_t>(k)] = k;
        expect_flanks(t, t.n_a, t.n_b, all_a, all_b);
        if (testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NestedRandom, testing::ValuesIn(kCases), case_name);

// Threads that ask for stretch scores of one alignment at once, growing and dropping its
// tables under a small budget, read the values the lists hold; the dropped tables are
// freed between rounds, as between the levels of a fill.
TEST(StretchCache, ThreadsGrowAndReadTablesTogether) {
    // No loop tables: this test also runs under the thread sanitizer, which cannot follow
    // the hand-off between oneTBB's threads that their parallel fill would use.
    std::mt19937 rng(11);
    BandSetup s;
    do load_random(s, rng, 60, false);
    while (s.t.n_a < 4 || s.t.n_b < 4);
    BandTables& t = s.t;
    t.nested_budget = 512;
    const ParaTable lists(t);
    constexpr int kThreads = 4, kRounds = 3, kQueries = 4000;
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back([&, k] {
                std::mt19937 own(static_cast<unsigned>(100 * round + k));
                for (int q = 0; q < kQueries; ++q) {
                    const int i = uniform(own, 0, t.n_a - 1), j = uniform(own, 0, t.n_b - 1);
                    const int pk = uniform(own, 0, t.n_a - 1), pl = uniform(own, 0, t.n_b - 1);
                    const double want = reference::getparascore(lists.at(i, j), pk, pl);
                    if (!same_bits(getparascore(t, i, j, pk, pl), want)) ++wrong;
                }
            });
        for (std::thread& th : threads) th.join();
        t.nested.release_replaced();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A table no slot holds is made by the one thread that claims it: the others find it
// once it is kept (with its values), or nothing once the claim is given up.
TEST(StretchCache, ClaimedTableIsWaitedFor) {
    BandSetup s;
    load_some_stacks(s, 5, 40);
    BandTables& t = s.t;
    const int si = t.stacks_a[0].left_start, sj = t.stacks_b[0].left_start;
    // Over a budget of no cells, the table is the caller's own and the slot stays empty.
    const std::size_t budget = t.nested_budget;
    t.nested_budget = 0;
    const NestedTableRef own = nested_table(t, 0, 0, 0, 0);
    t.nested_budget = budget;
    ASSERT_EQ(t.nested.find(si, sj), nullptr);
    const long long corner = own->at(0, 0);

    ASSERT_TRUE(t.nested.claim(si, sj));
    EXPECT_FALSE(t.nested.claim(si, sj));
    std::atomic<bool> kept{false};
    std::atomic<int> early{0}, wrong{0};
    std::vector<std::thread> waiting;
    for (int k = 0; k < 3; ++k)
        waiting.emplace_back([&] {
            const NestedTable* found = t.nested.find(si, sj);
            if (!kept.load()) ++early;
            if (!found || found->at(0, 0) != corner) ++wrong;
        });
    auto tab = std::make_unique<NestedTable>(*own);
    kept.store(true);
    const NestedTableRef mine = t.nested.keep(si, sj, std::move(tab), t.nested_budget);
    for (std::thread& th : waiting) th.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(t.nested.find(si, sj), &*mine);

    // Given up: the waiting thread finds nothing, and the slot can be claimed again.
    t.nested.size_for(t.len_a, t.len_b);
    ASSERT_TRUE(t.nested.claim(si, sj));
    std::atomic<bool> given_up{false};
    std::thread waiter([&] {
        const NestedTable* found = t.nested.find(si, sj);
        if (!given_up.load() || found) ++wrong;
    });
    given_up.store(true);
    t.nested.abandon(si, sj);
    waiter.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(t.nested.claim(si, sj));
    t.nested.abandon(si, sj);
}

// The stack pair whose 5' starts lie furthest on together (the first such pair): the one
// with the largest stretch table.
std::pair<int, int> latest_starts(const BandTables& t) {
    int i = 0, j = 0;
    for (int a = 0; a < t.n_a; ++a)
        for (int b = 0; b < t.n_b; ++b)
            if (t.stacks_a[a].left_start + t.stacks_b[b].left_start >
                t.stacks_a[i].left_start + t.stacks_b[j].left_start) {
                i = a;
                j = b;
            }
    return {i, j};
}

// A table found before a larger one replaces it is still read whole until the cache is
// released; tables over budget are made for the caller alone. Reading a freed table is
// what the sanitizer build catches here.
TEST(StretchCache, ReplacedTablesStayReadableUntilReleased) {
    BandSetup s;
    load_some_stacks(s, 7, 60);
    BandTables& t = s.t;
    const auto [i, j] = latest_starts(t);
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    ASSERT_GT(si + sj, 4);
    const NestedTableRef small = nested_table(t, i, j, si, sj);
    const NestedTableRef large = nested_table(t, i, j, 0, 0);
    ASSERT_EQ(large->rk_lo, 0);
    ASSERT_EQ(large->rl_lo, 0);
    ASSERT_NE(&*small, &*large);
    for (int r = small->rk_lo; r <= si; ++r)
        for (int col = small->rl_lo; col <= sj; ++col)
            ASSERT_EQ(small->at(r, col), large->at(r, col)) << r << "," << col;
    // The larger table is the one kept now, for any corner it covers.
    EXPECT_EQ(&*nested_table(t, i, j, si, sj), &*large);
    t.nested.release_replaced();
    EXPECT_EQ(&*nested_table(t, i, j, si / 2, sj / 2), &*large);

    // Nothing fits a budget of no cells: each caller gets a table of its own.
    BandSetup s0;
    load_some_stacks(s0, 7, 60);
    s0.t.nested_budget = 0;
    const NestedTableRef own1 = nested_table(s0.t, i, j, 0, 0);
    const NestedTableRef own2 = nested_table(s0.t, i, j, 0, 0);
    EXPECT_NE(&*own1, &*own2);
    EXPECT_EQ(own1->at(0, 0), large->at(0, 0));
    EXPECT_EQ(own2->at(si, sj), large->at(si, sj));
}

// Kept tables are read from the cache's arena, whose room is not given back table by table:
// once the released tables hold as much of it as the kept ones, the kept ones go too, and
// the tables made again are kept in the arena with the same values.
TEST(StretchCache, ArenaIsEmptiedOnceHalfOfItIsReleased) {
    BandSetup s;
    load_some_stacks(s, 7, 60);
    BandTables& t = s.t;
    const auto [i, j] = latest_starts(t);
    const int si = t.stacks_a[i].left_start, sj = t.stacks_b[j].left_start;
    ASSERT_GT(si + sj, 4);
    // Another pair of 5' starts, whose table a budget overrun at (si, sj) does not drop (the
    // cache drops tables by slot modulo 64).
    auto shard = [&](int a, int b) {
        return (static_cast<std::size_t>(t.stacks_a[a].left_start) *
                    static_cast<std::size_t>(t.len_b + 2) +
                static_cast<std::size_t>(t.stacks_b[b].left_start)) %
               64;
    };
    int io = -1, jo = -1;
    for (int a = 0; a < t.n_a && io < 0; ++a)
        for (int b = 0; b < t.n_b && io < 0; ++b)
            if (shard(a, b) != shard(i, j)) {
                io = a;
                jo = b;
            }
    ASSERT_GE(io, 0);
    const int sio = t.stacks_a[io].left_start, sjo = t.stacks_b[jo].left_start;
    auto expect_same = [&](const NestedTable& got, const NestedTable& want, int top, int right) {
        for (int r = want.rk_lo; r <= top; ++r) {
            if (got.row_of(r + 1) > got.row_of(r)) {
                EXPECT_EQ(got.max_of_row(r), want.max_of_row(r)) << r;
            }
            for (int col = want.rl_lo; col <= right; ++col)
                ASSERT_EQ(got.at(r, col), want.at(r, col)) << r << "," << col;
        }
    };
    const std::size_t budget = t.nested_budget;
    // The other table: one cell, far smaller than the one at (si, sj).
    const NestedTableRef other = nested_table(t, io, jo, sio, sjo);
    const NestedTableRef small = nested_table(t, i, j, si / 2, sj / 2);
    ASSERT_TRUE(small->moved());
    ASSERT_TRUE(other->moved());
    ASSERT_LT(2 * other->cost(), small->cost());
    const NestedTable small_copy(*small);
    EXPECT_FALSE(small_copy.moved());
    expect_same(small_copy, *small, si, sj);
    t.nested.release_replaced();  // nothing released: both stay
    EXPECT_EQ(t.nested.find(si, sj), &*small);
    EXPECT_EQ(t.nested.find(sio, sjo), &*other);

    // A larger table replaces the one at (si, sj), with no room left for itself: it is the
    // caller's own. The replaced one is read until released; then the arena holds more
    // released tables than kept ones, and the other table goes too.
    t.nested_budget = small->cost() + other->cost();
    const NestedTableRef large = nested_table(t, i, j, 0, 0);
    EXPECT_FALSE(large->moved());
    EXPECT_EQ(t.nested.find(si, sj), nullptr);
    EXPECT_EQ(t.nested.find(sio, sjo), &*other);
    expect_same(*small, small_copy, si, sj);
    t.nested.release_replaced();
    EXPECT_EQ(t.nested.find(sio, sjo), nullptr);

    t.nested_budget = budget;
    const NestedTableRef again = nested_table(t, i, j, 0, 0);
    EXPECT_TRUE(again->moved());
    EXPECT_EQ(t.nested.find(si, sj), &*again);
    expect_same(*again, *large, si, sj);
    expect_same(*again, small_copy, si, sj);
}

// Where the arena's region cannot be reserved (here: an address space too small for it),
// kept tables hold their own scores, with the same values. In a child process, whose
// address space is limited.
TEST(StretchCache, TablesKeepTheirOwnScoresWithoutAnArena) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto in_small_address_space = [] {
        BandSetup s;
        load_some_stacks(s, 7, 60);
        BandTables& t = s.t;
        const int si = t.stacks_a[0].left_start, sj = t.stacks_b[0].left_start;
        t.nested_budget = 0;
        const NestedTableRef want = nested_table(t, 0, 0, 0, 0);  // the caller's own
        t.nested_budget = std::size_t{1} << 24;
        // Room for the tables, not for a region of the budget's 64 MiB.
        std::ifstream status("/proc/self/status");
        std::string line;
        std::size_t kib = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kib = std::stoul(line.substr(7));
        if (kib == 0) std::exit(2);
        const rlim_t limit = (static_cast<rlim_t>(kib) << 10) + (rlim_t{16} << 20);
        const rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::exit(3);
        const NestedTableRef kept = nested_table(t, 0, 0, 0, 0);
        if (t.nested.find(si, sj) != &*kept) std::exit(4);
        if (kept->moved()) std::exit(5);
        for (int r = 0; r <= si; ++r)
            for (int col = 0; col <= sj; ++col)
                if (kept->at(r, col) != want->at(r, col)) std::exit(6);
        std::exit(0);
    };
    EXPECT_EXIT(in_small_address_space(), testing::ExitedWithCode(0), "");
#endif
}

// The list keeps nodes newest first; a pair it does not hold reads -1.0.
TEST(ParaLoopList, FindsFirstNodeOfAPair) {
    reference::ParaLoop* list = reference::addparascore(nullptr, 2, 3, 4.0);
    list = reference::addparascore(list, 1, 1, -7.0);
    EXPECT_EQ(reference::getparascore(list, 1, 1), -7.0);
    EXPECT_EQ(reference::getparascore(list, 2, 3), 4.0);
    EXPECT_EQ(reference::getparascore(list, 3, 2), -1.0);
    list = reference::addparascore(list, 2, 3, 5.0);
    EXPECT_EQ(reference::getparascore(list, 2, 3), 5.0);
    list = reference::free_paraloop(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(reference::getparascore(list, 1, 1), -1.0);
}

}  // namespace
