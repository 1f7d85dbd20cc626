// The converter: a stack list file and its sequence file become one residue line and one
// dot-bracket line per sequence, or the same pairs in one of the other output formats.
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

enum class Format { plain, vienna, stockholm, svg };

struct ConverterOptions {
    std::string inpfile;            // stack list file (-i)
    std::string outfile;            // output file (-o)
    std::string seqfile;            // sequence file (-s)
    Format format = Format::plain;  // -f
};

constexpr char kOpen[] = {'(', '[', '{', '<'};
constexpr char kClose[] = {')', ']', '}', '>'};
constexpr int kNoPartnerMax = -1;
constexpr int kNoPartnerMin = 1 << 30;

std::string usage();
Format parse_format(const std::string& word);
ConverterOptions initenv(int argc, char** argv);
BracketLayer make_layer(int n);
void layer_add(BracketLayer& layer, int p, int q);
bool layer_crosses(const BracketLayer& layer, int p, int q);

std::string usage() {
    return "quillet -i InpFile -o outfile -s SeqFile\n"
           "-i InpFile: The input file name of predicted stacks\n"
           "-o Outfile: The output file name of matched stacks\n"
           "-s Seqfile: The output file name of sequences\n";
}

// The output format named by the argument of -f; anything else is an error.
Format parse_format(const std::string& word) {
    if (word == "plain") return Format::plain;
    if (word == "vienna") return Format::vienna;
    if (word == "stockholm") return Format::stockholm;
    if (word == "svg") return Format::svg;
    throw FatalError(strprintf(
        "Unknown format %s; the formats are plain, vienna, stockholm and svg.\n", word.c_str()));
}

// Reads -i, -o, -s and -f; throws the usage text on a bad option or when -i or -o is
// missing, and then an unknown format, all before any file is touched.
ConverterOptions initenv(int argc, char** argv) {
    ConverterOptions opt;
    bool have_in = false, have_out = false;
    std::string format = "plain";
    optind = 0;  // 0 makes glibc restart fully, dropping any half-read group of letters
    int c;
    while ((c = getopt(argc, argv, "i:o:s:f:")) != -1) {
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
            case 'f':
                format.clear();  // an argument without a word names no format
                option_word(optarg, format);
                break;
            default:
                throw FatalError(usage());
        }
    }
    if (!have_in || !have_out) throw FatalError(usage());
    opt.format = parse_format(format);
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

}  // namespace

int add_to_layers(std::vector<BracketLayer>& layers, int n, int max_layers, int p, int q) {
    for (int t = 0; t < max_layers; ++t) {
        std::size_t u = static_cast<std::size_t>(t);
        if (u == layers.size()) layers.push_back(make_layer(n));
        if (layer_crosses(layers[u], p, q)) continue;
        layer_add(layers[u], p, q);
        return t;
    }
    return -1;
}

std::vector<DrawnPair> draw_pairs(int length, const StackList& stacks,
                                  const std::vector<int>& columns) {
    std::vector<DrawnPair> pairs;
    std::vector<char> taken(static_cast<std::size_t>(length), 0);
    std::vector<BracketLayer> layers;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        const Stack& s = stacks[i];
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
            if (taken[pi] || taken[qi]) continue;
            int a = static_cast<int>(pi), b = static_cast<int>(qi);
            int type = add_to_layers(layers, length, static_cast<int>(sizeof kOpen), a, b);
            if (type < 0) continue;
            taken[pi] = taken[qi] = 1;
            pairs.push_back(DrawnPair{a, b, type, columns[i], static_cast<int>(k)});
        }
    }
    return pairs;
}

std::string structure_line(int length, const std::vector<DrawnPair>& pairs) {
    std::string line(static_cast<std::size_t>(length), '.');
    for (const DrawnPair& d : pairs) {
        line[static_cast<std::size_t>(d.p)] = kOpen[d.type];
        line[static_cast<std::size_t>(d.q)] = kClose[d.type];
    }
    return line;
}

namespace {

// Per sequence, after ">name" when named, its residue line and its structure line.
std::string write_lines(const Family& family, bool named) {
    const SequenceSet& seqs = *family.seqs;
    std::string text;
    for (int i = 0; i < seqs.size(); ++i) {
        std::size_t u = static_cast<std::size_t>(i);
        if (named) {
            text += '>';
            text += seqs.names[u];
            text += '\n';
        }
        text += seqs.residues[u];
        text += '\n';
        text += structure_line(seqs.lengths[u], family.pairs[u]);
        text += '\n';
    }
    return text;
}

}  // namespace

std::string write_plain(const Family& family) { return write_lines(family, false); }

std::string write_vienna(const Family& family) { return write_lines(family, true); }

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
    std::vector<std::vector<int>> columns;
    int lines_read;
    {
        File fp = ckopen(opt.inpfile, "r");
        lines_read = readbpu(lists, fp.get(), &columns);
    }
    std::printf("num_seq = %d\n", lines_read);
    if (lines_read != n) throw FatalError("Number not equal\n");

    long long tot = 0;
    for (const StackList& list : lists) tot += static_cast<long long>(list.size());
    std::printf("tot %lld\n", tot);

    for (std::size_t u = 0; u < lists.size(); ++u) sortbpu(lists[u], columns[u]);

    Family family;
    family.seqs = &seqs;
    for (int i = 0; i < n; ++i) {
        std::size_t u = static_cast<std::size_t>(i);
        family.pairs.push_back(draw_pairs(seqs.lengths[u], lists[u], columns[u]));
        for (int c : columns[u]) family.num_columns = std::max(family.num_columns, c + 1);
    }

    std::string text;
    switch (opt.format) {
        case Format::plain:
            text = write_plain(family);
            break;
        case Format::vienna:
            text = write_vienna(family);
            break;
        case Format::stockholm:
            text = write_stockholm(family, SourceFiles{opt.inpfile, opt.seqfile, opt.outfile});
            break;
        case Format::svg:
            text = write_svg(family);
            break;
    }
    write_file(opt.outfile, text);
    return 0;
}
