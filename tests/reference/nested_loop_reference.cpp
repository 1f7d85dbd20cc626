// Stretch scores kept in ParaLoop lists from full tables, and flanking loop scores from full
// forward and reverse tables over the window, written for clarity, not speed.
#include "reference/nested_loop_reference.hpp"

#include <algorithm>
#include <cstddef>

#include "aligner/llmax.hpp"

namespace reference {

namespace {

// Int table over rows r0..r1 and columns c0..c1, zero-filled; cells outside read 0.
struct Window {
    // Both bounds are inclusive, so r1 < r0 or c1 < c0 describes a window without cells.
    int r0 = 0, r1 = -1, c0 = 0, c1 = -1;
    std::vector<int> cells;
    Window(int row_lo, int row_hi, int col_lo, int col_hi);
    bool inside(int r, int c) const { return r >= r0 && r <= r1 && c >= c0 && c <= c1; }
    // Row-major and unchecked: the caller must stay inside the window, as a column past c1 would
    // land in the next row.
    int& at(int r, int c) {
        return cells[static_cast<std::size_t>(r - r0) * static_cast<std::size_t>(c1 - c0 + 1) +
                     static_cast<std::size_t>(c - c0)];
    }
    int read(int r, int c) { return inside(r, c) ? at(r, c) : 0; }
};

int max3(int x, int y, int z);

Window::Window(int row_lo, int row_hi, int col_lo, int col_hi)
    : r0(row_lo), r1(row_hi), c0(col_lo), c1(col_hi) {
    // An inverted window leaves cells empty; read() still answers 0 there, but at() must not be
    // called.
    if (r1 >= r0 && c1 >= c0)
        cells.assign(static_cast<std::size_t>(r1 - r0 + 1) * static_cast<std::size_t>(c1 - c0 + 1),
                     0);
}

// The largest of three scores.
int max3(int x, int y, int z) { return std::max(std::max(x, y), z); }

}  // namespace

// The list owns its nodes through next, so the caller must keep the returned head and end with
// free_paraloop.
ParaLoop* addparascore(ParaLoop* list, int k, int l, double score) {
    return new ParaLoop{k, l, score, list};
}

// Because nodes are added in front, a pair that was added twice yields its latest score.
double getparascore(const ParaLoop* list, int k, int l) {
    for (const ParaLoop* p = list; p; p = p->next)
        if (p->index_a == k && p->index_b == l) return p->score;
    return -1.0;
}

ParaLoop* free_paraloop(ParaLoop* list) {
    while (list) {
        // next has to be read before the node that holds it is deleted.
        ParaLoop* next = list->next;
        delete list;
        list = next;
    }
    return nullptr;
}

// Affine-gap alignment from the ends towards the starts: a gap of n residues costs G + E * n. Each
// cell takes the best of pairing the next residue of both strands, a gap over B (e, carried along
// the row) and a gap over A (v, carried up the column).
std::vector<int> nested_table_reference(const unsigned char* codes_a, const unsigned char* codes_b,
                                        int si, int sj, int gapst, int gapet) {
    const int G = gapst, E = gapet;
    Window S(0, si, 0, sj);
    std::vector<int> V(static_cast<std::size_t>(sj) + 1, 0);
    // Positions count from 1 while the code arrays count from 0, hence p - 1.
    auto a = [&](int p) { return codes_a[p - 1]; };
    auto b = [&](int p) { return codes_b[p - 1]; };

    // Last row: one gap over B's c+1..sj; S[si][0] and V[0] stay 0.
    S.at(si, sj) = 0;
    for (int c = sj - 1; c >= 1; --c) {
        // With G = 3 and E = 2, column sj - 2 gets -(3 + 2 * 2) = -7.
        S.at(si, c) = -(G + E * (sj - c));
        // Seeding V with S itself means that, for G >= 0, row si - 1 takes S - E here: a gap over
        // B passes into one over A without a second G.
        V[static_cast<std::size_t>(c)] = S.at(si, c);
    }
    // Rows upwards, each from its right end leftwards.
    for (int r = si - 1; r >= 0; --r) {
        S.at(r, sj) = -(G + E * (si - r));
        int e = S.at(r, sj);
        for (int c = sj - 1; c >= 0; --c) {
            int& v = V[static_cast<std::size_t>(c)];
            e = std::max(S.at(r, c + 1) - G, e) - E;
            // Until this assignment v still belongs to row r + 1, which is why one row of V is
            // enough for the whole table.
            v = std::max(S.at(r + 1, c) - G, v) - E;
            S.at(r, c) = max3(W[a(r + 1)][b(c + 1)] + S.at(r + 1, c + 1), e, v);
        }
    }
    return S.cells;
}

// One table serves all preceding pairs of (i, j), since its cells score every stretch that ends at
// the two left starts. The nodes store k and l but not i and j, so a list should serve one stack
// pair only.
ParaLoop* compute_nested_loop(ParaLoop* list, int i, int j, const unsigned char* codes_a,
                              const unsigned char* codes_b, int /*len_a*/, int /*len_b*/,
                              const Stack* stacks_a, const Stack* stacks_b, int gapst, int gapet) {
    const int G = gapst, E = gapet;
    const int si = stacks_a[i].left_start, sj = stacks_b[j].left_start;
    const std::vector<int> S = nested_table_reference(codes_a, codes_b, si, sj, G, E);
    for (int k = 0; k < i; ++k) {
        const int rk = stacks_a[k].right_end;
        // A stack k may reach up to one position past si; one that reaches further does not
        // precede i.
        if (rk >= si + 2) continue;
        for (int l = 0; l < j; ++l) {
            const int rl = stacks_b[l].right_end;
            if (rl >= sj + 2) continue;
            int score = 0;
            // The table applies only if both strands leave a stretch before the left starts.
            // Otherwise the score is a plain gap cost: with si = sj = 10, G = 3 and E = 2, right
            // ends 10 and 6 give -(3 + 2 * 3) = -9, and right ends 10 and 10 give -5.
            if (rk < si && rl < sj)
                score = S[static_cast<std::size_t>(rk) * static_cast<std::size_t>(sj + 1) +
                          static_cast<std::size_t>(rl)];
            else if (rk >= si && rl >= sj)
                score = -(G + E);
            else if (rk >= si)
                score = -(G + E * (sj - rl - 1));
            else
                score = -(G + E * (si - rk - 1));
            list = addparascore(list, k, l, score);
        }
    }
    return list;
}

void compute_leftright_loopsim(const unsigned char* codes_a, const unsigned char* codes_b,
                               int len_a, int len_b, const Stack* stacks_a, int n_a,
                               const Stack* stacks_b, int n_b, int a, int b, const int* children_a,
                               int nc_a, const int* children_b, int nc_b, int gapst, int gapet,
                               std::vector<double>& enleftloop, std::vector<double>& enrightloop) {
    const int G = gapst, E = gapet;
    // At the top level no pair encloses the children, so the window spans both whole sequences.
    int le_a = 0, rs_a = len_a, le_b = 0, rs_b = len_b;
    if (a < n_a && b < n_b) {
        // Strands that cross may put the inner ends outside the sequence: the window keeps
        // to it, and without a window every entry reads 0.
        le_a = std::max(stacks_a[a].left_end, 0);
        rs_a = std::min(stacks_a[a].right_start, len_a);
        le_b = std::max(stacks_b[b].left_end, 0);
        rs_b = std::min(stacks_b[b].right_start, len_b);
    }
    if (rs_a < le_a || rs_b < le_b) {
        enleftloop.assign(static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b), 0.0);
        enrightloop.assign(enleftloop.size(), 0.0);
        return;
    }
    Window F(le_a, rs_a, le_b, rs_b), R(le_a, rs_a, le_b, rs_b);
    std::vector<int> row(static_cast<std::size_t>(rs_b - le_b + 1), 0);
    // The gap row is shared by both passes and indexed by window column, so the forward pass must
    // finish before the reverse one starts.
    auto V = [&](int c) -> int& { return row[static_cast<std::size_t>(c - le_b)]; };
    auto ca = [&](int p) { return codes_a[p - 1]; };
    auto cb = [&](int p) { return codes_b[p - 1]; };

    // Forward: F[le_a][rs_b] and V[rs_b] stay 0.
    F.at(le_a, le_b) = 0;
    // The forward loops start at le_b + 1 and don't read this; the reverse pass does. There it
    // makes the first v in column le_b max(0 - G, -G) - E, which is -5 for G = 3 and E = 2.
    V(le_b) = -G;
    for (int c = le_b + 1; c <= rs_b - 1; ++c) {
        F.at(le_a, c) = -(G + E * (c - le_b));
        V(c) = F.at(le_a, c);
    }
    for (int r = le_a + 1; r <= rs_a; ++r) {
        F.at(r, le_b) = -(G + E * (r - le_a));
        int e = F.at(r, le_b);
        for (int c = le_b + 1; c <= rs_b; ++c) {
            e = std::max(F.at(r, c - 1) - G, e) - E;
            V(c) = std::max(F.at(r - 1, c) - G, V(c)) - E;
            F.at(r, c) = max3(W[ca(r)][cb(c)] + F.at(r - 1, c - 1), e, V(c));
        }
    }

    // Reverse: R[rs_a][le_b] stays 0 and V[le_b] keeps the forward value.
    R.at(rs_a, rs_b) = 0;
    V(rs_b) = -G;
    for (int c = rs_b - 1; c >= le_b + 1; --c) {
        R.at(rs_a, c) = -(G + E * (rs_b - c));
        // Replaces what the forward pass left in the row, which would otherwise be extended as if
        // it were a reverse gap.
        V(c) = R.at(rs_a, c);
    }
    for (int r = rs_a - 1; r >= le_a; --r) {
        R.at(r, rs_b) = -(G + E * (rs_a - r));
        int e = R.at(r, rs_b);
        for (int c = rs_b - 1; c >= le_b; --c) {
            e = std::max(R.at(r, c + 1) - G, e) - E;
            V(c) = std::max(R.at(r + 1, c) - G, V(c)) - E;
            // Cell (r, c) covers the residues after r and c, so the pair it adds is r + 1 with c +
            // 1.
            R.at(r, c) = max3(W[ca(r + 1)][cb(c + 1)] + R.at(r + 1, c + 1), e, V(c));
        }
    }

    // Entries by child positions; cells outside the window read 0.
    enleftloop.assign(static_cast<std::size_t>(nc_a) * static_cast<std::size_t>(nc_b), 0.0);
    enrightloop.assign(enleftloop.size(), 0.0);
    for (int x = 0; x < nc_a; ++x) {
        const Stack& p = stacks_a[children_a[x]];
        for (int y = 0; y < nc_b; ++y) {
            const Stack& q = stacks_b[children_b[y]];
            const std::size_t f = static_cast<std::size_t>(x) * static_cast<std::size_t>(nc_b) +
                                  static_cast<std::size_t>(y);
            // F ends just before the child and R starts just after it. With le_a = 5, rs_a = 25
            // and a child from 9 to 20, F covers A's 6..8 and R covers 21..25.
            enleftloop[f] = F.read(p.left_start - 1, q.left_start - 1);
            enrightloop[f] = R.read(p.right_end, q.right_end);
        }
    }
}

}  // namespace reference
