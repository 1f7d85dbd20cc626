// Seeded multiple stack alignment with a scripted pairwise aligner: seed pairs, column
// counts against min_perc, compaction, tie handling and the generator draws.
#include "aligner/malign_band.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// What one scripted pairwise alignment reports.
struct Reply {
    double score = 0.0;
    std::vector<PairEntry> pairs;
};

// One call the multiple alignment made: which sequences, and whether the first list was
// the first sequence's own stack list (a seed alignment) or the column stacks.
struct Call {
    int a = -1;
    int b = -1;
    bool seed = false;
    std::vector<Stack> stacks_a;
    std::vector<double> scores_a;
};

// A generator in the state the aligner leaves it after start-up: seed 10, one draw dropped.
Rng started_rng() {
    Rng g;
    g.idum = 10;
    random1(g);
    return g;
}

// The seed pair the next trial draws from g (g is left unchanged).
std::pair<int, int> next_pair(Rng g, int num_seq) {
    const int a = ran_number(num_seq - 1, g);
    const int b = a + 1 + ran_number(num_seq - a - 1, g);
    return {a, b};
}

// A started generator advanced by whole trials until its next trial draws (a, b).
Rng rng_before_pair(int num_seq, int a, int b) {
    Rng g = started_rng();
    for (int trial = 0; trial < 1000; ++trial) {
        if (next_pair(g, num_seq) == std::make_pair(a, b)) return g;
        random1(g);
        random1(g);
    }
    ADD_FAILURE() << "no trial draws (" << a << ", " << b << ")";
    return g;
}

bool same_state(const Rng& x, const Rng& y) {
    return x.ma == y.ma && x.inext == y.inext && x.inextp == y.inextp && x.iff == y.iff &&
           x.idum == y.idum;
}

// The seed pairs of the next `trials` trials drawn from g (g is left unchanged).
std::vector<std::pair<int, int>> trial_pairs(Rng g, int num_seq, int trials) {
    std::vector<std::pair<int, int>> out;
    for (int t = 0; t < trials; ++t) {
        out.push_back(next_pair(g, num_seq));
        random1(g);
        random1(g);
    }
    return out;
}

// Sequences told apart by their residue buffers, each with dummy stacks; the scripted
// pairwise aligner answers by its inputs alone (seed pair, or first sequence and the
// sequence its columns are aligned against), as the multiple alignment requires.
class ScriptedAlignment : public testing::Test {
   protected:
    void make_sequences(const std::vector<int>& stack_counts) {
        const int n = static_cast<int>(stack_counts.size());
        residues.clear();
        lists.clear();
        scores.clear();
        for (int i = 0; i < n; ++i) {
            residues.push_back(std::string(static_cast<std::size_t>(30 + i), 'A'));
            StackList list;
            std::vector<double> sc;
            for (int s = 0; s < stack_counts[static_cast<std::size_t>(i)]; ++s) {
                list.push_back(
                    Stack{100 * i + s + 1, 100 * i + s + 2, 100 * i + s + 50, 100 * i + s + 51});
                sc.push_back(10.0 * i + s + 0.5);
            }
            lists.push_back(list);
            scores.push_back(sc);
        }
        result.assign(static_cast<std::size_t>(n), MatchRecord{});
    }

    int index_of(const char* r) const {
        for (std::size_t i = 0; i < residues.size(); ++i)
            if (residues[i].c_str() == r) return static_cast<int>(i);
        ADD_FAILURE() << "aligner called with unknown residues";
        return -1;
    }

    PairAligner aligner() {
        return [this](const char* ra, int len_a, const char* rb, int len_b, const Stack* sa, int na,
                      const Stack* sb, int nb, const double* sca, const double* scb, int band,
                      MatchRecord& rec, const RunParams& p, const LoopEnergies&) {
            Call c;
            c.a = index_of(ra);
            c.b = index_of(rb);
            EXPECT_EQ(len_a, static_cast<int>(residues[static_cast<std::size_t>(c.a)].size()));
            EXPECT_EQ(len_b, static_cast<int>(residues[static_cast<std::size_t>(c.b)].size()));
            EXPECT_EQ(sb, lists[static_cast<std::size_t>(c.b)].data());
            EXPECT_EQ(nb, static_cast<int>(lists[static_cast<std::size_t>(c.b)].size()));
            EXPECT_EQ(scb, scores[static_cast<std::size_t>(c.b)].data());
            EXPECT_EQ(band, p.bandsize);
            EXPECT_EQ(rec.num_pair(), 0) << "record not emptied before the call";
            c.seed = sa == lists[static_cast<std::size_t>(c.a)].data();
            c.stacks_a.assign(sa, sa + na);
            c.scores_a.assign(sca, sca + na);
            const auto& replies = c.seed ? seed_reply : column_reply;
            auto it = replies.find({c.a, c.b});
            const Reply reply = it == replies.end() ? Reply{} : it->second;
            {
                std::lock_guard<std::mutex> guard(calls_lock);  // alignments may run in parallel
                calls.push_back(c);
            }
            rec.pair.insert(rec.pair.end(), reply.pairs.begin(), reply.pairs.end());
            return reply.score;
        };
    }

    double run(Rng& g) {
        return malign_band(residues, lists, scores, result, par, loops, g, {}, aligner());
    }

    // The recorded calls of one kind, in the order of their sequences.
    std::vector<Call> calls_of(bool seed) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.seed == seed) out.push_back(c);
        std::sort(out.begin(), out.end(), [](const Call& x, const Call& y) {
            return std::make_pair(x.a, x.b) < std::make_pair(y.a, y.b);
        });
        return out;
    }

    // Fills every result row with a marker, so that an untouched table can be recognised.
    void mark_result() {
        for (MatchRecord& r : result) r.pair = {PairEntry{-7, -7}};
    }
    void expect_marked() const {
        for (std::size_t u = 0; u < result.size(); ++u)
            EXPECT_EQ(result[u].pair, (std::vector<PairEntry>{{-7, -7}})) << "row " << u;
    }

    std::vector<std::string> residues;
    std::vector<StackList> lists;
    std::vector<std::vector<double>> scores;
    std::vector<MatchRecord> result;
    RunParams par;
    LoopEnergies loops;
    // Seed alignments by (a, b); column alignments by (first seed sequence, other sequence).
    std::map<std::pair<int, int>, Reply> seed_reply;
    std::map<std::pair<int, int>, Reply> column_reply;
    std::mutex calls_lock;
    std::vector<Call> calls;
};

TEST_F(ScriptedAlignment, WorkedThreeSequenceExample) {
    make_sequences({8, 6, 4});
    par.num_seeds = 1;
    par.min_perc = 0.7;
    seed_reply[{0, 2}] = Reply{10.0, {{4, 1}, {7, 3}}};
    column_reply[{0, 1}] = Reply{4.0, {{1, 5}}};
    Rng g = rng_before_pair(3, 0, 2);

    const double best = run(g);

    const std::vector<Call> seeds = calls_of(true), columns = calls_of(false);
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(std::make_pair(seeds[0].a, seeds[0].b), std::make_pair(0, 2));
    // The column stacks are sequence 0's stacks 4 and 7, with their scores.
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(std::make_pair(columns[0].a, columns[0].b), std::make_pair(0, 1));
    EXPECT_EQ(columns[0].stacks_a, (std::vector<Stack>{lists[0][4], lists[0][7]}));
    EXPECT_EQ(columns[0].scores_a, (std::vector<double>{scores[0][4], scores[0][7]}));
    // Seed score and one column alignment, over the two alignments involving sequence 0.
    EXPECT_EQ(best, (10.0 + 4.0) / 2);
    // Column 0 (count 2, 0.67) is dropped; column 1 (count 3) stays.
    EXPECT_EQ(result[0].pair, (std::vector<PairEntry>{{7, 7}}));
    EXPECT_EQ(result[1].pair, (std::vector<PairEntry>{{7, 5}}));
    EXPECT_EQ(result[2].pair, (std::vector<PairEntry>{{7, 3}}));
}

// Two sequences: every trial draws (0, 1) and the result is the seed alignment's score
// when that is above 0.0.
struct TwoSequenceCase {
    const char* name;
    double seed_score;
    double expect_best;
    bool table_written;
};
void PrintTo(const TwoSequenceCase& c, std::ostream* os) { *os << c.name; }

class TwoSequences : public ScriptedAlignment,
                     public testing::WithParamInterface<TwoSequenceCase> {};

TEST_P(TwoSequences, SeedPairIsAlwaysZeroOne) {
    const TwoSequenceCase& c = GetParam();
    make_sequences({3, 3});
    mark_result();
    par.num_seeds = 5;
    seed_reply[{0, 1}] = Reply{c.seed_score, {{0, 2}, {2, 1}}};
    Rng g = started_rng();
    for (const auto& pair : trial_pairs(g, 2, 5)) EXPECT_EQ(pair, std::make_pair(0, 1));

    EXPECT_EQ(run(g), c.expect_best);

    EXPECT_FALSE(calls.empty());
    for (const Call& call : calls) {
        EXPECT_TRUE(call.seed);
        EXPECT_EQ(std::make_pair(call.a, call.b), std::make_pair(0, 1));
    }
    if (c.table_written) {
        EXPECT_EQ(result[0].pair, (std::vector<PairEntry>{{0, 0}, {2, 2}}));
        EXPECT_EQ(result[1].pair, (std::vector<PairEntry>{{0, 2}, {2, 1}}));
    } else {
        expect_marked();
    }
}

const std::vector<TwoSequenceCase> kTwoSequenceCases = {
    {"PositiveScore", 6.25, 6.25, true},
    {"ZeroScore", 0.0, 0.0, false},
    {"NegativeScore", -3.0, 0.0, false},
};

INSTANTIATE_TEST_SUITE_P(Scores, TwoSequences, testing::ValuesIn(kTwoSequenceCases),
                         [](const testing::TestParamInfo<TwoSequenceCase>& i) {
                             return i.param.name;
                         });

TEST_F(ScriptedAlignment, NoTrialsLeaveTableAndGeneratorAlone) {
    for (int seeds : {0, -3}) {
        SCOPED_TRACE(seeds);
        make_sequences({3, 3, 3});
        mark_result();
        calls.clear();
        par.num_seeds = seeds;
        seed_reply[{0, 1}] = Reply{5.0, {{0, 0}}};
        Rng g = started_rng();
        const Rng before = g;

        EXPECT_EQ(run(g), 0.0);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(same_state(g, before));
        expect_marked();
    }
}

TEST_F(ScriptedAlignment, MinPercAboveOneKeepsScoreButNoColumn) {
    make_sequences({3, 3});
    mark_result();
    par.num_seeds = 1;
    par.min_perc = 1.5;
    seed_reply[{0, 1}] = Reply{4.5, {{0, 0}, {1, 2}}};
    Rng g = started_rng();

    EXPECT_EQ(run(g), 4.5);
    for (const MatchRecord& r : result) EXPECT_EQ(r.num_pair(), 0);
}

// Four sequences: the seed pair carries columns 0 and 1, one other sequence carries
// column 0 only, the last carries nothing. Counts 3 (0.75) and 2 (0.5).
struct FourSequenceCase {
    const char* name;
    double min_perc;
    bool keep0;
    bool keep1;
};
void PrintTo(const FourSequenceCase& c, std::ostream* os) { *os << c.name; }

class FourSequences : public ScriptedAlignment,
                      public testing::WithParamInterface<FourSequenceCase> {};

TEST_P(FourSequences, ColumnsKeptByCount) {
    const FourSequenceCase& c = GetParam();
    make_sequences({4, 4, 4, 4});
    par.num_seeds = 1;
    par.min_perc = c.min_perc;
    Rng g = started_rng();
    const auto [a, b] = next_pair(g, 4);
    std::vector<int> others;
    for (int u = 0; u < 4; ++u)
        if (u != a && u != b) others.push_back(u);
    seed_reply[{a, b}] = Reply{8.0, {{1, 2}, {3, 0}}};
    column_reply[{a, others[0]}] = Reply{2.0, {{0, 3}}};
    column_reply[{a, others[1]}] = Reply{-1.0, {}};

    EXPECT_EQ(run(g), (8.0 + 2.0 + -1.0) / 3);

    // Per column, the expected entry of every row.
    std::vector<std::vector<PairEntry>> expect(4);
    auto add = [&](PairEntry row_a, PairEntry row_b, PairEntry row_o0, PairEntry row_o1) {
        expect[static_cast<std::size_t>(a)].push_back(row_a);
        expect[static_cast<std::size_t>(b)].push_back(row_b);
        expect[static_cast<std::size_t>(others[0])].push_back(row_o0);
        expect[static_cast<std::size_t>(others[1])].push_back(row_o1);
    };
    if (c.keep0) add({1, 1}, {1, 2}, {1, 3}, {-1, -1});
    if (c.keep1) add({3, 3}, {3, 0}, {-1, -1}, {-1, -1});
    for (int u = 0; u < 4; ++u)
        EXPECT_EQ(result[static_cast<std::size_t>(u)].pair, expect[static_cast<std::size_t>(u)])
            << "row " << u << " (seed pair " << a << ", " << b << ")";
}

const std::vector<FourSequenceCase> kFourSequenceCases = {
    {"Default", 0.7, true, false},
    {"ExactlyThreeQuarters", 0.75, true, false},
    {"AboveThreeQuarters", 0.76, false, false},
    {"Half", 0.5, true, true},
};

INSTANTIATE_TEST_SUITE_P(MinPerc, FourSequences, testing::ValuesIn(kFourSequenceCases),
                         [](const testing::TestParamInfo<FourSequenceCase>& i) {
                             return i.param.name;
                         });

// Three sequences; the first trial's seed pair against the first trial that draws another
// pair. Only these two pairs share stacks; a column alignment adds 0.0, so a trial's mean
// is its seed score over 2, and min_perc 0.6 keeps a column the seed pair alone carries.
class TwoSeedPairs : public ScriptedAlignment {
   protected:
    void SetUp() override {
        make_sequences({3, 3, 3});
        par.min_perc = 0.6;
        const std::vector<std::pair<int, int>> pairs = trial_pairs(started_rng(), 3, 50);
        first = pairs[0];
        for (std::size_t t = 1; t < pairs.size(); ++t)
            if (pairs[t] != first) {
                second = pairs[t];
                second_trial = static_cast<int>(t);
                break;
            }
        ASSERT_GT(second_trial, 0) << "the generator drew one pair only";
    }
    std::pair<int, int> first, second;
    int second_trial = -1;
};

struct TieCase {
    const char* name;
    double second_score;
    bool second_wins;
};
void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class TrialOrder : public TwoSeedPairs, public testing::WithParamInterface<TieCase> {};

TEST_P(TrialOrder, OnlyStrictlyBetterMeanReplaces) {
    const TieCase& c = GetParam();
    par.num_seeds = second_trial + 1;
    seed_reply[first] = Reply{5.0, {{0, 0}}};
    seed_reply[second] = Reply{c.second_score, {{1, 2}}};
    Rng g = started_rng();

    const double best = run(g);

    const auto [a, b] = c.second_wins ? second : first;
    const PairEntry seed_entry = c.second_wins ? PairEntry{1, 2} : PairEntry{0, 0};
    EXPECT_EQ(best, (c.second_wins ? c.second_score : 5.0) / 2);
    EXPECT_EQ(result[static_cast<std::size_t>(a)].pair,
              (std::vector<PairEntry>{{seed_entry.first, seed_entry.first}}));
    EXPECT_EQ(result[static_cast<std::size_t>(b)].pair,
              (std::vector<PairEntry>{{seed_entry.first, seed_entry.second}}));
}

const std::vector<TieCase> kTieCases = {
    {"EqualKeepsFirst", 5.0, false},
    {"LowerKeepsFirst", 4.0, false},
    {"HigherReplaces", 5.5, true},
};

INSTANTIATE_TEST_SUITE_P(Means, TrialOrder, testing::ValuesIn(kTieCases),
                         [](const testing::TestParamInfo<TieCase>& i) { return i.param.name; });

TEST_F(ScriptedAlignment, TrialWithoutSharedStackUsesTwoDrawsAndOneTrial) {
    make_sequences({3, 3, 3});
    mark_result();
    par.num_seeds = 1;
    Rng g = started_rng();
    Rng expect = g;
    random1(expect);
    random1(expect);

    EXPECT_EQ(run(g), 0.0);
    EXPECT_EQ(calls.size(), 1u);  // the seed alignment only, no column alignment
    EXPECT_TRUE(same_state(g, expect));
    expect_marked();
}

// The first pair scores high but shares nothing: its trials count toward num_seeds, and
// the second pair's columns are kept only when num_seeds reaches its trial.
TEST_F(TwoSeedPairs, EmptyTrialsCountTowardNumSeeds) {
    seed_reply[first] = Reply{9.0, {}};
    seed_reply[second] = Reply{3.0, {{2, 1}}};

    par.num_seeds = second_trial;
    mark_result();
    Rng g = started_rng();
    std::vector<int> seen;
    EXPECT_EQ(malign_band(
                  residues, lists, scores, result, par, loops, g, [&](int t) { seen.push_back(t); },
                  aligner()),
              0.0);
    EXPECT_EQ(static_cast<int>(seen.size()), second_trial);
    expect_marked();

    par.num_seeds = second_trial + 1;
    g = started_rng();
    EXPECT_EQ(run(g), 3.0 / 2);
    EXPECT_EQ(result[static_cast<std::size_t>(second.first)].pair,
              (std::vector<PairEntry>{{2, 2}}));
    EXPECT_EQ(result[static_cast<std::size_t>(second.second)].pair,
              (std::vector<PairEntry>{{2, 1}}));
}

}  // namespace
