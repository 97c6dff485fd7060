// Builds the account manager and reads its state as the page's snapshot.
#include "parlune/auth/auth_manager.hpp"

#include <boost/json.hpp>

#include "parlune/common/json_writer.hpp"

namespace parlune::auth {
namespace {

// Changes the account state through with_state and turns it into the JSON the page receives. Each
// setter replaces the whole AuthState, so nothing of the previous session, pending authorization
// or error remains. The setters do not call emit_auth_changed; a caller takes an auth_snapshot and
// passes it on.
std::string_view phase_text(AuthPhase phase) {
  switch (phase) {
    case AuthPhase::bootstrapping:
      return "bootstrapping";
    case AuthPhase::authenticated:
      return "authenticated";
    case AuthPhase::authorizing:
      return "authorizing";
    case AuthPhase::error:
      return "error";
    case AuthPhase::signed_out:
      break;
  }
  return "signedOut";
}

}  // namespace

std::shared_ptr<AuthManager> new_auth_manager(config::AuthEndpoints endpoints,
                                              HttpClientSettings settings, AuthLimits limits) {
  auto manager = std::make_shared<AuthManager>();
  manager->endpoints = std::move(endpoints);
  manager->client = std::make_shared<HttpClient>(std::move(settings));
  manager->limits = limits;
  return manager;
}

void clear_auth_state(AuthManager& manager) {
  manager.with_state([](AuthState& state) { state = AuthState{}; });
}

void set_authenticated(AuthManager& manager, SessionKind kind, std::string access_token,
                       boost::json::object profile) {
  AuthSession session{std::move(access_token), std::move(profile), kind};
  manager.with_state([&](AuthState& state) {
    // The final false ends bootstrapping, which would otherwise hide the session in auth_snapshot.
    state = AuthState{std::nullopt, std::move(session), std::nullopt, false};
  });
}

void set_auth_error(AuthManager& manager, std::string message) {
  manager.with_state([&](AuthState& state) {
    state = AuthState{std::nullopt, std::nullopt, std::move(message), false};
  });
}

AuthSnapshot auth_snapshot(AuthManager& manager) {
  return manager.with_state([](const AuthState& state) -> AuthSnapshot {
    // The order of these tests is the precedence: bootstrapping hides everything, a session hides
    // a pending authorization, and an error shows only when neither exists.
    if (state.bootstrapping) return {AuthPhase::bootstrapping, std::nullopt, std::nullopt};
    // Only the profile leaves the state; the access token is not part of the snapshot.
    if (state.session) return {AuthPhase::authenticated, state.session->profile, std::nullopt};
    if (state.pending) return {AuthPhase::authorizing, std::nullopt, std::nullopt};
    if (state.last_error) return {AuthPhase::error, std::nullopt, state.last_error};
    return {};
  });
}

std::string serialize_auth_snapshot(const AuthSnapshot& snapshot) {
  // All three keys are written every time, with null for an absent profile or message. The message
  // goes through json::write so that quotes in it are escaped.
  std::string text = "{\"phase\":";
  text += json::write(boost::json::string(phase_text(snapshot.phase)));
  text += ",\"profile\":";
  text += snapshot.profile ? json::write_sorted(*snapshot.profile) : "null";
  text += ",\"message\":";
  text += snapshot.message ? json::write(boost::json::string(*snapshot.message)) : "null";
  text += '}';
  return text;
}

void emit_auth_changed(shell::App& app, const AuthSnapshot& snapshot) {
  app.emit(AUTH_CHANGED_EVENT, serialize_auth_snapshot(snapshot));
}

}  // namespace parlune::auth
