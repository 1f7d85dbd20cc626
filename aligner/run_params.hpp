// The aligner's run parameters, set once by initenv and read-only afterwards.
#pragma once

#include <optional>
#include <string>

struct RunParams {
    std::string inpfile;        // -i: sequence file
    std::string outfile;        // -o: stack list file written at the end
    int num_seeds = 100;        // -n: random seed pairs of every multiple alignment
    int maxgap = 0;             // -g: residues a stack may skip between two pairs
    double min_perc = 0.7;      // -m: least fraction of sequences holding a column
    int bandsize = 30;          // -b: band of the pairwise stack alignment
    int min_hb = 8;             // -h: least pairing total, first prediction
    int min_sl = 4;             // -s: least stack length, first prediction
    int min_hb2 = 6;            // -B: least pairing total, loop refinement
    int min_sl2 = 3;            // -S: least stack length, loop refinement
    int min_hb3 = 6;            // -X: least pairing total, completion
    int min_sl3 = 3;            // -Y: least stack length, completion
    bool gurem = true;          // -p clears it: trim G-U pairs at stack ends
    double weight1 = 0.1;       // -w: weight of loop similarity
    double weight2 = 0.03;      // -v: weight of stack similarity
    double weight3 = 0.87;      // 1 - weight1 - weight2: energies and conflicts
    int GAPST = 3;              // -G: gap opening penalty
    int GAPET = 2;              // -H: gap extension penalty
    int min_loop_len = 12;      // -l: least unpaired segment kept in loop refinement
    int min_all_loop_len = 20;  // -L: a loop is refined when its unpaired length exceeds this
    int threads = 0;            // -t: threads to run on (0: the cores the process may use)
    bool progress = false;      // show a progress line on a terminal's standard error
    bool prune_links = true;    // skip chain links that pairs outside the band cannot win
    // For tests: cells that take their group's search are searched in full as well, and
    // the differences counted (chain_counts().group_mismatches).
    bool check_group_searches = false;
    // For tests: the highest chain score over a cell's last list in B, and the bounds of the
    // chain-end lists, are taken from running maxima of the row wherever that holds, not
    // only where they read fewer values than the lists.
    bool always_running_skips = false;
    // For tests: the skips in A are found with vectors of two scores even where the
    // processor has wider ones.
    bool portable_skips = false;

    // -e: the loop energy table to read; unset, "loop" in the working directory and then
    // the installed table are looked for.
    std::optional<std::string> loopfile;
};

// The inner end of a stack is trimmed while it encloses at most this many residues.
inline constexpr int min_intv = 3;
