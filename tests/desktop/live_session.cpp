// A person's steps to a running microphone session in the real window.
#include "live_session.hpp"

namespace parlune::desktop {

using namespace std::chrono_literals;

// Stops at the first step that fails and returns that step's own message, so a caller's
// ASSERT_TRUE tells where the person got stuck.
testing::AssertionResult LiveSessionTest::sign_in_with_key(AppWindow& app) {
  if (auto signed_in = sign_in_with_password(desktop_, app); !signed_in) return signed_in;
  if (!app.wait_for(SESSION_TOGGLE, 30s))
    return testing::AssertionFailure() << "no workspace after the sign-in" << app.diagnostics();
  if (!app.click(element_with_text("[role=\"tab\"]", "Settings")))
    return testing::AssertionFailure() << "no Settings tab" << app.diagnostics();
  if (auto typed = app.type_into(element("input[aria-label=\"OpenAI API key\"]"), LIVE_KEY); !typed)
    return typed << app.diagnostics();
  // The click alone does not prove a save; the button's change to "Replace key" does, and a test
  // may read the keyring right after this returns.
  if (!app.click(element_with_text("button", "Save key")) ||
      !app.wait_for(element_with_text("button", "Replace key")))
    return testing::AssertionFailure() << "the key was not saved" << app.diagnostics();
  // The ?. makes a missing toggle compare as unequal instead of throwing, so the wait simply goes
  // on.
  if (!app.click(element_with_text("[role=\"tab\"]", "Live")) ||
      !app.wait_for(SESSION_TOGGLE + "?.textContent === \"Start session\""))
    return testing::AssertionFailure() << "no Live tab offering a start" << app.diagnostics();
  return testing::AssertionSuccess();
}

testing::AssertionResult LiveSessionTest::start_microphone(AppWindow& app, std::size_t connection) {
  // The same button stops a running session, so call this only while it reads "Start session".
  if (!app.click(SESSION_TOGGLE))
    return testing::AssertionFailure() << "Start session was not pressed" << app.diagnostics();
  // The index counts from zero and wait_connections takes a count: connection 0 waits for one
  // connection, then for that connection's session.update.
  if (!realtime_.wait_connections(connection + 1, 30s) ||
      !realtime_.wait_for_type(connection, "session.update", 30s))
    return testing::AssertionFailure() << "no session set up with the peer" << app.diagnostics();
  if (!app.wait_for(element_with_text(MICROPHONE_PANEL + " .channel-status", "Live"), 30s))
    return testing::AssertionFailure() << "the microphone is not shown live" << app.diagnostics();
  return testing::AssertionSuccess();
}

}  // namespace parlune::desktop
