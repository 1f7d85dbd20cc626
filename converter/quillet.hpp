// quillet: stack list file and sequence file to residue and dot-bracket lines.
#pragma once

// The whole converter run; returns the exit status.
int quillet_main(int argc, char** argv);
