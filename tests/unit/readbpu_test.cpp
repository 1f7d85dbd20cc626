// Stack list file: reading lines of entries, rejecting malformed ones, writing rows.
#include "common/readbpu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_fatal.hpp"
#include "support/text_stream.hpp"

namespace {

// What the reader returns for "*,*": all four fields are -1, unlike the {-1, 0, 0, 0} used as a
// missing entry in the rows written further down.
const Stack kMissing{-1, -1, -1, -1};

// n entries "k-k+4,k+20-k+24 " for k = 1..n.
std::string many_entries(int n, std::vector<Stack>& expect) {
    // The blank after the marker matters: without it the first entry would be lost. For k = 1 the
    // loop appends "1-5,21-25 "; the strands stay 16 apart, so none is dropped as too far.
    std::string line = "> ";
    for (int k = 1; k <= n; ++k) {
        line += std::to_string(k) + "-" + std::to_string(k + 4) + "," + std::to_string(k + 20) +
                "-" + std::to_string(k + 24) + " ";
        expect.push_back(Stack{k, k + 4, k + 20, k + 24});
    }
    return line;
}

// Reads the text into a fresh list per marked line and sets lines to the count readbpu returns, so
// that callers can check the count against the lists themselves.
std::vector<StackList> read_all(const std::string& text, int& lines) {
    File fp = text_stream(text);
    std::vector<StackList> lists;
    lines = readbpu(lists, fp.get());
    return lists;
}

struct FileCase {
    const char* name;
    std::string text;
    std::vector<StackList> lists;
};

// Built by a function rather than a plain table because the last case has to be generated.
std::vector<FileCase> file_cases() {
    // In the expected lists, {{}} is one marked line without entries, while {} is no marked line
    // at all. The distance limit is from the end of the left strand to the start of the right:
    // 10005 - 5 = 10000 is kept, 10020 - 5 = 10015 is dropped.
    std::vector<FileCase> cases = {
        {"OnlyMarkerGivesNoEntries", "> \n", {{}}},
        {"StackAndMissingEntry", "> 10-14,30-34 *,* \n", {{{10, 14, 30, 34}, kMissing}}},
        {"FarStrandsDroppedExactLimitKept",
         "> 1-5,10020-10024 1-5,10005-10009 \n",
         {{{1, 5, 10005, 10009}}}},
        {"MarkerWithoutBlankLosesFirstEntry", ">10-14,30-34 20-24,40-44 \n", {{{20, 24, 40, 44}}}},
        {"OtherLinesSkipped",
         "header\n> 1-2,5-6 \n\n# x\n 3-4,7-8\n> *,* \n",
         {{{1, 2, 5, 6}}, {kMissing}}},
        {"WindowsLineEnds", "> 1-2,5-6 *,* \r\n> \r\n", {{{1, 2, 5, 6}, kMissing}, {}}},
        {"NoTrailingBlankNorLineEnd", "> 1-2,5-6", {{{1, 2, 5, 6}}}},
        {"SeveralBlanksBetweenEntries",
         ">   1-2,5-6    3-4,7-8  \n",
         {{{1, 2, 5, 6}, {3, 4, 7, 8}}}},
        {"TabEndsEntryButDoesNotStartOne", "> 1-2,5-6\t3-4,7-8 \n", {{{1, 2, 5, 6}}}},
        {"LargestInt",
         "> 2147483647-2147483647,2147483647-2147483647 \n",
         {{{2147483647, 2147483647, 2147483647, 2147483647}}}},
        {"CrossedStrandsKept", "> 30-34,10-14 \n", {{{30, 34, 10, 14}}}},
        {"NoLines", "", {}},
    };
    // Far more entries than any fixed buffer held: 10200 entries on one line of over
    // 200000 characters.
    FileCase big{"TenThousandEntriesOnOneLongLine", "", {{}}};
    // The call also fills the expected list of the first line, which is why big starts with one
    // empty list. The short line after it shows that reading resumes correctly once the long line
    // has ended.
    big.text = many_entries(10200, big.lists[0]) + "\n> *,* \n";
    big.lists.push_back({kMissing});
    cases.push_back(big);
    return cases;
}

class ReadBpuFiles : public testing::TestWithParam<FileCase> {};

TEST_P(ReadBpuFiles, ReadsEveryMarkedLine) {
    const FileCase& c = GetParam();
    // Starts at a value no case expects, so a count that was never set fails the test.
    int lines = -1;
    std::vector<StackList> lists = read_all(c.text, lines);
    EXPECT_EQ(lines, static_cast<int>(c.lists.size()));
    // Sizes are asserted before indexing, here and per line, since a short result would otherwise
    // be read past its end.
    ASSERT_EQ(lists.size(), c.lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k) {
        ASSERT_EQ(lists[k].size(), c.lists[k].size()) << "line " << k;
        for (std::size_t e = 0; e < lists[k].size(); ++e)
            EXPECT_EQ(lists[k][e], c.lists[k][e]) << "line " << k << " entry " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadBpuFiles, testing::ValuesIn(file_cases()),
                         [](const testing::TestParamInfo<FileCase>& i) { return i.param.name; });

struct BadCase {
    const char* name;
    std::string text;
    std::string message;
};

// The message quotes the entry as it was cut from the line. A blank ends it, so "1-2, 3-4" is
// reported as "1-2,"; a tab ends it too, so a tab right after the blank leaves an empty entry and
// two blanks in the message. A carriage return is dropped at the end of a line but stays part of
// an entry inside it. Line numbers include unmarked lines.
const std::vector<BadCase> kBadCases = {
    {"ThreeNumbers", "> 1-2,3 \n", "Bad stack entry 1-2,3 in line 1.\n"},
    {"TrailingLetter", "> 1-2,3-4x \n", "Bad stack entry 1-2,3-4x in line 1.\n"},
    {"FifthNumber", "> 1-2,3-4-5 \n", "Bad stack entry 1-2,3-4-5 in line 1.\n"},
    {"Letters", "> a-b,c-d \n", "Bad stack entry a-b,c-d in line 1.\n"},
    {"SwappedSeparators", "> 1,2-3,4 \n", "Bad stack entry 1,2-3,4 in line 1.\n"},
    {"LeadingMinus", "> -1-2,3-4 \n", "Bad stack entry -1-2,3-4 in line 1.\n"},
    {"LeadingPlus", "> +1-2,3-4 \n", "Bad stack entry +1-2,3-4 in line 1.\n"},
    {"AboveIntMax", "> 1-2,3-2147483648 \n", "Bad stack entry 1-2,3-2147483648 in line 1.\n"},
    {"StarWithTail", "> *,*x \n", "Bad stack entry *,*x in line 1.\n"},
    {"HalfStar", "> * \n", "Bad stack entry * in line 1.\n"},
    {"StarAndNumbers", "> *,3-4 \n", "Bad stack entry *,3-4 in line 1.\n"},
    {"BlankInsideEntry", "> 1-2, 3-4 \n", "Bad stack entry 1-2, in line 1.\n"},
    {"EmptyEntryBeforeTab", "> \t1-2,3-4\n", "Bad stack entry  in line 1.\n"},
    {"LineNumberCountsEveryLine", "> 1-2,5-6 \njunk\n> 7-8,9-9x \n",
     "Bad stack entry 7-8,9-9x in line 3.\n"},
    {"CarriageReturnInsideLine", "> 1-2,3-4\r 5-6,7-8 \n",
     "Bad stack entry 1-2,3-4\r in line 1.\n"},
};

class ReadBpuBad : public testing::TestWithParam<BadCase> {};

TEST_P(ReadBpuBad, RejectsMalformedEntry) {
    const BadCase& c = GetParam();
    int lines = 0;
    // Only the fatal message is compared; the lists and the line count are of no interest here.
    expect_fatal([&] { read_all(c.text, lines); }, c.message);
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadBpuBad, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& i) { return i.param.name; });

TEST(IntepStack, ParsesStackAndMissingEntry) {
    Stack s;
    EXPECT_TRUE(intep_stack("10-14,30-34", s));
    EXPECT_EQ(s, (Stack{10, 14, 30, 34}));
    // The same variable is reused, so this also shows that all four earlier values are
    // overwritten.
    EXPECT_TRUE(intep_stack("*,*", s));
    EXPECT_EQ(s, kMissing);
    // Malformed text is reported here by the return value, not by a fatal error as when reading a
    // file. The content of s after a failure is left unchecked.
    EXPECT_FALSE(intep_stack("", s));
    EXPECT_FALSE(intep_stack("10-14,30-", s));
}

TEST(FormatStackLine, WritesEntriesInColumnOrder) {
    // The middle entry is missing by its negative left_start alone; its zeros must not be printed
    // as positions.
    std::vector<Stack> row = {{20, 24, 40, 44}, {-1, 0, 0, 0}, {3, 7, 20, 24}};
    // The order holds indices into the row: 2 puts 3-7,20-24 first, then 0 gives 20-24,40-44 and 1
    // gives the missing entry.
    EXPECT_EQ(format_stack_line(row, {2, 0, 1}), "> 3-7,20-24 20-24,40-44 *,* \n");
    // An empty order selects nothing from the row, yet the marker and its blank are still written,
    // so the line reads back as one with no entries.
    EXPECT_EQ(format_stack_line(row, {}), "> \n");
}

TEST(FormatStackLine, ReadsBackWithMissingEntriesAllMinusOne) {
    ColumnTable rows = {{{3, 7, 20, 24}, {-1, 0, 0, 0}, {30, 33, 50, 53}},
                        {{-1, 0, 0, 0}, {1, 4, 90, 93}, {2, 2, 9, 9}}};
    std::vector<int> order = {0, 1, 2};
    std::string text;
    // Each formatted line brings its own line end, so plain concatenation gives a file of two
    // marked lines.
    for (const auto& row : rows) text += format_stack_line(row, order);
    int lines = 0;
    std::vector<StackList> lists = read_all(text, lines);
    ASSERT_EQ(lines, 2);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(lists[r].size(), rows[r].size());
        // A missing entry is written as "*,*", which loses its zeros, so it is expected back as
        // kMissing; other entries must return unchanged.
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(lists[r][c], rows[r][c].left_start < 0 ? kMissing : rows[r][c]);
    }
}

// Each kept entry's column is its place on its line, dropped entries counted, so that
// the entries after a far one keep their columns.
TEST(ReadBpuColumns, PlaceOnTheLineDroppedEntriesCounted) {
    // The first entry is too far apart (10020 - 5 = 10015) and is dropped, leaving the other two
    // at places 1 and 2. The unmarked line adds neither a list nor a row of columns.
    File fp = text_stream("> 1-5,10020-10024 *,* 3-4,8-9 \nskipped\n> 2-3,6-7 \n");
    std::vector<StackList> lists;
    std::vector<std::vector<int>> columns;
    EXPECT_EQ(readbpu(lists, fp.get(), &columns), 2);
    // Both results are indexed alike: columns[r][e] is the place on the line of lists[r][e].
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], (StackList{kMissing, {3, 4, 8, 9}}));
    EXPECT_EQ(columns, (std::vector<std::vector<int>>{{1, 2}, {0}}));
}

}  // namespace
