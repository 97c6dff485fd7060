// Preloaded into the executable by the window-close test: the exit of a slow machine. Its exit
// handler is registered before any of the executable's own (a preloaded library starts first),
// so it runs after all of them, the static destructors included, and holds the process a while
// as they would on a busy machine, with every other thread still running.
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr useconds_t HOLD_MICROSECONDS = 400'000;

void hold() { usleep(HOLD_MICROSECONDS); }

[[gnu::constructor]] void register_hold() { std::atexit(hold); }

}  // namespace
