// Sequence file reader shared by both programs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Sequences in file order, numbered from 0: name, upper-case residues and length.
struct SequenceSet {
    std::vector<std::string> names;
    std::vector<std::string> residues;
    std::vector<int> lengths;
    int size() const { return static_cast<int>(residues.size()); }
};

// Reads every sequence of an open file into seqs (appending) and returns their count.
int readseq1by1(SequenceSet& seqs, std::FILE* fp);

// Reads one line of any length without its line end; false at end of file.
bool read_line(std::FILE* fp, std::string& line);
