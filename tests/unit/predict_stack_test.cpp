// Candidate stacks of one sequence: worked cases, the candidate order, and agreement with the
// full-matrix version on seeded random sequences.
#include "aligner/predict_stack.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reference/predict_stack_reference.hpp"

namespace {

// The stacks as "{ls,le,rs,re} ..." for failure messages.
std::string show(const std::vector<Stack>& stacks) {
    std::ostringstream s;
    for (const Stack& t : stacks)
        s << '{' << t.left_start << ',' << t.left_end << ',' << t.right_start << ',' << t.right_end
          << "} ";
    return s.str();
}

// Prediction options: maxgap, min_hb, min_sl, gurem.
struct Setting {
    int maxgap, min_hb, min_sl;
    bool gurem;
};

constexpr Setting kDefaults = {0, 8, 4, true};
constexpr Setting kNoTrim = {0, 8, 4, false};

struct PredictCase {
    const char* name;
    const char* seq;
    Setting opt;
    std::vector<Stack> stacks;  // 0-based, in order of acceptance
};

const std::vector<PredictCase> kPredictCases = {
    {"FourGCPairs", "GGGGAAAACCCC", kDefaults, {{0, 3, 8, 11}}},
    // Innermost pair (3, 6) closes two residues: trimmed, yet four pairs were traced.
    {"InnerEndTrimmed", "GGGGAACCCC", kDefaults, {{0, 2, 7, 9}}},
    {"OuterWobbleTrimmed", "UGGGGAAAACCCCG", kDefaults, {{1, 4, 9, 12}}},
    {"OuterWobbleKeptWithoutTrim", "UGGGGAAAACCCCG", kNoTrim, {{0, 4, 9, 13}}},
    // The pair after the bulge adds 1 - 1 = 0, so three pairs are traced: too short.
    {"BulgeAddsNothing", "GGGAGAAAACCCC", {1, 8, 4, true}, {}},
    // (0, 11) and (0, 12) both score 4; (0, 11) first. The third stack overlaps the second.
    {"ThreeStacksInOrder",
     "GGGGAAAACCCCUUGCAGCAAAAGCUGCAA",
     kDefaults,
     {{12, 18, 23, 29}, {0, 3, 8, 11}, {1, 3, 9, 11}}},
    // maxgap 1 bridges the bulged A (first stack) and a 1x1 internal loop (second).
    {"GapsBridgedWithMaxgap", "GGGAGGAAAACCCCC", {1, 8, 4, true}, {{0, 5, 10, 14}, {1, 5, 10, 14}}},
    {"GapsBreakStacksWithoutMaxgap", "GGGAGGAAAACCCCC", kDefaults, {}},
    // An inner wobble is trimmed, leaving a pairing total of 7 < 8.
    {"InnerWobbleTrimmedBelowMinHb", "GUGUAAAAGCGC", kDefaults, {}},
    {"InnerWobbleKeptWithoutTrim", "GUGUAAAAGCGC", kNoTrim, {{0, 3, 8, 11}}},
    {"UnboundedMaxgap", "GGGGAAAACCCC", {INT_MAX, 8, 4, true}, {{0, 3, 8, 11}}},
    // A negative maxgap leaves every window empty: each pair is a stack of its own.
    {"NegativeMaxgap",
     "GGAAAAACC",
     {INT_MIN, 3, 1, true},
     {{1, 1, 7, 7}, {1, 1, 8, 8}, {0, 0, 7, 7}, {0, 0, 8, 8}}},
    {"PairingTotalBelowMinHb", "GGGGAAAACCCC", {0, 13, 4, true}, {}},
    {"Empty", "", kDefaults, {}},
    {"OneResidue", "G", kDefaults, {}},
    {"OnePairTooShort", "GC", kDefaults, {}},
    {"NothingPairs", "AAAACCCCAAAACCCC", kDefaults, {}},
    // Every trace fails min_hb, but with min_sl 0 the rejected result 0 passes both tests:
    // each candidate not yet covered becomes a stack.
    {"MinSlZeroAcceptsRejectedTraces",
     "GGGGAAAACCCC",
     {0, 13, 0, true},
     {{0, 3, 8, 11},
      {1, 3, 9, 11},
      {0, 2, 8, 10},
      {2, 3, 10, 11},
      {0, 1, 8, 9},
      {3, 3, 11, 11},
      {0, 0, 8, 8}}},
    {"MinSlOneRejectsThem", "GGGGAAAACCCC", {0, 13, 1, true}, {}},
    // A lone pair is trimmed away inwards until its strands cross; still accepted.
    {"MinSlZeroAcceptsCrossedStrands", "GC", {0, 8, 0, true}, {{0, -1, 2, 1}}},
    {"NegativeMinSlAcceptsCrossedStrands", "GC", {0, 8, -1, true}, {{0, -1, 2, 1}}},
};

class PredictStack : public testing::TestWithParam<PredictCase> {};

TEST_P(PredictStack, GivesStacksInOrderOfAcceptance) {
    const PredictCase& c = GetParam();
    std::vector<Stack> out = {{7, 7, 7, 7}};  // stale content is replaced
    int n = predict_stack(c.seq, static_cast<int>(std::string(c.seq).size()), out, c.opt.maxgap,
                          c.opt.min_hb, c.opt.min_sl, c.opt.gurem);
    EXPECT_EQ(n, static_cast<int>(c.stacks.size()));
    EXPECT_EQ(out, c.stacks) << show(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PredictStack, testing::ValuesIn(kPredictCases),
                         [](const testing::TestParamInfo<PredictCase>& i) { return i.param.name; });

struct OrderCase {
    const char* name;
    Candidate a, b;
    int result;
};

const std::vector<OrderCase> kOrderCases = {
    {"HigherScoreFirst", {0, 9, 5}, {3, 4, 4}, -1},
    {"LowerScoreLater", {3, 4, 4}, {0, 9, 5}, 1},
    {"EqualScoreLargerIFirst", {2, 9, 4}, {1, 5, 4}, -1},
    {"EqualScoreSmallerILater", {1, 5, 4}, {2, 9, 4}, 1},
    {"EqualScoreAndISmallerJFirst", {0, 11, 4}, {0, 12, 4}, -1},
    {"EqualScoreAndILargerJLater", {0, 12, 4}, {0, 11, 4}, 1},
    {"IdenticalEntriesNeverZero", {0, 11, 4}, {0, 11, 4}, 1},
};

class IndexCompar : public testing::TestWithParam<OrderCase> {};

TEST_P(IndexCompar, OrdersByScoreThenLargerIThenSmallerJ) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(indexcompar(c.a, c.b), c.result);
}

INSTANTIATE_TEST_SUITE_P(Pairs, IndexCompar, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& i) { return i.param.name; });

const std::vector<Setting> kSettings = {
    {0, 8, 4, true}, {0, 8, 4, false}, {1, 8, 4, true},   {2, 6, 3, true}, {3, 6, 3, false},
    {1, 0, 0, true}, {2, 4, -1, true}, {0, 20, 0, false}, {4, 2, 2, true},
};

// Random residues: mostly ACGU, with T and lower case now and then, and helices planted by
// writing the complement of a stretch further along.
std::string random_sequence(std::mt19937& gen, int len) {
    const char* letters = "ACGUACGUACGUTgcuN";
    std::uniform_int_distribution<int> pick(0, 16), coin(0, 3);
    std::string s(static_cast<std::size_t>(len), 'A');
    for (char& ch : s) ch = letters[pick(gen)];
    if (len >= 12 && coin(gen) != 0) {
        std::uniform_int_distribution<int> at(0, len - 12);
        int a = at(gen);
        int b = std::uniform_int_distribution<int>(a + 8, len - 4)(gen);
        for (int k = 0; k < 4 && a + k < b - k; ++k) {
            char c = s[static_cast<std::size_t>(a + k)];
            char comp = (c == 'G' || c == 'g')   ? 'C'
                        : (c == 'C' || c == 'c') ? 'G'
                        : (c == 'A')             ? 'U'
                                                 : 'A';
            s[static_cast<std::size_t>(b - k)] = comp;
        }
    }
    return s;
}

TEST(PredictStackReference, SameStacksOnRandomSequences) {
    std::mt19937 gen(20240611);
    std::uniform_int_distribution<int> length(0, 150);
    int stacks_seen = 0;
    for (int round = 0; round < 300; ++round) {
        const int len = round < 20 ? round : length(gen);
        const std::string seq = random_sequence(gen, len);
        for (const Setting& p : kSettings) {
            std::vector<Stack> fast;
            predict_stack(seq.c_str(), len, fast, p.maxgap, p.min_hb, p.min_sl, p.gurem);
            std::vector<Stack> plain =
                predict_stack_reference(seq.c_str(), len, p.maxgap, p.min_hb, p.min_sl, p.gurem);
            ASSERT_EQ(fast, plain) << seq << " maxgap " << p.maxgap << " min_hb " << p.min_hb
                                   << " min_sl " << p.min_sl << " gurem " << p.gurem << "\n"
                                   << show(fast) << "\n"
                                   << show(plain);
            stacks_seen += static_cast<int>(fast.size());
        }
    }
    EXPECT_GT(stacks_seen, 1000);  // the comparison covered many accepted stacks
}

// Very large and very negative maxgap: the widest and the empty windows.
TEST(PredictStackReference, ExtremeMaxgapActsAsWidestOrEmptyWindow) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> length(0, 50);
    for (int round = 0; round < 40; ++round) {
        const int len = length(gen);
        const std::string seq = random_sequence(gen, len);
        std::vector<Stack> huge, widest, negative, minus_one;
        predict_stack(seq.c_str(), len, huge, INT_MAX, 6, 3, true);
        predict_stack(seq.c_str(), len, widest, len, 6, 3, true);
        EXPECT_EQ(huge, widest) << seq;
        EXPECT_EQ(huge, predict_stack_reference(seq.c_str(), len, INT_MAX, 6, 3, true)) << seq;
        predict_stack(seq.c_str(), len, negative, INT_MIN, 1, 1, false);
        predict_stack(seq.c_str(), len, minus_one, -1, 1, 1, false);
        EXPECT_EQ(negative, minus_one) << seq;
        EXPECT_EQ(negative, predict_stack_reference(seq.c_str(), len, INT_MIN, 1, 1, false)) << seq;
    }
}

}  // namespace
