// Runs Debian's minisign tool to make the key pair and each signature.
#include "peers/minisign_signer.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "parlune/common/base64.hpp"

namespace parlune::peers {
namespace {

namespace fs = std::filesystem;

constexpr const char* MINISIGN = "/usr/bin/minisign";

// Runs minisign with `arguments` and no shell; throws when it fails.
void run_minisign(std::vector<std::string> arguments) {
  // The program's own name goes first, as argv[0]. Nothing may change `arguments` after this,
  // because argv points into its strings.
  arguments.insert(arguments.begin(), MINISIGN);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // All allocation is done before the fork. In a process with several threads, the child may call
  // only async-signal-safe functions until execv.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_output = ::open("/dev/null", O_WRONLY);
    if (null_output >= 0) dup2(null_output, STDOUT_FILENO);
    execv(MINISIGN, argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stream buffers copied from
    // the parent, and 127 makes the parent throw.
    _exit(127);
  }
  int status = 0;
  // The check of pid comes first: waitpid with -1 would wait for some other child. The message
  // names the first option, such as "-G" or "-S".
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed: " + arguments.at(1));
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

MinisignSigner::MinisignSigner() {
  static std::atomic<int> counter{0};
  // Process id and counter keep signers apart, both within a process and between running ones;
  // remove_all clears what an earlier process with the same id left.
  folder_ = fs::temp_directory_path() /
            ("parlune-minisign-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  // "-W" makes a secret key without a password, so neither this call nor later signing prompts for
  // one.
  run_minisign(
      {"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

MinisignSigner::~MinisignSigner() {
  // With an error_code the removal doesn't throw, which would end the program from a destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string MinisignSigner::public_key_file() const { return read_text(folder_ / "key.pub"); }

// Encodes the whole key file, comment line included, not just the key in it.
std::string MinisignSigner::public_key_base64() const { return base64::encode(public_key_file()); }

std::string MinisignSigner::signature_file(std::string_view bytes, SignatureForm form,
                                           std::string_view trusted_comment) const {
  // The file names are fixed, so calls on one signer must not overlap, including calls through the
  // shared test_signer().
  const auto message = folder_ / "message";
  const auto signature = folder_ / "message.minisig";
  // The temporary stream closes at the end of this statement, so the message is on disk before
  // minisign reads it.
  std::ofstream(message, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::string> arguments{"-S",
                                     "-s",
                                     (folder_ / "key.sec").string(),
                                     "-m",
                                     message.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     std::string(trusted_comment)};
  if (form == SignatureForm::legacy) arguments.push_back("-l");
  run_minisign(std::move(arguments));
  return read_text(signature);
}

std::string MinisignSigner::signature_base64(std::string_view bytes, SignatureForm form) const {
  return base64::encode(signature_file(bytes, form));
}

const MinisignSigner& test_signer() {
  // Made on first use and kept until the program exits, so its callers share one key pair.
  static const MinisignSigner instance;
  return instance;
}

}  // namespace parlune::peers
