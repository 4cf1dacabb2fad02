#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Os.h"
#include "Program.h"

int main(int argc, char** argv) {
  // Nothing escapes main: an unexpected failure still ends with a line and 1.
  try {
    Os::PrepareConsole();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return Program::Main(std::move(args));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vek: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vek: internal error\n");
  }
  return 1;
}
