// The pruned chain search must give exactly what the full search gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/compu_score.hpp"
#include "aligner/predict_stack.hpp"
#include "common/check.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"

namespace {

// Aligns pairs of RNAs twice, once with prune_links off and once with it on, and demands identical
// scores and identical matched pairs. Each sequence is first turned into its candidate stacks and
// their scores, which both runs share, so a difference can only come from the search. The
// parameterised test does this on random sequences with planted helices under several bands and
// weights; the last test does it on neighbouring sequences of a tRNA file.
struct Candidates {
    std::string residues;
    std::vector<Stack> stacks;
    std::vector<double> scores;
};

// A random RNA with a few planted helices, so that it has nested and crossing stacks.
std::string planted_rna(std::mt19937& rng, int len) {
    const char* bases = "ACGU";
    std::string s(static_cast<std::size_t>(len), 'A');
    // The standard fixes mt19937's output but not that of the distributions, so plain % gives the
    // same sequences with every library.
    for (char& c : s) c = bases[rng() % 4];
    auto pair_of = [](char c) {
        switch (c) {
            case 'A':
                return 'U';
            case 'U':
                return 'A';
            case 'G':
                return 'C';
            default:
                return 'G';
        }
    };
    const int helices = 2 + static_cast<int>(rng() % 4);
    for (int h = 0; h < helices; ++h) {
        const int stem = 4 + static_cast<int>(rng() % 4);
        // Leaves at least 4 residues between the strands. For len = 40 and stem = 4, span lies
        // between 12 and 31. len must be at least 2, or the modulo divides by zero.
        const int span = 2 * stem + 4 + static_cast<int>(rng() % (len / 2));
        // Also keeps len - span above 0 for the modulo below. From length 40 up the largest span,
        // 17 + len / 2, always fits (37 for 40), so only shorter sequences lose helices here.
        if (span >= len) continue;
        const int i = static_cast<int>(rng() % static_cast<unsigned>(len - span));
        // Writes the 3' strand as the complement of the 5' one, from the outside in: i = 3, span =
        // 12 and stem = 4 pair 3..6 with 14..11. A later helix may overwrite part of an earlier
        // one.
        for (int k = 0; k < stem; ++k)
            s[static_cast<std::size_t>(i + span - 1 - k)] =
                pair_of(s[static_cast<std::size_t>(i + k)]);
    }
    return s;
}

Candidates candidates_of(const std::string& residues) {
    Candidates c{residues, {}, {}};
    candidate_stacks(residues, 0, 6, 3, true, c.stacks, c.scores);
    return c;
}

LoopEnergies example_loops() {
    LoopEnergies loops;
    File fp = ckopen(std::string(SOURCE_DIR) + "/examples/loop", "r");
    readloopen(loops, fp.get());
    return loops;
}

// The band is taken from par, so a test must set bandsize there. Matches are appended to rec, so
// each run needs a fresh record.
double align(const Candidates& a, const Candidates& b, const RunParams& par,
             const LoopEnergies& loops, MatchRecord& rec) {
    return alignRNAstacks_band(a.residues.c_str(), static_cast<int>(a.residues.size()),
                               b.residues.c_str(), static_cast<int>(b.residues.size()),
                               a.stacks.data(), static_cast<int>(a.stacks.size()), b.stacks.data(),
                               static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
                               par.bandsize, rec, par, loops);
}

struct Setting {
    // Becomes part of the test name, where googletest accepts only letters, digits and
    // underscores.
    const char* name;
    int band;
    double w1, w2;
};

class ChainPrune : public ::testing::TestWithParam<Setting> {};

TEST_P(ChainPrune, SameScoreAndPairsAsFullSearch) {
    const Setting& st = GetParam();
    const LoopEnergies loops = example_loops();
    RunParams full;
    full.bandsize = st.band;
    full.weight1 = st.w1;
    full.weight2 = st.w2;
    // The three weights sum to 1, so large ones push the third below 0: 0.5 and 0.75 give -0.25.
    full.weight3 = 1 - full.weight1 - full.weight2;
    full.prune_links = false;
    RunParams pruned = full;
    pruned.prune_links = true;

    // The fixed seed gives every setting the same five sequence pairs, so a failing round can be
    // repeated.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 5; ++round) {
        const Candidates a = candidates_of(planted_rna(rng, 40 + static_cast<int>(rng() % 50)));
        const Candidates b = candidates_of(planted_rna(rng, 40 + static_cast<int>(rng() % 50)));
        MatchRecord r_full, r_pruned;
        const double s_full = align(a, b, full, loops, r_full);
        const double s_pruned = align(a, b, pruned, loops, r_pruned);
        // Exact equality without a tolerance: pruning may not change even the last bit of the
        // score.
        ASSERT_EQ(s_full, s_pruned) << "round " << round;
        ASSERT_EQ(r_full.pair, r_pruned.pair) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weights, ChainPrune,
    ::testing::Values(Setting{"defaults", 30, 0.1, 0.03}, Setting{"narrow_band", 5, 0.1, 0.03},
                      Setting{"wide_band", 80, 0.1, 0.03}, Setting{"negative_w3", 30, 0.5, 0.75},
                      Setting{"heavy_loops", 30, 40.0, 0.03}, Setting{"negative_w2", 30, 0.1, -2.0},
                      // Pairs outside the band score just below the limit that marks them.
                      Setting{"w2_near_limit", 30, 0.1, -0.49},
                      // Loop similarity so heavy that values built on a pair outside the
                      // band can beat those of pairs inside it: the check fails, and the
                      // full search must run.
                      Setting{"overwhelming_loops", 30, 100000.0, 0.03}),
    [](const ::testing::TestParamInfo<Setting>& param) { return std::string(param.param.name); });

// Real sequences of one family, each against the next.
TEST(ChainPruneReal, TrnaFamilyPairs) {
    const LoopEnergies loops = example_loops();
    SequenceSet seqs;
    File fp = ckopen(std::string(SOURCE_DIR) + "/examples/tRNA.fa", "r");
    readseq1by1(seqs, fp.get());
    // With fewer than two sequences the loop would compare nothing and the test would pass.
    ASSERT_GE(seqs.size(), 2);
    RunParams full;
    full.prune_links = false;
    // Keeps the default prune_links, so the comparison means something only while RunParams turns
    // pruning on by default.
    RunParams pruned;
    for (int i = 0; i + 1 < seqs.size(); ++i) {
        const Candidates a = candidates_of(seqs.residues[static_cast<std::size_t>(i)]);
        const Candidates b = candidates_of(seqs.residues[static_cast<std::size_t>(i + 1)]);
        MatchRecord r_full, r_pruned;
        EXPECT_EQ(align(a, b, full, loops, r_full), align(a, b, pruned, loops, r_pruned));
        EXPECT_EQ(r_full.pair, r_pruned.pair);
    }
}

}  // namespace
