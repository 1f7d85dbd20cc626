// The aligner's two usage texts, as the tests expect them byte for byte.
#pragma once

#include <string>

// Variant A follows a bad option, variant B a missing -i or -o; they differ in line 2.
inline std::string mireval_usage(bool bad_option) {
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

// The five lines every allocation failure ends with.
inline constexpr const char* kExpectedOutOfMemory =
    "Ran out of memory.\n"
    "There may be errors as follows:\n"
    "1) Not enough memory.\n"
    "2) The ARRAY may be overrode.\n"
    "3) The wild pointers.\n";
