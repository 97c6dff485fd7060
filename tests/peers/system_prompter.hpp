// The desktop's password prompter as a keyring daemon reaches it on the session bus (the name
// org.gnome.keyring.SystemPrompter, which the desktop's own prompter owns), played by the test in
// place of a person: every password prompt is answered with a password, dismissed, or held open
// until the test says. Like the desktop's prompter it shows one prompt at a time: a daemon's
// further requests wait in line until the shown one has ended.
//
//   SystemPrompter prompter(bus_address);
//   prompter.hold();
//   ... a read of a locked keyring, which waits ...
//   ASSERT_TRUE(prompter.wait_for_prompts(1));
//   prompter.answer_with("the keyring's password");  // the held prompt too
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace parlune::peers {

class SystemPrompter {
 public:
  // Owns the prompter's name on the bus at `bus_address` before it returns; throws
  // std::runtime_error when it cannot. Prompts are held until the test says otherwise.
  explicit SystemPrompter(const std::string& bus_address);
  ~SystemPrompter();
  SystemPrompter(const SystemPrompter&) = delete;
  SystemPrompter& operator=(const SystemPrompter&) = delete;

  // From now on every password prompt, and every one now held, is answered with `password`.
  void answer_with(std::string password);
  // ... is dismissed, as by the prompt's Cancel.
  void dismiss();
  // ... stays open until one of the two above.
  void hold();

  // Password prompts shown so far (each one a daemon asked this prompter to show).
  std::size_t prompts() const;
  // True once `count` prompts have been shown, false when `limit` passed first.
  bool wait_for_prompts(std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlune::peers
