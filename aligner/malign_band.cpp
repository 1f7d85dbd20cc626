#include "aligner/malign_band.hpp"
double malign_band(const std::vector<std::string>&, const std::vector<StackList>&,
                   const std::vector<std::vector<double>>&, std::vector<MatchRecord>&,
                   const RunParams&, const LoopEnergies&, Rng&, const std::function<void(int)>&) {
    return 0.0;
}
