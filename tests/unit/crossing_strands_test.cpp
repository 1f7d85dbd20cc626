// Stacks whose strands cross (a least stack length of 0 or below accepts them) reach
// outside the sequence; every score must keep to the sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/compu_score.hpp"
#include "aligner/getloop.hpp"
#include "aligner/predict_stack.hpp"
#include "common/check.hpp"
#include "common/sortbpu.hpp"

namespace {

// Stacks and scores run in parallel: scores[i] belongs to stacks[i], and the aligner is given only
// the stack count, so both lists need the same length.
struct Candidates {
    std::string residues;
    std::vector<Stack> stacks;
    std::vector<double> scores;
};

Candidates crossing_candidates(const std::string& residues) {
    Candidates c{residues, {}, {}};
    candidate_stacks(residues, 0, 8, 0, true, c.stacks, c.scores);
    return c;
}

// One such stack is enough. Positions are 1-based, so a left_end of 0 or a right_start of len + 1
// already lies outside. The last test also counts a 5' strand that is crossed inside the sequence,
// such as 5-3.
bool reaches_outside(const Candidates& c) {
    const int len = static_cast<int>(c.residues.size());
    for (const Stack& s : c.stacks)
        if (s.left_end < 1 || s.right_start > len || s.left_end < s.left_start) return true;
    return false;
}

TEST(CrossingStrands, PairwiseAlignmentKeepsToTheSequences) {
    LoopEnergies loops;
    File fp = ckopen(std::string(SOURCE_DIR) + "/examples/loop", "r");
    readloopen(loops, fp.get());
    const Candidates a = crossing_candidates("GCGGAUUUAGCUCAGUUGGGAGAGCGCC");
    const Candidates b = crossing_candidates("GGGGCUAUAGCUCAGCUGGGAGAGCCCC");
    // Without a crossed stack in at least one list, the checks below would pass without exercising
    // the case.
    ASSERT_TRUE(reaches_outside(a) || reaches_outside(b));
    RunParams par;
    MatchRecord rec;
    const double score = alignRNAstacks_band(
        a.residues.c_str(), static_cast<int>(a.residues.size()), b.residues.c_str(),
        static_cast<int>(b.residues.size()), a.stacks.data(), static_cast<int>(a.stacks.size()),
        b.stacks.data(), static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
        par.bandsize, rec, par, loops);
    EXPECT_GE(score, 0.0);
    // Each entry holds indexes into the two stack lists, first into a and second into b.
    for (const PairEntry& e : rec.pair) {
        EXPECT_LT(e.first, static_cast<int>(a.stacks.size()));
        EXPECT_LT(e.second, static_cast<int>(b.stacks.size()));
    }
}

TEST(CrossingStrands, LoopRegionsKeepToTheSequence) {
    // A column whose strands cross: its interior runs from position 2 to past the end (24).
    const std::vector<Stack> row = {Stack{3, 1, 25, 18}};
    SequenceSet seqs;
    for (int i = 0; i < 2; ++i) {
        seqs.names.push_back("s");
        seqs.residues.push_back("ACGUACGUACGUACGUACGU");
        seqs.lengths.push_back(20);
    }
    const ColumnTable rows = {row, row};
    std::vector<std::string> partial(2);
    std::vector<std::vector<SegmentMapEntry>> maps(2);
    // The last argument, a least segment length of 1, keeps the one-residue segment. The column
    // splits its own interior 2..24 into 2..2 and 19..24, and the second is cut back to 19..20.
    getpartialseq(partial, rows, seqs, 0, 1, maps, 1, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(partial[static_cast<std::size_t>(i)], "CGU");  // positions 2 and 19-20
        // Two segments plus the closing entry, whose offset is the partial length: 1 + 2 = 3.
        // Without the cut at the sequence end it would be 1 + 6 = 7.
        ASSERT_EQ(maps[static_cast<std::size_t>(i)].size(), 3u);
        EXPECT_EQ(maps[static_cast<std::size_t>(i)].back().partial_offset, 3);
    }
}

}  // namespace
