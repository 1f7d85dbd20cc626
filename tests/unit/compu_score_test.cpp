// Stack score: the pairing total of the best re-pairing of a stack's two strands.
#include "aligner/compu_score.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScoreCase {
    const char* name;
    const char* seq;
    Stack stack;  // 1-based
    double score;
};

const std::vector<ScoreCase> kScoreCases = {
    {"FourGCPairs", "GGGGAAAACCCC", {1, 4, 9, 12}, 12.0},
    {"FourAUPairs", "AAAAGGGGUUUU", {1, 4, 9, 12}, 8.0},
    // The bulged A makes a one-residue column that adds nothing.
    {"OneBulgedResidue", "GGAGGAAAACCCC", {1, 5, 10, 13}, 12.0},
    {"WobblesCountOne", "GGUUAAAAGGCC", {1, 4, 9, 12}, 8.0},
    {"NothingPairs", "AAAAAAAAAAAA", {1, 4, 9, 12}, 0.0},
    // Only the strands count: the residues between them do not take part.
    {"StrandsOnly", "GGGGCCCCCCCC", {1, 2, 11, 12}, 6.0},
    {"EmptyFivePrimeStrand", "GGGGAAAACCCC", {1, 0, 9, 12}, 0.0},
    {"EmptyThreePrimeStrand", "GGGGAAAACCCC", {1, 4, 9, 8}, 0.0},
    // Both strands crossed, as a lone pair trimmed away under min_sl 0 leaves them.
    {"CrossedStrands", "GC", {1, 0, 3, 2}, 0.0},
};

class CompuScore : public testing::TestWithParam<ScoreCase> {};

TEST_P(CompuScore, SumsThePairingValuesOfTheBestLayout) {
    const ScoreCase& c = GetParam();
    // The sequence length is passed along but not used.
    EXPECT_EQ(compu_score(c.seq, static_cast<int>(std::string(c.seq).size()), c.stack), c.score);
    EXPECT_EQ(compu_score(c.seq, 0, c.stack), c.score);
}

INSTANTIATE_TEST_SUITE_P(Stacks, CompuScore, testing::ValuesIn(kScoreCases),
                         [](const testing::TestParamInfo<ScoreCase>& i) { return i.param.name; });

}  // namespace
