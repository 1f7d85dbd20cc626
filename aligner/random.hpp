// Deterministic subtractive lagged-Fibonacci generator for the seed pairs.
#pragma once

#include <array>

struct Rng {
    std::array<int, 56> ma{};  // draws use entries 1..55
    int inext = 0;
    int inextp = 0;
    int iff = 0;   // 0 until the first initialisation
    int idum = 0;  // the seed; 1 after initialisation
};

// Uniform draw in [0, 1); initialises first when the seed is negative or on first use.
double random1(Rng& g, int& seed);
inline double random1(Rng& g) { return random1(g, g.idum); }

// Integer in [0, n - 1] for n >= 1, from one draw.
int ran_number(int n, Rng& g);
