// Subtractive lagged-Fibonacci generator in the manner of Knuth, modulo 10^9.
#include "aligner/random.hpp"

#include <cstdlib>

namespace {

// Produces a repeatable stream of fractions by subtracting entries of a 55-slot ring, which
// random1 seeds on demand and overwrites as it draws. The state sits in the caller's Rng, so the
// order of calls decides who gets which number.
constexpr int MBIG = 1000000000;
constexpr int MSEED = 16183398;

}  // namespace

double random1(Rng& g, int& seed) {
    if (seed < 0 || g.iff == 0) {
        g.iff = 1;
        long long x = (static_cast<long long>(MSEED) - std::llabs(seed)) % MBIG;
        if (x < 0) x += MBIG;  // only for seeds far beyond what the aligner uses
        int mj = static_cast<int>(x);
        g.ma[55] = mj;
        int mk = 1;
        for (int i = 1; i <= 53; ++i) {
            int ii = (i + 21) % 55;
            g.ma[ii] = mk;
            mk = mj - mk;
            if (mk < 0) mk += MBIG;
            mj = g.ma[ii];
        }
        for (int k = 1; k <= 4; ++k)
            for (int i = 1; i <= 55; ++i) {
                g.ma[i] -= g.ma[1 + (i + 30) % 55];
                if (g.ma[i] < 0) g.ma[i] += MBIG;
            }
        g.inext = 0;
        g.inextp = 31;
        // Leaves the seed non-negative, so the next draw continues the stream instead of seeding
        // again.
        seed = 1;
    }
    if (++g.inext == 56) g.inext = 1;
    if (++g.inextp == 56) g.inextp = 1;
    int mj = g.ma[g.inext] - g.ma[g.inextp];
    // Both entries lie in 0 to MBIG - 1, so one addition restores that range.
    if (mj < 0) mj += MBIG;
    g.ma[g.inext] = mj;
    return mj * 1e-9;
}

int ran_number(int n, Rng& g) {
    double r = random1(g);
    if (r == 1.0) r = r - 1e-10;
    return static_cast<int>(n * r);
}
