// Banded pairwise stack alignment on hand-made stack lists and on predicted tRNA stacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/compu_score.hpp"
#include "aligner/predict_stack.hpp"
#include "aligner/readloopen.hpp"
#include "aligner/run_params.hpp"
#include "common/check.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"
#include "support/test_support.hpp"

namespace {

const LoopEnergies& loop_table();
double top_single_score(const LoopEnergies& loops, int hl_a, int hl_b, double hairpin_align,
                        double strand_align, double score, double left, double right);

// A short loop table in the loop file format, for a tree without the example file.
const char* const kSmallLoopFile =
    "# size interior bulge hairpin\n"
    "1 . 3.8 .\n"
    "2 . 2.8 .\n"
    "3 . 3.2 5.4\n"
    "4 1.1 3.6 5.6\n"
    "5 2.0 4.0 5.7\n"
    "6 2.0 4.4 5.4\n"
    "7 2.1 4.6 6.0\n"
    "8 2.3 4.7 5.5\n"
    "9 2.4 4.8 6.4\n"
    "10 2.5 4.9 6.5\n";

// The example loop table when the tree has one, else the short table above.
const LoopEnergies& loop_table() {
    static const LoopEnergies table = [] {
        std::string path = std::string(SOURCE_DIR) + "/examples/loop";
        if (!std::filesystem::exists(path)) {
            path = make_scratch_dir("pairwise_align_loop") + "/loop";
            write_text(path, kSmallLoopFile);
        }
        LoopEnergies t;
        File fp = ckopen(path, "r");
        readloopen(t, fp.get());
        return t;
    }();
    return table;
}

// The top-level score of one matched pair of stacks that enclose nothing, with the
// default weights: its leaf-rule cell m, then m + (weight3 * 0.0 + flank) + s.
double top_single_score(const LoopEnergies& loops, int hl_a, int hl_b, double hairpin_align,
                        double strand_align, double score, double left, double right) {
    const RunParams par;
    const double base = score + par.weight2 * strand_align;
    const double m =
        par.weight3 * std::min(calhairpinloop(loops, hl_a), calhairpinloop(loops, hl_b)) +
        par.weight1 * hairpin_align + base;
    const double flank = (left + right) * par.weight1;
    const double s = par.weight2 * strand_align;
    return m + (par.weight3 * 0.0 + flank) + s;
}

// One pairwise alignment of hand-made lists with the default run parameters.
struct Pairwise {
    std::string seq_a, seq_b;
    std::vector<Stack> stacks_a, stacks_b;
    std::vector<double> scores_a, scores_b;
    int band = 30;
    MatchRecord result;
    RunParams par;

    double run() {
        return alignRNAstacks_band(seq_a.data(), static_cast<int>(seq_a.size()), seq_b.data(),
                                   static_cast<int>(seq_b.size()), stacks_a.data(),
                                   static_cast<int>(stacks_a.size()), stacks_b.data(),
                                   static_cast<int>(stacks_b.size()), scores_a.data(),
                                   scores_b.data(), band, result, par, loop_table());
    }
};

// A hairpin of four G-C pairs around four a's: stack (1, 4, 9, 12), score 12.
// Its hairpin loops align 4 a's with 4 a's (12); its 5' strand GGGG against CCCC is four
// mismatches (-16), so alignscore is -32. Both ends touch the sequence ends: no flanks.
const std::string kHairpin = "GGGGAAAACCCC";

TEST(Pairwise, EmptyListOnEitherSideAppendsNothing) {
    for (int side = 0; side < 2; ++side) {
        Pairwise p;
        p.seq_a = p.seq_b = kHairpin;
        (side == 0 ? p.stacks_a : p.stacks_b) = {{1, 4, 9, 12}};
        (side == 0 ? p.scores_a : p.scores_b) = {12.0};
        p.result.pair = {{5, 6}};
        EXPECT_EQ(p.run(), 0.0) << "side " << side;
        EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{5, 6}})) << "side " << side;
    }
}

TEST(Pairwise, OneStackEachIsMatchedWhenItScoresAboveZero) {
    Pairwise p;
    p.seq_a = p.seq_b = kHairpin;
    p.stacks_a = p.stacks_b = {{1, 4, 9, 12}};
    p.scores_a = p.scores_b = {12.0};
    const double want = top_single_score(loop_table(), 4, 4, 12.0, -32.0, 12.0, 0.0, 0.0);
    ASSERT_GT(want, 0.0);
    EXPECT_EQ(p.run(), want);
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{0, 0}}));
}

TEST(Pairwise, KeepsPairsAlreadyInTheResult) {
    Pairwise p;
    p.seq_a = p.seq_b = kHairpin;
    p.stacks_a = p.stacks_b = {{1, 4, 9, 12}};
    p.scores_a = p.scores_b = {12.0};
    p.result.pair = {{3, 4}, {7, 8}};
    p.result.match_score = -1.5;
    EXPECT_GT(p.run(), 0.0);
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{3, 4}, {7, 8}, {0, 0}}));
    EXPECT_EQ(p.result.match_score, -1.5);
}

// An a-only hairpin with stack scores 0: the cell is 0.87 * hairpin(4) + 0.1 * 12 + 0.72
// and the top chain adds 0.72, below 0.0, so nothing is matched.
TEST(Pairwise, NothingAboveZeroLeavesTheResultAndReturnsZero) {
    Pairwise p;
    p.seq_a = p.seq_b = "AAAAAAAAAAAA";
    p.stacks_a = p.stacks_b = {{1, 4, 9, 12}};
    p.scores_a = p.scores_b = {0.0};
    ASSERT_LT(top_single_score(loop_table(), 4, 4, 12.0, 24.0, 0.0, 0.0, 0.0), 0.0);
    p.result.pair = {{2, 2}};
    EXPECT_EQ(p.run(), 0.0);
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{2, 2}}));
}

// The band edge, with band 2, against A's hairpin (1, 4, 9, 12) of loop length 4.
struct BandCase {
    const char* name;
    std::string seq_b;
    Stack stack_b;
    bool in_band;
    int hl_b;
    double hairpin_align, left;  // B's loop against aaaa; the 5' flank of the top chain
};

const std::vector<BandCase> kBandCases = {
    // Loop 6: aaaa against aaaaaa is 12 - (3 + 2 * 2) = 5.
    {"LoopLengthsDifferByBand", "GGGGAAAAAACCCC", {1, 4, 11, 14}, true, 6, 5.0, 0.0},
    {"LoopLengthsDifferByBandPlusOne", "GGGGAAAAAAACCCC", {1, 4, 12, 15}, false, 7, 0.0, 0.0},
    // Start 3: B's two leading a's against nothing in A is -(3 + 2 * 2) = -7.
    {"StartsDifferByBand", "AAGGGGAAAACCCC", {3, 6, 11, 14}, true, 4, 12.0, -7.0},
    {"StartsDifferByBandPlusOne", "AAAGGGGAAAACCCC", {4, 7, 12, 15}, false, 4, 0.0, 0.0},
};

class BandEdge : public testing::TestWithParam<BandCase> {};

TEST_P(BandEdge, PairIsScoredOnlyInsideTheBand) {
    const BandCase& c = GetParam();
    Pairwise p;
    p.band = 2;
    p.seq_a = kHairpin;
    p.seq_b = c.seq_b;
    p.stacks_a = {{1, 4, 9, 12}};
    p.stacks_b = {c.stack_b};
    p.scores_a = p.scores_b = {12.0};
    const double r = p.run();
    if (!c.in_band) {
        EXPECT_EQ(r, 0.0);
        EXPECT_TRUE(p.result.pair.empty());
        return;
    }
    EXPECT_EQ(r,
              top_single_score(loop_table(), 4, c.hl_b, c.hairpin_align, -32.0, 12.0, c.left, 0.0));
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BandEdge, testing::ValuesIn(kBandCases),
                         [](const testing::TestParamInfo<BandCase>& i) { return i.param.name; });

// GGGG, a 16-residue loop holding a small hairpin GGG aaaa CCC, then CCCC. One side lists
// only the outer stack (level 0), the other also the inner one, which makes its outer
// stack level 1. The pair of outer stacks is scored by the leaf rule: one hairpin loop of
// 16 on each side, the two loops identical (48), strands GGGG against CCCC (-32).
TEST(Pairwise, StackWithoutChildrenAgainstAnEnclosingStackUsesTheLeafRule) {
    const std::string seq = "GGGGAAAGGGAAAACCCAAACCCC";
    const std::vector<Stack> outer_only = {{1, 4, 21, 24}};
    const std::vector<Stack> with_inner = {{1, 4, 21, 24}, {8, 10, 15, 17}};
    const double want = top_single_score(loop_table(), 16, 16, 48.0, -32.0, 12.0, 0.0, 0.0);
    for (int side = 0; side < 2; ++side) {
        Pairwise p;
        p.seq_a = p.seq_b = seq;
        p.stacks_a = side == 0 ? outer_only : with_inner;
        p.stacks_b = side == 0 ? with_inner : outer_only;
        p.scores_a.assign(p.stacks_a.size(), 12.0);
        p.scores_b.assign(p.stacks_b.size(), 12.0);
        EXPECT_EQ(p.run(), want) << "side " << side;
        EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{0, 0}})) << "side " << side;
    }
}

// Two copies of a sequence with two hairpins side by side, each an outer GGGG/CCCC stack
// around an inner GGGG aaaa CCCC one:
//   1-4 GGGG, 5-6 aa, 7-10 GGGG, 11-14 aaaa, 15-18 CCCC, 19-20 aa, 21-24 CCCC, 25-28 aaaa,
//   then the same from 29 to 52.
// Each outer pair holds its inner pair (its chain 6.95 against a hairpin of about -1.3);
// at the top level the diagonal wins through the flanks (the crossed pairs pay 59-residue
// end gaps) and (0, 0) then (2, 2) beats either alone by about 10. The result lists the
// top chain 5' to 3', each pair followed by the one inside it.
TEST(Pairwise, TwoCopiesOfTwoHairpinsMatchOnTheDiagonalInPreOrder) {
    Pairwise p;
    const std::string half = "GGGGAAGGGGAAAACCCCAACCCCAAAA";
    p.seq_a = p.seq_b = half + half.substr(0, 24);
    p.stacks_a = p.stacks_b = {{1, 4, 21, 24}, {7, 10, 15, 18}, {29, 32, 49, 52}, {35, 38, 43, 46}};
    p.scores_a = p.scores_b = {12.0, 12.0, 12.0, 12.0};
    EXPECT_GT(p.run(), 0.0);
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

// One outer stack around two hairpins (a multi-branch loop):
//   1-4 GGGG, 5-6 aa, 7-18 hairpin 1, 19-20 aa, 21-32 hairpin 2, 33-34 aa, 35-38 CCCC.
// Inside the outer pair the two-pair chain (about 11.0) beats either hairpin alone (0.7)
// and the hairpin loop of 30 (2.3); the cell keeps it 5' to 3'. With the enclosing inner
// ends 4 and 35, hairpin 1 has 2 unpaired residues before it and 16 after, hairpin 2 has 2
// after; its flanks are 5..6 (6) and 19..35 (51), hairpin 2's right flank 33..35 (9), the
// stretch between them 19..21 (9), the gap 2. The outer stacks span both sequences, so the
// top-level chain adds only their strand score.
TEST(Pairwise, MultiBranchChainIsKeptFiveToThreePrime) {
    Pairwise p;
    p.seq_a = p.seq_b = "GGGGAAGGGGAAAACCCCAAGGGGAAAACCCCAACCCC";
    p.stacks_a = p.stacks_b = {{1, 4, 35, 38}, {7, 10, 15, 18}, {21, 24, 29, 32}};
    p.scores_a = p.scores_b = {12.0, 12.0, 12.0};
    const RunParams par;
    const double w1 = par.weight1, w2 = par.weight2, w3 = par.weight3;
    const double s = w2 * -32.0, base = 12.0 + w2 * -32.0;
    const double m_inner = w3 * calhairpinloop(loop_table(), 4) + w1 * 12.0 + base;
    const double closing_1 = -0.1 * 16, closing_2 = -0.1 * 2;
    const double branch_1 =
        w3 * (-3.4 - 0.1 * 2) + m_inner + (closing_1 - 0.4) * w3 + (6.0 + 51.0) * w1 + s;
    double link = w3 * (-0.1 * 2 - 0.4) + m_inner + s;
    link = w3 * 0.0 + link;
    link = (9.0 - 51.0 + 9.0) * w1 + link;
    const double chain = (closing_2 - closing_1) * w3 + branch_1 + link;
    const double m_outer = base + chain;

    EXPECT_EQ(p.run(), m_outer + (w3 * 0.0 + (0.0 + 0.0) * w1) + s);
    EXPECT_EQ(p.result.pair, (std::vector<PairEntry>{{0, 0}, {1, 1}, {2, 2}}));
}

// Five tRNA sequences (Rfam tRNA seed, the public benchmark set), 71 to 85 residues.
const char* const kTrnaFile =
    ">X14821.1/1-72\n"
    "GAGAAUAUUGUUUAAUGGUAAAACAGUUGCCUUUUAAGCAUCCCAUGUUUGGUUCGAUUC\n"
    "CAACUAUUCUUA\n"
    ">M20972.1/1-72\n"
    "AGGGCUAUAGCUCAGCGGUAGAGCGCCUCGUUUACACCGAGAAUGUCUACGGUUCAAAUC\n"
    "CGUAUAGCCCUA\n"
    ">X12631.1/1014-1084\n"
    "GCCUUGAAAGCUCAACAACUAGAGCUUUGGUCUUGUAAACCAGGAGAGAGGGUAAACUCC\n"
    "CUCUCAAGGCU\n"
    ">M18672.1/347-431\n"
    "GGAGAGGUGUCUGAGUGGUUUAAAGUACUGGUCUUGAAAACCAGCGUAGUUUUUGCUACC\n"
    "GAGGGUUCGAAUCCCUCCUUCUCCG\n"
    ">J01390.1/13362-13432\n"
    "GUGGGUGUAGUUCAAAGGUAGAACAGCUGUAUGUGGCAUAGUAUAUCCUAGUUCAAUUCU\n"
    "AGGUAUCCACC\n";

// Each tRNA's stacks, predicted with the default thresholds, made 1-based, ordered and
// scored as the aligner does, aligned with themselves: every matched pair is a stack with
// itself, listed in ascending order (pre-order of nested stacks of one list), the
// cloverleaf's stems are found (4 or 5 pairs; at least 3 asserted) and no input changes.
TEST(Pairwise, PredictedTrnaStacksAlignWithThemselvesOnTheDiagonal) {
    const std::string path = make_scratch_dir("pairwise_align_trna") + "/trna.fa";
    write_text(path, kTrnaFile);
    SequenceSet seqs;
    {
        File fp = ckopen(path, "r");
        ASSERT_EQ(readseq1by1(seqs, fp.get()), 5);
    }
    const RunParams par;
    for (int k = 0; k < seqs.size(); ++k) {
        const std::string& res = seqs.residues[static_cast<std::size_t>(k)];
        const int len = static_cast<int>(res.size());
        std::vector<Stack> stacks;
        std::vector<double> scores;
        candidate_stacks(res, par.maxgap, par.min_hb, par.min_sl, par.gurem, stacks, scores);
        const std::vector<Stack> stacks_before = stacks;
        const std::vector<double> scores_before = scores;
        const int n = static_cast<int>(stacks.size());

        MatchRecord result;
        const double r = alignRNAstacks_band(res.c_str(), len, res.c_str(), len, stacks.data(), n,
                                             stacks.data(), n, scores.data(), scores.data(),
                                             par.bandsize, result, par, loop_table());
        EXPECT_GT(r, 0.0) << seqs.names[static_cast<std::size_t>(k)];
        EXPECT_GE(result.num_pair(), 3) << seqs.names[static_cast<std::size_t>(k)];
        for (int v = 0; v < result.num_pair(); ++v) {
            const PairEntry e = result.pair[static_cast<std::size_t>(v)];
            EXPECT_EQ(e.first, e.second)
                << seqs.names[static_cast<std::size_t>(k)] << " pair " << v;
            if (v > 0) {
                EXPECT_LT(result.pair[static_cast<std::size_t>(v - 1)].first, e.first)
                    << seqs.names[static_cast<std::size_t>(k)] << " pair " << v;
            }
        }
        EXPECT_EQ(stacks, stacks_before);
        EXPECT_EQ(scores, scores_before);
    }
}

}  // namespace
