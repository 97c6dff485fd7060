// The process entry: runs the application and turns a failed start into a message and exit 1.
// The process ends without its exit handlers, under threads of the runtime that still run.
#include <cstdio>
#include <string>
#include <vector>

#include "parlune/context/assets.hpp"
#include "parlune/main/start_up.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto ran = parlune::main::run_application(parlune::context::embedded_assets(), std::move(args));
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().c_str());
  parlune::main::end_process(ran ? 0 : 1);
}
