#include "aligner/getloop.hpp"
int refine_loops(ColumnTable&, int m, int, const SequenceSet&, std::vector<StackList>&,
                 std::vector<std::vector<double>>&, const RunParams&, const LoopEnergies&, Rng&) {
    return m;
}
