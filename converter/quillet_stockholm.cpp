// Stockholm writer: the sequences aligned on the pairs of their conserved stacks, with
// each sequence's structure and the consensus structure in WUSS notation.
//
// Anchors. Pair k (counted from the outer pair) of a column's stack has two anchor slots,
// one on the column's 5' strand and one on its 3' strand; every sequence that drew that
// pair puts those two residues in the slots' alignment columns. The slots of one strand
// of a column stand together, in the order of k (outer pair first on the 5' strand,
// last on the 3' strand), and the strands of all columns must then come in one order
// that agrees with every sequence. Columns are taken greedily, the one drawn in most
// sequences first (then the one with most pairs, then the lower column); a column whose
// strands would cross the anchors of those already taken (in some sequence its strand
// lies inside another column's strand, or the strands come in an order that contradicts
// another sequence) is kept in the structure lines but does not anchor. Where the
// sequences leave the order of two strands open, the one with the lower mean relative
// position comes first.
//
// Stretches. The residues of a sequence between two of its consecutive anchors fill the
// alignment columns between those two slots: the first half (rounded up) flush against
// the 5' anchor, the rest flush against the 3' anchor, gaps '-' in between, so that the
// residues next to a helix line up on both of its sides. Residues before a sequence's
// first anchor sit flush against it and those after its last anchor flush against that;
// a sequence without anchors starts in the first column. The space between two slots is
// the longest stretch that must fit there.
#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/check.hpp"
#include "converter/quillet.hpp"

namespace {

constexpr int kConsensusLayers = 27;  // "<>" and the 26 letter pairs "Aa" to "Zz"

// A residue of one sequence that sits in an anchor slot.
struct Anchor {
    int pos = 0;   // 0-based position in the sequence
    int slot = 0;  // slot number
};

struct Anchoring {
    std::vector<int> slot_column;              // the stack column of each slot
    std::vector<int> slot_step;                // the pair step of each slot
    std::vector<int> slot_side;                // 0 on the 5' strand, 1 on the 3' strand
    std::vector<std::array<int, 2>> pair_of;   // per pair: its 5' and 3' slot
    std::vector<std::vector<Anchor>> anchors;  // per sequence, by position
    std::vector<bool> anchored;                // per stack column
};

// One sequence's place in the alignment: the alignment column of each residue.
using RowMap = std::vector<int>;

Anchoring find_anchors(const Family& family);
int strand_of(const Anchoring& a, int slot);
bool strands_ordered(const Anchoring& a, const std::vector<bool>& use, int num_columns);
std::vector<int> slot_order(const Family& family, const Anchoring& a);
int place_rows(const Family& family, const Anchoring& a, const std::vector<int>& rank,
               std::vector<RowMap>& rows);
std::string gr_structure(int length, const std::vector<DrawnPair>& pairs);
std::string consensus_structure(const Anchoring& a, const std::vector<int>& slot_col, int width);
std::vector<std::string> row_names(const SequenceSet& seqs);
std::string column_list(const std::vector<bool>& anchored, bool want);

// Slots of every drawn pair, the anchors of every sequence, and which columns anchor.
Anchoring find_anchors(const Family& family) {
    Anchoring a;
    std::map<std::tuple<int, int>, int> pair_slot;  // (column, step) -> pair number
    const int n = family.seqs->size();
    a.anchors.resize(static_cast<std::size_t>(n));
    std::vector<int> support(static_cast<std::size_t>(family.num_columns), 0);
    std::vector<int> pair_count(static_cast<std::size_t>(family.num_columns), 0);
    for (int i = 0; i < n; ++i) {
        std::vector<bool> seen(static_cast<std::size_t>(family.num_columns), false);
        for (const DrawnPair& d : family.pairs[static_cast<std::size_t>(i)]) {
            auto [it, fresh] =
                pair_slot.try_emplace({d.column, d.step}, static_cast<int>(a.pair_of.size()));
            if (fresh) {
                int s = static_cast<int>(a.slot_column.size());
                a.pair_of.push_back({s, s + 1});
                for (int side = 0; side < 2; ++side) {
                    a.slot_column.push_back(d.column);
                    a.slot_step.push_back(d.step);
                    a.slot_side.push_back(side);
                }
            }
            const std::array<int, 2>& slots = a.pair_of[static_cast<std::size_t>(it->second)];
            a.anchors[static_cast<std::size_t>(i)].push_back({d.p, slots[0]});
            a.anchors[static_cast<std::size_t>(i)].push_back({d.q, slots[1]});
            std::size_t c = static_cast<std::size_t>(d.column);
            if (!seen[c]) ++support[c];
            seen[c] = true;
            ++pair_count[c];
        }
        std::sort(a.anchors[static_cast<std::size_t>(i)].begin(),
                  a.anchors[static_cast<std::size_t>(i)].end(),
                  [](const Anchor& x, const Anchor& y) { return x.pos < y.pos; });
    }

    std::vector<int> candidates;
    for (int c = 0; c < family.num_columns; ++c)
        if (support[static_cast<std::size_t>(c)] > 0) candidates.push_back(c);
    std::stable_sort(candidates.begin(), candidates.end(), [&](int x, int y) {
        std::size_t ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);
        if (support[ux] != support[uy]) return support[ux] > support[uy];
        return pair_count[ux] > pair_count[uy];
    });
    a.anchored.assign(static_cast<std::size_t>(family.num_columns), false);
    for (int c : candidates) {
        a.anchored[static_cast<std::size_t>(c)] = true;
        if (!strands_ordered(a, a.anchored, family.num_columns))
            a.anchored[static_cast<std::size_t>(c)] = false;
    }
    return a;
}

// The strand a slot lies on: 2 * column, plus 1 on the 3' strand.
int strand_of(const Anchoring& a, int slot) {
    std::size_t s = static_cast<std::size_t>(slot);
    return 2 * a.slot_column[s] + a.slot_side[s];
}

// True when the strands of the columns in use can be put in one order that agrees with
// every sequence: in no sequence does a strand's run of anchors hold another strand's,
// and the graph of strands that follow each other in some sequence has no cycle.
bool strands_ordered(const Anchoring& a, const std::vector<bool>& use, int num_columns) {
    const std::size_t num_strands = 2 * static_cast<std::size_t>(num_columns);
    std::vector<std::vector<int>> next(num_strands);
    std::vector<int> indegree(num_strands, 0);
    std::vector<bool> present(num_strands, false);
    std::vector<int> last_row(num_strands, -1);
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        int prev = -1;
        for (const Anchor& x : a.anchors[i]) {
            if (!use[static_cast<std::size_t>(a.slot_column[static_cast<std::size_t>(x.slot)])])
                continue;
            int b = strand_of(a, x.slot);
            if (b == prev) continue;
            std::size_t ub = static_cast<std::size_t>(b);
            if (last_row[ub] == static_cast<int>(i)) return false;  // the strand resumes
            last_row[ub] = static_cast<int>(i);
            present[ub] = true;
            if (prev >= 0) {
                next[static_cast<std::size_t>(prev)].push_back(b);
                ++indegree[ub];
            }
            prev = b;
        }
    }
    std::vector<int> ready;
    int total = 0;
    for (std::size_t b = 0; b < num_strands; ++b) {
        if (!present[b]) continue;
        ++total;
        if (indegree[b] == 0) ready.push_back(static_cast<int>(b));
    }
    int done = 0;
    while (!ready.empty()) {
        int b = ready.back();
        ready.pop_back();
        ++done;
        for (int t : next[static_cast<std::size_t>(b)])
            if (--indegree[static_cast<std::size_t>(t)] == 0) ready.push_back(t);
    }
    return done == total;
}

// The rank of every slot of an anchoring column in the alignment (-1 for the others):
// the strands in an order that agrees with every sequence, each strand's slots by step.
std::vector<int> slot_order(const Family& family, const Anchoring& a) {
    const std::size_t num_strands = 2 * static_cast<std::size_t>(family.num_columns);
    std::vector<std::vector<int>> next(num_strands);
    std::vector<int> indegree(num_strands, 0);
    std::vector<double> place_sum(num_strands, 0.0);
    std::vector<int> place_count(num_strands, 0);
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        const double length = family.seqs->lengths[i];
        int prev = -1;
        for (const Anchor& x : a.anchors[i]) {
            if (!a.anchored[static_cast<std::size_t>(
                    a.slot_column[static_cast<std::size_t>(x.slot)])])
                continue;
            int b = strand_of(a, x.slot);
            std::size_t ub = static_cast<std::size_t>(b);
            place_sum[ub] += (x.pos + 0.5) / length;
            ++place_count[ub];
            if (b == prev) continue;
            if (prev >= 0) {
                next[static_cast<std::size_t>(prev)].push_back(b);
                ++indegree[ub];
            }
            prev = b;
        }
    }
    using Key = std::pair<double, int>;  // mean relative position, strand
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> ready;
    auto key = [&](std::size_t b) {
        return Key{place_sum[b] / place_count[b], static_cast<int>(b)};
    };
    for (std::size_t b = 0; b < num_strands; ++b)
        if (place_count[b] > 0 && indegree[b] == 0) ready.push(key(b));

    // Each strand's slots, 5' to 3': by rising step on a 5' strand, falling on a 3' one.
    std::vector<std::vector<int>> strand_slots(num_strands);
    for (std::size_t s = 0; s < a.slot_column.size(); ++s)
        strand_slots[static_cast<std::size_t>(strand_of(a, static_cast<int>(s)))].push_back(
            static_cast<int>(s));
    std::vector<int> rank(a.slot_column.size(), -1);
    int r = 0;
    while (!ready.empty()) {
        std::size_t b = static_cast<std::size_t>(ready.top().second);
        ready.pop();
        std::vector<int>& slots = strand_slots[b];
        std::sort(slots.begin(), slots.end(), [&a](int x, int y) {
            int sx = a.slot_step[static_cast<std::size_t>(x)];
            int sy = a.slot_step[static_cast<std::size_t>(y)];
            return a.slot_side[static_cast<std::size_t>(x)] == 0 ? sx < sy : sx > sy;
        });
        for (int s : slots) rank[static_cast<std::size_t>(s)] = r++;
        for (int t : next[b])
            if (--indegree[static_cast<std::size_t>(t)] == 0)
                ready.push(key(static_cast<std::size_t>(t)));
    }
    return rank;
}

// Fills rows with each residue's alignment column and returns the alignment's width.
int place_rows(const Family& family, const Anchoring& a, const std::vector<int>& rank,
               std::vector<RowMap>& rows) {
    const int m =
        static_cast<int>(std::count_if(rank.begin(), rank.end(), [](int r) { return r >= 0; }));
    // A stretch of one sequence: the residues from..to-1, between the slots of ranks lo
    // and hi (-1 for the start of the alignment, m for its end).
    struct Stretch {
        int from, to, lo, hi;
    };
    std::vector<std::vector<Stretch>> stretches(a.anchors.size());
    std::vector<std::vector<std::array<int, 2>>> fixed(a.anchors.size());  // (pos, rank)
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        int prev_pos = -1, prev_rank = -1;
        for (const Anchor& x : a.anchors[i]) {
            int r = rank[static_cast<std::size_t>(x.slot)];
            if (r < 0) continue;
            stretches[i].push_back({prev_pos + 1, x.pos, prev_rank, r});
            fixed[i].push_back({x.pos, r});
            prev_pos = x.pos;
            prev_rank = r;
        }
        stretches[i].push_back({prev_pos + 1, family.seqs->lengths[i], prev_rank, m});
    }

    // gap[t] columns lie before the slot of rank t; gap[m] after the last slot.
    std::vector<int> gap(static_cast<std::size_t>(m) + 1, 0);
    for (const auto& list : stretches)
        for (const Stretch& s : list)
            if (s.hi == s.lo + 1)
                gap[static_cast<std::size_t>(s.hi)] =
                    std::max(gap[static_cast<std::size_t>(s.hi)], s.to - s.from);
    // A stretch across slots that its sequence lacks may also use those slots' columns;
    // what is still missing goes to the widest gap it spans that lies between two
    // strands rather than inside one (the first of equal ones), so that a sequence that
    // lacks some pairs of a stack does not split that stack in the others.
    std::vector<int> strand_at(static_cast<std::size_t>(m), -1);
    for (std::size_t s = 0; s < rank.size(); ++s)
        if (rank[s] >= 0)
            strand_at[static_cast<std::size_t>(rank[s])] = strand_of(a, static_cast<int>(s));
    auto inside = [&](int t) {
        return t >= 1 && t < m &&
               strand_at[static_cast<std::size_t>(t - 1)] == strand_at[static_cast<std::size_t>(t)];
    };
    for (const auto& list : stretches)
        for (const Stretch& s : list) {
            if (s.hi == s.lo + 1) continue;
            long long room = s.hi - s.lo - 1;
            int best = s.lo + 1;
            for (int t = s.lo + 1; t <= s.hi; ++t) {
                room += gap[static_cast<std::size_t>(t)];
                if (inside(t) != inside(best)
                        ? inside(best)
                        : gap[static_cast<std::size_t>(t)] > gap[static_cast<std::size_t>(best)])
                    best = t;
            }
            if (room < s.to - s.from)
                gap[static_cast<std::size_t>(best)] += static_cast<int>(s.to - s.from - room);
        }

    std::vector<int> slot_col(static_cast<std::size_t>(m), 0);
    int col = 0;
    for (int t = 0; t < m; ++t) {
        col += gap[static_cast<std::size_t>(t)];
        slot_col[static_cast<std::size_t>(t)] = col++;
    }
    const int width = col + gap[static_cast<std::size_t>(m)];

    rows.assign(a.anchors.size(), RowMap());
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        RowMap& row = rows[i];
        row.assign(static_cast<std::size_t>(family.seqs->lengths[i]), 0);
        for (const auto& f : fixed[i])
            row[static_cast<std::size_t>(f[0])] = slot_col[static_cast<std::size_t>(f[1])];
        for (const Stretch& s : stretches[i]) {
            const int left = s.lo < 0 ? 0 : slot_col[static_cast<std::size_t>(s.lo)] + 1;
            const int right = s.hi >= m ? width : slot_col[static_cast<std::size_t>(s.hi)];
            const int len = s.to - s.from;
            int head;  // residues flush against the 5' side
            if (s.lo < 0 && s.hi < m)
                head = 0;
            else if (s.hi >= m)
                head = len;
            else
                head = (len + 1) / 2;
            for (int k = 0; k < len; ++k)
                row[static_cast<std::size_t>(s.from + k)] = k < head ? left + k : right - (len - k);
        }
    }
    return width;
}

// A sequence's structure in WUSS: "()" for the first bracket type, and the letter pairs
// "Aa", "Bb", "Cc" for the other three, which are the pairs that cross others.
std::string gr_structure(int length, const std::vector<DrawnPair>& pairs) {
    std::string line(static_cast<std::size_t>(length), '.');
    for (const DrawnPair& d : pairs) {
        line[static_cast<std::size_t>(d.p)] =
            d.type == 0 ? '(' : static_cast<char>('A' + d.type - 1);
        line[static_cast<std::size_t>(d.q)] =
            d.type == 0 ? ')' : static_cast<char>('a' + d.type - 1);
    }
    return line;
}

// The consensus structure over the alignment columns: every pair slot of an anchoring
// column, outer and 5' pairs first, "<>" where it crosses no pair already placed and a
// letter pair otherwise, which Infernal reads as a pseudoknot.
std::string consensus_structure(const Anchoring& a, const std::vector<int>& slot_col, int width) {
    std::vector<std::array<int, 2>> cols;
    for (const std::array<int, 2>& pr : a.pair_of) {
        int l = slot_col[static_cast<std::size_t>(pr[0])];
        int r = slot_col[static_cast<std::size_t>(pr[1])];
        if (l >= 0 && r >= 0) cols.push_back({l, r});
    }
    std::sort(cols.begin(), cols.end(), [](const auto& x, const auto& y) {
        return x[0] != y[0] ? x[0] < y[0] : x[1] > y[1];
    });
    std::string line(static_cast<std::size_t>(width), '.');
    std::vector<BracketLayer> layers;
    for (const auto& c : cols) {
        int t = add_to_layers(layers, width, kConsensusLayers, c[0], c[1]);
        if (t < 0) continue;
        line[static_cast<std::size_t>(c[0])] = t == 0 ? '<' : static_cast<char>('A' + t - 1);
        line[static_cast<std::size_t>(c[1])] = t == 0 ? '>' : static_cast<char>('a' + t - 1);
    }
    return line;
}

// Row names: the sequence names, except that a name a Stockholm reader would not take
// as a row of its own (empty, starting with '#' or "//", or used before) becomes
// "seqN" (N its 1-based number), with "_2", "_3", ... added while that is taken.
std::vector<std::string> row_names(const SequenceSet& seqs) {
    std::vector<std::string> names;
    std::set<std::string> used;
    for (int i = 0; i < seqs.size(); ++i) {
        std::string name = seqs.names[static_cast<std::size_t>(i)];
        if (name.empty() || name[0] == '#' || name.rfind("//", 0) == 0 || used.count(name))
            name = "seq" + std::to_string(i + 1);
        std::string base = name;
        for (int k = 2; used.count(name); ++k) name = base + "_" + std::to_string(k);
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

// The 1-based numbers of the columns with anchored == want, or "none".
std::string column_list(const std::vector<bool>& anchored, bool want) {
    std::string out;
    for (std::size_t c = 0; c < anchored.size(); ++c) {
        if (anchored[c] != want) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(c + 1);
    }
    return out.empty() ? "none" : out;
}

}  // namespace

std::string write_stockholm(const Family& family, const SourceFiles& files) {
    const SequenceSet& seqs = *family.seqs;
    const Anchoring a = find_anchors(family);
    const std::vector<int> rank = slot_order(family, a);
    std::vector<RowMap> rows;
    const int width = place_rows(family, a, rank, rows);

    std::vector<int> slot_col(rank.size(), -1);
    for (std::size_t i = 0; i < a.anchors.size(); ++i)
        for (const Anchor& x : a.anchors[i])
            if (rank[static_cast<std::size_t>(x.slot)] >= 0)
                slot_col[static_cast<std::size_t>(x.slot)] =
                    rows[i][static_cast<std::size_t>(x.pos)];

    // Labels are padded to one width in characters, counting a UTF-8 sequence as one.
    auto chars = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    };
    const std::vector<std::string> names = row_names(seqs);
    std::size_t field = chars("#=GC SS_cons");
    for (const std::string& name : names) field = std::max(field, chars(name) + 8);
    auto label = [field, &chars](const std::string& text) {
        return text + std::string(field + 1 - chars(text), ' ');
    };

    std::string text = "# STOCKHOLM 1.0\n";
    text += "#=GF AU quillet\n";
    text += "#=GF CC quillet -f stockholm -i " + files.inpfile + " -s " + files.seqfile + " -o " +
            files.outfile + "\n";
    text += "#=GF CC stack columns anchored: " + column_list(a.anchored, true) + "\n";
    text += "#=GF CC stack columns not anchored: " + column_list(a.anchored, false) + "\n";
    text += "\n";
    for (int i = 0; i < seqs.size(); ++i) {
        std::size_t u = static_cast<std::size_t>(i);
        std::string residues(static_cast<std::size_t>(width), '-');
        std::string structure(static_cast<std::size_t>(width), '.');
        const std::string ss = gr_structure(seqs.lengths[u], family.pairs[u]);
        for (std::size_t k = 0; k < rows[u].size(); ++k) {
            residues[static_cast<std::size_t>(rows[u][k])] = seqs.residues[u][k];
            structure[static_cast<std::size_t>(rows[u][k])] = ss[k];
        }
        text += label(names[u]) + residues + "\n";
        text += label("#=GR " + names[u] + " SS") + structure + "\n";
    }
    text += label("#=GC SS_cons") + consensus_structure(a, slot_col, width) + "\n";
    text += "//\n";
    return text;
}
