// Conflict score of overlapping stacks, last lists, and the chain score over child lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/readloopen.hpp"
#include "aligner/run_params.hpp"

namespace {

std::string residues(int len, const std::vector<std::pair<int, char>>& at, char fill = 'a');
LoopEnergies linear_loops();

// len residues of fill, with the letters of at placed at their 1-based positions.
std::string residues(int len, const std::vector<std::pair<int, char>>& at, char fill) {
    std::string s(static_cast<std::size_t>(len), fill);
    for (auto [pos, letter] : at) s[static_cast<std::size_t>(pos - 1)] = letter;
    return s;
}

// Loop energies easy to follow by hand: interior 0.25 per residue, bulge 1 + 0.5 per
// residue, hairpin 4 + 0.25 per residue, for sizes 1 to 30.
LoopEnergies linear_loops() {
    LoopEnergies t;
    for (int k = 1; k <= 30; ++k) {
        t.interloop[static_cast<std::size_t>(k - 1)] = 0.25 * k;
        t.bulge[static_cast<std::size_t>(k - 1)] = 1.0 + 0.5 * k;
        t.hairpinloop[static_cast<std::size_t>(k - 1)] = 4.0 + 0.25 * k;
    }
    t.tot_par = 30;
    return t;
}

// Conflict score.

struct ConflictCase {
    const char* name;
    std::string seq;
    Stack p, q;
    double expected;
};

// A sequence in which almost every stack layout pairs something, for the cases that must
// give 0.0 whatever the residues.
const std::string kPairing = "GGGCCCAUAUGCGCUAGCUAGGCCAUGCAUGCGGCCAUAUGCGCAUGCAUGG";

const std::vector<ConflictCase> kConflictCases = {
    {"OneEndsBeforeTheOtherBegins", kPairing, {1, 3, 8, 10}, {12, 14, 20, 22}, 0.0},
    {"OneInTheOthersLoop", kPairing, {10, 12, 20, 22}, {1, 5, 40, 44}, 0.0},
    {"IdenticalStacks", kPairing, {1, 4, 10, 13}, {1, 4, 10, 13}, 0.0},
    // Position 10 pairs with 33 (g-c, p's outer partner) and with 36 (g-u, q's inner one).
    {"FivePrimeStartInside",
     residues(41, {{10, 'g'}, {33, 'c'}, {36, 'u'}}),
     {10, 13, 30, 33},
     {5, 10, 36, 41},
     -3.0},
    // Same overlap with the arguments swapped: case 2 with the partners swapped.
    {"FivePrimeStartInsideSwapped",
     residues(41, {{10, 'g'}, {33, 'c'}, {36, 'u'}}),
     {5, 10, 36, 41},
     {10, 13, 30, 33},
     -3.0},
    // p starts on q's last position, 13: partners 28 through p (u-a, 2) and 1 through q
    // (u-g, 1); the stronger one counts.
    {"StartsOnLastThreePrimePositionStrongerInP",
     residues(28, {{13, 'u'}, {28, 'a'}, {1, 'g'}}),
     {13, 16, 25, 28},
     {1, 4, 10, 13},
     -2.0},
    {"StartsOnLastThreePrimePositionStrongerInQ",
     residues(28, {{13, 'u'}, {28, 'g'}, {1, 'a'}}),
     {13, 16, 25, 28},
     {1, 4, 10, 13},
     -2.0},
    // The same overlap with the earlier stack first: case 6.
    {"EarlierStackFirst",
     residues(28, {{13, 'u'}, {28, 'a'}, {1, 'g'}}),
     {1, 4, 10, 13},
     {13, 16, 25, 28},
     -2.0},
    // q's 3' strand ends two positions into p's: k = 20, 21 with partners 2, 1 through q's
    // outer pair (c-g, g-c: 6) and 12, 11 through p's inner pair (c-a, g-u: 1).
    {"ThreePrimeEndInside",
     residues(30, {{20, 'c'}, {21, 'g'}, {2, 'g'}, {1, 'c'}, {11, 'u'}}),
     {10, 12, 20, 24},
     {1, 3, 17, 21},
     -6.0},
    // q's strands cross, so its 5' strand reaches past its 3' end, 5: p starts on that
    // strand's last position, 6, which pairs with 14 through p's outer pair (g-c, 3) and
    // with 4 through q's inner pair (g-u, 1).
    {"CrossedStrandsReachPastTheThreePrimeEnd",
     residues(14, {{6, 'g'}, {14, 'c'}, {4, 'u'}}),
     {6, 8, 12, 14},
     {1, 6, 4, 5},
     -3.0},
    // q's inner partner 6 - k falls before the sequence for k = 6..25: those count 0.
    {"PartnerBeforeTheSequence", residues(30, {{1, 'u'}}), {2, 3, 20, 25}, {1, 1, 5, 30}, -2.0},
    // q's inner partner 38 - k falls after the sequence's last position 30 for k = 2..7.
    {"PartnerAfterTheSequence",
     residues(30, {{10, 'g'}, {28, 'c'}}),
     {2, 3, 12, 14},
     {1, 10, 28, 30},
     -3.0},
};

class Conflict : public testing::TestWithParam<ConflictCase> {};

TEST_P(Conflict, PairingLostInTheSharedRegion) {
    const ConflictCase& c = GetParam();
    const int len = static_cast<int>(c.seq.size());
    // Exactly len codes, so that a read outside the sequence is caught by the sanitizers.
    const std::vector<unsigned char> codes = codes_of(c.seq.data(), len);
    EXPECT_EQ(compute_conflict_score(c.p, c.q, codes.data(), len), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Conflict, testing::ValuesIn(kConflictCases),
                         [](const testing::TestParamInfo<ConflictCase>& i) {
                             return i.param.name;
                         });

// Stacks whose 5' start and 3' end are their outermost positions share no position when
// one ends before the other starts, and score 0 whatever the residues: the chain score
// leaves out the conflicts of such links.
TEST(ConflictApart, StacksThatEndBeforeTheOtherStartsScoreZero) {
    const int len = static_cast<int>(kPairing.size());
    const std::vector<unsigned char> codes = codes_of(kPairing.data(), len);
    std::mt19937 rng(20261223);
    auto draw = [&](int lo, int hi) {
        // Strands of 1..5 positions in lo..hi, the loop between them 0..8.
        Stack s;
        s.left_start = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo - 16));
        s.left_end = s.left_start + static_cast<int>(rng() % 5);
        s.right_start = s.left_end + 1 + static_cast<int>(rng() % 9);
        s.right_end = s.right_start + static_cast<int>(rng() % 5);
        return s;
    };
    for (int k = 0; k < 20000; ++k) {
        const int split = 20 + static_cast<int>(rng() % 10);
        const Stack q = draw(1, split);
        const Stack p = draw(split + 1, len);
        ASSERT_LT(q.right_end, p.left_start);
        ASSERT_EQ(compute_conflict_score(p, q, codes.data(), len), 0.0) << k;
        ASSERT_EQ(compute_conflict_score(q, p, codes.data(), len), 0.0) << k;
    }
}

// Last lists.

struct LastListCase {
    const char* name;
    std::vector<Stack> children;  // the child list is 0..n-1
    std::vector<std::vector<int>> last;
};

const std::vector<LastListCase> kLastListCases = {
    {"Empty", {}, {}},
    // Q follows P; P's scan stops at R (40 > 37 + 2), so R follows Q only.
    {"ThreeInARow", {{10, 12, 20, 22}, {25, 27, 35, 37}, {40, 42, 50, 52}}, {{}, {0}, {1}}},
    // With R at 39 (not past 37 + 2) P's scan reaches it.
    {"ScanReachesWithinTwo",
     {{10, 12, 20, 22}, {25, 27, 35, 37}, {39, 42, 50, 52}},
     {{}, {0}, {0, 1}}},
    // A child starting at 21 shares P's last two positions at most and follows it.
    {"StartOnePositionBeforeEnd", {{10, 12, 20, 22}, {21, 23, 30, 32}}, {{}, {0}}},
    {"StartTwoPositionsBeforeEnd", {{10, 12, 20, 22}, {20, 23, 30, 32}}, {{}, {}}},
    // A child inside P's loop does not follow P; the one behind both follows each.
    {"NestedChildIsNoFollower",
     {{10, 12, 30, 32}, {15, 17, 22, 24}, {35, 37, 45, 47}},
     {{}, {}, {0, 1}}},
};

class LastList : public testing::TestWithParam<LastListCase> {};

TEST_P(LastList, ChildrenThatMayStandBefore) {
    const LastListCase& c = GetParam();
    const int nc = static_cast<int>(c.children.size());
    std::vector<int> children(static_cast<std::size_t>(nc));
    for (int k = 0; k < nc; ++k) children[static_cast<std::size_t>(k)] = k;
    std::vector<std::vector<int>> last;
    buildlastlist(c.children.data(), children.data(), nc, last);
    EXPECT_EQ(last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastList, testing::ValuesIn(kLastListCases),
                         [](const testing::TestParamInfo<LastListCase>& i) {
                             return i.param.name;
                         });

// Chain score.

// An enclosing pair (stack 0 of each list) with one child each (stack 1) on two sequences
// of 40 a's, where every loop alignment is count-of-matches minus one gap:
//   A: enclosing (1,3,36,38), child (6,8,20,22)   B: enclosing (1,3,36,38), child (7,9,20,22)
// single_loop_a = conflict 0 + interior loop e = 2, f = 13: -(0.25 * 15) - 10 = -13.75;
// single_loop_b: e = 3, f = 13: -(0.25 * 16) - 10 = -14.0.
// Flanks: A's 4..5 against B's 4..6 gives 6 - (3 + 2) = 1; 23..36 against 23..36 gives 42.
class OnePairChain : public testing::Test {
   protected:
    const std::string seq = std::string(40, 'a');
    const std::vector<Stack> stacks_a = {{1, 3, 36, 38}, {6, 8, 20, 22}};
    const std::vector<Stack> stacks_b = {{1, 3, 36, 38}, {7, 9, 20, 22}};
    const int child = 1;
    RunParams par;
    LoopEnergies loops = linear_loops();
    BandTables t{par, loops};
    MatchMatrix matrix{2, 2};
    MatchRecord chain;
    // Values for which the grouping of the one-pair score matters in doubles.
    const double m = 2.9;
    const double align = 7.0;

    void SetUp() override {
        t.codes_a = codes_of(seq.data(), 40);
        t.codes_b = t.codes_a;
        t.len_a = t.len_b = 40;
        t.stacks_a = stacks_a.data();
        t.stacks_b = stacks_b.data();
        t.n_a = t.n_b = 2;
        t.alignscore.assign(4, 0.0);
        t.enhairpinloop.assign(4, 0.0);
        t.align_at(1, 1) = align;
        matrix.score(1, 1) = m;
        chain.pair = {{9, 9}};
    }
    double run(double hairpin_score, int nc_a = 1, int nc_b = 1) {
        return calchainscore(t, 0, 0, &child, nc_a, &child, nc_b, matrix, chain, hairpin_score, 3,
                             36, 3, 36);
    }
    double one_pair_score() const {
        const double flank = (1.0 + 42.0) * par.weight1;
        const double s = par.weight2 * align;
        return m + (par.weight3 * std::min(-13.75, -14.0) + flank) + s;
    }
};

TEST_F(OnePairChain, EmptyChildListReturnsZeroAndLeavesTheChain) {
    EXPECT_EQ(run(5.0, 0, 1), 0.0);
    EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{9, 9}}));
    EXPECT_EQ(run(5.0, 1, 0), 0.0);
    EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{9, 9}}));
}

TEST_F(OnePairChain, ScoreIsGroupedAsWritten) {
    const double want = one_pair_score();
    // The grouping is visible in doubles: the other readings give other values.
    const double flank = (1.0 + 42.0) * par.weight1, s = par.weight2 * align;
    ASSERT_NE(want, m + par.weight3 * -14.0 + flank + s);
    ASSERT_NE(want, m + (par.weight3 * -14.0 + flank + s));
    EXPECT_EQ(run(-1e9), want);
    EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{1, 1}}));
}

TEST_F(OnePairChain, ChainJustAboveTheHairpinIsTaken) {
    const double want = one_pair_score();
    EXPECT_EQ(run(std::nextafter(want, -std::numeric_limits<double>::infinity())), want);
    EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{1, 1}}));
}

TEST_F(OnePairChain, ChainEqualToTheHairpinIsNotTaken) {
    const double want = one_pair_score();
    EXPECT_EQ(run(want), want);
    EXPECT_TRUE(chain.pair.empty());
}

TEST_F(OnePairChain, NothingBeatsAHigherHairpin) {
    EXPECT_EQ(run(0.0), 0.0);
    EXPECT_TRUE(chain.pair.empty());
}

// Top-level chain scores over sequences of a's, where every pair of stacks scores -1000
// but the good ones, which score 50, and neither strands nor hairpins add anything.
struct AllATopLevel {
    std::vector<Stack> stacks_a, stacks_b;
    BandTables t;
    MatchMatrix matrix;
    AllATopLevel(const RunParams& par, const LoopEnergies& loops, int len_a, int len_b,
                 std::vector<Stack> sa, std::vector<Stack> sb,
                 const std::vector<std::pair<int, int>>& good)
        : stacks_a(std::move(sa)),
          stacks_b(std::move(sb)),
          t{par, loops},
          matrix(static_cast<int>(stacks_a.size()), static_cast<int>(stacks_b.size())) {
        const std::string a(static_cast<std::size_t>(len_a), 'a');
        const std::string b(static_cast<std::size_t>(len_b), 'a');
        t.codes_a = codes_of(a.data(), len_a);
        t.codes_b = codes_of(b.data(), len_b);
        t.len_a = len_a;
        t.len_b = len_b;
        t.stacks_a = stacks_a.data();
        t.stacks_b = stacks_b.data();
        t.n_a = static_cast<int>(stacks_a.size());
        t.n_b = static_cast<int>(stacks_b.size());
        t.alignscore.assign(stacks_a.size() * stacks_b.size(), 0.0);
        t.enhairpinloop.assign(t.alignscore.size(), 0.0);
        matrix.scores.assign(matrix.scores.size(), -1000.0);
        for (auto [i, j] : good) matrix.score(i, j) = 50.0;
    }
    double run(MatchRecord& chain) {
        std::vector<int> top(static_cast<std::size_t>(std::max(t.n_a, t.n_b)));
        for (std::size_t k = 0; k < top.size(); ++k) top[k] = static_cast<int>(k);
        return calchainscore(t, t.n_a, t.n_b, top.data(), t.n_a, top.data(), t.n_b, matrix, chain,
                             0.0, -1, -1, -1, -1);
    }
};

// Top level over A = P, Q and B = X, P', Q' on sequences of 22 a's: only (P, P') and
// (Q, Q') score well, so the chain is P with P', then Q with Q', recorded last pair first.
//   A: P (1,3,8,10), Q (12,14,20,22)   B: X (1,2,5,6), P' (1,3,8,10), Q' (12,14,20,22)
// Flanks: (P, P') left 0, right 11..22 against 11..22 = 36; (Q, Q') left 1..11 = 33,
// right 0. Stretch between them: 11..12 against 11..12 = 6. Gap g = 12 - 10 - 1 = 1.
TEST(ChainScore, TopLevelChainIsRecordedLastPairFirst) {
    const RunParams par;
    const LoopEnergies loops = linear_loops();
    AllATopLevel top(par, loops, 22, 22, {{1, 3, 8, 10}, {12, 14, 20, 22}},
                     {{1, 2, 5, 6}, {1, 3, 8, 10}, {12, 14, 20, 22}}, {{0, 1}, {1, 2}});
    MatchRecord chain;
    const double r = top.run(chain);
    EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{1, 2}, {0, 1}}));

    const double w1 = par.weight1, w3 = par.weight3;
    const double branch_p =
        w3 * std::min(0.0, 0.0) + 50.0 + (0.0 - 0.4) * w3 + (0.0 + 36.0) * w1 + 0.0;
    double link = w3 * (-0.1 * 1 - 0.4) + 50.0 + 0.0;
    link = w3 * std::min(0.0, 0.0) + link;
    link = (6.0 - 36.0 + 0.0) * w1 + link;
    EXPECT_EQ(r, (0.0 - 0.0) * w3 + branch_p + link);
}

// A skip that ties: cell (X, Q) takes over the chain of (P1, Q) or of (P2, Q), which score
// the same, and (Z, Q2) links to the chain end it took. The first of equal skips wins, so
// the chain is P1 with Q, then Z with Q2. All residues are a's; weight2 = weight3 = 0, so
// a one-pair chain scores m + flank * weight1, and the flanks of (P1, Q) and (P2, Q) add up
// to the same: P1 left 2 against 2 (6), right 29 against 28 (84 - 5); P2 left 3 against 2
// (6 - 5), right 28 against 28 (84).
//   A (41): P1 (3,5,10,12), P2 (4,6,11,13), X (14,15,17,18), Z (22,24,30,32)
//   B (40): Q (3,5,10,12), Q2 (20,22,27,29)
// last_a[X] = [P1, P2] (they overlap, so neither follows the other), last_a[Z] = [X],
// last_b[Q2] = [Q]. Short stacks after Q2 in B, which pair badly and end before B does,
// widen the rows, so that the skips are taken over blocks of columns as well as one
// column at a time.
TEST(ChainScore, FirstOfEqualSkipsIsTaken) {
    RunParams par;
    par.weight2 = 0.0;
    par.weight3 = 0.0;
    const LoopEnergies loops = linear_loops();
    for (const int fillers : {0, 6, 7, 15}) {
        std::vector<Stack> b{{3, 5, 10, 12}, {20, 22, 27, 29}};
        for (int k = 0; k < fillers; ++k)
            b.push_back(Stack{31 + k % 8, 31 + k % 8, 33 + k % 8, 33 + k % 8});
        // Good pairs: P1 with Q, P2 with Q, Z with Q2.
        AllATopLevel top(par, loops, 41, 40,
                         {{3, 5, 10, 12}, {4, 6, 11, 13}, {14, 15, 17, 18}, {22, 24, 30, 32}},
                         std::move(b), {{0, 0}, {1, 0}, {3, 1}});
        for (const bool prune : {true, false}) {
            par.prune_links = prune;
            MatchRecord chain;
            top.run(chain);
            EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{3, 1}, {0, 0}}))
                << "prune " << prune << ", " << fillers << " fillers";
        }
    }
}

// The same tie in B: the sequences change places, so cell (Q, X) takes over the chain of
// (Q, P1) or of (Q, P2) by a skip in B (last_b[X] = [P1, P2], and Q has no last list), and
// (Q2, Z) links to the chain end it took: Q with P1, then Q2 with Z.
TEST(ChainScore, FirstOfEqualSkipsInBIsTaken) {
    RunParams par;
    par.weight2 = 0.0;
    par.weight3 = 0.0;
    const LoopEnergies loops = linear_loops();
    // Good pairs: Q with P1, Q with P2, Q2 with Z.
    AllATopLevel top(par, loops, 40, 41, {{3, 5, 10, 12}, {20, 22, 27, 29}},
                     {{3, 5, 10, 12}, {4, 6, 11, 13}, {14, 15, 17, 18}, {22, 24, 30, 32}},
                     {{0, 0}, {0, 1}, {1, 3}});
    std::vector<std::vector<int>> last;
    buildlastlist(top.stacks_b.data(), std::vector<int>{0, 1, 2, 3}.data(), 4, last);
    ASSERT_EQ(last[2], (std::vector<int>{0, 1}));
    for (const bool prune : {true, false}) {
        par.prune_links = prune;
        MatchRecord chain;
        top.run(chain);
        EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{1, 3}, {0, 0}})) << "prune " << prune;
    }
}

// Skips of rows whose last lists differ but are the same size: cell (Y, Q), which pairs
// fairly well itself, takes over the better chain of (X, Q), and (Z, Q2) links to it.
// Skips that row X's cells took, over last_a[X] = [P], would give (Y, Q) no more than the
// poor chain of (P, Q), and Z with Q2 would link to Y with Q.
//   A (41): P (3,5,10,12), X (14,15,17,18), Y (21,22,24,25), Z (28,30,36,38)
//   B (40): Q (3,5,10,12), Q2 (20,22,27,29)
// last_a[X] = [P], last_a[Y] = [X], last_a[Z] = [Y]; last_b[Q2] = [Q].
TEST(ChainScore, EachRowTakesTheSkipsOfItsOwnLastList) {
    RunParams par;
    const LoopEnergies loops = linear_loops();
    // Good pairs: X with Q, Z with Q2; Y with Q fairly good.
    AllATopLevel top(par, loops, 41, 40,
                     {{3, 5, 10, 12}, {14, 15, 17, 18}, {21, 22, 24, 25}, {28, 30, 36, 38}},
                     {{3, 5, 10, 12}, {20, 22, 27, 29}}, {{1, 0}, {3, 1}});
    top.matrix.score(2, 0) = 30.0;
    std::vector<std::vector<int>> last;
    buildlastlist(top.stacks_a.data(), std::vector<int>{0, 1, 2, 3}.data(), 4, last);
    ASSERT_EQ(last, (std::vector<std::vector<int>>{{}, {0}, {1}, {2}}));
    for (const bool prune : {true, false}) {
        par.prune_links = prune;
        MatchRecord chain;
        top.run(chain);
        EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{3, 1}, {1, 0}})) << "prune " << prune;
    }
}

// A skip from a row that has left the last lists, though it ties: (P, Q) and (X, Q) have
// the same chain score (X's match score makes up for its poorer flanks) and each owns it.
// Cell (Y, Q), which pairs badly itself, takes over the chain of (X, Q), as last_a[Y] =
// [X]; P, which X follows, is not in it, and its lower row must not win the tie. (Z, Q2)
// then links to the chain end of (Y, Q): X with Q.
//   A (41): P (3,5,10,12), X (14,15,17,18), Y (21,22,24,25), Z (28,30,36,38)
//   B (40): Q (3,5,10,12), Q2 (20,22,27,29)
// With weight1 = 1 and weight2 = weight3 = 0, a one-pair chain scores m + flanks: (P, Q)
// 50 + 6 + 79, (X, Q) 98 + (6 - 25) + (69 - 13), both 135.
TEST(ChainScore, RowThatLeftTheLastListsIsNotTakenOver) {
    RunParams par;
    par.weight1 = 1.0;
    par.weight2 = 0.0;
    par.weight3 = 0.0;
    const LoopEnergies loops = linear_loops();
    AllATopLevel top(par, loops, 41, 40,
                     {{3, 5, 10, 12}, {14, 15, 17, 18}, {21, 22, 24, 25}, {28, 30, 36, 38}},
                     {{3, 5, 10, 12}, {20, 22, 27, 29}}, {{0, 0}, {3, 1}});
    top.matrix.score(1, 0) = 98.0;
    for (const bool prune : {true, false}) {
        par.prune_links = prune;
        MatchRecord chain;
        top.run(chain);
        EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{3, 1}, {1, 0}})) << "prune " << prune;
    }
}

// A link that raises a branch score without beating the chain score still counts. Cell
// (X, Q) owns its one-pair chain; the link from (P, P') into it scores above its branch
// score but not above its chain score, so only the branch score rises, and (Z, Z') links
// to (X, Q) with that higher branch score, above the link from (Y, Q). Y starts too early
// to follow P, and its branch score stays as it was.
//   A (41): P (3,5,10,12), Y (10,12,25,27), X (15,17,24,26), Z (30,32,37,39)
//   B (41): P' (3,5,10,12), Q (15,17,24,26), Z' (30,32,37,39)
// last_a[X] = [P], last_a[Z] = [Y, X], last_b[Q] = [P'], last_b[Z'] = [Q]. With the
// branch score of (X, Q) as it started, the link from (Y, Q) would win.
TEST(ChainScore, LinkThatRaisesOnlyTheBranchScoreCounts) {
    RunParams par;
    const LoopEnergies loops = linear_loops();
    AllATopLevel top(par, loops, 41, 41,
                     {{3, 5, 10, 12}, {10, 12, 25, 27}, {15, 17, 24, 26}, {30, 32, 37, 39}},
                     {{3, 5, 10, 12}, {15, 17, 24, 26}, {30, 32, 37, 39}}, {{2, 1}, {3, 2}});
    top.matrix.score(0, 0) = 3.5;    // P with P'
    top.matrix.score(1, 1) = 53.75;  // Y with Q
    std::vector<std::vector<int>> last;
    buildlastlist(top.stacks_a.data(), std::vector<int>{0, 1, 2, 3}.data(), 4, last);
    ASSERT_EQ(last, (std::vector<std::vector<int>>{{}, {}, {0}, {1, 2}}));
    for (const bool prune : {true, false}) {
        par.prune_links = prune;
        MatchRecord chain;
        top.run(chain);
        EXPECT_EQ(chain.pair, (std::vector<PairEntry>{{3, 2}, {2, 1}})) << "prune " << prune;
    }
}

// The first highest score of each column over some rows, on the processor's widest
// vectors and on vectors of two, against taking the rows one at a time: scores drawn from
// a few values, so that ties, +0.0 against -0.0, NaN and -infinity meet in every block, and
// widths around the blocks of 8 and 16 columns.
TEST(FirstHighestRows, MatchesTheRowsOneAtATime) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {1.5, 1.5, 2.0, 0.0, -0.0, -inf, std::nan(""), -3.25};
    std::mt19937 rng(20261224);
    for (int round = 0; round < 400; ++round) {
        const std::size_t cols = std::uniform_int_distribution<std::size_t>(0, 70)(rng);
        const int rows = std::uniform_int_distribution<int>(1, 12)(rng);
        std::vector<double> table(static_cast<std::size_t>(rows) * cols);
        for (double& v : table) v = values[std::uniform_int_distribution<int>(0, 7)(rng)];
        std::vector<int> lx;
        for (int r = 0; r < rows; ++r)
            if (std::uniform_int_distribution<int>(0, 2)(rng) > 0) lx.push_back(r);
        std::vector<double> want_best(cols);
        std::vector<std::int64_t> want_src(cols);
        for (std::size_t y = 0; y < cols; ++y) {
            double b = -inf;
            std::int64_t src = -1;
            for (std::size_t k = 0; k < lx.size(); ++k) {
                const double r = table[static_cast<std::size_t>(lx[k]) * cols + y];
                if (r > b) {
                    b = r;
                    src = static_cast<std::int64_t>(k);
                }
            }
            want_best[y] = b;
            want_src[y] = src;
        }
        for (const bool portable : {false, true}) {
            std::vector<double> best(cols, 7.0);
            std::vector<std::int64_t> src(cols, 7);
            first_highest_rows(table.data(), cols, lx.data(), lx.size(), best.data(), src.data(),
                               portable);
            for (std::size_t y = 0; y < cols; ++y) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(best[y]),
                          std::bit_cast<std::uint64_t>(want_best[y]))
                    << "round " << round << ", column " << y << " of " << cols << ", portable "
                    << portable;
                ASSERT_EQ(src[y], want_src[y])
                    << "round " << round << ", column " << y << ", portable " << portable;
            }
        }
    }
}

// Ranks of chain-end keys against a stable sort, highest first: lists of every length up to
// past the longest that the chain sorts by rank, with many equal keys, both zeros and
// infinity among them.
TEST(RanksHighestFirst, MatchStableSort) {
    std::mt19937 rng(20270105);
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-3.5F, -0.0F, 0.0F, 1.25F, 1.25F, 7.0F, 1e30F, inf};
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t n = static_cast<std::uint32_t>(round % 41);
        std::vector<float> keys(n);
        const int spread = std::uniform_int_distribution<int>(1, 7)(rng);
        for (float& k : keys) k = values[std::uniform_int_distribution<int>(0, spread)(rng)];
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
        std::vector<std::uint32_t> rank(n, 99);
        ranks_highest_first(keys.data(), n, rank.data());
        for (std::uint32_t pos = 0; pos < n; ++pos)
            ASSERT_EQ(rank[order[pos]], pos) << "round " << round << ", " << n << " keys";
    }
}

}  // namespace
