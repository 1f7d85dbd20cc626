// Loop refinement: further conserved stacks in the long unpaired regions.
#pragma once

#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/random.hpp"
#include "common/readseq1by1.hpp"

// One unpaired stretch, 1-based inclusive.
struct Segment {
    int seg_start = 0;
    int seg_end = 0;
};

// A kept segment's place in the partial sequence (0-based) and in the full one (1-based).
struct SegmentMapEntry {
    int partial_offset = 0;
    int full_start = 0;
};

// Splits region a..b into the segments at its own nesting level over a column row
// (first m columns), appending them to segs; returns the number appended.
int get_nl(int a, int b, const std::vector<Stack>& row, int m, std::vector<Segment>& segs);

// Loop list of the reference row: the columns whose interior, and the exterior (value m),
// hold more than min_all_loop_len unpaired residues.
int getloop(int min_all_loop_len, std::vector<int>& loops, const std::vector<Stack>& row, int m,
            int ref_len);

// Cuts out the partial sequences of one loop region for every sequence.
void getpartialseq(std::vector<std::string>& partial, const ColumnTable& rows,
                   const SequenceSet& seqs, int loop_entry, int exterior_entry,
                   std::vector<std::vector<SegmentMapEntry>>& maps, int m, int min_loop_len);

// Removes the stacks (0-based) with a strand across a junction of joined segments.
int loopscreen(std::vector<Stack>& stacks, const std::vector<SegmentMapEntry>& map);

// Maps a 1-based partial position back to the full sequence; prints "Not found %d\n"
// and returns -1 when it lies in no segment.
int transform_looppos(int q, const std::vector<SegmentMapEntry>& map);

// Copies count residues; nothing when count <= 0.
void copyseq(std::string& dest, const char* src, int count);

// Refines the loops of reference k, appending columns to rows; returns the new m.
int refine_loops(ColumnTable& rows, int m, int k, const SequenceSet& seqs,
                 std::vector<StackList>& lists, std::vector<std::vector<double>>& scores,
                 const RunParams& par, const LoopEnergies& loops, Rng& rng);
