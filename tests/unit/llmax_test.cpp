// Linear-space affine-gap kernel: scores against a quadratic oracle, edit scripts, matrix W.
#include "aligner/llmax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference/affine_reference.hpp"

namespace {

using Codes = std::vector<unsigned char>;

// Cross-checks the alignment kernel by computing one result along several paths and requiring them
// to agree. run_align pads both stretches, calls ALIGN for a score and an edit script, then has
// CHECK_SCORE price that script again. Random pairs are also compared with affine_reference_score
// and with the score-only align_score, while script_fault checks the shape of the script without
// looking at scores. Fixed cases pin exact scripts, and the closing tests derive the matrix W from
// base sets. Generators start from fixed seeds, so a failing trial can be repeated.
constexpr char kLetters[] = "gactnrywsmkhbvdx";

struct Aligned {
    // Wider than int because one residue against nothing at g = h = INT_MAX already costs
    // 4294967294.
    long long score = 0;
    // An entry of 0 pairs one residue of a with one of b, k > 0 inserts k residues of b, and k < 0
    // deletes -k residues of a.
    std::vector<int> script;
    long long checked = 0;  // CHECK_SCORE of the script
    std::string out;        // what ALIGN printed
};

Codes codes(const std::string& letters);
Aligned run_align(const Codes& a, const Codes& b, int g, int h);
std::string script_fault(const std::vector<int>& script, int M, int N);
Codes random_codes(std::mt19937& rng, int length);
Codes mutate(std::mt19937& rng, const Codes& a);

// Codes of a string of letters from "gactnrywsmkhbvdx".
Codes codes(const std::string& letters) {
    Codes out;
    // A letter's position in kLetters is its code, so c gives 2. The letter must occur there:
    // otherwise find returns npos, which the cast turns into 255, beyond the last code.
    for (char ch : letters)
        out.push_back(static_cast<unsigned char>(std::string(kLetters).find(ch)));
    return out;
}

// ALIGN on a and b (0-based here; ALIGN reads them from 1) with W, capturing its output.
Aligned run_align(const Codes& a, const Codes& b, int g, int h) {
    // Element 0 is padding that shifts the residues to index 1. It also gives ALIGN a real buffer
    // to point at when a stretch is empty.
    Codes pa{0}, pb{0};
    pa.insert(pa.end(), a.begin(), a.end());
    pb.insert(pb.end(), b.begin(), b.end());
    const int M = static_cast<int>(a.size()), N = static_cast<int>(b.size());
    Aligned r;
    r.script = {99, 99};  // stale contents must be replaced
    // The capture closes before CHECK_SCORE runs, so out holds the output of ALIGN alone.
    testing::internal::CaptureStdout();
    r.score = ALIGN(pa.data(), pb.data(), M, N, W, g, h, r.script);
    r.out = testing::internal::GetCapturedStdout();
    r.checked = CHECK_SCORE(pa.data(), pb.data(), M, N, r.script, W, g, h);
    return r;
}

// Empty when script consumes exactly M and N and obeys the merge rules; else the fault.
std::string script_fault(const std::vector<int>& script, int M, int N) {
    // i and j count the residues of a and b consumed so far. The script {0, 1, -2} ends at i = 3,
    // j = 2.
    int i = 0, j = 0;
    for (std::size_t k = 0; k < script.size(); ++k) {
        const int op = script[k];
        if (op == 0) {
            ++i;
            ++j;
        } else if (op > 0) {
            j += op;
        } else {
            // op is negative here, so subtracting it moves i forward by the length of the
            // deletion.
            i -= op;
        }
        // Neighbouring deletions must be a single entry: {-2} passes, {-1, -1} is reported at
        // index 1.
        if (k > 0 && script[k - 1] < 0 && op < 0)
            return "unmerged deletions at " + std::to_string(k);
        // Where an insertion and a deletion meet, the insertion comes first: {1, -2} passes, {-2,
        // 1} does not.
        if (k > 0 && script[k - 1] < 0 && op > 0)
            return "insertion after deletion at " + std::to_string(k);
    }
    // Totals are compared only after the walk, so a misplaced entry is reported ahead of a wrong
    // length.
    if (i != M || j != N) {
        return "consumes " + std::to_string(i) + "," + std::to_string(j) + " of " +
               std::to_string(M) + "," + std::to_string(N);
    }
    return "";
}

// Mostly unambiguous residues, with a quarter drawn from n..x so that ambiguity matters.
Codes random_codes(std::mt19937& rng, int length) {
    Codes out;
    for (int p = 0; p < length; ++p) {
        // The first draw picks the group and the second the code: 4..15 one time in four,
        // otherwise 0..3, which are g, a, c and t.
        out.push_back(static_cast<unsigned char>(rng() % 4 == 0 ? 4 + rng() % 12 : rng() % 4));
    }
    return out;
}

// A copy of a with substitutions and runs of insertions and deletions, so gaps open inside.
Codes mutate(std::mt19937& rng, const Codes& a) {
    Codes out;
    // The branches advance p themselves. An empty a never enters the loop and so yields an empty
    // copy.
    for (std::size_t p = 0; p < a.size();) {
        // Rolls 0, 1 and 2 of 20 edit the copy; the other 17 copy one residue unchanged.
        const unsigned roll = rng() % 20;
        if (roll == 0) {
            // The run may carry p past the end of a, which simply ends the loop. A short a can
            // therefore lose all its residues.
            p += 1 + rng() % 6;  // deletion run
        } else if (roll == 1) {
            // p stays where it is, so the run lands before the current residue, which then gets a
            // roll of its own.
            Codes run = random_codes(rng, 1 + static_cast<int>(rng() % 6));
            out.insert(out.end(), run.begin(), run.end());
        } else if (roll == 2) {
            // The draw covers all 16 codes, so it can return the residue it replaces.
            out.push_back(static_cast<unsigned char>(rng() % 16));
            ++p;
        } else {
            out.push_back(a[p++]);
        }
    }
    return out;
}

// ---- Scores and scripts against the quadratic oracle, per gap setting ----

struct GapSetting {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A gap of k residues costs g + h * k: with g = 3 and h = 2, three residues cost 9.
    int g;
    int h;
};

const GapSetting kGapSettings[] = {
    {"defaults_3_2", 3, 2},
    {"open0_ext1", 0, 1},
    {"open1_ext1", 1, 1},
    {"open8_ext1", 8, 1},
    {"open2_ext5", 2, 5},
    {"open2_ext1", 2, 1},
    {"open4_ext0", 4, 0},
    {"free_gaps", 0, 0},
    // Scores too wide for the 16-bit pass.
    {"open3000_ext2", 3000, 2},
};

class AlignVsReference : public testing::TestWithParam<GapSetting> {};

TEST_P(AlignVsReference, RandomPairsMatchAndRescore) {
    const GapSetting gs = GetParam();
    // The seed depends on the setting, so each row of kGapSettings draws its own repeatable pairs;
    // 3 and 2 give 1032.
    std::mt19937 rng(1000u + static_cast<unsigned>(gs.g * 10 + gs.h));
    for (int trial = 0; trial < 150; ++trial) {
        // A quarter tiny stretches (boundary cases), the rest up to 300 residues.
        const int la = static_cast<int>(trial % 4 == 0 ? rng() % 4 : rng() % 301);
        const Codes a = random_codes(rng, la);
        // Trials cycle through four shapes: a tiny a with its mutated copy, a longer a against 0
        // to 3 residues, a longer a with its mutated copy, and two unrelated longer stretches.
        const Codes b =
            trial % 2 == 0
                ? mutate(rng, a)
                : random_codes(rng, static_cast<int>(trial % 4 == 1 ? rng() % 4 : rng() % 301));
        SCOPED_TRACE("trial " + std::to_string(trial) + " lengths " + std::to_string(a.size()) +
                     "," + std::to_string(b.size()));
        const Aligned r = run_align(a, b, gs.g, gs.h);
        EXPECT_EQ(r.score, affine_reference_score(a, b, W, gs.g, gs.h));
        // align_score takes the unpadded codes, read from index 0, unlike ALIGN.
        EXPECT_EQ(align_score(a.data(), b.data(), la, static_cast<int>(b.size()), W, gs.g, gs.h),
                  r.score);
        // CHECK_SCORE charges the opening for each entry, so when g is above zero a gap split over
        // two entries would rescore below r.score and fail here.
        EXPECT_EQ(r.checked, r.score);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(script_fault(r.script, la, static_cast<int>(b.size())), "");
    }
}

// The scores of many prefix pairs from one pass: each the score of its own pass.
TEST_P(AlignVsReference, PrefixScoresFromOnePassMatchOwnPasses) {
    const GapSetting gs = GetParam();
    std::mt19937 rng(3000u + static_cast<unsigned>(gs.g * 10 + gs.h));
    for (int trial = 0; trial < 40; ++trial) {
        const Codes a = random_codes(rng, 1 + static_cast<int>(rng() % 200));
        const Codes b =
            trial % 2 == 0 ? mutate(rng, a) : random_codes(rng, 1 + static_cast<int>(rng() % 200));
        // mutate can delete the whole of a short a. With lb = 0 the modulo below would divide by
        // zero, and no prefix of at least one residue would exist.
        if (b.empty()) continue;
        const int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
        // Random prefixes, with repeats, the full stretches and the one-residue corner.
        std::vector<std::pair<int, int>> queries{{la, lb}, {1, 1}, {la, 1}, {1, lb}};
        for (int k = 0; k < 20; ++k)
            queries.emplace_back(1 + static_cast<int>(rng() % static_cast<unsigned>(la)),
                                 1 + static_cast<int>(rng() % static_cast<unsigned>(lb)));
        // Four fixed queries come first, so index 5 is the second random one. Repeating it
        // guarantees a duplicate whatever the draws were.
        queries.push_back(queries[5]);
        std::vector<long long> scores, with_profile;
        align_scores(a.data(), b.data(), queries, W, gs.g, gs.h, scores);
        // The same pass from the scores of each code against b's residues.
        std::vector<std::int16_t> profile(static_cast<std::size_t>(kNumCodes * lb));
        for (int c = 0; c < kNumCodes; ++c)
            for (int j = 0; j < lb; ++j)
                profile[static_cast<std::size_t>(c * lb + j)] =
                    static_cast<std::int16_t>(W[c][b[static_cast<std::size_t>(j)]]);
        align_scores(a.data(), b.data(), queries, W, gs.g, gs.h, with_profile, profile.data(),
                     static_cast<std::size_t>(lb));
        // Fatal on a mismatch, because the loop below indexes scores by query number.
        ASSERT_EQ(scores.size(), queries.size());
        EXPECT_EQ(with_profile, scores) << "trial " << trial;
        for (std::size_t k = 0; k < queries.size(); ++k) {
            const auto [i, j] = queries[k];
            EXPECT_EQ(scores[k], align_score(a.data(), b.data(), i, j, W, gs.g, gs.h))
                << "trial " << trial << " prefix " << i << "," << j;
        }
    }
}

// gtest applies this to the whole suite, including the TEST_P defined further down.
INSTANTIATE_TEST_SUITE_P(Gaps, AlignVsReference, testing::ValuesIn(kGapSettings),
                         [](const testing::TestParamInfo<GapSetting>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Every pair of g/a/c/t stretches up to 4 against up to 3 residues, so that each boundary
// case of the recursion meets each gap setting.
TEST_P(AlignVsReference, AllShortStretchesMatchReference) {
    const GapSetting gs = GetParam();
    std::vector<Codes> stretches{{}};
    // The list grows while it is walked. Stretches are appended in order of length, so the first
    // one of length 4 ends the loop, leaving 1 + 4 + 16 + 64 + 256 = 341.
    for (std::size_t k = 0; k < stretches.size() && stretches[k].size() < 4; ++k) {
        for (unsigned char code = 0; code < 4; ++code) {
            // A copy, not a reference: push_back may reallocate the list and would leave a
            // reference to stretches[k] dangling.
            Codes longer = stretches[k];
            longer.push_back(code);
            stretches.push_back(longer);
        }
    }
    int failures = 0;
    for (const Codes& a : stretches) {
        Codes pa{0};
        pa.insert(pa.end(), a.begin(), a.end());
        for (const Codes& b : stretches) {
            // Leaves 85 choices for b, hence 341 * 85 = 28985 pairs for each gap setting.
            if (b.size() > 3) continue;
            Codes pb{0};
            pb.insert(pb.end(), b.begin(), b.end());
            const int M = static_cast<int>(a.size()), N = static_cast<int>(b.size());
            std::vector<int> script;
            // int is enough here: deleting four residues and inserting three costs at most 3008 +
            // 3006 under the widest setting.
            const int score = ALIGN(pa.data(), pb.data(), M, N, W, gs.g, gs.h, script);
            const bool ok =
                score == affine_reference_score(a, b, W, gs.g, gs.h) &&
                align_score(a.data(), b.data(), M, N, W, gs.g, gs.h) == score &&
                CHECK_SCORE(pa.data(), pb.data(), M, N, script, W, gs.g, gs.h) == score &&
                script_fault(script, M, N).empty();
            // failures rises only when a pair fails. The first five are described, and the rest
            // are just counted for the check after the loops.
            if (!ok && ++failures <= 5) ADD_FAILURE() << "lengths " << M << "," << N;
        }
    }
    EXPECT_EQ(failures, 0);
}

// ---- Fixed cases with their exact scripts ----

struct AlignCase {
    const char* name;
    const char* a;
    const char* b;
    int g;
    int h;
    long long score;
    std::vector<int> script;
};

// Several rows pin how ties are broken, not just the score. For g against gg, {0, 1} and {1, 0}
// both score 3 - 5 = -2, yet only the first is accepted. For gggg against a at 2 and 1, a mismatch
// with a gap of three (-4 - 5) equals two gaps (-3 - 6), and the two gaps are expected. A kernel
// change can keep every score right and still fail here.
const AlignCase kAlignCases[] = {
    {"both_empty", "", "", 3, 2, 0, {}},
    {"first_empty", "", "gac", 3, 2, -9, {3}},
    {"second_empty", "ga", "", 3, 2, -7, {-2}},
    {"identical_one", "g", "g", 3, 2, 3, {0}},
    {"identical_fourteen", "gacttacgatcagt", "gacttacgatcagt", 3, 2, 42, std::vector<int>(14, 0)},
    {"match_then_gap_lowest_index_wins", "g", "gg", 3, 2, -2, {0, 1}},
    {"mismatch_beats_two_gaps", "a", "c", 3, 2, -4, {0}},
    {"two_gaps_beat_mismatch", "a", "c", 0, 1, -2, {1, -1}},
    {"insertion_moves_before_deletion", "gg", "a", 0, 1, -3, {1, -2}},
    {"tie_splits_where_lower_half_opens_deletion", "gg", "g", 3, 2, -2, {0, -1}},
    {"one_residue_joins_opened_deletion", "gggg", "a", 2, 1, -9, {1, -4}},
    {"n_matches_anything", "nnn", "gac", 3, 2, 9, {0, 0, 0}},
    {"x_scored_as_n", "gax", "xxc", 3, 2, 9, {0, 0, 0}},
    // The largest int penalties: gap costs pass the int range and stay exact.
    {"largest_penalties_second_empty", "g", "", INT_MAX, INT_MAX, -4294967294LL, {-1}},
    {"largest_penalties_first_empty", "", "gact", INT_MAX, INT_MAX, -10737418235LL, {4}},
    {"largest_penalties_no_gap", "gact", "gact", INT_MAX, INT_MAX, 12, {0, 0, 0, 0}},
    {"largest_penalties_mismatches", "ggt", "aac", INT_MAX, INT_MAX, -12, {0, 0, 0}},
    {"lowest_opening_rewards_two_gaps", "g", "g", INT_MIN, 0, 4294967296LL, {1, -1}},
};

class AlignFixed : public testing::TestWithParam<AlignCase> {};

TEST_P(AlignFixed, ScoreAndScript) {
    const AlignCase& c = GetParam();
    const Aligned r = run_align(codes(c.a), codes(c.b), c.g, c.h);
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.script, c.script);
    // Compared with the table's score, not r.score, so ALIGN and CHECK_SCORE are each held to the
    // literal value.
    EXPECT_EQ(r.checked, c.score);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignFixed, testing::ValuesIn(kAlignCases),
                         [](const testing::TestParamInfo<AlignCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---- Long stretches: the rows follow N, with no fixed limit ----

TEST(AlignLong, IdenticalStretchesOf5000) {
    std::mt19937 rng(5000);
    Codes a;
    for (int p = 0; p < 5000; ++p) a.push_back(static_cast<unsigned char>(rng() % 4));
    const Aligned r = run_align(a, a, 3, 2);
    // 5000 matches at +3 each. Only pairing each residue with its own copy reaches this total, so
    // the script below is the single right answer.
    EXPECT_EQ(r.score, 15000);
    EXPECT_EQ(r.script, std::vector<int>(5000, 0));
    EXPECT_EQ(r.out, "");
}

TEST(AlignLong, MutatedStretchOf5000RescoresItsScript) {
    std::mt19937 rng(5001);
    const Codes a = random_codes(rng, 5000);
    const Codes b = mutate(rng, a);
    const Aligned r = run_align(a, b, 3, 2);
    // No reference score is computed for this pair. The test shows that the script earns the
    // reported score and covers both stretches, not that the score is the best possible.
    EXPECT_EQ(r.checked, r.score);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(script_fault(r.script, 5000, static_cast<int>(b.size())), "");
}

TEST(AlignLong, ShortAgainst5000MatchesReference) {
    std::mt19937 rng(5002);
    const Codes longer = random_codes(rng, 5000);
    const Codes shorter = random_codes(rng, 3);
    // Both orders run, so N is 5000 in one pass and 3 in the other.
    for (const auto& [a, b] : {std::pair{shorter, longer}, std::pair{longer, shorter}}) {
        const Aligned r = run_align(a, b, 3, 2);
        EXPECT_EQ(r.score, affine_reference_score(a, b, W, 3, 2));
        EXPECT_EQ(r.checked, r.score);
        EXPECT_EQ(r.out, "");
    }
}

// The score-only pass against ALIGN where scores run far past 32 bits: penalties up to
// INT_MAX, on stretches of up to 200 residues.
TEST(AlignScore, LargePenaltiesMatchAlign) {
    std::mt19937 rng(5003);
    // The pairs stress opening and extension together and then separately. At INT_MAX for both,
    // 200 residues against nothing cost 201 * 2147483647 = 431644213047.
    const std::pair<int, int> gaps[] = {
        {INT_MAX, INT_MAX}, {INT_MAX, 0}, {0, INT_MAX}, {1000000007, 3}};
    for (const auto& [g, h] : gaps)
        for (int trial = 0; trial < 20; ++trial) {
            const Codes a = random_codes(rng, static_cast<int>(rng() % 201));
            const Codes b =
                trial % 2 ? mutate(rng, a) : random_codes(rng, static_cast<int>(rng() % 201));
            const int M = static_cast<int>(a.size()), N = static_cast<int>(b.size());
            const Aligned r = run_align(a, b, g, h);
            EXPECT_EQ(align_score(a.data(), b.data(), M, N, W, g, h), r.score)
                << "g " << g << " h " << h << " lengths " << M << "," << N;
        }
}

// ---- CHECK_SCORE charges every operation on its own ----

TEST(CheckScore, EachGapOperationIsOneGap) {
    const Codes a{0, 0, 1}, b{0, 0, 2};  // g g a / g g c, addressed from 1
    // Element 0 is padding although it holds a g, so the pairs scored are g with g and a with c: 3
    // - 4 = -1.
    EXPECT_EQ(CHECK_SCORE(a.data(), b.data(), 2, 2, {0, 0}, W, 3, 2), -1);
    EXPECT_EQ(CHECK_SCORE(a.data(), b.data(), 2, 2, {0, 1, -1}, W, 3, 2), 3 - 5 - 5);
    EXPECT_EQ(CHECK_SCORE(a.data(), b.data(), 2, 2, {0, -1, 1}, W, 3, 2), 3 - 5 - 5);
    // Each gap of two costs 3 + 2 * 2 = 7.
    EXPECT_EQ(CHECK_SCORE(a.data(), b.data(), 2, 2, {-2, 2}, W, 3, 2), -7 - 7);
    // The same residues are gapped as in the line above, but four entries pay four openings: -20
    // instead of -14. This is why ALIGN has to merge its deletions.
    EXPECT_EQ(CHECK_SCORE(a.data(), b.data(), 2, 2, {-1, -1, 1, 1}, W, 3, 2), -5 * 4);
}

// ---- The score matrix ----

// Base set of each code as bits A=1, C=2, G=4, T=8.
constexpr int kBases[kNumCodes] = {4, 1, 2, 8, 15, 5, 10, 9, 6, 3, 12, 11, 14, 7, 13, 15};

TEST(ScoreMatrix, EveryEntryFollowsSharedBases) {
    for (int p = 0; p < kNumCodes; ++p) {
        for (int q = 0; q < kNumCodes; ++q) {
            // Codes match when their base sets overlap. r is 5 (A, G): with a, 5 & 1 is 1, so +3;
            // with y, which is 10 (C, T), 5 & 10 is 0, so -4. kBases must keep the order of
            // kLetters.
            EXPECT_EQ(W[p][q], (kBases[p] & kBases[q]) ? 3 : -4)
                << kLetters[p] << " vs " << kLetters[q];
        }
    }
}

struct PairCase {
    const char* name;
    char p;
    char q;
    int score;  // both orders
};

// Scores are written out rather than computed, so they also guard against a mistake in kBases. h
// is A, C or T, hence -4 against g.
const PairCase kPairCases[] = {
    {"a_a", 'a', 'a', 3},  {"a_g", 'a', 'g', -4}, {"r_a", 'r', 'a', 3},  {"r_y", 'r', 'y', -4},
    {"w_s", 'w', 's', -4}, {"m_k", 'm', 'k', -4}, {"n_d", 'n', 'd', 3},  {"x_g", 'x', 'g', 3},
    {"x_n", 'x', 'n', 3},  {"x_x", 'x', 'x', 3},  {"h_g", 'h', 'g', -4}, {"b_a", 'b', 'a', -4},
};

class ScoreMatrixPair : public testing::TestWithParam<PairCase> {};

TEST_P(ScoreMatrixPair, BothOrders) {
    const PairCase& c = GetParam();
    // Both letters must occur in kLetters, since a missing one would become index -1 into W.
    const int p = static_cast<int>(std::string(kLetters).find(c.p));
    const int q = static_cast<int>(std::string(kLetters).find(c.q));
    EXPECT_EQ(W[p][q], c.score);
    EXPECT_EQ(W[q][p], c.score);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ScoreMatrixPair, testing::ValuesIn(kPairCases),
                         [](const testing::TestParamInfo<PairCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(ScoreMatrix, NAndXScorePlusThreeAgainstEveryCode) {
    for (int q = 0; q < kNumCodes; ++q) {
        // 4 and 15 are the positions of n and x in kLetters. Row and column are both read, so a
        // one-sided edit of W is caught.
        EXPECT_EQ(W[4][q], 3) << kLetters[q];
        EXPECT_EQ(W[q][4], 3) << kLetters[q];
        EXPECT_EQ(W[15][q], 3) << kLetters[q];
        EXPECT_EQ(W[q][15], 3) << kLetters[q];
    }
}

// One row of gap_row16 taken cell by cell, as its comment writes it.
template <int Step>
void gap_row16_plain(const std::int16_t* prof, int c0, int n, int G, int E, int e_first,
                     const std::int16_t* prev, std::int16_t* V, std::int16_t* cur) {
    int e = e_first;
    for (int k = 1; k <= n; ++k) {
        const int i = k * Step;
        if (k > 1) e = std::max(cur[i - Step] - G, e) - E;
        V[i] = static_cast<std::int16_t>(std::max(prev[i] - G, static_cast<int>(V[i])) - E);
        cur[i] = static_cast<std::int16_t>(
            std::max({prof[c0 + i] + prev[i - Step], e, static_cast<int>(V[i])}));
    }
}

// Random rows of both directions, around the blocks of 8 and 16 cells, with gap
// extensions up to where 15 E, a lane's fall in a block of 16, no longer fits 16 bits: the
// row on the processor's widest vectors, on vectors of eight, and cell by cell.
template <int Step>
void check_gap_rows(std::mt19937& rng) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        // Every tenth row: one block of 16 cells with gap extensions whose 15 E, the fall
        // of a lane in such a block, passes INT16_MAX, and high scores, so that every gap
        // met still fits 16 bits.
        const bool high = round % 10 == 9;
        const int n = high ? 16 : uniform(0, 70);
        const int E = high ? uniform(2500, 3500) : uniform(0, 6);
        const int G = high ? uniform(0, 100) : uniform(0, 12);
        const int lo = high ? 28000 : -3000, hi = high ? 30000 : 3000;
        const int e_first = uniform(lo, hi);
        std::vector<std::int16_t> prof(static_cast<std::size_t>(2 * n + 2)), prev(prof.size()),
            V(prof.size());
        for (std::int16_t& p : prof) p = static_cast<std::int16_t>(uniform(-4, 3));
        for (std::int16_t& p : prev) p = static_cast<std::int16_t>(uniform(lo, hi));
        for (std::int16_t& v : V) v = static_cast<std::int16_t>(uniform(lo, hi));
        // Cells 1..n after the boundary at index n (Step 1: n + 1.. 2n; Step -1: n - 1..0).
        const std::size_t at = static_cast<std::size_t>(n);
        const int c0 = 0;
        std::vector<std::int16_t> want_cur(prof.size(), 7), want_V = V;
        gap_row16_plain<Step>(prof.data() + at, c0, n, G, E, e_first, prev.data() + at,
                              want_V.data() + at, want_cur.data() + at);
        for (const bool portable : {false, true}) {
            std::vector<std::int16_t> cur(prof.size(), 7), got_V = V;
            gap_row16<Step>(prof.data() + at, c0, n, G, E, e_first, prev.data() + at,
                            got_V.data() + at, cur.data() + at, portable);
            ASSERT_EQ(cur, want_cur) << "step " << Step << " round " << round << " n " << n << " G "
                                     << G << " E " << E << " portable " << portable;
            ASSERT_EQ(got_V, want_V)
                << "step " << Step << " round " << round << " portable " << portable;
        }
    }
}

TEST(GapRow16, WideAndNarrowVectorsMatchTheCells) {
    std::mt19937 rng(20270105);
    check_gap_rows<1>(rng);
    check_gap_rows<-1>(rng);
}

}  // namespace
