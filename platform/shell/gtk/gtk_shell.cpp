// The GTK 3 + WebKitGTK backend of the shell: GtkApplication for single instance and second
// launches, one window with a web view per window of the context, the page bridge, events, and
// the opener, deep-link and updater components. GTK and WebKit are touched on the event-loop thread
// only; the other threads reach it through `post` and the delivery queue.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "app_icons.hpp"
#include "asset_scheme.hpp"
#include "command_line.hpp"
#include "parlune/paths/paths.hpp"
#include "parlune/shell/gtk/bridge_script.hpp"
#include "parlune/shell/gtk/browser_opener.hpp"
#include "parlune/shell/gtk/page_bridge.hpp"
#include "parlune/shell/gtk/system_languages.hpp"
#include "parlune/shell/gtk/url_scheme_registration.hpp"
#include "parlune/shell/gtk/web_renderer.hpp"
#include "parlune/shell/shell.hpp"
#include "tooltip_guard.hpp"
#include "web_process_end.hpp"

namespace parlune::shell::gtk {
namespace {

// Website data (local storage above all) lives here, below the per-user data folder.
constexpr std::string_view WEBSITE_DATA_FOLDER = "webview";

struct Window {
  std::string label;
  std::string url;  // the page
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  EventListeners listeners;
  // Counts the main-frame documents and their ends; replies meant for an earlier document are
  // dropped.
  std::uint64_t document = 0;
  // A document is shown whose end the application has not been told of yet.
  bool page_live = false;
  // The page's last load after its web process ended.
  std::optional<std::chrono::steady_clock::time_point> reloaded_after_end;
};

// One message for the pages, kept in the order it was produced.
struct Delivery {
  bool reply = false;
  std::string window = {};  // the target of a reply or emit_to; empty: every window
  std::uint64_t document = 0;
  std::uint64_t call = 0;
  Answer answer = {};
  std::string event = {};
  std::string payload = {};
};

void run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
}

void post(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        run_posted(data);
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string app_root() { return std::string(context::APP_ORIGIN) + "/"; }

bool is_app_uri(std::string_view uri) { return uri.starts_with(app_root()); }

std::string page_url(const context::WindowConfig& config) {
  std::string_view url = config.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  return app_root() + std::string(url);
}

class GtkShellApp final : public App, public std::enable_shared_from_this<GtkShellApp> {
 public:
  GtkShellApp(context::AppContext context, Builder builder, std::vector<std::string> args)
      : context_(std::move(context)), builder_(std::move(builder)), args_(std::move(args)) {}

  const Builder& builder() const { return builder_; }
  const std::optional<std::string>& fatal_error() const { return fatal_; }

  // The first launch's command line, on the event loop: windows (each asks for its page at
  // once), then the setup hook. The page's messages wait for the event loop, so none is taken
  // before the hook has returned.
  int start(GtkApplication* application) {
    if (auto created = create_windows(application); !created)
      return fail(application, created.error());
    if (builder_.setup) {
      if (auto set_up = builder_.setup(shared_from_this()); !set_up) {
        return fail(application, set_up.error());
      }
    }
    setup_done_ = true;
    return 0;
  }

  void emit(std::string_view event, std::string payload_json) override {
    enqueue({.event = std::string(event), .payload = std::move(payload_json)});
  }

  void emit_to(std::string_view window, std::string_view event, std::string payload_json) override {
    enqueue({.window = std::string(window),
             .event = std::string(event),
             .payload = std::move(payload_json)});
  }

  bool has_window(std::string_view window) const override {
    std::lock_guard lock(open_mutex_);
    return std::ranges::find(open_, window) != open_.end();
  }

  std::expected<void, std::string> show_window(std::string_view window) override {
    return window_request(window, [](Window& entry) { gtk_widget_show(GTK_WIDGET(entry.window)); });
  }

  std::expected<void, std::string> unminimize_window(std::string_view window) override {
    return window_request(window, [](Window& entry) { gtk_window_deiconify(entry.window); });
  }

  std::expected<void, std::string> focus_window(std::string_view window) override {
    return window_request(window, [](Window& entry) { gtk_window_present(entry.window); });
  }

  void open_devtools(std::string_view window) override {
    (void)window_request(window, [](Window& entry) {
      webkit_web_inspector_show(webkit_web_view_get_inspector(entry.view));
    });
  }

  std::expected<void, std::string> open_url(std::string_view url) override {
    return open_in_browser(url);
  }

  std::expected<void, std::string> register_url_scheme() override {
    auto data_home = paths::local_data_dir();
    if (!data_home) return std::unexpected(data_home.error());
    auto config_home = user_config_home();
    if (!config_home) return std::unexpected(config_home.error());
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the executable's path is unknown: " + error.message());
    // The entry names the window's icon by the identifier: the icons go first.
    auto icons = install_theme_icons(*data_home, context_.identifier);
    auto registered = register_url_schemes({.data_home = *data_home,
                                            .config_home = *config_home,
                                            .identifier = context_.identifier,
                                            .name = context_.product_name,
                                            .executable = executable,
                                            .schemes = context_.deep_link_schemes});
    return registered ? icons : registered;
  }

  // The arguments whose scheme (in any letter case) is a deep-link scheme, as given: reading
  // them as URLs is the caller's.
  std::expected<std::vector<std::string>, std::string> startup_urls() override {
    std::vector<std::string> urls;
    for (const std::string& arg : args_) {
      const auto colon = arg.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view scheme = std::string_view(arg).substr(0, colon);
      const bool deep_link =
          std::ranges::any_of(context_.deep_link_schemes, [&](const auto& known) {
            return std::ranges::equal(scheme, known, [](char a, char b) {
              return g_ascii_tolower(a) == g_ascii_tolower(b);
            });
          });
      if (deep_link) urls.push_back(arg);
    }
    return urls;
  }

  UpdaterSettings updater_settings() const override {
    return {.endpoints = context_.updater.endpoints,
            .pubkey = context_.updater.pubkey,
            .install_mode = context_.updater.windows_install_mode,
            .trusted_ca_pem = std::nullopt};
  }

  context::SemanticVersion package_version() const override { return context_.package.version; }

  // An installer has taken over: the process ends between two turns of the event loop, with
  // the output streams flushed and without the exit handlers, which would race the runtime's
  // threads. The web processes end when their connection to this process closes.
  void exit(int code) override {
    post([code] {
      std::fflush(nullptr);
      ::_exit(code);
    });
  }

 private:
  int fail(GtkApplication* application, std::string error) {
    fatal_ = std::move(error);
    for (auto& window : windows_) gtk_widget_destroy(GTK_WIDGET(window->window));
    g_application_quit(G_APPLICATION(application));
    return 1;
  }

  std::expected<void, std::string> create_windows(GtkApplication* application) {
    auto data_home = paths::local_data_dir();
    if (!data_home) return std::unexpected(data_home.error());
    const auto data_dir = *data_home / context_.identifier / WEBSITE_DATA_FOLDER;
    if (auto made = paths::create_private_dirs(data_dir); !made) {
      return std::unexpected("cannot create " + data_dir.string() + ": " + made.error());
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory",
        (data_dir / "cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    set_preferred_languages(web_context_, languages_);
    register_asset_scheme(web_context_, context_);
    for (const auto& config : context_.windows) create_window(application, config);
    return {};
  }

  void create_window(GtkApplication* application, const context::WindowConfig& config) {
    auto entry = std::make_unique<Window>();
    entry->label = config.label;
    entry->url = page_url(config);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    apply_web_view_drawing(settings);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script;
    if (context_.security.freeze_prototype) script = "Object.freeze(Object.prototype);\n";
    script += navigator_languages_script(languages_);
    script += "(" + std::string(BRIDGE_SCRIPT) +
              ")({openLinksInBrowser: " + (builder_.open_links_in_browser ? "true" : "false") +
              "});\n";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler(SCRIPT_MESSAGE_HANDLER);
    g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), entry.get());
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings",
                                     settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    entry->view = view;
    g_object_set_data(G_OBJECT(view), "parlune-app", this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     entry.get());
    guard_tooltips(view);
    // The load starts the web process, the longest step of the start-up; the window around the
    // view and the setup hook are built while that process starts.
    webkit_web_view_load_uri(view, entry->url.c_str());

    GtkWidget* window = gtk_application_window_new(application);
    entry->window = GTK_WINDOW(window);
    gtk_window_set_title(entry->window, config.title.c_str());
    gtk_window_set_default_size(entry->window, config.width, config.height);
    // The smallest content area is the web view's: GTK adds what the window draws around it (a
    // title bar and shadows of its own on Wayland) to the size it asks of the compositor.
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width > 0 ? config.min_width : -1,
                                config.min_height > 0 ? config.min_height : -1);
    if (config.center) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(entry->window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(entry->window, config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(entry->window, config.closable ? TRUE : FALSE);
    GdkPixbuf* icon = window_icon();
    set_window_icons(entry->window, icon);
    if (icon != nullptr) g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), entry.get());
    gtk_widget_show_all(window);
    gtk_window_present(entry->window);

    {
      std::lock_guard lock(open_mutex_);
      open_.push_back(config.label);
    }
    windows_.push_back(std::move(entry));
  }

  GdkPixbuf* window_icon() const {
    const auto& icon = context_.default_window_icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
      return nullptr;
    }
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(pixels);
    return pixbuf;
  }

  Window* find(std::string_view label) {
    for (auto& window : windows_) {
      if (window->label == label && window->window != nullptr) return window.get();
    }
    return nullptr;
  }

  std::expected<void, std::string> window_request(std::string_view label,
                                                  std::function<void(Window&)> request) {
    if (!has_window(label)) return std::unexpected("window not found: " + std::string(label));
    post([self = shared_from_this(), label = std::string(label), request = std::move(request)] {
      if (Window* window = self->find(label)) request(*window);
    });
    return {};
  }

  // --- the page bridge, on the event loop ---

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->view == nullptr) return;
    auto* self =
        static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->view), "parlune-app"));
    // Only the application's own page may call; the label is ours, never the message's.
    const char* uri = webkit_web_view_get_uri(window->view);
    if (uri == nullptr || !is_app_uri(uri) || !self->setup_done_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message_text = text != nullptr ? text : "";
    g_free(text);
    auto message = parse_page_message(message_text);
    if (!message) return;  // nothing to answer without an id
    self->handle_call(*window, std::move(*message));
  }

  void handle_call(Window& window, PageMessage message) {
    const std::uint64_t document = window.document;
    Respond respond = [self = shared_from_this(), label = window.label, document,
                       id = message.id](Answer answer) {
      self->enqueue({.reply = true,
                     .window = label,
                     .document = document,
                     .call = id,
                     .answer = std::move(answer)});
    };
    auto route = route_page_command(context_.permissions, window.label, message.cmd);
    if (!route) {
      respond({false, json_string(route.error())});
      return;
    }
    switch (*route) {
      case PageCommandRoute::EventListen: {
        auto request = parse_listen_args(message.args);
        if (!request) return respond({false, json_string(request.error())});
        respond({true, std::to_string(window.listeners.listen(std::move(request->event)))});
        return;
      }
      case PageCommandRoute::EventUnlisten: {
        auto request = parse_unlisten_args(message.args);
        if (!request) return respond({false, json_string(request.error())});
        window.listeners.unlisten(request->event, request->listener);
        respond({true, "null"});
        return;
      }
      case PageCommandRoute::Application:
        break;
    }
    std::string name = message.cmd;
    bool known = builder_.dispatch &&
                 builder_.dispatch(shared_from_this(), CommandCall{.name = message.cmd,
                                                                   .window = window.label,
                                                                   .args = std::move(message.args),
                                                                   .respond = respond});
    if (!known) respond({false, json_string("Command " + name + " not found")});
  }

  void enqueue(Delivery delivery) {
    std::lock_guard lock(deliveries_mutex_);
    deliveries_.push_back(std::move(delivery));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    post([self = shared_from_this()] { self->drain(); });
  }

  // Hands every queued message to its pages, one script per web view, in queue order.
  void drain() {
    std::deque<Delivery> batch;
    {
      std::lock_guard lock(deliveries_mutex_);
      batch.swap(deliveries_);
      drain_scheduled_ = false;
    }
    std::vector<std::pair<Window*, std::string>> scripts;
    auto script_for = [&](Window* window) -> std::string& {
      for (auto& [target, script] : scripts) {
        if (target == window) return script;
      }
      return scripts.emplace_back(window, std::string()).second;
    };
    for (const Delivery& delivery : batch) {
      if (delivery.reply) {
        Window* window = find(delivery.window);
        if (window == nullptr || window->document != delivery.document) continue;
        script_for(window) += receive_statement(reply_message(delivery.call, delivery.answer));
        continue;
      }
      for (auto& window : windows_) {
        if (window->window == nullptr) continue;
        if (!delivery.window.empty() && window->label != delivery.window) continue;
        for (std::uint64_t listener : window->listeners.listeners_of(delivery.event)) {
          script_for(window.get()) +=
              receive_statement(event_message(delivery.event, listener, delivery.payload));
        }
      }
    }
    for (auto& [window, script] : scripts) {
      webkit_web_view_evaluate_javascript(window->view, script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  static GtkShellApp* app_of(WebKitWebView* view) {
    return static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(view), "parlune-app"));
  }

  // The application hears of the page's end before the next page can call; nothing reaches the
  // page from here on.
  void page_gone(Window& window, std::optional<std::string> web_process_end) {
    window.page_live = false;
    ++window.document;
    window.listeners.clear();
    if (builder_.on_page_gone) {
      builder_.on_page_gone(
          shared_from_this(),
          PageGone{.window = window.label, .web_process_end = std::move(web_process_end)});
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<Window*>(data);
    // A new document in place of a shown one: a reload.
    if (window->page_live) app_of(view)->page_gone(*window, std::nullopt);
    ++window->document;
    window->listeners.clear();
    window->page_live = true;
  }

  // The window would keep its last picture and take no input: the page is loaded again in a new
  // web process.
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->view == nullptr) return;
    app_of(view)->page_gone(*window, web_process_end_text(reason));
    const auto now = std::chrono::steady_clock::now();
    const auto delay = reload_delay(window->reloaded_after_end, now);
    window->reloaded_after_end = now + delay;
    g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) {
          auto* window = static_cast<Window*>(data);
          if (window->view != nullptr) webkit_web_view_load_uri(window->view, window->url.c_str());
          return G_SOURCE_REMOVE;
        },
        window);
  }

  // The page stays on the application's origin: other navigations and new windows are refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto* self =
        static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->view), "parlune-app"));
    {
      std::lock_guard lock(self->open_mutex_);
      std::erase(self->open_, window->label);
    }
    // The view goes with its window: nothing may reach it through this entry any more, the
    // script-message handler included.
    window->window = nullptr;
    window->view = nullptr;
  }

  context::AppContext context_;
  Builder builder_;
  std::vector<std::string> args_;
  std::optional<std::string> fatal_;
  bool setup_done_ = false;
  WebKitWebContext* web_context_ = nullptr;
  // The system's languages, read once: every page of the run is shown the same list.
  std::vector<std::string> languages_ = system_language_tags();
  std::vector<std::unique_ptr<Window>> windows_;  // event loop only

  mutable std::mutex open_mutex_;  // labels of the windows not yet destroyed
  std::vector<std::string> open_;

  std::mutex deliveries_mutex_;
  std::deque<Delivery> deliveries_;
  bool drain_scheduled_ = false;
};

std::vector<std::string> remote_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);  // without the program name
  g_strfreev(argv);
  return args;
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                    gpointer data) {
  auto& app = *static_cast<std::shared_ptr<GtkShellApp>*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    return app->start(GTK_APPLICATION(application));
  }
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (app->builder().on_second_instance) {
    app->builder().on_second_instance(app, remote_arguments(command_line),
                                      cwd != nullptr ? cwd : "");
  }
  return 0;
}

}  // namespace
}  // namespace parlune::shell::gtk

namespace parlune::shell {

void prepare_process() { gtk::apply_web_renderer(); }

std::expected<void, std::string> run(Builder builder, context::AppContext context,
                                     std::vector<std::string> args) {
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("invalid application identifier: " + context.identifier);
  }
  const std::string identifier = context.identifier;
  const auto ended = [](int status) -> std::expected<void, std::string> {
    if (status != 0)
      return std::unexpected("the application ended with status " + std::to_string(status));
    return {};
  };
  // The window's app id on Wayland and its class on X11: both name the desktop entry
  // "<identifier>.desktop", the deep link's, where a dock finds the window's icon.
  g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // A second launch needs no display of its own: the running window takes its arguments.
    if (auto handed = gtk::hand_to_running_instance(identifier, args)) return ended(*handed);
    return std::unexpected(
        std::string("cannot open a display: the window needs a graphical session (DISPLAY or "
                    "WAYLAND_DISPLAY)"));
  }
  gdk_set_program_class(identifier.c_str());
  auto app = std::make_shared<gtk::GtkShellApp>(std::move(context), std::move(builder), args);

  // The single-instance decision (registration on the session bus) happens inside
  // g_application_run, before the first launch's command line reaches `start`.
  GtkApplication* application =
      gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(gtk::on_command_line), &app);
  const int status = gtk::run_command_line(G_APPLICATION(application), identifier, args);
  g_object_unref(application);

  if (app->fatal_error()) return std::unexpected(*app->fatal_error());
  return ended(status);
}

}  // namespace parlune::shell
