// Fuzzes the banded pairwise stack alignment against its plain step-by-step version: two
// short sequences, stacks predicted from them or drawn directly, and run parameters all
// come from the input; the score bits and the matched pairs must be the same, with link
// pruning on and off. The score-only loop alignment is checked against ALIGN on the two
// sequences as well.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/llmax.hpp"
#include "aligner/predict_stack.hpp"
#include "aligner/readloopen.hpp"
#include "common/check.hpp"
#include "common/sortbpu.hpp"
#include "reference/chain_reference.hpp"

namespace {

// Longest sequence and most stacks per list: keeps one run of the plain version short.
constexpr int kMaxLen = 60;
constexpr std::size_t kMaxStacks = 60;

using Side = reference::AlignmentSide;

const LoopEnergies& loop_table();
double weight(FuzzedDataProvider& in);
std::string sequence(FuzzedDataProvider& in);
void plant_helix(FuzzedDataProvider& in, std::string& s);
std::string mutated(FuzzedDataProvider& in, const std::string& s);
void drawn_stacks(FuzzedDataProvider& in, Side& side);
void require_same(const Side& a, const Side& b, const RunParams& par, const LoopEnergies& loops);
void require_same_score(const std::string& x, const std::string& y, int g, int h);

// A fixed loop energy table, sizes 1 to 30, so that loop scores vary with size and the
// extrapolation beyond the table is used too.
const LoopEnergies& loop_table() {
    static const LoopEnergies table = [] {
        LoopEnergies t;
        for (int k = 1; k <= 30; ++k) {
            t.interloop[static_cast<std::size_t>(k - 1)] = k < 2 ? 0.0 : 1.0 + 0.1 * k;
            t.bulge[static_cast<std::size_t>(k - 1)] = 2.8 + 0.15 * k;
            t.hairpinloop[static_cast<std::size_t>(k - 1)] = k < 3 ? 0.0 : 5.4 + 0.05 * k;
        }
        t.tot_par = 30;
        return t;
    }();
    return table;
}

// Usual, zero, negative and extreme weights, or any value in [-100, 100].
double weight(FuzzedDataProvider& in) {
    static const double choices[] = {0.1, 0.03, 0.87,  0.0, -0.0, 1.0,  -1.0, -0.5,
                                     0.8, 40.0, -40.0, 1e6, -1e6, 1e-9, 3.0,  0.5};
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange(-100.0, 100.0);
    return choices[in.ConsumeIntegralInRange<std::size_t>(0, std::size(choices) - 1)];
}

// Mostly a, c, g and u in either case, now and then t, IUPAC codes, x or a letter that is
// no residue code.
std::string sequence(FuzzedDataProvider& in) {
    static const char others[] = "tTnNrRyYxXsSmMkKhbvdwE";
    const int len = in.ConsumeIntegralInRange(0, kMaxLen);
    std::string s;
    for (int k = 0; k < len; ++k) {
        const auto b = in.ConsumeIntegral<std::uint8_t>();
        s.push_back(b < 224 ? "acguACGU"[b % 8] : others[b % (sizeof(others) - 1)]);
    }
    return s;
}

// Makes the residues i..i+stem-1 pair with those ending at j, so that stacks are found.
void plant_helix(FuzzedDataProvider& in, std::string& s) {
    const int len = static_cast<int>(s.size());
    const int stem = in.ConsumeIntegralInRange(2, 8);
    const int span = 2 * stem + in.ConsumeIntegralInRange(0, 20);
    if (span > len) return;
    const int i = in.ConsumeIntegralInRange(0, len - span);
    const int j = i + span - 1;
    for (int k = 0; k < stem; ++k) {
        const char c = s[static_cast<std::size_t>(i + k)];
        char p = 'g';
        switch (c | 0x20) {
            case 'a':
                p = 'u';
                break;
            case 'u':
                p = in.ConsumeBool() ? 'a' : 'g';
                break;
            case 'g':
                p = in.ConsumeBool() ? 'c' : 'u';
                break;
            case 'c':
                p = 'g';
                break;
        }
        s[static_cast<std::size_t>(j - k)] = p;
    }
}

// A copy of s with a few changes, deletions and insertions.
std::string mutated(FuzzedDataProvider& in, const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto roll = in.ConsumeIntegralInRange(0, 15);
        if (roll == 0) continue;
        out.push_back(roll == 1 ? "acgu"[in.ConsumeIntegralInRange(0, 3)] : c);
        if (roll == 2) out.push_back("acgu"[in.ConsumeIntegralInRange(0, 3)]);
    }
    if (out.size() > static_cast<std::size_t>(kMaxLen)) out.resize(kMaxLen);
    return out;
}

// Stacks inside the sequence, with strands of 1 to 7 residues and loops of -6 to 25 (below
// 0 the strands cross, and the 3' strand may start before the 5' one), ordered as the
// aligner orders them, with plausible scores.
void drawn_stacks(FuzzedDataProvider& in, Side& side) {
    const int len = static_cast<int>(side.residues.size());
    const int count = in.ConsumeIntegralInRange(0, 30);
    for (int k = 0; k < count && len > 0; ++k) {
        Stack s;
        const int l5 = in.ConsumeIntegralInRange(1, 7);
        const int l3 = std::max(1, l5 + in.ConsumeIntegralInRange(-2, 2));
        const int loop = in.ConsumeIntegralInRange(-6, 25);
        s.left_start = in.ConsumeIntegralInRange(1, len);
        s.left_end = s.left_start + l5 - 1;
        s.right_start = s.left_end + loop + 1;
        s.right_end = s.right_start + l3 - 1;
        if (s.right_start < 1 || s.right_end > len || s.left_end > len) continue;
        side.stacks.push_back(s);
    }
    sortbpu(side.stacks);
    for (std::size_t k = 0; k < side.stacks.size(); ++k)
        side.scores.push_back(in.ConsumeIntegralInRange(0, 40) +
                              (in.ConsumeBool() ? 0.0 : in.ConsumeProbability<double>()));
}

// Production with link pruning on and off against the plain version.
void require_same(const Side& a, const Side& b, const RunParams& par, const LoopEnergies& loops) {
    const std::string diff = reference::compare_with_production(a, b, par, loops);
    if (diff.empty()) return;
    std::fprintf(stderr, "%s\n", diff.c_str());
    __builtin_trap();
}

// align_score against ALIGN, where gaps cost something (elsewhere ALIGN alone is used).
void require_same_score(const std::string& x, const std::string& y, int g, int h) {
    if (g < 0 || h < 0) return;
    const int M = static_cast<int>(x.size()), N = static_cast<int>(y.size());
    const std::vector<unsigned char> a = codes_of(x.data(), M), b = codes_of(y.data(), N);
    std::vector<unsigned char> pa{0}, pb{0};  // ALIGN reads from 1
    pa.insert(pa.end(), a.begin(), a.end());
    pb.insert(pb.end(), b.begin(), b.end());
    std::vector<int> script;
    const long long want = ALIGN(pa.data(), pb.data(), M, N, W, g, h, script);
    const long long got = align_score(a.data(), b.data(), M, N, W, g, h);
    // ALIGN reports a script that does not give its score on standard output, and the
    // score-only pass, which replaces it here, would not: there must be none to report.
    const bool reported = CHECK_SCORE(pa.data(), pb.data(), M, N, script, W, g, h) != want;
    if (got == want && !reported) return;
    std::fprintf(stderr, "align_score %lld, ALIGN %lld (g %d, h %d)%s\n", got, want, g, h,
                 reported ? ", script reported" : "");
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    RunParams par;
    par.weight1 = weight(in);
    par.weight2 = weight(in);
    // Mostly weight3 as the command line sets it, sometimes one of its own.
    par.weight3 = in.ConsumeIntegralInRange(0, 3) == 0 ? weight(in) : 1 - par.weight1 - par.weight2;
    par.GAPST = in.ConsumeIntegralInRange(-5, 10);
    par.GAPET = in.ConsumeIntegralInRange(-3, 6);
    static const int bands[] = {30, 0, 1, 3, 10, 1000};
    par.bandsize = in.ConsumeBool()
                       ? bands[in.ConsumeIntegralInRange<std::size_t>(0, std::size(bands) - 1)]
                       : in.ConsumeIntegralInRange(0, 70);
    const bool predicted = in.ConsumeIntegralInRange(0, 3) != 0;
    par.maxgap = in.ConsumeIntegralInRange(0, 2);
    par.min_hb = in.ConsumeIntegralInRange(2, 10);
    par.min_sl = in.ConsumeIntegralInRange(1, 6);
    par.gurem = in.ConsumeBool();

    Side a, b;
    a.residues = sequence(in);
    for (int h = in.ConsumeIntegralInRange(0, 3); h > 0; --h) plant_helix(in, a.residues);
    b.residues = in.ConsumeBool() ? mutated(in, a.residues) : sequence(in);
    for (int h = in.ConsumeIntegralInRange(0, 2); h > 0; --h) plant_helix(in, b.residues);

    for (Side* s : {&a, &b}) {
        if (predicted) {
            candidate_stacks(s->residues, par.maxgap, par.min_hb, par.min_sl, par.gurem, s->stacks,
                             s->scores);
            // Keep the plain version fast: the first stacks of the ordered list.
            if (s->stacks.size() > kMaxStacks) {
                s->stacks.resize(kMaxStacks);
                s->scores.resize(kMaxStacks);
            }
        } else {
            drawn_stacks(in, *s);
        }
    }
    require_same(a, b, par, loop_table());
    require_same_score(a.residues, b.residues, par.GAPST, par.GAPET);
    return 0;
}
