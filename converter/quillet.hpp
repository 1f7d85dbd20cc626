// quillet: stack list file and sequence file to residue and dot-bracket lines, and to
// named dot-bracket, a Stockholm alignment or an SVG picture of the same pairs.
#pragma once

#include <string>
#include <vector>

#include "common/readseq1by1.hpp"
#include "common/stack.hpp"

// One base pair of a structure line: 0-based positions p < q, its bracket type (0 to 3
// for "()", "[]", "{}", "<>"), the stack column it comes from (the 0-based place of the
// stack's entry on its line of the stack list file) and its step from that stack's outer
// pair (0 for left_start with right_end).
struct DrawnPair {
    int p = 0;
    int q = 0;
    int type = 0;
    int column = 0;
    int step = 0;
};

// Everything a writer needs: the sequences, per sequence its drawn pairs in the order
// they were drawn, and the number of stack columns (the longest line's entry count).
struct Family {
    const SequenceSet* seqs = nullptr;
    std::vector<std::vector<DrawnPair>> pairs;
    int num_columns = 0;
};

// The pairs drawn with one bracket type, kept so that a crossing test costs log n:
// over 0-based positions, open_max holds at an opening position its partner and
// close_min at a closing position its partner; both are segment trees (leaves at
// n + position) with the range maximum and minimum in the inner nodes.
struct BracketLayer {
    int n = 0;
    std::vector<int> open_max;
    std::vector<int> close_min;
};

// Puts the pair p < q (0-based, both free) into the first of at most max_layers layers
// over n positions under which it crosses no pair already there, adding layers as
// needed; returns that layer's number, or -1 when it crosses pairs of every layer.
int add_to_layers(std::vector<BracketLayer>& layers, int n, int max_layers, int p, int q);

// The pairs of one sequence: each stack, in list order, pairs left_start with right_end
// inwards for as many steps as its 5' strand is long; a pair is drawn when both ends lie
// in the sequence, p < q and both are free, with the first bracket type under which it
// crosses no pair already drawn with that type. columns holds each stack's column.
std::vector<DrawnPair> draw_pairs(int length, const StackList& stacks,
                                  const std::vector<int>& columns);

// The dot-bracket line of length characters holding pairs.
std::string structure_line(int length, const std::vector<DrawnPair>& pairs);

// The options a Stockholm file records about its making.
struct SourceFiles {
    std::string inpfile;
    std::string seqfile;
    std::string outfile;
};

// Writers of the output formats, each returning the whole file.
std::string write_plain(const Family& family);
std::string write_vienna(const Family& family);
std::string write_stockholm(const Family& family, const SourceFiles& files);
std::string write_svg(const Family& family);

// The whole converter run; returns the exit status.
int quillet_main(int argc, char** argv);
