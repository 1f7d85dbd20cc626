// Plain stretch and flanking loop scores: one full table per stack pair kept as a linked
// list of preceding pairs, the oracle for the on-demand tables of the aligner.
#pragma once

#include <vector>

#include "common/stack.hpp"

namespace reference {

// One preceding pair (index_a, index_b) of a stack pair and the score of the stretch
// between them; lists grow at the front.
struct ParaLoop {
    int index_a = 0;
    int index_b = 0;
    double score = 0.0;
    ParaLoop* next = nullptr;
};

// A new node (k, l, score) in front of list.
ParaLoop* addparascore(ParaLoop* list, int k, int l, double score);

// Score of the first node for (k, l); -1.0 when the list holds none.
double getparascore(const ParaLoop* list, int k, int l);

// Releases every node; returns the empty list.
ParaLoop* free_paraloop(ParaLoop* list);

// S[r][c] for r = 0..si, c = 0..sj, (sj + 1) cells per row: A's positions r+1..si against
// B's c+1..sj, filled backwards from (si, sj) with one shared gap row V.
std::vector<int> nested_table_reference(const unsigned char* codes_a, const unsigned char* codes_b,
                                        int si, int sj, int gapst, int gapet);

// Adds to list one node per preceding pair (k < i, l < j, right ends below si + 2 and
// sj + 2), k ascending, then l ascending, each in front; returns the list.
ParaLoop* compute_nested_loop(ParaLoop* list, int i, int j, const unsigned char* codes_a,
                              const unsigned char* codes_b, int len_a, int len_b,
                              const Stack* stacks_a, const Stack* stacks_b, int gapst, int gapet);

// Flanking loop scores of the children of the enclosing pair (a, b), or of the top level
// (a = n_a, b = n_b): enleftloop and enrightloop get nc_a x nc_b entries, row x.
void compute_leftright_loopsim(const unsigned char* codes_a, const unsigned char* codes_b,
                               int len_a, int len_b, const Stack* stacks_a, int n_a,
                               const Stack* stacks_b, int n_b, int a, int b, const int* children_a,
                               int nc_a, const int* children_b, int nc_b, int gapst, int gapet,
                               std::vector<double>& enleftloop, std::vector<double>& enrightloop);

}  // namespace reference
