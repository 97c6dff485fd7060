// The local account service under the account host's own name and address (port 443 in the
// private network), answering what the sign-in screen and a password or browser sign-in ask,
// and the shared keyring's entries of the application, emptied before and after a test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop.hpp"
#include "peers/https_server.hpp"

namespace parlune::desktop {

inline constexpr const char* METHODS_PATH = "/api/v1/auth/methods/";
inline constexpr const char* LEGAL_PATH = "/api/v1/legal/registration-documents/";
inline constexpr const char* LOGIN_PATH = "/api/v1/auth/token/login/";
inline constexpr const char* ME_PATH = "/api/v1/auth/me/";
inline constexpr const char* LOGOUT_PATH = "/api/v1/auth/token/logout/";
inline constexpr const char* OAUTH_TOKEN_PATH = "/api/v1/auth/oauth2/token/";
inline constexpr const char* USERINFO_PATH = "/api/v1/auth/oauth2/userinfo/";

// The profile both sign-ins end with.
inline constexpr const char* PROFILE_NAME = "Ada Lovelace";

struct AccountService {
  AccountService();
  ~AccountService();

  peers::HttpsServer server;
};

// Signs in on the window's card as a person does it: the user name and the password typed, then
// Return. Whether the keys went; what comes of them is the caller's to wait for.
testing::AssertionResult sign_in_with_password(const Desktop& desktop, AppWindow& app);

// The saved session record in the keyring, if there is one.
std::optional<std::string> saved_session();
// Removes the application's entries (session and OpenAI key) from the keyring.
void clear_keyring();

}  // namespace parlune::desktop
