// Fuzzes the sequence file reader: any bytes give a sequence set, never a crash.
#include <cstddef>
#include <cstdint>

#include "common/readseq1by1.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    File fp = open_bytes(data, size);
    SequenceSet seqs;
    try {
        const int n = readseq1by1(seqs, fp.get());
        // One name, one residue string and one length per header, residues upper case.
        require(n == seqs.size());
        require(seqs.names.size() == seqs.residues.size());
        require(seqs.lengths.size() == seqs.residues.size());
        for (std::size_t i = 0; i < seqs.residues.size(); ++i) {
            require(seqs.lengths[i] == static_cast<int>(seqs.residues[i].size()));
            for (char c : seqs.residues[i]) require(c >= 'A' && c <= 'Z');
        }
    } catch (const FatalError&) {
    }
    return 0;
}
