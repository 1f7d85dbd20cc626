// Candidate stacks of one sequence.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/stack.hpp"

// Score matrix of one sequence over the cells i < j; the pair entry of a cell is
// computed from the residues (1 where they pair, -3 where not, 0 for j <= i).
struct StackMatrix {
    const char* seq = nullptr;
    int len = 0;
    std::vector<int> scores;  // upper triangle, row by row

    StackMatrix(const char* residues, int length);
    std::size_t at(int i, int j) const {
        std::size_t ii = static_cast<std::size_t>(i), n = static_cast<std::size_t>(len);
        return ii * n - ii * (ii + 1) / 2 + static_cast<std::size_t>(j - i - 1);
    }
    int pair(int i, int j) const;
    int score(int i, int j) const { return scores[at(i, j)]; }
};

// One scored cell of the fill: 5' position i, 3' position j, score.
struct Candidate {
    int i, j, score;
};

// Predicts the stacks of residues (0-based positions) into out, in order of acceptance;
// returns their number.
int predict_stack(const char* residues, int len, std::vector<Stack>& out, int maxgap, int min_hb,
                  int min_sl, bool gurem);

// Follows cell (i, j) inwards from start score s, trims it and writes it to out with its
// pair count; returns the number of columns before trimming, or 0 if rejected.
int trace_back(const StackMatrix& mat, int maxgap, int i, int j, Stack& out, int s, int& npair,
               int min_hb, bool gurem);

// Candidate order: score descending, then larger i, then smaller j. -1 when a comes first.
int indexcompar(const Candidate& a, const Candidate& b);

// One score per stack (1-based positions) of residues, in list order.
std::vector<double> score_stacks(const std::string& residues, const std::vector<Stack>& stacks);

// The candidate stacks of one sequence: predicted, made 1-based, ordered and scored.
// Returns their number.
int candidate_stacks(const std::string& residues, int maxgap, int min_hb, int min_sl, bool gurem,
                     StackList& stacks, std::vector<double>& scores);
