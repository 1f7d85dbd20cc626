// The aligner's command line and its pipeline: candidate stacks, multiple alignment,
// completion of missing stacks, loop refinement and the stack list file.
#include "aligner/alignseq_band.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/compu_score.hpp"
#include "aligner/getloop.hpp"
#include "aligner/malign_band.hpp"
#include "aligner/parallel.hpp"
#include "aligner/predict_stack.hpp"
#include "aligner/random.hpp"
#include "aligner/readloopen.hpp"
#include "common/check.hpp"
#include "common/readbpu.hpp"
#include "common/readseq1by1.hpp"
#include "common/sortbpu.hpp"

namespace {

std::string usage(bool bad_option);
void read_int(const char* arg, int& value);
void read_double(const char* arg, double& value);
int choose_reference(const std::vector<MatchRecord>& table);
void complete_missing(const SequenceSet& seqs, std::vector<MatchRecord>& table, ColumnTable& rows,
                      const std::vector<std::vector<double>>& colscore, int m, int k,
                      const RunParams& par, const LoopEnergies& loops);
std::vector<int> column_order(const std::vector<Stack>& row0, int m);

std::string usage(bool bad_option) {
    std::string text =
        "mireval -i InpFile -o outfile [-n num_seeds -g maxgap -h min_hb -s min_sl -p -m "
        "min_perc -w weight1 -v weight2 -G gapst -H gapet -b bandsize]\n";
    text += bad_option ? "-i Inpfile: The input name of sequences\n"
                       : "-i Inpfile: The input file of sequences\n";
    text +=
        "-o Outfile: The output file name of matched stacks\n"
        "\n"
        "-n num_seeds (optional): # seeds used for multiple alignment (default 100!)\n"
        "-h min_hb: the minimum # hydrogen bonds for each stack (default 8)\n"
        "-s min_sl: the minimum length for each stack (default 4)\n"
        "-p : alowing g-u pair.\n"
        "-m min_prec: the minimum percentage of stacks conserved in all sequences (0.7) \n"
        "-w weight1 (optional): the weight for loop similarity (default 0.04)\n"
        "-v weight2 (optional): the weight for stack similarity (default 0.02)\n"
        "-G gapst (optional): open gap panelty (default 3)\n"
        "-H gapet (optional): extension gap panelty (default 2)\n"
        "-b bandsize (optional): size of the banded alignment (default 30)\n";
    return text;
}

// Numbers are read as sscanf reads them; an unreadable argument leaves the value.
void read_int(const char* arg, int& value) {
    // The local v keeps a failed conversion from touching the caller's value, so a parameter's
    // default survives. sscanf stops at the first character that does not fit: "12x" gives 12,
    // while "x12" converts nothing.
    int v;
    if (std::sscanf(arg, "%d", &v) == 1) value = v;
}

void read_double(const char* arg, double& value) {
    double v;
    if (std::sscanf(arg, "%lf", &v) == 1) value = v;
}

// A negative second number marks a column in which this sequence has no stack. A record without
// columns counts as complete, so an alignment that finds nothing leaves complete_missing with no
// work.
bool has_missing(const MatchRecord& r) {
    for (const PairEntry& e : r.pair)
        if (e.second < 0) return true;
    return false;
}

// The lowest-numbered sequence that holds a stack in every column.
int choose_reference(const std::vector<MatchRecord>& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!has_missing(table[i])) return static_cast<int>(i);
    // Reached only when each record lacks a stack in some column; the first sequence then stands
    // in as the reference.
    return 0;
}

// Re-predicts every sequence that lacks a column's stack with the relaxed thresholds and
// aligns it against the reference's columns to fill what it can.
void complete_missing(const SequenceSet& seqs, std::vector<MatchRecord>& table, ColumnTable& rows,
                      const std::vector<std::vector<double>>& colscore, int m, int k,
                      const RunParams& par, const LoopEnergies& loops) {
    const std::string& ref = seqs.residues[static_cast<std::size_t>(k)];
    // The incomplete sequences are gathered before the parallel part, because the tasks clear and
    // refill the very records that has_missing reads. The list also gives parallel_for a gapless
    // index range.
    std::vector<int> todo;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (has_missing(table[i])) todo.push_back(static_cast<int>(i));
    // Each sequence is completed on its own (its record and its row only).
    parallel_for(static_cast<int>(todo.size()), [&](int t) {
        const std::size_t i = static_cast<std::size_t>(todo[static_cast<std::size_t>(t)]);
        const std::string& res = seqs.residues[i];
        // These candidates live only as long as the task. Once a record has been refilled, its
        // second numbers index this list and no longer the sequence's entry in lists, so the
        // stacks themselves must be copied into rows before the task ends.
        std::vector<Stack> spare;
        std::vector<double> spare_scores;
        candidate_stacks(res, par.maxgap, par.min_hb3, par.min_sl3, par.gurem, spare, spare_scores);
        // The old entries number stacks of the first candidate list and would be meaningless
        // beside entries that refer to spare.
        table[i].pair.clear();
        alignRNAstacks_band(ref.c_str(), static_cast<int>(ref.size()), res.c_str(),
                            static_cast<int>(res.size()), rows[static_cast<std::size_t>(k)].data(),
                            m, spare.data(), static_cast<int>(spare.size()),
                            colscore[static_cast<std::size_t>(k)].data(), spare_scores.data(),
                            par.bandsize, table[i], par, loops);
        // Only the columns named by the new alignment are overwritten. Any other column keeps what
        // it had, either its earlier stack or the -1 mark. The indexing relies on e.first being
        // below m and e.second not being negative.
        for (const PairEntry& e : table[i].pair)
            rows[i][static_cast<std::size_t>(e.first)] = spare[static_cast<std::size_t>(e.second)];
    });
}

// Columns ordered by the position of their stack in the first sequence, by exchanges.
std::vector<int> column_order(const std::vector<Stack>& row0, int m) {
    // t holds column numbers, and only these move; the row stays as it is. With left starts 40, 5,
    // 22 the exchanges turn 0,1,2 into 1,0,2 and then 1,2,0. A column missing in the first
    // sequence has left start -1 and so sorts ahead of the real positions.
    std::vector<int> t(static_cast<std::size_t>(m));
    for (int c = 0; c < m; ++c) t[static_cast<std::size_t>(c)] = c;
    for (int u = 0; u + 1 < m; ++u)
        for (int v = u + 1; v < m; ++v)
            if (row0[static_cast<std::size_t>(t[static_cast<std::size_t>(u)])].left_start >
                row0[static_cast<std::size_t>(t[static_cast<std::size_t>(v)])].left_start)
                std::swap(t[static_cast<std::size_t>(u)], t[static_cast<std::size_t>(v)]);
    return t;
}

}  // namespace

RunParams initenv(int argc, char** argv) {
    RunParams par;
    bool have_in = false, have_out = false;
    optind = 0;  // 0 makes glibc restart fully, dropping any half-read group of letters
    int c;
    // A colon after a letter means that the option takes an argument; p is the one letter without.
    // An unknown letter or a missing argument comes back as '?' and ends in the default case.
    while ((c = getopt(argc, argv, "i:o:n:g:m:b:s:h:B:S:pw:v:G:H:l:L:X:Y:e:t:")) != -1) {
        switch (c) {
            case 'i':
                option_word(optarg, par.inpfile);
                have_in = true;
                break;
            case 'o':
                option_word(optarg, par.outfile);
                have_out = true;
                break;
            case 'n':
                read_int(optarg, par.num_seeds);
                break;
            case 'g':
                read_int(optarg, par.maxgap);
                break;
            case 'm':
                read_double(optarg, par.min_perc);
                break;
            case 'b':
                read_int(optarg, par.bandsize);
                break;
            case 's':
                read_int(optarg, par.min_sl);
                break;
            case 'h':
                read_int(optarg, par.min_hb);
                break;
            case 'B':
                read_int(optarg, par.min_hb2);
                break;
            case 'S':
                read_int(optarg, par.min_sl2);
                break;
            case 'X':
                read_int(optarg, par.min_hb3);
                break;
            case 'Y':
                read_int(optarg, par.min_sl3);
                break;
            case 'p':
                // Applies to all stack predictions of the run: the first candidates, the
                // completion and the loop regions.
                par.gurem = false;
                break;
            case 'w':
                read_double(optarg, par.weight1);
                break;
            case 'v':
                read_double(optarg, par.weight2);
                break;
            case 'G':
                read_int(optarg, par.GAPST);
                break;
            case 'H':
                read_int(optarg, par.GAPET);
                break;
            case 'l':
                read_int(optarg, par.min_loop_len);
                break;
            case 'L':
                read_int(optarg, par.min_all_loop_len);
                break;
            case 'e':
                // The optional stays empty unless -e is given, which lets open_loop_table tell a
                // named file from none.
                if (!par.loopfile) par.loopfile.emplace();
                option_word(optarg, *par.loopfile);
                break;
            case 't':
                read_int(optarg, par.threads);
                break;
            default:
                throw FatalError(usage(true));
        }
    }
    // Derived only after the loop, since -w and -v may come in either order. The three weights sum
    // to 1: 0.04 and 0.02 leave 0.94.
    par.weight3 = 1 - par.weight1 - par.weight2;
    if (!have_in || !have_out) throw FatalError(usage(false));
    par.progress = isatty(STDERR_FILENO) == 1;
    return par;
}

int mireval_main(int argc, char** argv) {
    Rng rng;
    // The fixed seed makes the starting state the same in every run. One generator then passes
    // through malign_band and refine_loops in turn, so adding, dropping or reordering draws,
    // including the discarded one below, can change later results.
    rng.idum = 10;
    random1(rng);
    const RunParams par = initenv(argc, argv);
    set_thread_count(par.threads);

    LoopEnergies loops;
    {
        File fp = open_loop_table(par.loopfile);
        readloopen(loops, fp.get());
    }
    SequenceSet seqs;
    {
        File fp = ckopen(par.inpfile, "r");
        readseq1by1(seqs, fp.get());
    }
    const int n = seqs.size();
    std::printf("num_seq = %d\n", n);
    // Everything below may therefore index the first sequence's record and row without a check.
    if (n < 2) throw FatalError("Input must be more than 1 sequence\n");

    // Candidate stacks of every sequence, 1-based, ordered and scored.
    std::vector<StackList> lists(static_cast<std::size_t>(n));
    std::vector<std::vector<double>> scores(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int count = candidate_stacks(
            seqs.residues[static_cast<std::size_t>(i)], par.maxgap, par.min_hb, par.min_sl,
            par.gurem, lists[static_cast<std::size_t>(i)], scores[static_cast<std::size_t>(i)]);
        std::printf("%d # stacks: %d\n", i, count);
    }

    // Conserved columns of the multiple alignment.
    std::vector<MatchRecord> table(static_cast<std::size_t>(n));
    // From here table[i].pair[c].second is an index into both lists[i] and scores[i], which run in
    // parallel.
    double score = malign_band(seqs.residues, lists, scores, table, par, loops, rng);
    std::printf("min_mscore %f num_pair %d\n", score, table[0].num_pair());

    ColumnTable rows(static_cast<std::size_t>(n));
    std::vector<std::vector<double>> colscore(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < table.size(); ++i) {
        rows[i].assign(table[i].pair.size(), Stack{});
        colscore[i].assign(table[i].pair.size(), 0.0);
        for (std::size_t c = 0; c < table[i].pair.size(); ++c) {
            int s = table[i].pair[c].second;
            if (s < 0) {
                // This mark is what get_nl and column_order see for a missing stack; its column
                // score stays 0.
                rows[i][c].left_start = -1;
            } else {
                // The stack is copied rather than referred to by index, because refine_loops
                // reuses lists and scores for the candidates of each loop region.
                rows[i][c] = lists[i][static_cast<std::size_t>(s)];
                colscore[i][c] = scores[i][static_cast<std::size_t>(s)];
            }
        }
    }
    // The column count and the reference must both be taken before complete_missing, which
    // rebuilds records: a rebuilt one may hold fewer entries than there are columns and no longer
    // shows which were missing.
    int m = table[0].num_pair();
    const int k = choose_reference(table);
    complete_missing(seqs, table, rows, colscore, m, k, par, loops);

    // Widens each row by the columns found in the loops and returns the new total, so the older m
    // must not be used afterwards.
    m = refine_loops(rows, m, k, seqs, lists, scores, par, loops, rng);

    // The stack list file, columns in the order of the first sequence's stacks.
    std::vector<int> order = column_order(rows[0], m);
    std::string text;
    for (const std::vector<Stack>& row : rows) text += format_stack_line(row, order);
    // Pushes out the buffered report first, so the two texts keep their order if the output path
    // leads to standard output.
    std::fflush(stdout);
    write_file(par.outfile, text);
    // The score is still that of the first alignment, while m also counts the columns added by
    // loop refinement.
    std::printf("Score: %f num_pair %d\n", score, m);
    return 0;
}
