// A command line for the application object: the program's name first, as g_application_run
// takes it; and the hand-over of one to a running instance through a plain GApplication.
#include "command_line.hpp"

namespace parlune::shell::gtk {

int run_command_line(GApplication* application, const std::string& program,
                     const std::vector<std::string>& args) {
  std::vector<std::string> text{program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return g_application_run(application, static_cast<int>(text.size()), argv.data());
}

std::optional<int> hand_to_running_instance(const std::string& identifier,
                                            const std::vector<std::string>& args) {
  // Registering makes this object the primary instance where none runs; it gives the name up
  // again when it goes. Without a session bus it stays a local instance, never remote.
  GApplication* application =
      g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  std::optional<int> status;
  if (g_application_register(application, nullptr, nullptr) &&
      g_application_get_is_remote(application)) {
    status = run_command_line(application, identifier, args);
  }
  g_object_unref(application);
  return status;
}

}  // namespace parlune::shell::gtk
