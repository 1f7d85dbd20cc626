// Loop energy table ("loop" file) and the loop energies and scores drawn from it.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "common/check.hpp"
#include "common/stack.hpp"

// Energies by loop size: entry k-1 holds the value for k unpaired residues.
struct LoopEnergies {
    std::array<double, 100> interloop{};
    std::array<double, 100> bulge{};
    std::array<double, 100> hairpinloop{};
    int tot_par = 0;  // largest tabulated size: the size on the last data line
};

// Opens the loop energy table: name when one was given (-e); else "loop" in the working
// directory; when there is none, the table installed with the program. Throws "Cannot
// open %s.\n" with name, or with loop when neither default table exists.
File open_loop_table(const std::optional<std::string>& name);

// Where the installed table lies for this executable: share/mireval/loop beside its
// bin directory, so that a moved installation still finds it; "" when the executable's
// own path cannot be read.
std::string installed_loop_path();

// Loads an open loop file; throws "Bad line in loop file: %s\n" for a malformed data line
// and "No data in loop file.\n" when there is none.
void readloopen(LoopEnergies& t, std::FILE* fp);

// Reads a value field as its longest leading decimal number; 0.0 when it has none.
double loop_field_value(const std::string& field);

double calhairpinloop(const LoopEnergies& t, int n);  // score (negated energy) of a hairpin
double calscorebulge(const LoopEnergies& t, int n);   // energy of a bulge; 0.0 for n < 1
double calinterloop(const LoopEnergies& t, int n);    // energy of an interior loop of n
double asymmloop(int d);                              // asymmetry penalty, capped at 10
// Score of the loop between an outer pair and an inner pair: a, d the outer pair's inner
// ends, b, c the inner pair's outer ends.
double calinterall(const LoopEnergies& t, int a, int b, int c, int d);
// Base score of a matched stack pair: the smaller stack score.
double calscore(const Stack& a, const Stack& b, double score_a, double score_b);
