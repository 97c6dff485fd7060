// The web engine's remote inspector, served over HTTP on a loopback port when the engine's own
// WEBKIT_INSPECTOR_HTTP_SERVER variable names one: a target list page, and a WebSocket per
// target that carries the inspector protocol. The desktop tests read the page through it (what
// it shows, where an element is); they act on the window through X input, as a person would.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace parlune::desktop {

// Commands for the page go wrapped in Target.sendMessageToTarget; its replies come back in
// Target.dispatchMessageFromTarget. Every operation ends by its deadline; everything received
// is kept for failure messages.
class Inspector {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Inspector(unsigned short port);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // The target list page, if the server answered before `deadline`.
  std::optional<std::string> target_list(Clock::time_point deadline);
  // Opens the WebSocket at `path` and waits for the page target it announces.
  bool attach(const std::string& path, Clock::time_point deadline);
  // Finds the application's page in the target list and attaches to it, within `limit`.
  bool attach_to_page(std::chrono::milliseconds limit);
  // Runs `method` in the page target; its reply, if one came before `deadline`.
  std::optional<boost::json::object> call(const std::string& method, boost::json::object params,
                                          Clock::time_point deadline);
  // The value of a script expression (a promise is awaited), as JSON, within `limit`.
  std::optional<boost::json::value> evaluate(
      const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(15));

  const std::string& transcript() const;

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace parlune::desktop
