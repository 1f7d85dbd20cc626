// Fuzzes the loop energy file reader: a table or one of its messages, never a crash.
#include <cstddef>
#include <cstdint>

#include "aligner/readloopen.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    File fp = open_bytes(data, size);
    LoopEnergies t;
    try {
        readloopen(t, fp.get());
        // A loaded table has a largest size in range, and every lookup stays defined.
        require(t.tot_par >= 1 && t.tot_par <= 100);
        for (int n = 1; n <= 250; ++n) {
            (void)calhairpinloop(t, n);
            (void)calscorebulge(t, n);
            (void)calinterloop(t, n + 1);
        }
    } catch (const FatalError&) {
    }
    return 0;
}
