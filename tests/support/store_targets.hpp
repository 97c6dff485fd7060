// The credential store's entry names, written out as the store must see them.
#pragma once

namespace parlune::secret_store::testing {

inline constexpr const char* KEY_TARGET = "provider.openai.api-key.com.velmora.parlune";
inline constexpr const char* SESSION_TARGET = "auth.refresh-session.com.velmora.parlune";

}  // namespace parlune::secret_store::testing
