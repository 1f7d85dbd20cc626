// mireval: finds the stacks that a set of RNA sequences share.
#include "aligner/alignseq_band.hpp"
#include "common/check.hpp"

int main(int argc, char** argv) { return guarded_main(mireval_main, argc, argv); }
