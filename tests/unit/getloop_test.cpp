// Loop refinement pieces: splitting regions into segments, the loop list, cutting out
// partial sequences, screening junction-crossing stacks and mapping positions back.
#include "aligner/getloop.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

// Found by argument lookup from the containers and the test macros.
bool operator==(const Segment& x, const Segment& y) {
    return x.seg_start == y.seg_start && x.seg_end == y.seg_end;
}
void PrintTo(const Segment& s, std::ostream* os) { *os << s.seg_start << ".." << s.seg_end; }

namespace {

// Map offsets, closing entry included; the closing entry's full_start is not compared.
std::vector<int> offsets(const std::vector<SegmentMapEntry>& map) {
    std::vector<int> out;
    for (const SegmentMapEntry& e : map) out.push_back(e.partial_offset);
    return out;
}
std::vector<int> starts(const std::vector<SegmentMapEntry>& map) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < map.size(); ++i) out.push_back(map[i].full_start);
    return out;
}

// Residues that differ from position to position, so a wrong cut shows.
std::string residues_of(int len, int salt) {
    std::string s;
    for (int p = 1; p <= len; ++p) s += "ACGU"[(p * p + p / 3 + salt) % 4];
    return s;
}

// The residues from..to (1-based, inclusive) of a sequence.
std::string cut(const std::string& full, int from, int to) {
    return full.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

SequenceSet sequences(const std::vector<int>& lengths) {
    SequenceSet seqs;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        seqs.names.push_back(std::to_string(i));
        seqs.residues.push_back(residues_of(lengths[i], static_cast<int>(i)));
        seqs.lengths.push_back(lengths[i]);
    }
    return seqs;
}

const Stack kMissing{-1, 0, 0, 0};
const RunParams kDefaults{};

// Two columns in a reference of length 80: (5, 9, 40, 44) enclosing (15, 18, 28, 31).
class WorkedExample : public testing::Test {
   protected:
    std::vector<Stack> ref{{5, 9, 40, 44}, {15, 18, 28, 31}};
};

TEST_F(WorkedExample, RegionsSplitAtTheirOwnLevel) {
    std::vector<Segment> segs;
    EXPECT_EQ(get_nl(10, 39, ref, 2, segs), 2);
    EXPECT_EQ(segs, (std::vector<Segment>{{10, 14}, {32, 39}}));
    segs.clear();
    EXPECT_EQ(get_nl(19, 27, ref, 2, segs), 1);
    EXPECT_EQ(segs, (std::vector<Segment>{{19, 27}}));
    segs.clear();
    EXPECT_EQ(get_nl(1, 80, ref, 2, segs), 2);
    EXPECT_EQ(segs, (std::vector<Segment>{{1, 4}, {45, 80}}));
}

TEST_F(WorkedExample, OnlyTheExteriorQualifies) {
    std::vector<int> loops{99};
    EXPECT_EQ(getloop(kDefaults.min_all_loop_len, loops, ref, 2, 80), 1);
    EXPECT_EQ(loops, (std::vector<int>{2}));
}

TEST_F(WorkedExample, ExteriorPartialSequenceAndMapBack) {
    // A second sequence whose exterior splits into 1..2 and 56..90.
    SequenceSet seqs = sequences({80, 90});
    ColumnTable rows{ref, {{3, 8, 50, 55}, {20, 24, 30, 34}}};
    std::vector<std::string> partial(2);
    std::vector<std::vector<SegmentMapEntry>> maps(2);

    getpartialseq(partial, rows, seqs, 2, 2, maps, 2, kDefaults.min_loop_len);

    // Segment 0 (4 residues in the reference) is dropped in both sequences.
    EXPECT_EQ(partial[0], cut(seqs.residues[0], 45, 80));
    EXPECT_EQ(offsets(maps[0]), (std::vector<int>{0, 36}));
    EXPECT_EQ(starts(maps[0]), (std::vector<int>{45}));
    EXPECT_EQ(partial[1], cut(seqs.residues[1], 56, 90));
    EXPECT_EQ(offsets(maps[1]), (std::vector<int>{0, 35}));
    EXPECT_EQ(starts(maps[1]), (std::vector<int>{56}));

    // A stack predicted at 0-based 2-5/20-23 survives screening, becomes 3-6/21-24 and
    // maps back into the reference.
    std::vector<Stack> stacks{{2, 5, 20, 23}};
    EXPECT_EQ(loopscreen(stacks, maps[0]), 1);
    const Stack s{stacks[0].left_start + 1, stacks[0].left_end + 1, stacks[0].right_start + 1,
                  stacks[0].right_end + 1};
    EXPECT_EQ(s, (Stack{3, 6, 21, 24}));
    EXPECT_EQ(transform_looppos(s.left_start, maps[0]), 47);
    EXPECT_EQ(transform_looppos(s.left_end, maps[0]), 50);
    EXPECT_EQ(transform_looppos(s.right_start, maps[0]), 65);
    EXPECT_EQ(transform_looppos(s.right_end, maps[0]), 68);
}

// The loop list against min_all_loop_len: a column interior, or the exterior with m = 0.
struct LoopListCase {
    const char* name;
    std::vector<Stack> row;
    int ref_len;
    std::vector<int> expect;
};
void PrintTo(const LoopListCase& c, std::ostream* os) { *os << c.name; }

class LoopListThreshold : public testing::TestWithParam<LoopListCase> {};

TEST_P(LoopListThreshold, MoreThanMinAllLoopLenQualifies) {
    const LoopListCase& c = GetParam();
    std::vector<int> loops;
    const int m = static_cast<int>(c.row.size());
    EXPECT_EQ(getloop(kDefaults.min_all_loop_len, loops, c.row, m, c.ref_len),
              static_cast<int>(c.expect.size()));
    EXPECT_EQ(loops, c.expect);
}

// A stack covering 1..ref_len leaves no exterior; its interior is 6..right_start-1.
const std::vector<LoopListCase> kLoopListCases = {
    {"Interior20", {{1, 5, 26, 30}}, 30, {}},
    {"Interior21", {{1, 5, 27, 31}}, 31, {0}},
    {"ExteriorOnly20", {}, 20, {}},
    {"ExteriorOnly21", {}, 21, {0}},
    // Short segments count toward the sum: 10 + 11 unpaired around a nested stack.
    {"ShortSegmentsAddUp", {{1, 5, 36, 40}, {16, 18, 22, 24}}, 40, {0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoopListThreshold, testing::ValuesIn(kLoopListCases),
                         [](const testing::TestParamInfo<LoopListCase>& i) {
                             return i.param.name;
                         });

// get_nl's stopping rules and choice of stack, over region 1..50.
struct SplitCase {
    const char* name;
    int a, b;
    std::vector<Stack> row;
    std::vector<Segment> expect;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class RegionSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(RegionSplit, Segments) {
    const SplitCase& c = GetParam();
    std::vector<Segment> segs{{-5, -5}};  // segments are appended behind what is there
    EXPECT_EQ(get_nl(c.a, c.b, c.row, static_cast<int>(c.row.size()), segs),
              static_cast<int>(c.expect.size()));
    std::vector<Segment> expect{{-5, -5}};
    expect.insert(expect.end(), c.expect.begin(), c.expect.end());
    EXPECT_EQ(segs, expect);
    // The segment array holds one segment more than the row has columns.
    EXPECT_LE(segs.size() - 1, c.row.size() + 1);
}

const std::vector<SplitCase> kSplitCases = {
    {"StackEndsTwoBeforeEnd", 1, 50, {{10, 14, 40, 48}}, {{1, 9}, {49, 50}}},
    {"StackEndsOneBeforeEnd", 1, 50, {{10, 14, 40, 49}}, {{1, 9}}},
    {"StackEndsAtEnd", 1, 50, {{10, 14, 40, 50}}, {{1, 9}}},
    {"StackStartsAtStart", 1, 50, {{1, 4, 20, 25}}, {{1, 0}, {26, 50}}},
    {"NestedStackSkipped",
     1,
     60,
     {{5, 9, 40, 44}, {15, 18, 28, 31}, {46, 48, 55, 58}},
     {{1, 4}, {45, 45}, {59, 60}}},
    {"StackOutsideRegionIgnored", 10, 50, {{5, 8, 20, 23}, {30, 33, 45, 55}}, {{10, 50}}},
    {"MissingEntryIgnored", 1, 50, {{-1, 0, 0, 0}, {20, 22, 30, 32}}, {{1, 19}, {33, 50}}},
    {"EqualStartFirstColumnWins", 1, 50, {{5, 9, 30, 34}, {5, 8, 20, 23}}, {{1, 4}, {35, 50}}},
    {"MissingEntryRegion", 1, -1, {{10, 14, 20, 24}}, {{1, -1}}},
    // Crossing strands: 5-3,6-4 ends before it starts, so the search goes on from 5, where
    // the same entry would qualify again; it is taken once and the rest is one segment.
    {"CrossingStackTakenOnce", 1, 6, {{5, 3, 6, 4}}, {{1, 4}, {5, 6}}},
    {"CrossingStacksEachTakenOnce", 1, 10, {{5, 3, 6, 4}, {7, 5, 8, 6}}, {{1, 4}, {5, 6}, {7, 10}}},
    // The search restarts before the stack's start (right_end + 1 = 6 < 10).
    {"CrossingStackRestartsBehindItsStart", 1, 20, {{10, 8, 12, 5}}, {{1, 9}, {6, 20}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegionSplit, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& i) { return i.param.name; });

// Exterior of two sequences of length 60, each with one column; sequence 0's first
// segment has short_len residues, sequence 1's has 20.
struct DropCase {
    const char* name;
    int short_len;
    bool dropped;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class SegmentDrop : public testing::TestWithParam<DropCase> {};

TEST_P(SegmentDrop, ShortInOneSequenceDropsInAll) {
    const DropCase& c = GetParam();
    SequenceSet seqs = sequences({60, 60});
    const int s0 = c.short_len + 1;  // sequence 0's stack starts after its first segment
    ColumnTable rows{{{s0, s0 + 4, 40, 44}}, {{21, 25, 40, 44}}};
    std::vector<std::string> partial(2);
    std::vector<std::vector<SegmentMapEntry>> maps(2);

    getpartialseq(partial, rows, seqs, 1, 1, maps, 1, kDefaults.min_loop_len);

    if (c.dropped) {
        EXPECT_EQ(partial[0], cut(seqs.residues[0], 45, 60));
        EXPECT_EQ(partial[1], cut(seqs.residues[1], 45, 60));
        EXPECT_EQ(starts(maps[0]), (std::vector<int>{45}));
        EXPECT_EQ(starts(maps[1]), (std::vector<int>{45}));
    } else {
        EXPECT_EQ(partial[0],
                  cut(seqs.residues[0], 1, c.short_len) + cut(seqs.residues[0], 45, 60));
        EXPECT_EQ(partial[1], cut(seqs.residues[1], 1, 20) + cut(seqs.residues[1], 45, 60));
        EXPECT_EQ(offsets(maps[0]), (std::vector<int>{0, c.short_len, c.short_len + 16}));
        EXPECT_EQ(starts(maps[0]), (std::vector<int>{1, 45}));
        EXPECT_EQ(offsets(maps[1]), (std::vector<int>{0, 20, 36}));
        EXPECT_EQ(starts(maps[1]), (std::vector<int>{1, 45}));
    }
}

const std::vector<DropCase> kDropCases = {
    {"Eleven", 11, true},
    {"Twelve", 12, false},
};

INSTANTIATE_TEST_SUITE_P(MinLoopLen, SegmentDrop, testing::ValuesIn(kDropCases),
                         [](const testing::TestParamInfo<DropCase>& i) { return i.param.name; });

TEST(PartialSequences, MissingEntryDropsSegmentZeroEverywhere) {
    SequenceSet seqs = sequences({70, 70});
    // Sequence 0's column 0 interior 10..59 splits at column 1 into 10..21 and 46..59;
    // sequence 1 lacks column 0, so its region is 1..-1 with one segment of length -1.
    ColumnTable rows{{{5, 9, 60, 64}, {22, 27, 40, 45}}, {kMissing, {10, 14, 20, 24}}};
    std::vector<std::string> partial(2);
    std::vector<std::vector<SegmentMapEntry>> maps(2);

    getpartialseq(partial, rows, seqs, 0, 2, maps, 2, kDefaults.min_loop_len);

    EXPECT_EQ(partial[0], cut(seqs.residues[0], 46, 59));
    EXPECT_EQ(offsets(maps[0]), (std::vector<int>{0, 14}));
    EXPECT_EQ(starts(maps[0]), (std::vector<int>{46}));
    EXPECT_EQ(partial[1], "");
    EXPECT_EQ(offsets(maps[1]), (std::vector<int>{0}));
}

TEST(PartialSequences, NoColumnsMakesWholeSequencesTheExterior) {
    std::vector<int> loops;
    EXPECT_EQ(getloop(kDefaults.min_all_loop_len, loops, {}, 0, 30), 1);
    EXPECT_EQ(loops, (std::vector<int>{0}));

    SequenceSet seqs = sequences({30, 25});
    ColumnTable rows{{}, {}};
    std::vector<std::string> partial(2, "stale");
    std::vector<std::vector<SegmentMapEntry>> maps(2, {{7, 7}});
    getpartialseq(partial, rows, seqs, 0, 0, maps, 0, kDefaults.min_loop_len);
    EXPECT_EQ(partial[0], seqs.residues[0]);
    EXPECT_EQ(partial[1], seqs.residues[1]);
    EXPECT_EQ(offsets(maps[0]), (std::vector<int>{0, 30}));
    EXPECT_EQ(starts(maps[0]), (std::vector<int>{1}));
    EXPECT_EQ(offsets(maps[1]), (std::vector<int>{0, 25}));
}

TEST(PartialSequences, NoColumnsAndOneShortSequenceLeavesAllEmpty) {
    SequenceSet seqs = sequences({30, 11, 40});
    ColumnTable rows{{}, {}, {}};
    std::vector<std::string> partial(3);
    std::vector<std::vector<SegmentMapEntry>> maps(3);
    getpartialseq(partial, rows, seqs, 0, 0, maps, 0, kDefaults.min_loop_len);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(partial[static_cast<std::size_t>(i)], "") << i;
        EXPECT_EQ(offsets(maps[static_cast<std::size_t>(i)]), (std::vector<int>{0})) << i;
    }
}

// Two segments joined at offset 8 of a partial sequence of 20 (0-based stacks).
TEST(LoopScreen, RemovesStacksAcrossAJunctionMovingTheLastForward) {
    const std::vector<SegmentMapEntry> map{{0, 10}, {8, 40}, {20, 0}};
    const Stack across_5p{6, 9, 14, 17};     // 5' strand holds offsets 7 and 8
    const Stack at_junction{8, 11, 14, 17};  // starts at the junction: kept
    const Stack before{2, 4, 5, 7};          // 3' strand ends just before it: kept
    const Stack across_3p{0, 2, 7, 10};      // 3' strand holds offsets 7 and 8
    std::vector<Stack> stacks{across_5p, at_junction, before, across_3p};

    // across_5p goes, across_3p moves into its place and is examined next, so it goes
    // too, and before moves into the first place.
    EXPECT_EQ(loopscreen(stacks, map), 2);
    EXPECT_EQ(stacks, (std::vector<Stack>{before, at_junction}));
}

TEST(LoopScreen, StackReachingTheClosingOffsetIsKept) {
    const std::vector<SegmentMapEntry> map{{0, 10}, {20, 0}};
    std::vector<Stack> stacks{{0, 3, 16, 19}};
    EXPECT_EQ(loopscreen(stacks, map), 1);
}

TEST(TransformLoopPos, MapsThroughTheSegmentHoldingThePosition) {
    const std::vector<SegmentMapEntry> one{{0, 41}, {30, 0}};
    EXPECT_EQ(transform_looppos(3, one), 43);
    EXPECT_EQ(transform_looppos(1, one), 41);
    EXPECT_EQ(transform_looppos(30, one), 70);
    const std::vector<SegmentMapEntry> two{{0, 41}, {30, 80}, {40, 0}};
    EXPECT_EQ(transform_looppos(30, two), 70);
    EXPECT_EQ(transform_looppos(31, two), 80);
    EXPECT_EQ(transform_looppos(40, two), 89);
}

TEST(TransformLoopPos, PositionInNoSegmentIsReported) {
    const std::vector<SegmentMapEntry> map{{0, 41}, {30, 0}};
    for (int q : {0, 31}) {
        testing::internal::CaptureStdout();
        const int got = transform_looppos(q, map);
        std::fflush(stdout);
        std::string expect = "Not found ";
        expect += std::to_string(q) + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
        EXPECT_EQ(got, -1);
    }
}

TEST(CopySeq, AppendsCountResiduesOrNothing) {
    std::string dest = "AC";
    copyseq(dest, "GGUUA", 3);
    EXPECT_EQ(dest, "ACGGU");
    copyseq(dest, "GGUUA", 0);
    copyseq(dest, "GGUUA", -1);
    EXPECT_EQ(dest, "ACGGU");
}

}  // namespace
