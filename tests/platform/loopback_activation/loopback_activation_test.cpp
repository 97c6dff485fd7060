// The loopback activation on scripted loopback clients: the excluding client of a process, the
// pointer checks, and every failure leaving both outputs empty.
#include "parlune/loopback_activation/loopback_activation.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parlune/process_loopback/testing/scripted_backend.hpp"
#include "support/scripted_loopback.hpp"

namespace parlune::loopback_activation {
namespace {

using namespace std::chrono_literals;
namespace pl = process_loopback;
using pl::testing::InstalledBackend;
using pl::testing::LoopbackScript;

// Holds one thread of this process in a signal handler until it is let go: held, it cannot run,
// as a thread of a loaded machine that waits for a processor. One hold at a time.
class ThreadHold {
 public:
  // Holds `thread` (kernel id `thread_id`) once it sleeps in a timed futex wait, the wait of a
  // condition variable with a time limit; returns once it is held.
  ThreadHold(pid_t thread_id, pthread_t thread) {
    EXPECT_EQ(::pipe(pipes_.held), 0);
    EXPECT_EQ(::pipe(pipes_.let_go), 0);
    struct sigaction action {};
    action.sa_handler = &ThreadHold::hold_here;
    ::sigaction(HOLD_SIGNAL, &action, &previous_);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!in_timed_wait(thread_id) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(in_timed_wait(thread_id)) << "the thread never waited";
    ::pthread_kill(thread, HOLD_SIGNAL);
    char byte = 0;
    EXPECT_EQ(::read(pipes_.held[0], &byte, 1), 1);
  }
  ~ThreadHold() {
    const char byte = 0;
    EXPECT_EQ(::write(pipes_.let_go[1], &byte, 1), 1);
    char back = 0;
    EXPECT_EQ(::read(pipes_.held[0], &back, 1), 1);  // out of the handler
    ::sigaction(HOLD_SIGNAL, &previous_, nullptr);
    for (int fd : {pipes_.held[0], pipes_.held[1], pipes_.let_go[0], pipes_.let_go[1]}) ::close(fd);
  }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

 private:
  static constexpr int HOLD_SIGNAL = SIGUSR1;
  // Static: the handler reaches them.
  static inline struct {
    int held[2];    // the handler tells that it holds, and that it let go
    int let_go[2];  // the handler waits here
  } pipes_{{-1, -1}, {-1, -1}};

  static void hold_here(int) {
    const int saved = errno;
    char byte = 0;
    (void)!::write(pipes_.held[1], &byte, 1);
    while (::read(pipes_.let_go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    (void)!::write(pipes_.held[1], &byte, 1);
    errno = saved;
  }

  // /proc's view of the thread's system call: its number, then its arguments; a futex wait's
  // fourth argument is its time limit.
  static bool in_timed_wait(pid_t thread_id) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
    long number = -1;
    std::string address, operation, value, limit;
    call >> number >> address >> operation >> value >> limit;
    return number == SYS_futex && !limit.empty() && limit != "0x0";
  }

  struct sigaction previous_ {};
};

TEST(LoopbackActivation, ActivatesTheExcludingLoopbackClientOfThisProcess) {
  InstalledBackend installed(LoopbackScript{});
  std::shared_ptr<pl::AudioClient> client;
  LoopbackHandle* handle = nullptr;
  EXPECT_EQ(activate_process_loopback_client(4242, 1000, &client, &handle), pl::S_OK);
  EXPECT_TRUE(client);
  ASSERT_NE(handle, nullptr);
  release_process_loopback_handle(handle);
  release_process_loopback_handle(nullptr);
  client.reset();
  installed.backend->join_completions();
  EXPECT_EQ(installed.backend->calls(),
            (std::vector<std::string>{"activate VAD\\Process_Loopback type=1 pid=4242 mode=1",
                                      "release audio client"}));
  EXPECT_EQ(activate_process_loopback_client(1, 1000, nullptr, &handle), pl::E_POINTER);
  EXPECT_EQ(activate_process_loopback_client(1, 1000, &client, nullptr), pl::E_POINTER);
}

TEST(LoopbackActivation, FailuresLeaveBothOutputsEmpty) {
  struct Case {
    const char* name;
    LoopbackScript script;
    pl::Status expected;
    std::uint32_t timeout_ms;  // short only where the wait must give up
  };
  LoopbackScript never;
  never.completes = false;
  // The completion comes after the call's time limit, while the calling thread cannot run: the
  // call sees it only after its time-out, and a time-out it stays.
  static constexpr std::uint32_t LATE_TIMEOUT_MS = 100;
  LoopbackScript late;
  late.deliver_completion = [caller_id = ::gettid(),
                             caller = ::pthread_self()](const std::function<void()>& complete) {
    ThreadHold held(caller_id, caller);
    // Its deadline was set before it slept: as long again, and the deadline has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(LATE_TIMEOUT_MS));
    complete();
  };
  LoopbackScript refused;
  refused.activate_async = 0x80070005;
  LoopbackScript result_call;
  result_call.get_activate_result = pl::E_UNEXPECTED;
  LoopbackScript activation;
  activation.activation_result = pl::AUDCLNT_E_DEVICE_INVALIDATED;
  LoopbackScript other;
  other.activated = LoopbackScript::Activated::other_interface;
  const Case cases[] = {
      {"never completes", never, pl::E_TIMEOUT, 100},
      {"completes after the wait", late, pl::E_TIMEOUT, LATE_TIMEOUT_MS},
      {"activation call refused", refused, 0x80070005, 10000},
      {"result call fails", result_call, pl::E_UNEXPECTED, 10000},
      {"activation failed", activation, pl::AUDCLNT_E_DEVICE_INVALIDATED, 10000},
      {"not an audio client", other, pl::E_NOINTERFACE, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledBackend installed(c.script);
    std::shared_ptr<pl::AudioClient> client;
    LoopbackHandle* handle = nullptr;
    EXPECT_EQ(activate_process_loopback_client(7, c.timeout_ms, &client, &handle), c.expected);
    EXPECT_FALSE(client);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
}  // namespace parlune::loopback_activation
