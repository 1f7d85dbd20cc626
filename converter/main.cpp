// quillet: turns mireval's stack list file into one dot-bracket structure per sequence.
#include "common/check.hpp"
#include "converter/quillet.hpp"

int main(int argc, char** argv) { return guarded_main(quillet_main, argc, argv); }
