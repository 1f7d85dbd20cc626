// Affine-gap global alignment in linear space (Myers-Miller divide and conquer, maximising).
#include "aligner/llmax.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Everything one ALIGN call shares across its recursion: the scoring, the edit script
// being written, and four rows indexed by the positions 0..N of the second stretch.
struct AlignContext {
    const ScoreMatrix& w;
    long long g = 0;  // gap opening penalty
    long long h = 0;  // gap extension penalty per residue
    long long m = 0;  // g + h, the cost of opening a gap of one
    std::vector<int>& script;
    int last = 0;  // last operation appended
    std::vector<long long> CC, DD, RR, SS;
};

void forward_start(int N, long long g, long long h, long long* CC, long long* DD);
void forward_row(const ScoreMatrix& w, unsigned char a, const unsigned char* b, int N, long long g,
                 long long h, long long& t, long long* CC, long long* DD);
void forward_rows(const ScoreMatrix& w, const unsigned char* a, const unsigned char* b, int rows,
                  int N, long long g, long long h, long long tb, long long* CC, long long* DD);
long long gap(const AlignContext& c, int k);
void del(AlignContext& c, int k);
void ins(AlignContext& c, int k);
void rep(AlignContext& c);
long long align(AlignContext& c, const unsigned char* A, const unsigned char* B, int M, int N,
                long long tb, long long te);

#if defined(__SSE2__)
// The lanes of a block of gap_row16 moved s lanes toward its later cells, with -32768 in the
// lanes moved in.
template <int Step, int s>
__m128i to_later(__m128i x) {
    const __m128i low = _mm_set1_epi16(INT16_MIN);
    if constexpr (Step > 0)
        return _mm_or_si128(_mm_slli_si128(x, 2 * s), _mm_srli_si128(low, 16 - 2 * s));
    else
        return _mm_or_si128(_mm_srli_si128(x, 2 * s), _mm_slli_si128(low, 16 - 2 * s));
}
#endif

// Row 0 of the forward pass over b[0..N-1]: CC[j] = -(g + h * j) from CC[0] = 0, and
// DD[j] one opening below it.
void forward_start(int N, long long g, long long h, long long* CC, long long* DD) {
    CC[0] = 0;
    long long t = -g;
    for (int j = 1; j <= N; ++j) {
        t = t - h;
        CC[j] = t;
        DD[j] = t - g;
    }
}

// The next row of the forward pass, for residue code a of the first stretch: t is the
// opening charge of the row's leading deletion so far (tb, then one extension a row).
// Recurrence: e = max(e - h, c - m), d = max(DD[j] - h, CC[j] - m), c = max(diag + w, e, d),
// with m = g + h.
void forward_row(const ScoreMatrix& w, unsigned char a, const unsigned char* b, int N, long long g,
                 long long h, long long& t, long long* CC, long long* DD) {
    const long long m = g + h;
    long long s = CC[0];
    t = t - h;
    long long cc = t;
    CC[0] = cc;
    long long e = t - g;
    const int* wa = w[a];
    if (g < 0) {
        for (int j = 1; j <= N; ++j) {
            e = std::max(e - h, cc - m);
            const long long d = std::max(DD[j] - h, CC[j] - m);
            cc = std::max({s + wa[b[j - 1]], e, d});
            s = CC[j];
            CC[j] = cc;
            DD[j] = d;
        }
        return;
    }
    // The same values with a shorter chain from one column to the next: with
    // x = max(s + w, d), c = max(x, e) and, as e - g <= e for g >= 0,
    //   e(j) = max(e(j - 1) - h, c(j - 1) - m) = max(e(j - 1), x(j - 1) - g) - h,
    // so e(j) + h * j is the running maximum of x(j - 1) - g + h * (j - 1), from e(0)
    // (x(0) = c(0)): one max a column instead of three.
    long long x = cc;
    long long run = e;    // e + h * j
    long long shift = 0;  // h * (j - 1), then h * j
    for (int j = 1; j <= N; ++j) {
        run = std::max(run, x - g + shift);
        shift += h;
        const long long d = std::max(DD[j] - h, CC[j] - m);
        x = std::max(s + wa[b[j - 1]], d);
        s = CC[j];
        CC[j] = std::max(x, run - shift);
        DD[j] = d;
    }
}

// The forward pass over rows 1..rows of a against b[0..N-1] (both addressed from 0 here),
// a deletion at the start of the first rows opening with tb. CC[j]: best of a1..ai vs
// b1..bj; DD[j]: the same ending in a deletion.
void forward_rows(const ScoreMatrix& w, const unsigned char* a, const unsigned char* b, int rows,
                  int N, long long g, long long h, long long tb, long long* CC, long long* DD) {
    forward_start(N, g, h, CC, DD);
    long long t = tb;
    for (int i = 1; i <= rows; ++i) forward_row(w, a[i - 1], b, N, g, h, t, CC, DD);
}

// Cost of a gap of k residues; nothing for k <= 0.
long long gap(const AlignContext& c, int k) { return k <= 0 ? 0 : c.g + c.h * k; }

// Appends a deletion of k residues of A, merging it into a deletion just before.
void del(AlignContext& c, int k) {
    if (c.last < 0) {
        c.script.back() -= k;
        c.last = c.script.back();
    } else {
        c.script.push_back(-k);
        c.last = -k;
    }
}

// Appends an insertion of k residues of B; after a deletion it goes in front of it,
// so that the deletion stays last and a following deletion still merges.
void ins(AlignContext& c, int k) {
    if (c.last < 0) {
        c.script.back() = k;
        c.script.push_back(c.last);
    } else {
        c.script.push_back(k);
        c.last = k;
    }
}

// Appends one replace (A and B residue aligned).
void rep(AlignContext& c) {
    c.script.push_back(0);
    c.last = 0;
}

// Best score of A[1..M] against B[1..N], appending its operations to the script. tb and te
// are the opening charge of a deletion touching the start or end (-g, or 0 when the caller
// has already charged it).
long long align(AlignContext& c, const unsigned char* A, const unsigned char* B, int M, int N,
                long long tb, long long te) {
    const ScoreMatrix& w = c.w;
    const long long g = c.g, h = c.h, m = c.m;

    // Boundary cases: N = 0 or M <= 1
    if (N <= 0) {
        if (M > 0) del(c, M);
        return -gap(c, M);
    }
    if (M <= 0) {
        ins(c, N);
        return -gap(c, N);
    }
    if (M == 1) {
        tb = std::max(tb, te);
        long long midc = (tb - h) - gap(c, N);  // delete A1, insert all of B
        int midj = 0;
        for (int j = 1; j <= N; ++j) {
            const long long cand = w[A[1]][B[j]] - gap(c, j - 1) - gap(c, N - j);
            if (cand > midc) {
                midc = cand;
                midj = j;
            }
        }
        if (midj == 0) {
            ins(c, N);
            del(c, 1);
        } else {
            if (midj > 1) ins(c, midj - 1);
            rep(c);
            if (midj < N) ins(c, N - midj);
        }
        return midc;
    }

    const int midi = M / 2;
    std::vector<long long>& CC = c.CC;
    std::vector<long long>& DD = c.DD;
    std::vector<long long>& RR = c.RR;
    std::vector<long long>& SS = c.SS;

    // Forward pass over rows 1..midi.
    forward_rows(w, A + 1, B + 1, midi, N, g, h, tb, CC.data(), DD.data());
    DD[0] = CC[0];

    // Reverse pass over rows M-1..midi, the mirror image. RR[j]: best of Ai+1..AM vs
    // Bj+1..BN; SS[j]: the same starting with a deletion.
    RR[N] = 0;
    long long t = -g;
    for (int j = N - 1; j >= 0; --j) {
        t = t - h;
        RR[j] = t;
        SS[j] = t - g;
    }
    t = te;
    for (int i = M - 1; i >= midi; --i) {
        long long s = RR[N];
        t = t - h;
        long long cc = t;
        RR[N] = cc;
        long long e = t - g;
        const int* wa = w[A[i + 1]];
        for (int j = N - 1; j >= 0; --j) {
            e = std::max(e - h, cc - m);
            const long long d = std::max(SS[j] - h, RR[j] - m);
            cc = std::max({s + wa[B[j + 1]], e, d});
            s = RR[j];
            RR[j] = cc;
            SS[j] = d;
        }
    }
    SS[N] = RR[N];

    // Midpoint on row midi: type 1 passes through (midi, midj); type 2 is a deletion gap
    // crossing the row, whose opening both halves have charged.
    long long midc = CC[0] + RR[0];
    int midj = 0;
    int type = 1;
    for (int j = 0; j <= N; ++j) {
        const long long cand = CC[j] + RR[j];
        if (cand > midc || (cand == midc && CC[j] != DD[j] && RR[j] == SS[j])) {
            midc = cand;
            midj = j;
        }
    }
    for (int j = N; j >= 0; --j) {
        const long long cand = DD[j] + SS[j] + g;
        if (cand > midc) {
            midc = cand;
            midj = j;
            type = 2;
        }
    }

    // Conquer the two halves.
    if (type == 1) {
        align(c, A, B, midi, midj, tb, -g);
        align(c, A + midi, B + midj, M - midi, N - midj, -g, te);
    } else {
        align(c, A, B, midi - 1, midj, tb, 0);
        del(c, 2);
        align(c, A + midi + 1, B + midj, M - midi - 1, N - midj, 0, te);
    }
    return midc;
}

}  // namespace

// Codes in the order g a c t n r y w s m k h b v d x; +3 where the base sets meet.
const ScoreMatrix W = {
    // g   a   c   t   n   r   y   w   s   m   k   h   b   v   d   x
    {3, -4, -4, -4, 3, 3, -4, -4, 3, -4, 3, -4, 3, 3, 3, 3},  // g
    {-4, 3, -4, -4, 3, 3, -4, 3, -4, 3, -4, 3, -4, 3, 3, 3},  // a
    {-4, -4, 3, -4, 3, -4, 3, -4, 3, 3, -4, 3, 3, 3, -4, 3},  // c
    {-4, -4, -4, 3, 3, -4, 3, 3, -4, -4, 3, 3, 3, -4, 3, 3},  // t
    {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},         // n
    {3, 3, -4, -4, 3, 3, -4, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // r
    {-4, -4, 3, 3, 3, -4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},      // y
    {-4, 3, -4, 3, 3, 3, 3, 3, -4, 3, 3, 3, 3, 3, 3, 3},      // w
    {3, -4, 3, -4, 3, 3, 3, -4, 3, 3, 3, 3, 3, 3, 3, 3},      // s
    {-4, 3, 3, -4, 3, 3, 3, 3, 3, 3, -4, 3, 3, 3, 3, 3},      // m
    {3, -4, -4, 3, 3, 3, 3, 3, 3, -4, 3, 3, 3, 3, 3, 3},      // k
    {-4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},        // h
    {3, -4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},        // b
    {3, 3, 3, -4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},        // v
    {3, 3, -4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},        // d
    {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},         // x (scored as n)
};

// Optimal score of A[1..M] vs B[1..N]; the alignment replaces the contents of script.
long long ALIGN(const unsigned char* A, const unsigned char* B, int M, int N, const ScoreMatrix& w,
                int g, int h, std::vector<int>& script) {
    script.clear();
    const std::size_t row = static_cast<std::size_t>(std::max(N, 0)) + 1;
    AlignContext c{w, g, h, static_cast<long long>(g) + h, script, 0, {}, {}, {}, {}};
    c.CC.assign(row, 0);
    c.DD.assign(row, 0);
    c.RR.assign(row, 0);
    c.SS.assign(row, 0);

    const long long score = align(c, A, B, M, N, -c.g, -c.g);
    if (CHECK_SCORE(A, B, M, N, script, w, g, h) != score) std::printf("Check_score error.\n");
    return score;
}

// The forward pass of align over every row, with the boundary charges of the top level.
long long align_score(const unsigned char* a, const unsigned char* b, int M, int N,
                      const ScoreMatrix& w, int g, int h) {
    if (N <= 0) return M > 0 ? -(static_cast<long long>(g) + static_cast<long long>(h) * M) : 0;
    thread_local std::vector<long long> CC, DD;
    CC.resize(static_cast<std::size_t>(N) + 1);
    DD.resize(static_cast<std::size_t>(N) + 1);
    forward_rows(w, a, b, M, N, g, h, -static_cast<long long>(g), CC.data(), DD.data());
    return CC[static_cast<std::size_t>(N)];
}

void align_scores(const unsigned char* a, const unsigned char* b,
                  const std::vector<std::pair<int, int>>& queries, const ScoreMatrix& w, int g,
                  int h, std::vector<long long>& scores, const std::int16_t* profile,
                  std::size_t stride) {
    scores.assign(queries.size(), 0);
    int M = 0, N = 0;
    for (const auto& [i, j] : queries) {
        M = std::max(M, i);
        N = std::max(N, j);
    }
    // The queries in the order of the rows that answer them.
    std::vector<std::size_t> order(queries.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t p, std::size_t q) { return queries[p].first < queries[q].first; });
    // Every score of the pass is one of an alignment of at most M + N steps, or of one
    // more gap: each step costs at most 4 or g + h.
    const long long G = g, H = h;
    if (profile && gap_row16_takes(G, H) &&
        (4 + G + H) * (static_cast<long long>(M) + N + 4) <= INT16_MAX) {
        thread_local std::vector<std::int16_t> prev_row, cur_row, DD16;
        for (std::vector<std::int16_t>* row : {&prev_row, &cur_row, &DD16})
            row->resize(static_cast<std::size_t>(N) + 1);
        std::int16_t* prev = prev_row.data();
        std::int16_t* cur = cur_row.data();
        // Row 0 as forward_start gives it.
        prev[0] = 0;
        for (int j = 1; j <= N; ++j) {
            prev[j] = static_cast<std::int16_t>(-(G + H * j));
            DD16[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(prev[j] - G);
        }
        // A row's boundary is its leading deletion t; its first insertion opens from t - g.
        long long t = -G;
        std::size_t next = 0;
        for (int i = 1; i <= M; ++i) {
            t -= H;
            cur[0] = static_cast<std::int16_t>(t);
            gap_row16<1>(profile + static_cast<std::size_t>(a[i - 1]) * stride, -1, N, g, h,
                         static_cast<int>(t - G - H), prev, DD16.data(), cur);
            for (; next < order.size() && queries[order[next]].first == i; ++next)
                scores[order[next]] = cur[queries[order[next]].second];
            std::swap(prev, cur);
        }
        return;
    }
    thread_local std::vector<long long> CC, DD;
    CC.resize(static_cast<std::size_t>(N) + 1);
    DD.resize(static_cast<std::size_t>(N) + 1);
    forward_start(N, g, h, CC.data(), DD.data());
    long long t = -static_cast<long long>(g);
    std::size_t next = 0;
    for (int i = 1; i <= M; ++i) {
        forward_row(w, a[i - 1], b, N, g, h, t, CC.data(), DD.data());
        for (; next < order.size() && queries[order[next]].first == i; ++next)
            scores[order[next]] = CC[static_cast<std::size_t>(queries[order[next]].second)];
    }
}

namespace {

#if defined(__x86_64__)
// The lanes of a block of gap_row16_of_sixteen moved s lanes toward its later cells, with
// -32768 in the lanes moved in: across the two halves of the vector, which the byte
// shifts of AVX2 keep apart.
template <int Step, int s>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i to_later16(__m256i x) {
    static_assert(s >= 1 && s <= 8);
    std::int16_t fill[16] = {};
    for (int l = 0; l < 16; ++l)
        if (Step > 0 ? l < s : l >= 16 - s) fill[l] = INT16_MIN;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fill));
    __m256i moved;
    if constexpr (Step > 0) {
        const __m256i lower = _mm256_permute2x128_si256(x, x, 0x08);  // [0, low half of x]
        if constexpr (s == 8)
            moved = lower;
        else
            moved = _mm256_alignr_epi8(x, lower, 16 - 2 * s);
    } else {
        const __m256i upper = _mm256_permute2x128_si256(x, x, 0x81);  // [high half of x, 0]
        if constexpr (s == 8)
            moved = upper;
        else
            moved = _mm256_alignr_epi8(upper, x, 2 * s);
    }
    return _mm256_or_si256(moved, low);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load16(const std::int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The blocks of sixteen cells of gap_row16 from cell k + 1 on, as its blocks of eight take
// them (the running maximum of e in four steps over the lanes instead of three), while
// whole blocks fit. Returns the first cell left, and its e in e_next. The falls of e over
// the lanes reach 15 E, which 16 bits may not hold; their subtraction wraps around as the
// sum it stands for does, and that sum is one of the row's gaps, which fit. The saturating
// steps take at most 8 E, which G + 8 E <= INT16_MAX bounds.
template <int Step>
[[gnu::target("avx2")]] int gap_row16_of_sixteen(const std::int16_t* prof, int c0, int n, int G,
                                                 int E, int& e_next, const std::int16_t* prev,
                                                 std::int16_t* V, std::int16_t* cur) {
    const __m256i g = _mm256_set1_epi16(static_cast<short>(G));
    const __m256i ge = _mm256_set1_epi16(static_cast<short>(G + E));
    const __m256i e1 = _mm256_set1_epi16(static_cast<short>(E));
    const __m256i e2 = _mm256_set1_epi16(static_cast<short>(2 * E));
    const __m256i e4 = _mm256_set1_epi16(static_cast<short>(4 * E));
    const __m256i e8 = _mm256_set1_epi16(static_cast<short>(8 * E));
    std::int16_t falls[16];  // E times the cells from k + 1, lane by lane
    for (int l = 0; l < 16; ++l) falls[l] = static_cast<std::int16_t>((Step > 0 ? l : 15 - l) * E);
    const __m256i decay = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(falls));
    __m256i e_in = _mm256_set1_epi16(static_cast<short>(e_next));
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const int p = Step > 0 ? k + 1 : -(k + 16);  // the cell of the lowest address
        const __m256i v = _mm256_sub_epi16(
            _mm256_max_epi16(_mm256_sub_epi16(load16(prev + p), g), load16(V + p)), e1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(V + p), v);
        const __m256i x =
            _mm256_max_epi16(_mm256_add_epi16(load16(prof + c0 + p), load16(prev + p - Step)), v);
        const __m256i a = _mm256_sub_epi16(x, ge);
        __m256i run = to_later16<Step, 1>(a);
        run = _mm256_max_epi16(run, _mm256_subs_epi16(to_later16<Step, 1>(run), e1));
        run = _mm256_max_epi16(run, _mm256_subs_epi16(to_later16<Step, 2>(run), e2));
        run = _mm256_max_epi16(run, _mm256_subs_epi16(to_later16<Step, 4>(run), e4));
        run = _mm256_max_epi16(run, _mm256_subs_epi16(to_later16<Step, 8>(run), e8));
        const __m256i e = _mm256_max_epi16(run, _mm256_sub_epi16(e_in, decay));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + p), _mm256_max_epi16(x, e));
        // e of the cell after the last, max(x - G, e) - E there, in every lane.
        const __m256i after = _mm256_max_epi16(a, _mm256_sub_epi16(e, e1));
        const __m128i last = Step > 0 ? _mm_srli_si128(_mm256_extracti128_si256(after, 1), 14)
                                      : _mm256_castsi256_si128(after);
        e_in = _mm256_broadcastw_epi16(last);
    }
    e_next = static_cast<std::int16_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(e_in)));
    return k;
}
#endif

}  // namespace

bool has_avx2() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

// With G >= 0, the 5' gap state of cell k is
//   e(k) = max(e(1) - E * (k - 1), max over 1 <= j < k of x(j) - G - E * (k - j)),
// e(1) = e_first, where x(j) = max(prof[c0 + j] + prev[j - 1], V[j]) reads the row before
// alone. So eight cells at a time take x lane by lane, then e by a running maximum that
// falls by E a lane (three steps over the lanes), then e(1) of the next eight. Every value
// met is the score of some alignment of the two stretches, which 16 bits hold; the lanes
// shifted in hold -32768, which the saturating subtraction keeps there.
// Where the processor has AVX2, blocks of sixteen cells go first.
template <int Step>
void gap_row16(const std::int16_t* prof, int c0, int n, int G, int E, int e_first,
               const std::int16_t* prev, std::int16_t* V, std::int16_t* cur, bool portable) {
    int k = 0;
    int e_next = e_first;  // e(k + 1)
#if defined(__x86_64__)
    if (!portable && n >= 16 && has_avx2())
        k = gap_row16_of_sixteen<Step>(prof, c0, n, G, E, e_next, prev, V, cur);
#else
    (void)portable;
#endif
#if defined(__SSE2__)
    const auto all = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const __m128i g = all(G), ge = all(G + E), e1 = all(E), e2 = all(2 * E), e4 = all(4 * E);
    // Lane l holds cell k + 1 + l (Step 1) or k + 8 - l (Step -1), so that the lanes lie in
    // memory order.
    std::int16_t falls[8];  // E times the cells from k + 1, lane by lane
    for (int l = 0; l < 8; ++l) falls[l] = static_cast<std::int16_t>((Step > 0 ? l : 7 - l) * E);
    const __m128i decay = _mm_loadu_si128(reinterpret_cast<const __m128i*>(falls));
    __m128i e_in = all(e_next);  // e(k + 1) in every lane
    auto load = [](const std::int16_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    for (; k + 8 <= n; k += 8) {
        const int p = Step > 0 ? k + 1 : -(k + 8);  // the cell of the lowest address
        const __m128i v =
            _mm_sub_epi16(_mm_max_epi16(_mm_sub_epi16(load(prev + p), g), load(V + p)), e1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(V + p), v);
        const __m128i x =
            _mm_max_epi16(_mm_add_epi16(load(prof + c0 + p), load(prev + p - Step)), v);
        // a(l) = x(l) - G - E is what cell l gives the 5' gap state of the cell after it.
        const __m128i a = _mm_sub_epi16(x, ge);
        __m128i run = to_later<Step, 1>(a);
        run = _mm_max_epi16(run, _mm_subs_epi16(to_later<Step, 1>(run), e1));
        run = _mm_max_epi16(run, _mm_subs_epi16(to_later<Step, 2>(run), e2));
        run = _mm_max_epi16(run, _mm_subs_epi16(to_later<Step, 4>(run), e4));
        const __m128i e = _mm_max_epi16(run, _mm_sub_epi16(e_in, decay));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + p), _mm_max_epi16(x, e));
        // e of the cell after the last, max(x - G, e) - E there, in every lane.
        const __m128i after = _mm_max_epi16(a, _mm_sub_epi16(e, e1));
        if constexpr (Step > 0)
            e_in = _mm_shuffle_epi32(_mm_shufflehi_epi16(after, 0xFF), 0xFF);
        else
            e_in = _mm_shuffle_epi32(_mm_shufflelo_epi16(after, 0x00), 0x00);
    }
    e_next = static_cast<std::int16_t>(_mm_cvtsi128_si32(e_in));
#endif
    for (; k < n; ++k) {
        const int i = (k + 1) * Step;
        const int v = std::max(prev[i] - G, static_cast<int>(V[i])) - E;
        V[i] = static_cast<std::int16_t>(v);
        const int x = std::max(prof[c0 + i] + prev[i - Step], v);
        cur[i] = static_cast<std::int16_t>(std::max(x, e_next));
        e_next = std::max(x - G, e_next) - E;
    }
}

template void gap_row16<1>(const std::int16_t*, int, int, int, int, int, const std::int16_t*,
                           std::int16_t*, std::int16_t*, bool);
template void gap_row16<-1>(const std::int16_t*, int, int, int, int, int, const std::int16_t*,
                            std::int16_t*, std::int16_t*, bool);

// Score of script applied to A[1..M] and B[1..N]; stops early if the script runs out.
long long CHECK_SCORE(const unsigned char* A, const unsigned char* B, int M, int N,
                      const std::vector<int>& script, const ScoreMatrix& w, int g, int h) {
    int i = 0, j = 0;
    long long sum = 0;
    std::size_t k = 0;
    while ((i < M || j < N) && k < script.size()) {
        const int op = script[k++];
        if (op == 0) {
            ++i;
            ++j;
            sum += w[A[i]][B[j]];
        } else if (op > 0) {
            j += op;
            sum -= g + static_cast<long long>(h) * op;
        } else {
            i -= op;
            sum -= g + static_cast<long long>(h) * -static_cast<long long>(op);
        }
    }
    return sum;
}
