// A hand-built pairwise alignment context: two code strings, their stack lists and the
// tables of one pairwise stack alignment, filled as the banded alignment fills them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/alignRNAstacks_band.hpp"

// Owns everything a BandTables refers to; not copyable, since the tables hold references.
struct BandSetup {
    RunParams par;
    LoopEnergies loops;
    std::vector<Stack> stacks_a, stacks_b;
    BandTables t{par, loops};

    BandSetup() = default;
    BandSetup(const BandSetup&) = delete;
    BandSetup& operator=(const BandSetup&) = delete;

    // Loads code strings and 1-based stack lists, then fills the band tables (unless
    // loop_tables is false: for tests of the stretch tables alone, which then run no
    // parallel loop of their own).
    BandTables& load(std::vector<unsigned char> codes_a, std::vector<Stack> sa,
                     std::vector<unsigned char> codes_b, std::vector<Stack> sb, int band = 30,
                     bool loop_tables = true) {
        stacks_a = std::move(sa);
        stacks_b = std::move(sb);
        t.codes_a = std::move(codes_a);
        t.codes_b = std::move(codes_b);
        t.len_a = static_cast<int>(t.codes_a.size());
        t.len_b = static_cast<int>(t.codes_b.size());
        t.stacks_a = stacks_a.data();
        t.stacks_b = stacks_b.data();
        t.n_a = static_cast<int>(stacks_a.size());
        t.n_b = static_cast<int>(stacks_b.size());
        // Stretch tables are kept as the banded alignment keeps them.
        t.nested.size_for(t.len_a, t.len_b);
        profile_codes(t);
        if (loop_tables) compute_loopsim_band(t, band);
        return t;
    }

    // The same from residue letters.
    BandTables& load(const std::string& seq_a, std::vector<Stack> sa, const std::string& seq_b,
                     std::vector<Stack> sb, int band = 30) {
        return load(codes_of(seq_a.data(), static_cast<int>(seq_a.size())), std::move(sa),
                    codes_of(seq_b.data(), static_cast<int>(seq_b.size())), std::move(sb), band);
    }
};
