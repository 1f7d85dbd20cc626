// Sequence file reader: '>' headers, '#' comments, every letter a residue.
#include "common/readseq1by1.hpp"

#include <limits>
#include <new>

#include "common/check.hpp"

namespace {

// Collects records from a line stream: readseq1by1 pulls lines through read_line and gathers
// letters in one buffer, which store moves into the set when the next header or the end of input
// closes the record. The name is pushed at the header, residues and length only at that close, so
// the three vectors agree in size only between records.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first blank-delimited word after position from.
std::string first_word(const std::string& line, std::size_t from) {
    std::size_t b = from;
    while (b < line.size() && is_blank(line[b])) ++b;
    std::size_t e = b;
    while (e < line.size() && !is_blank(line[e])) ++e;
    return line.substr(b, e - b);
}

void store(SequenceSet& seqs, std::string& work) {
    if (work.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    seqs.lengths.push_back(static_cast<int>(work.size()));
    seqs.residues.push_back(std::move(work));
    // A moved-from string has unspecified content, so it is emptied before reuse.
    work.clear();
}

}  // namespace

bool read_line(std::FILE* fp, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(fp)) != EOF) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a line end still counts; blank lines have already returned true above.
    return !line.empty();
}

int readseq1by1(SequenceSet& seqs, std::FILE* fp) {
    std::string line;
    std::string work;
    bool current = false;
    int count = 0;
    while (read_line(fp, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (!line.empty() && line[0] == '>') {
            if (current) store(seqs, work);
            work.clear();
            current = true;
            ++count;
            seqs.names.push_back(first_word(line, 1));
            continue;
        }
        if (!current) continue;  // residues before the first header belong to no sequence
        // Everything but letters is dropped, so "ac-g 10" adds ACG.
        for (char c : line) {
            if (c >= 'a' && c <= 'z')
                work.push_back(static_cast<char>(c - 'a' + 'A'));
            else if (c >= 'A' && c <= 'Z')
                work.push_back(c);
        }
    }
    // No header follows the last record, so it is stored here, even with length 0.
    if (current) store(seqs, work);
    return count;
}
