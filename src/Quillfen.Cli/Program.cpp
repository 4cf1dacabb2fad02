#include "Program.h"

int Program::Main(std::vector<std::string>) { return 0; }
