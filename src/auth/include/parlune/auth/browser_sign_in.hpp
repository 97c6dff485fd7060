// Browser sign-in, the start: the attempt's state and PKCE code verifier from the OS random
// source, the S256 challenge, and the sign-in page URL that carries the authorization request
// in its "next" parameter, built and then checked again piece by piece before it is opened.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "parlune/auth/auth_manager.hpp"
#include "parlune/auth/command_error.hpp"
#include "parlune/auth/requests.hpp"
#include "parlune/config/endpoints.hpp"
#include "parlune/context/product.hpp"

namespace parlune::auth {

inline constexpr std::string_view OAUTH_REDIRECT_URI = context::OAUTH_CALLBACK_URL;
inline constexpr std::size_t OAUTH_STATE_BYTES = 32;    // 43 characters
inline constexpr std::size_t PKCE_VERIFIER_BYTES = 48;  // 64 characters
inline constexpr std::size_t OAUTH_STATE_MIN_BYTES = 16;
inline constexpr std::size_t OAUTH_STATE_MAX_BYTES = 512;
inline constexpr std::size_t PKCE_CHALLENGE_BYTES = 43;
// The longest authorization URL, "next" value, sign-in page URL and callback URL.
inline constexpr std::size_t MAX_CALLBACK_URL_BYTES = 8192;
inline constexpr std::chrono::seconds PENDING_AUTHORIZATION_LIFETIME{600};
inline constexpr std::string_view LOGIN_PAGE_PATH = "/login";

// `bytes` bytes of the OS generator in URL-safe base64 without padding. A generator that fails
// ends the attempt: 500 "random_source_unavailable", never a weaker token.
std::expected<std::string, CommandError> random_urlsafe_token(std::size_t bytes);

// S256: URL-safe base64 (no padding) of the SHA-256 digest of the verifier's bytes.
std::string pkce_code_challenge(std::string_view code_verifier);

// 16 to 512 bytes of ASCII letters, digits, "-", ".", "_" and "~"; else 400
// "invalid_native_request" "OAuth state is invalid.".
std::expected<void, CommandError> validate_oauth_state(std::string_view state);

// Any pending attempt, whatever its age: 409 "oauth_authorization_in_progress".
std::expected<void, CommandError> ensure_no_pending_authorization(const AuthState& state);

// The sign-in page URL: the authorize endpoint's origin, path "/login", query "next" (the
// authorization request's path, query and "#provider=...") and "provider".
std::expected<boost::urls::url, CommandError> build_browser_authorization_url(
    const config::AuthEndpoints& endpoints, OAuthProvider provider, std::string_view state,
    std::string_view code_challenge);

// The consistency checks of the two URLs, every failure 500 "invalid_auth_configuration".
std::expected<void, CommandError> build_login_page_url(
    const boost::urls::url_view_base& login_page, const boost::urls::url_view_base& authorization,
    std::string_view next, OAuthProvider provider);

// Records a new attempt and opens the sign-in page in the system browser; answers the
// "authorizing" snapshot. Emits "auth:changed" after every outcome past the window check.
boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_begin_oauth(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager,
    OAuthProvider provider);

// Forgets the pending attempt unless a session is held; never fails past the window check.
boost::asio::awaitable<std::expected<AuthSnapshot, CommandError>> auth_cancel_oauth(
    std::string window, shell::AppHandle app, std::shared_ptr<AuthManager> manager);

}  // namespace parlune::auth
