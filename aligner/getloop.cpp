// Loop refinement: the long unpaired regions of the reference are cut out of every
// sequence, searched for stacks and aligned; conserved stacks become new columns.
#include "aligner/getloop.hpp"

#include <algorithm>
#include <cstdio>

#include "aligner/malign_band.hpp"
#include "aligner/predict_stack.hpp"
#include "common/check.hpp"
#include "common/sortbpu.hpp"

namespace {

int segment_sum(const std::vector<Segment>& segs);
int map_field(int q, const std::vector<SegmentMapEntry>& map);
std::vector<Segment> region_segments(const ColumnTable& rows, const SequenceSet& seqs, int i,
                                     int loop_entry, int exterior_entry, int m);

int segment_sum(const std::vector<Segment>& segs) {
    int sum = 0;
    for (const Segment& s : segs) sum += s.seg_end - s.seg_start + 1;
    return sum;
}

// The segments of sequence i's region for one loop entry: the exterior, or the interior
// of its own entry in that column (1 to -1 for a missing entry).
std::vector<Segment> region_segments(const ColumnTable& rows, const SequenceSet& seqs, int i,
                                     int loop_entry, int exterior_entry, int m) {
    const std::vector<Stack>& row = rows[static_cast<std::size_t>(i)];
    std::vector<Segment> segs;
    if (loop_entry == exterior_entry) {
        get_nl(1, seqs.lengths[static_cast<std::size_t>(i)], row, m, segs);
    } else {
        const Stack& s = row[static_cast<std::size_t>(loop_entry)];
        const int len = seqs.lengths[static_cast<std::size_t>(i)];
        get_nl(std::max(s.left_end + 1, 1), std::min(s.right_start - 1, len), row, m, segs);
    }
    return segs;
}

// A field of a stack whose strands cross (a least stack length of 0 or below) can lie
// before the partial sequence's first residue or after its last, where no segment holds
// it; it is mapped through the first or the last segment, so that the stack keeps its
// shape in the full sequence as stacks of the first prediction do. Every other field
// maps as transform_looppos maps it.
int map_field(int q, const std::vector<SegmentMapEntry>& map) {
    if (map.size() >= 2) {
        const SegmentMapEntry& first = map.front();
        const SegmentMapEntry& last = map[map.size() - 2];
        if (q <= first.partial_offset) return q - 1 - first.partial_offset + first.full_start;
        if (q > map.back().partial_offset) return q - 1 - last.partial_offset + last.full_start;
    }
    return transform_looppos(q, map);
}

}  // namespace

int get_nl(int a, int b, const std::vector<Stack>& row, int m, std::vector<Segment>& segs) {
    // A stack whose strands cross can end before it starts, so the search may restart at
    // or before that stack's own start; an entry taken once is never taken again, which
    // bounds a split to m + 1 segments. A split that takes no entry twice is unchanged.
    std::vector<char> taken(static_cast<std::size_t>(m), 0);
    int count = 0;
    for (;;) {
        int found = -1;
        for (int c = 0; c < m; ++c) {
            const Stack& s = row[static_cast<std::size_t>(c)];
            if (taken[static_cast<std::size_t>(c)]) continue;
            if (s.left_start < 0 || s.left_start < a || s.right_end > b) continue;
            if (found < 0 || s.left_start < row[static_cast<std::size_t>(found)].left_start)
                found = c;
        }
        if (found < 0) {
            segs.push_back(Segment{a, b});
            return count + 1;
        }
        taken[static_cast<std::size_t>(found)] = 1;
        const Stack& s = row[static_cast<std::size_t>(found)];
        segs.push_back(Segment{a, s.left_start - 1});
        ++count;
        if (s.right_end + 1 >= b) return count;
        a = s.right_end + 1;
    }
}

int getloop(int min_all_loop_len, std::vector<int>& loops, const std::vector<Stack>& row, int m,
            int ref_len) {
    loops.clear();
    for (int j = 0; j < m; ++j) {
        std::vector<Segment> segs;
        // An interior keeps to the sequence even where crossing strands reach outside it.
        const Stack& s = row[static_cast<std::size_t>(j)];
        get_nl(std::max(s.left_end + 1, 1), std::min(s.right_start - 1, ref_len), row, m, segs);
        if (segment_sum(segs) > min_all_loop_len) loops.push_back(j);
    }
    std::vector<Segment> segs;
    get_nl(1, ref_len, row, m, segs);
    if (segment_sum(segs) > min_all_loop_len) loops.push_back(m);
    return static_cast<int>(loops.size());
}

void copyseq(std::string& dest, const char* src, int count) {
    if (count > 0) dest.append(src, static_cast<std::size_t>(count));
}

void getpartialseq(std::vector<std::string>& partial, const ColumnTable& rows,
                   const SequenceSet& seqs, int loop_entry, int exterior_entry,
                   std::vector<std::vector<SegmentMapEntry>>& maps, int m, int min_loop_len) {
    const int n = seqs.size();
    // A segment number that is short in any sequence is dropped in all of them.
    std::vector<char> flags;
    for (int i = 0; i < n; ++i) {
        std::vector<Segment> segs = region_segments(rows, seqs, i, loop_entry, exterior_entry, m);
        if (flags.size() < segs.size()) flags.resize(segs.size(), 0);
        for (std::size_t s = 0; s < segs.size(); ++s)
            if (segs[s].seg_end - segs[s].seg_start + 1 < min_loop_len) flags[s] = 1;
    }
    for (int i = 0; i < n; ++i) {
        std::vector<Segment> segs = region_segments(rows, seqs, i, loop_entry, exterior_entry, m);
        std::string& part = partial[static_cast<std::size_t>(i)];
        std::vector<SegmentMapEntry>& map = maps[static_cast<std::size_t>(i)];
        part.clear();
        map.clear();
        int length = 0;
        const std::string& full = seqs.residues[static_cast<std::size_t>(i)];
        for (std::size_t s = 0; s < segs.size(); ++s) {
            if (s < flags.size() && flags[s]) continue;
            const int seg_len = segs[s].seg_end - segs[s].seg_start + 1;
            copyseq(part, full.c_str() + segs[s].seg_start - 1, seg_len);
            map.push_back(SegmentMapEntry{length, segs[s].seg_start});
            length += seg_len;
        }
        map.push_back(SegmentMapEntry{length, 0});
    }
}

int loopscreen(std::vector<Stack>& stacks, const std::vector<SegmentMapEntry>& map) {
    std::size_t k = 0;
    while (k < stacks.size()) {
        const Stack& s = stacks[k];
        bool crosses = false;
        for (const SegmentMapEntry& e : map) {
            const int p = e.partial_offset;
            if ((s.left_start < p && p <= s.left_end) || (s.right_start < p && p <= s.right_end)) {
                crosses = true;
                break;
            }
        }
        if (!crosses) {
            ++k;
            continue;
        }
        stacks[k] = stacks.back();  // the moved stack is examined next
        stacks.pop_back();
    }
    return static_cast<int>(stacks.size());
}

int transform_looppos(int q, const std::vector<SegmentMapEntry>& map) {
    for (std::size_t i = 0; i + 1 < map.size(); ++i)
        if (map[i].partial_offset < q && q <= map[i + 1].partial_offset)
            return q - 1 - map[i].partial_offset + map[i].full_start;
    std::printf("Not found %d\n", q);
    return -1;
}

int refine_loops(ColumnTable& rows, int m, int k, const SequenceSet& seqs,
                 std::vector<StackList>& lists, std::vector<std::vector<double>>& scores,
                 const RunParams& par, const LoopEnergies& loops, Rng& rng) {
    const int n = seqs.size();
    std::vector<std::string> partial(static_cast<std::size_t>(n));
    std::vector<std::vector<SegmentMapEntry>> maps(static_cast<std::size_t>(n));
    std::vector<MatchRecord> table(static_cast<std::size_t>(n));

    // The loop list is fixed before the first region; later columns never join it.
    std::vector<int> loop_list;
    getloop(par.min_all_loop_len, loop_list, rows[static_cast<std::size_t>(k)], m,
            seqs.lengths[static_cast<std::size_t>(k)]);
    const int exterior = m;

    for (std::size_t r = 0; r < loop_list.size(); ++r) {
        const int entry = loop_list[r];
        getpartialseq(partial, rows, seqs, entry, exterior, maps, m, par.min_loop_len);
        bool abandoned = false;
        for (int i = 0; i < n; ++i) {
            const std::string& part = partial[static_cast<std::size_t>(i)];
            const int plen = maps[static_cast<std::size_t>(i)].back().partial_offset;
            StackList& list = lists[static_cast<std::size_t>(i)];
            predict_stack(part.c_str(), std::min(plen, static_cast<int>(part.size())), list,
                          par.maxgap, par.min_hb2, par.min_sl2, par.gurem);
            const int count = loopscreen(list, maps[static_cast<std::size_t>(i)]);
            if (count == 0) {
                abandoned = true;  // some sequence keeps no stack: skip this region
                break;
            }
            to_one_based(list);
            sortbpu(list);
            scores[static_cast<std::size_t>(i)] = score_stacks(part, list);
            std::printf("%d # stacks: %d length %d\n", i, count, plen);
        }
        if (abandoned) continue;

        for (MatchRecord& rec : table) rec.pair.clear();
        const std::string label = strprintf("loop region %zu of %zu", r + 1, loop_list.size());
        const double score = malign_band(partial, lists, scores, table, par, loops, rng, {},
                                         alignRNAstacks_band, label);
        const int added = table[0].num_pair();
        std::printf("new pair %d %d min_mscore %f num_pair %d\n", entry,
                    maps[0].back().partial_offset, score, added);
        for (int v = 0; v < n; ++v) {
            std::vector<Stack>& row = rows[static_cast<std::size_t>(v)];
            row.resize(static_cast<std::size_t>(m + added));
            const std::vector<SegmentMapEntry>& map = maps[static_cast<std::size_t>(v)];
            const MatchRecord& rec = table[static_cast<std::size_t>(v)];
            for (int p = 0; p < rec.num_pair(); ++p) {
                const int s = rec.pair[static_cast<std::size_t>(p)].second;
                Stack& out = row[static_cast<std::size_t>(m + p)];
                if (s < 0) {
                    out.left_start = -1;
                    continue;
                }
                const Stack& st = lists[static_cast<std::size_t>(v)][static_cast<std::size_t>(s)];
                out.left_start = map_field(st.left_start, map);
                out.left_end = map_field(st.left_end, map);
                out.right_start = map_field(st.right_start, map);
                out.right_end = map_field(st.right_end, map);
            }
        }
        m += added;
    }
    return m;
}
