// Placeholder until the converter lands.
#include "converter/quillet.hpp"

int quillet_main(int, char**) { return 0; }
