// The converter: a stack list file and its sequence file become one residue line and one
// dot-bracket line per sequence.
#include "converter/quillet.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/check.hpp"
#include "common/readbpu.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"
#include "common/stack.hpp"

namespace {

struct ConverterOptions {
    std::string inpfile;  // stack list file (-i)
    std::string outfile;  // output file (-o)
    std::string seqfile;  // sequence file (-s)
};

// The pairs drawn with one bracket type, kept so that a crossing test costs log n:
// over 0-based positions, open_max holds at an opening position its partner and
// close_min at a closing position its partner; both are segment trees (leaves at
// n + position) with the range maximum and minimum in the inner nodes.
struct BracketLayer {
    int n = 0;
    std::vector<int> open_max;
    std::vector<int> close_min;
};

constexpr char kOpen[] = {'(', '[', '{', '<'};
constexpr char kClose[] = {')', ']', '}', '>'};
constexpr int kNoPartnerMax = -1;
constexpr int kNoPartnerMin = 1 << 30;

std::string usage();
ConverterOptions initenv(int argc, char** argv);
BracketLayer make_layer(int n);
void layer_add(BracketLayer& layer, int p, int q);
bool layer_crosses(const BracketLayer& layer, int p, int q);
std::string draw_structure(int length, const StackList& stacks);

std::string usage() {
    return "quillet -i InpFile -o outfile -s SeqFile\n"
           "-i InpFile: The input file name of predicted stacks\n"
           "-o Outfile: The output file name of matched stacks\n"
           "-s Seqfile: The output file name of sequences\n";
}

// Reads -i, -o and -s; throws the usage text on a bad option or when -i or -o is missing.
ConverterOptions initenv(int argc, char** argv) {
    ConverterOptions opt;
    bool have_in = false, have_out = false;
    optind = 0;  // 0 makes glibc restart fully, dropping any half-read group of letters
    int c;
    while ((c = getopt(argc, argv, "i:o:s:")) != -1) {
        switch (c) {
            case 'i':
                option_word(optarg, opt.inpfile);
                have_in = true;
                break;
            case 'o':
                option_word(optarg, opt.outfile);
                have_out = true;
                break;
            case 's':
                option_word(optarg, opt.seqfile);
                break;
            default:
                throw FatalError(usage());
        }
    }
    if (!have_in || !have_out) throw FatalError(usage());
    return opt;
}

// An empty layer over n positions.
BracketLayer make_layer(int n) {
    BracketLayer layer;
    layer.n = n;
    layer.open_max.assign(2 * static_cast<std::size_t>(n), kNoPartnerMax);
    layer.close_min.assign(2 * static_cast<std::size_t>(n), kNoPartnerMin);
    return layer;
}

// Records the pair p < q (0-based) in the layer.
void layer_add(BracketLayer& layer, int p, int q) {
    std::size_t i = static_cast<std::size_t>(layer.n + p);
    layer.open_max[i] = q;
    for (i /= 2; i >= 1; i /= 2)
        layer.open_max[i] = std::max(layer.open_max[2 * i], layer.open_max[2 * i + 1]);
    std::size_t j = static_cast<std::size_t>(layer.n + q);
    layer.close_min[j] = p;
    for (j /= 2; j >= 1; j /= 2)
        layer.close_min[j] = std::min(layer.close_min[2 * j], layer.close_min[2 * j + 1]);
}

// True when a pair of the layer has exactly one end strictly between p and q, that is
// crosses (p, q); p and q themselves are free, so no pair of the layer ends on them.
bool layer_crosses(const BracketLayer& layer, int p, int q) {
    int hi = kNoPartnerMax, lo = kNoPartnerMin;
    std::size_t l = static_cast<std::size_t>(layer.n + p + 1);
    std::size_t r = static_cast<std::size_t>(layer.n + q);
    for (; l < r; l /= 2, r /= 2) {
        if (l & 1) {
            hi = std::max(hi, layer.open_max[l]);
            lo = std::min(lo, layer.close_min[l]);
            ++l;
        }
        if (r & 1) {
            --r;
            hi = std::max(hi, layer.open_max[r]);
            lo = std::min(lo, layer.close_min[r]);
        }
    }
    return hi > q || lo < p;
}

// The dot-bracket line of one sequence: each stack, in list order, pairs left_start
// with right_end inwards for as many steps as its 5' strand is long; a pair is drawn
// when both ends lie in the sequence, p < q and both are free, with the first bracket
// type under which it crosses no pair already drawn with that type.
std::string draw_structure(int length, const StackList& stacks) {
    std::string line(static_cast<std::size_t>(length), '.');
    std::vector<BracketLayer> layers;
    for (const Stack& s : stacks) {
        if (s.left_start < 0) continue;
        // Only the steps k whose p = left_start + k and q = right_end - k both lie in
        // 1..length can draw anything; p rises and q falls, so stop once p >= q.
        long long ls = s.left_start, re = s.right_end;
        long long k_lo = std::max({0LL, 1 - ls, re - length});
        long long k_hi = std::min({static_cast<long long>(s.left_end) - ls, length - ls, re - 1});
        for (long long k = k_lo; k <= k_hi; ++k) {
            long long p = ls + k, q = re - k;
            if (p >= q) break;
            std::size_t pi = static_cast<std::size_t>(p - 1), qi = static_cast<std::size_t>(q - 1);
            if (line[pi] != '.' || line[qi] != '.') continue;
            int a = static_cast<int>(pi), b = static_cast<int>(qi);
            for (std::size_t t = 0; t < sizeof kOpen; ++t) {
                if (t == layers.size()) layers.push_back(make_layer(length));
                if (layer_crosses(layers[t], a, b)) continue;
                layer_add(layers[t], a, b);
                line[pi] = kOpen[t];
                line[qi] = kClose[t];
                break;
            }
        }
    }
    return line;
}

}  // namespace

int quillet_main(int argc, char** argv) {
    const ConverterOptions opt = initenv(argc, argv);

    SequenceSet seqs;
    {
        File fp = ckopen(opt.seqfile, "r");
        readseq1by1(seqs, fp.get());
    }
    const int n = seqs.size();
    std::printf("num_seq = %d\n", n);

    std::vector<StackList> lists;
    int lines_read;
    {
        File fp = ckopen(opt.inpfile, "r");
        lines_read = readbpu(lists, fp.get());
    }
    std::printf("num_seq = %d\n", lines_read);
    if (lines_read != n) throw FatalError("Number not equal\n");

    long long tot = 0;
    for (const StackList& list : lists) tot += static_cast<long long>(list.size());
    std::printf("tot %lld\n", tot);

    for (StackList& list : lists) sortbpu(list);

    std::string text;
    for (int i = 0; i < n; ++i) {
        std::size_t u = static_cast<std::size_t>(i);
        text += seqs.residues[u];
        text += '\n';
        text += draw_structure(seqs.lengths[u], lists[u]);
        text += '\n';
    }
    write_file(opt.outfile, text);
    return 0;
}
