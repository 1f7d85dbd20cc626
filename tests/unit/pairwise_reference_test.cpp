// The production banded pairwise stack alignment against the plain step-by-step version:
// the same score to the bit and the same matched pairs, with link pruning on and off, on
// seeded random sequences and on every ordered pair of two small real families, under
// default and extreme run parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/predict_stack.hpp"
#include "aligner/readloopen.hpp"
#include "common/check.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"
#include "reference/chain_reference.hpp"

namespace {

// Run parameters that differ from the defaults, and the size of the random sequences.
struct Setting {
    const char* name;
    double weight1 = 0.1, weight2 = 0.03;
    int gapst = 3, gapet = 2;
    int band = 30;
    int maxgap = 0, min_hb = 8, min_sl = 4;
    bool gurem = true;
    int max_len = 120;     // random sequences of 20..max_len residues
    int max_public = 200;  // public sequences longer than this are left out
    int public_count = 5;  // and so are those after the first public_count of a set
    int rounds = 20;       // pairs of random sequences
};

// A sequence ready for alignment: residues, 1-based ordered stacks and their scores.
using Prepared = reference::AlignmentSide;

RunParams params_of(const Setting& st);
std::string random_rna(std::mt19937& rng, int len);
std::string mutated(std::mt19937& rng, const std::string& s);
Prepared prepare(const std::string& residues, const RunParams& par);
LoopEnergies example_loops();
testing::AssertionResult same_alignment(const Prepared& a, const Prepared& b, const RunParams& par,
                                        const LoopEnergies& loops);
void PrintTo(const Setting& st, std::ostream* os);
std::vector<Prepared> many_pairs(const Setting& st, const RunParams& par, unsigned seed);
void align_all(const std::vector<Prepared>& sides, const RunParams& par);

RunParams params_of(const Setting& st) {
    RunParams par;
    par.weight1 = st.weight1;
    par.weight2 = st.weight2;
    par.weight3 = 1 - par.weight1 - par.weight2;  // as initenv sets it
    par.GAPST = st.gapst;
    par.GAPET = st.gapet;
    par.bandsize = st.band;
    par.maxgap = st.maxgap;
    par.min_hb = st.min_hb;
    par.min_sl = st.min_sl;
    par.gurem = st.gurem;
    return par;
}

// A random RNA with a few planted helices, some of them nested, and now and then a
// letter other than ACGU.
std::string random_rna(std::mt19937& rng, int len) {
    const char* bases = "ACGU";
    const char* others = "NRYTXE";
    std::string s(static_cast<std::size_t>(len), 'A');
    for (char& c : s) c = rng() % 40 == 0 ? others[rng() % 6] : bases[rng() % 4];
    auto partner = [&](char c) {
        switch (c) {
            case 'A':
                return 'U';
            case 'U':
                return rng() % 3 == 0 ? 'G' : 'A';
            case 'G':
                return rng() % 4 == 0 ? 'U' : 'C';
            default:
                return 'G';
        }
    };
    const int helices = 2 + static_cast<int>(rng() % 4);
    for (int h = 0; h < helices; ++h) {
        const int stem = 4 + static_cast<int>(rng() % 4);
        const int span = 2 * stem + 4 + static_cast<int>(rng() % static_cast<unsigned>(len / 2));
        if (span >= len) continue;
        const int i = static_cast<int>(rng() % static_cast<unsigned>(len - span));
        for (int k = 0; k < stem; ++k)
            s[static_cast<std::size_t>(i + span - 1 - k)] =
                partner(s[static_cast<std::size_t>(i + k)]);
    }
    return s;
}

// A copy of s with point changes, deletions and insertions, so that the two sequences share
// most of their stacks, as members of one family do.
std::string mutated(std::mt19937& rng, const std::string& s) {
    const char* bases = "ACGU";
    std::string out;
    for (char c : s) {
        const unsigned roll = rng() % 100;
        if (roll < 4) continue;
        out.push_back(roll < 12 ? bases[rng() % 4] : c);
        if (roll >= 96) out.push_back(bases[rng() % 4]);
    }
    return out;
}

// Stacks as the aligner's first stage makes them: predicted, made 1-based, ordered, scored.
Prepared prepare(const std::string& residues, const RunParams& par) {
    Prepared p{residues, {}, {}};
    candidate_stacks(residues, par.maxgap, par.min_hb, par.min_sl, par.gurem, p.stacks, p.scores);
    return p;
}

LoopEnergies example_loops() {
    LoopEnergies loops;
    File fp = ckopen(std::string(SOURCE_DIR) + "/examples/loop", "r");
    readloopen(loops, fp.get());
    return loops;
}

// Production with pruning on and off against the reference.
testing::AssertionResult same_alignment(const Prepared& a, const Prepared& b, const RunParams& par,
                                        const LoopEnergies& loops) {
    const std::string diff = reference::compare_with_production(a, b, par, loops);
    if (diff.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << diff;
}

void PrintTo(const Setting& st, std::ostream* os) { *os << st.name; }

// Default run parameters, and settings that push the chain score off its usual path: signs
// of the weights and gap costs where the pruning bound does not hold, bands from nothing to
// everything, and prediction thresholds that give many overlapping stacks.
const Setting kSettings[] = {
    {.name = "defaults"},
    {.name = "negative_weight2", .weight2 = -0.5},
    {.name = "negative_weight1", .weight1 = -0.5},
    {.name = "negative_weight3", .weight1 = 0.8, .weight2 = 0.5},
    {.name = "heavy_loops", .weight1 = 40.0},
    {.name = "zero_weights", .weight1 = 0.0, .weight2 = 0.0},
    // Weights so large that scores overflow: infinities, and NaN where two of them meet.
    {.name = "overflowing_weights", .weight1 = 1e308, .weight2 = 1e307},
    // weight3 = 0 and scores in whole (or half) units: many links tie, and the first in
    // order must win however the links are searched.
    {.name = "ties_loops_only", .weight1 = 1.0, .weight2 = 0.0},
    {.name = "ties_halves", .weight1 = 0.5, .weight2 = 0.5},
    {.name = "negative_gaps", .gapst = -3, .gapet = -1},
    {.name = "band_0", .band = 0},
    {.name = "band_3", .band = 3},
    {.name = "band_1000", .band = 1000},
    // Many stacks make the plain version slow: shorter sequences, fewer of the public ones
    // (tRNA alone, 71 to 85 residues).
    {.name = "many_stacks", .min_hb = 2, .min_sl = 2, .max_len = 36, .max_public = 0},
    {.name = "completion_thresholds",
     .min_hb = 6,
     .min_sl = 3,
     .max_len = 80,
     .max_public = 86,
     .public_count = 4},
    {.name = "maxgap_2", .maxgap = 2, .max_len = 70, .max_public = 86, .public_count = 3},
    {.name = "gurem_off", .gurem = false},
    // A least stack length of 0 or below lets strands touch or cross, and stacks reach
    // past the sequence's ends; so many stacks make the plain version slower still.
    {.name = "crossing_strands",
     .min_hb = 2,
     .min_sl = -1,
     .max_len = 22,
     .max_public = 0,
     .rounds = 6},
    {.name = "touching_strands",
     .min_hb = 2,
     .min_sl = 0,
     .max_len = 22,
     .max_public = 0,
     .rounds = 8},
};

std::string setting_name(const testing::TestParamInfo<Setting>& info) { return info.param.name; }

class PairwiseReference : public testing::TestWithParam<Setting> {};

TEST_P(PairwiseReference, RandomSequences) {
    const Setting& st = GetParam();
    const RunParams par = params_of(st);
    const LoopEnergies loops = example_loops();
    std::mt19937 rng(20261222);
    for (int round = 0; round < st.rounds; ++round) {
        const int span = st.max_len - 20 + 1;
        // Unrelated sequences in even rounds, a sequence and a changed copy of it in odd ones.
        const std::string ra = random_rna(rng, 20 + static_cast<int>(rng() % span));
        const std::string rb = round % 2 == 0 ? random_rna(rng, 20 + static_cast<int>(rng() % span))
                                              : mutated(rng, ra);
        const Prepared a = prepare(ra, par);
        const Prepared b = prepare(rb, par);
        ASSERT_TRUE(same_alignment(a, b, par, loops)) << "round " << round;
    }
}

TEST_P(PairwiseReference, PublicFamilies) {
    const Setting& st = GetParam();
    const RunParams par = params_of(st);
    if (st.max_public <= 0) GTEST_SKIP() << "too many stacks for the plain version";
    const LoopEnergies loops = example_loops();
    int compared = 0;
    for (const char* set : {"tRNA_k5_public", "Vault_k5_public"}) {
        const std::string path = std::string(SOURCE_DIR) + "/../shared/bench-public/" + set + ".fa";
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
        SequenceSet seqs;
        File fp = ckopen(path, "r");
        readseq1by1(seqs, fp.get());
        std::vector<Prepared> prepared;
        for (const std::string& r : seqs.residues)
            if (static_cast<int>(r.size()) <= st.max_public &&
                static_cast<int>(prepared.size()) < st.public_count)
                prepared.push_back(prepare(r, par));
        for (std::size_t i = 0; i < prepared.size(); ++i)
            for (std::size_t j = 0; j < prepared.size(); ++j) {
                if (i == j) continue;
                ASSERT_TRUE(same_alignment(prepared[i], prepared[j], par, loops))
                    << set << " sequences " << i << " and " << j;
                ++compared;
            }
    }
    EXPECT_GT(compared, 0);
}

// More pairs than the plain version has time for: random sequences, unrelated or a
// sequence and a changed copy of it, then every ordered pair of two public sets.
std::vector<Prepared> many_pairs(const Setting& st, const RunParams& par, unsigned seed) {
    std::vector<Prepared> sides;
    std::mt19937 rng(seed);
    for (int round = 0; round < 10 * st.rounds; ++round) {
        const int span = st.max_len - 20 + 1;
        sides.push_back(prepare(random_rna(rng, 20 + static_cast<int>(rng() % span)), par));
        sides.push_back(round % 2 == 0
                            ? prepare(random_rna(rng, 20 + static_cast<int>(rng() % span)), par)
                            : prepare(mutated(rng, sides.back().residues), par));
    }
    for (const char* set : {"tRNA_k5_public", "Vault_k5_public"}) {
        const std::string path = std::string(SOURCE_DIR) + "/../shared/bench-public/" + set + ".fa";
        if (!std::filesystem::exists(path)) continue;
        SequenceSet seqs;
        File fp = ckopen(path, "r");
        readseq1by1(seqs, fp.get());
        std::vector<Prepared> family;
        for (const std::string& r : seqs.residues)
            if (static_cast<int>(r.size()) <= st.max_public) family.push_back(prepare(r, par));
        for (std::size_t i = 0; i < family.size(); ++i)
            for (std::size_t j = 0; j < family.size(); ++j)
                if (i != j) sides.insert(sides.end(), {family[i], family[j]});
    }
    return sides;
}

// The production alignment of each pair of sides (0 with 1, 2 with 3, ...).
void align_all(const std::vector<Prepared>& sides, const RunParams& par) {
    const LoopEnergies loops = example_loops();
    for (std::size_t k = 0; k + 1 < sides.size(); k += 2) {
        const Prepared& a = sides[k];
        const Prepared& b = sides[k + 1];
        MatchRecord result;
        alignRNAstacks_band(a.residues.data(), static_cast<int>(a.residues.size()),
                            b.residues.data(), static_cast<int>(b.residues.size()), a.stacks.data(),
                            static_cast<int>(a.stacks.size()), b.stacks.data(),
                            static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
                            par.bandsize, result, par, loops);
    }
}

// A cell may take the chain ends of the latest full search of its group instead of its own
// search; that holds only when its bar stands clear of every chain end the search left
// out, which few cells' links reach the final score through. So here every such cell is
// searched in full as well and must choose the same link, on more random sequences than
// the plain version has time for and on every ordered pair of two public sets.
TEST_P(PairwiseReference, GroupSearchesAgreeWithFullSearches) {
    const Setting& st = GetParam();
    RunParams par = params_of(st);
    par.check_group_searches = true;
    ChainCounts& counts = chain_counts();
    const std::uint64_t follows0 = counts.group_follows, mismatches0 = counts.group_mismatches;
    align_all(many_pairs(st, par, 20261223), par);
    EXPECT_EQ(counts.group_mismatches - mismatches0, 0U);
    // Groups are searched this way only where the bounds of the search hold.
    const bool bounded = par.GAPST >= 0 && par.GAPET >= 0 && par.weight1 >= 0 && par.weight3 >= 0;
    if (bounded) {
        EXPECT_GT(counts.group_follows - follows0, 0U);
    }
}

// The skips in B may take the highest score of a row from a running maximum over the
// columns that end before a cell's stack starts instead of from the cell's last list; the
// two must agree (the reference comparisons check the alignments it gives), so the list
// never has to decide in its place.
TEST_P(PairwiseReference, RunningSkipsMatchTheLists) {
    const Setting& st = GetParam();
    RunParams par = params_of(st);
    par.always_running_skips = true;
    ChainCounts& counts = chain_counts();
    const std::uint64_t misses0 = counts.running_skip_misses;
    align_all(many_pairs(st, par, 20261224), par);
    EXPECT_EQ(counts.running_skip_misses - misses0, 0U);
}

INSTANTIATE_TEST_SUITE_P(Settings, PairwiseReference, testing::ValuesIn(kSettings), setting_name);

// Sequences made of one hairpin motif repeated with short random spacers: many stacks are
// copies of each other, so links from different chain ends (and from one chain end met
// through several earlier stacks) tie often. Under weights that score in whole units the
// first of equal links must win, as when the links are tried in order.
TEST(PairwiseReferenceTies, RepeatedMotifs) {
    const LoopEnergies loops = example_loops();
    std::mt19937 rng;
    const char* motifs[] = {"GGGAAACCC", "GCGCUUCGGCGC", "GGAUCC"};
    const Setting settings[] = {{.name = "loops_only", .weight1 = 1.0, .weight2 = 0.0},
                                {.name = "halves", .weight1 = 0.5, .weight2 = 0.5},
                                {.name = "defaults"}};
    auto repeated = [&](const std::string& motif) {
        std::string s;
        const int copies = 2 + static_cast<int>(rng() % 4);
        for (int k = 0; k < copies; ++k) {
            s += motif;
            for (int g = static_cast<int>(rng() % 4); g > 0; --g) s.push_back("ACGU"[rng() % 4]);
        }
        return s;
    };
    for (const Setting& st : settings) {
        const RunParams par = params_of(st);
        // A seed per weighting. With "halves", round 52 has two equal links that a search
        // reading the rows of last_a[x] out of order would choose between wrongly.
        rng.seed(20261223u + static_cast<unsigned>(&st - settings));
        for (int round = 0; round < 60; ++round) {
            const std::string motif = motifs[rng() % 3];
            const Prepared a = prepare(repeated(motif), par);
            const Prepared b = prepare(repeated(motif), par);
            ASSERT_TRUE(same_alignment(a, b, par, loops)) << st.name << " round " << round;
        }
    }
}

// Stack lists drawn at random rather than predicted: strands that overlap, cross, or run
// backwards (a 3' strand that starts before the 5' one), which the stack prediction does
// not make but a list handed to the alignment may hold. Then a chain end that ends before a
// cell's stacks start may still share positions with them, and its conflict counts.
TEST(PairwiseReferenceDrawn, StrandsThatCrossOrRunBackwards) {
    const LoopEnergies loops = example_loops();
    std::mt19937 rng(1);
    auto drawn = [&] {
        Prepared p;
        const int len = 14 + static_cast<int>(rng() % 11);
        for (int i = 0; i < len; ++i) p.residues.push_back("ACGU"[rng() % 4]);
        const int count = 3 + static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) {
            // Strands of 1 to 5 residues, loops of -6 to 8: below 0 the strands cross.
            const int l5 = 1 + static_cast<int>(rng() % 5);
            const int l3 = std::max(1, l5 + static_cast<int>(rng() % 3) - 1);
            const int loop = -6 + static_cast<int>(rng() % 15);
            Stack q;
            q.left_start = 1 + static_cast<int>(rng() % static_cast<unsigned>(len));
            q.left_end = q.left_start + l5 - 1;
            q.right_start = q.left_end + loop + 1;
            q.right_end = q.right_start + l3 - 1;
            if (std::min(q.left_start, q.right_start) >= 1 &&
                std::max(q.left_end, q.right_end) <= len)
                p.stacks.push_back(q);
        }
        sortbpu(p.stacks);
        for (std::size_t k = 0; k < p.stacks.size(); ++k)
            p.scores.push_back(static_cast<double>(rng() % 20));
        return p;
    };
    const Setting settings[] = {{.name = "defaults"},
                                {.name = "loops_only", .weight1 = 1.0, .weight2 = 0.0}};
    for (const Setting& st : settings) {
        const RunParams par = params_of(st);
        for (int round = 0; round < 300; ++round) {
            const Prepared a = drawn();
            const Prepared b = drawn();
            ASSERT_TRUE(same_alignment(a, b, par, loops)) << st.name << " round " << round;
        }
    }
}

// Stacks that share their inner pair (and so their children) differ only in their outer
// ends, which the chain score inside them never reads: the pairs of a level whose stacks
// are alike that way are scored once. On Vault sequences some are, and the alignment is
// still the plain one.
TEST(PairwiseReferenceShared, PairsOfAlikeStacksAreScoredOnce) {
    const LoopEnergies loops = example_loops();
    const RunParams par;
    const std::string path = std::string(SOURCE_DIR) + "/../shared/bench-public/Vault_k5_public.fa";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
    SequenceSet seqs;
    File fp = ckopen(path, "r");
    readseq1by1(seqs, fp.get());
    ASSERT_GE(seqs.residues.size(), 2U);
    const Prepared a = prepare(seqs.residues[0], par);
    const Prepared b = prepare(seqs.residues[1], par);
    // The pairs that a chain score is asked for: both stacks enclose others, in the band.
    NestingGraph ga, gb;
    buildarray(a.stacks.data(), static_cast<int>(a.stacks.size()), ga);
    buildarray(b.stacks.data(), static_cast<int>(b.stacks.size()), gb);
    auto hairpin = [](const Stack& s) { return s.right_start - s.left_end - 1; };
    std::uint64_t chained = 1;  // and the top level
    for (std::size_t i = 0; i < a.stacks.size(); ++i)
        for (std::size_t j = 0; j < b.stacks.size(); ++j)
            chained += !ga.children[i].empty() && !gb.children[j].empty() &&
                       std::abs(hairpin(a.stacks[i]) - hairpin(b.stacks[j])) <= par.bandsize &&
                       std::abs(a.stacks[i].left_start - b.stacks[j].left_start) <= par.bandsize;
    const std::uint64_t before = chain_counts().calls.load();
    MatchRecord result;
    alignRNAstacks_band(a.residues.data(), static_cast<int>(a.residues.size()), b.residues.data(),
                        static_cast<int>(b.residues.size()), a.stacks.data(),
                        static_cast<int>(a.stacks.size()), b.stacks.data(),
                        static_cast<int>(b.stacks.size()), a.scores.data(), b.scores.data(),
                        par.bandsize, result, par, loops);
    const std::uint64_t calls = chain_counts().calls.load() - before;
    EXPECT_LT(calls, chained);
    EXPECT_TRUE(same_alignment(a, b, par, loops));
}

// Two stacks with the same inner pair and the same children may still differ in the
// conflict of a child with them, which reads their outer ends too. Here, where stacks may
// skip a residue and hold two pairs, such stacks must not share a chain score.
TEST(PairwiseReferenceShared, AlikeInnerEndsWithOtherConflictsAreScoredApart) {
    const LoopEnergies loops = example_loops();
    const RunParams par = params_of({.name = "bulges", .maxgap = 1, .min_hb = 3, .min_sl = 2});
    const Prepared a = prepare("CCUCACGUUCGACACGCGUGGGACGGCACCNCGUCCCGGGUA", par);
    const Prepared b = prepare("CCCUCACGUUCGAUACGCGUGGGACGGCAUCNCGUCCCGGUAA", par);
    EXPECT_TRUE(same_alignment(a, b, par, loops));
}

// Two changed copies of one sequence, whose stacks may skip up to two residues: many stacks
// share their 5' start and overlap the stacks before them, so the conflicts of a link
// change from one cell of a group to the next. Taking a group's earlier search without
// checking that its bar stands clear of the chain ends it left out gives 59.617 here, not
// 59.777.
TEST(PairwiseReferenceGroups, ConflictsThatChangeWithinAGroup) {
    const LoopEnergies loops = example_loops();
    const RunParams par = params_of({.name = "maxgap_2", .maxgap = 2});
    const Prepared a = prepare(
        "CCUGUUXGUYGCUUCGGGCGACGCGGUAGCUAUAUAUACAGAGGGCGACUACAAUGCCUCUCCGGCAUUAAGACGGUUCUGCACUG"
        "UCAXAUCUGCUCCGAAGGAAGUGCGAUUAU",
        par);
    const Prepared b = prepare(
        "CCUUUUXUGUYGCUUCGGGCGACUCGGUAGCUAUAUUAUACGAGCGGCGAUUAACAAUGCCUCUCCGGCGUAAAGACGGUUUAUGC"
        "AGGGAXGUCCCUCGAGAAGAGAGCGAUUAU",
        par);
    EXPECT_TRUE(same_alignment(a, b, par, loops));
}

// Edge cases of the contract: an empty stack list on either side, and one stack on each.
TEST(PairwiseReferenceEdges, EmptyAndSingleStackLists) {
    const LoopEnergies loops = example_loops();
    const RunParams par;
    const Prepared full = prepare("GGGGAAAACCCCAGGGAAACCCUUU", par);
    ASSERT_FALSE(full.stacks.empty());
    Prepared none{full.residues, {}, {}};
    Prepared one{full.residues, {full.stacks[0]}, {full.scores[0]}};
    EXPECT_TRUE(same_alignment(none, full, par, loops));
    EXPECT_TRUE(same_alignment(full, none, par, loops));
    EXPECT_TRUE(same_alignment(none, none, par, loops));
    EXPECT_TRUE(same_alignment(one, one, par, loops));
    EXPECT_TRUE(same_alignment(one, full, par, loops));
}

}  // namespace
