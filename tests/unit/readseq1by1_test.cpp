// Sequence file reader: headers, comments, residue letters and line handling.
#include "common/readseq1by1.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_stream.hpp"

namespace {

struct SeqCase {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    // Runs parallel to names: a header without residue lines still takes an entry, the empty
    // string.
    std::vector<std::string> residues;
};

// Both long strings must be defined before kSeqCases, which copies them: namespace-scope objects
// in one file are initialised in the order of their definitions.
const std::string kLongLine(200000, 'g');
const std::string kLongUpper(200000, 'G');

// Residue lines keep letters and upper-case them, so "xyzTn 12.3-*\tu" yields XYZTNU, with T not
// turned into U. A # starts a comment only as the very first character: in " #G" the G still
// counts.
const std::vector<SeqCase> kSeqCases = {
    {"HeaderDescriptionAndGapsAreNotResidues",
     ">s1 a description\nacgu\nAC-GU\n",
     {"s1"},
     {"ACGUACGU"}},
    {"ResiduesBeforeFirstHeaderDiscarded", "acgu\nGGGG\n>s1\nAU\n", {"s1"}, {"AU"}},
    {"CommentBetweenResidueLinesJoins", ">s1\nAC\n# note ACGU\nGU\n", {"s1"}, {"ACGU"}},
    {"NoHeader", "ACGU\nACGU\n", {}, {}},
    {"EmptyFile", "", {}, {}},
    {"WindowsLineEnds", ">s1 desc\r\nac\r\ngu\r\n>s2\r\nA\r\n", {"s1", "s2"}, {"ACGU", "A"}},
    {"EmptyHeaderGivesEmptyName", ">\nAC\n", {""}, {"AC"}},
    {"BlanksAfterMarkerSkipped", ">   s2 x y\nA\n", {"s2"}, {"A"}},
    {"TwoHeadersInARow", ">a\n>b\nAC\n", {"a", "b"}, {"", "AC"}},
    {"HeaderAtEnd", ">a\nAC\n>b\n", {"a", "b"}, {"AC", ""}},
    {"AnyLetterIsAResidue", ">s\nxyzTn 12.3-*\tu\n", {"s"}, {"XYZTNU"}},
    {"LastLineWithoutLineEnd", ">s\nAC\nG", {"s"}, {"ACG"}},
    {"EmptyLinesIgnored", ">s\n\nAC\n\n\nGU\n", {"s"}, {"ACGU"}},
    {"CommentMarkerOnlyAtLineStart", ">s\nA#C\n #G\n", {"s"}, {"ACG"}},
    {"LongResidueLineIsOneLine", ">s\n" + kLongLine + "\n", {"s"}, {kLongUpper}},
    {"LongHeaderDescriptionNeverResidues", ">s " + kLongLine + "\nAC\n", {"s"}, {"AC"}},
    {"LongName", ">" + std::string(300, 'n') + " d\nA\n", {std::string(300, 'n')}, {"A"}},
};

class ReadSeqCases : public testing::TestWithParam<SeqCase> {};

TEST_P(ReadSeqCases, ReadsNamesResiduesAndLengths) {
    const SeqCase& c = GetParam();
    File fp = text_stream(c.text);
    ASSERT_TRUE(fp);
    SequenceSet seqs;
    int n = readseq1by1(seqs, fp.get());
    EXPECT_EQ(n, static_cast<int>(c.names.size()));
    EXPECT_EQ(seqs.size(), n);
    EXPECT_EQ(seqs.names, c.names);
    EXPECT_EQ(seqs.residues, c.residues);
    // A mismatch must stop the test here, since the loop below indexes lengths by the positions of
    // the expected residues.
    ASSERT_EQ(seqs.lengths.size(), c.residues.size());
    for (std::size_t k = 0; k < c.residues.size(); ++k)
        EXPECT_EQ(seqs.lengths[k], static_cast<int>(c.residues[k].size())) << "sequence " << k;
}

INSTANTIATE_TEST_SUITE_P(Files, ReadSeqCases, testing::ValuesIn(kSeqCases),
                         [](const testing::TestParamInfo<SeqCase>& i) { return i.param.name; });

// Sequence k has k % 5 residues, so 6999 holds AAAA, and 6000 has none but keeps its place with
// length 0.
TEST(ReadSeq, ManySequencesKeepFileOrder) {
    std::string text;
    for (int k = 0; k < 7000; ++k)
        text += ">s" + std::to_string(k) + "\n" + std::string(k % 5, 'a') + "\n";
    File fp = text_stream(text);
    SequenceSet seqs;
    ASSERT_EQ(readseq1by1(seqs, fp.get()), 7000);
    EXPECT_EQ(seqs.names[6999], "s6999");
    EXPECT_EQ(seqs.residues[6999], "AAAA");
    EXPECT_EQ(seqs.lengths[6000], 0);
}

// The return value, not an empty string, marks the end: the blank second line still returns true,
// as does "bc" without a line end. One string serves all the calls, so its old content must be
// replaced.
TEST(ReadLine, SplitsOnLineEndsAndKeepsCarriageReturns) {
    File fp = text_stream("a\r\n\nbc");
    std::string line;
    ASSERT_TRUE(read_line(fp.get(), line));
    EXPECT_EQ(line, "a\r");
    ASSERT_TRUE(read_line(fp.get(), line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(read_line(fp.get(), line));
    EXPECT_EQ(line, "bc");
    EXPECT_FALSE(read_line(fp.get(), line));
}

}  // namespace
