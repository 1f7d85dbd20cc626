#include "aligner/alignRNAstacks_band.hpp"
double alignRNAstacks_band(const char*, int, const char*, int, const Stack*, int, const Stack*, int,
                           const double*, const double*, int, MatchRecord&, const RunParams&,
                           const LoopEnergies&) {
    return 0.0;
}
