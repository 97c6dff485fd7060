// A program a test starts and watches from the outside: a player or recorder of the sound server,
// a private daemon, the real executable on a private display, a helper program.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlune::support {

// The standard output of a shell command, without its trailing newlines and spaces; empty when the
// command failed.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pclose(pipe) != 0) return {};
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// Where a child's output goes and what it runs with.
struct ChildSetup {
  std::filesystem::path output = "/dev/null";  // standard output
  bool errors_to_output = false;               // standard error with it, else to /dev/null
  // The whole environment, in place of the test's own.
  std::optional<std::vector<std::string>> environment = std::nullopt;
};

// A child process, ended when the fixture goes (asked with SIGTERM, killed when it has not gone
// after END_LIMIT), and ended by the system when the test process dies without that: a daemon or
// reader left behind would keep the test's output open, and the test runner waits for it.
class Child {
 public:
  static constexpr std::chrono::seconds END_LIMIT{10};

  explicit Child(const std::vector<std::string>& argv,
                 const std::filesystem::path& stdout_path = "/dev/null")
      : Child(argv, ChildSetup{.output = stdout_path}) {}

  Child(std::vector<std::string> argv, const ChildSetup& setup) {
    // Everything the child needs is made before fork(): in a test with threads, another thread
    // may hold the allocator's lock at that moment, and the child has only this thread.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = setup.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int output = open(setup.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errors = setup.errors_to_output ? output : open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Closed by a successful exec; a failed one writes its errno into it.
    int exec_failure[2] = {-1, -1};
    if (output < 0 || errors < 0 || pipe2(exec_failure, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot start " << argv.front() << " with its output in " << setup.output;
    } else {
      const pid_t parent = getpid();
      // Otherwise the child's copy of what the parent had buffered is written out a second time.
      std::fflush(nullptr);
      pid_ = fork();
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        if (setup.environment) {
          execvpe(args[0], args.data(), envp.data());
        } else {
          execvp(args[0], args.data());
        }
        const int error = errno;
        ssize_t written = write(exec_failure[1], &error, sizeof error);
        (void)written;
        _exit(127);
      }
      close(exec_failure[1]);
      int error = 0;
      ssize_t got;
      do {
        got = read(exec_failure[0], &error, sizeof error);
      } while (got < 0 && errno == EINTR);
      close(exec_failure[0]);
      if (pid_ > 0 && got > 0) {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    for (const int fd : {output, errors == output ? -1 : errors})
      if (fd >= 0) close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Whether the program was found and runs (or ran).
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  void signal(int number) {
    if (running()) kill(pid_, number);
  }
  void terminate() { signal(SIGTERM); }
  // Waits for the child to end by itself: its wait status, none after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
  }
  // Ends a child that still runs, a stopped one too.
  void stop() {
    if (!running()) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    if (wait(END_LIMIT)) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether a wait status is an exit with `code`.
inline bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace parlune::support
