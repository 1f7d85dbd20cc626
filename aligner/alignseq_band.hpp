// The aligner's command line and its pipeline from input to the stack list file.
#pragma once

#include "aligner/run_params.hpp"

// Sets every run parameter from its default and the command line; throws the usage
// text (status 255) for a bad option or when -i or -o is missing.
RunParams initenv(int argc, char** argv);

// The whole aligner run; returns the exit status.
int mireval_main(int argc, char** argv);
