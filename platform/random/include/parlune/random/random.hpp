// Random bytes from the operating system's cryptographic generator, for secrets that leave the
// process (the browser sign-in's state and code verifier). There is no weaker fallback: when the
// generator cannot answer, the caller gets an error and makes no secret.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace parlune::random {

// Fills every byte of `out`. The error is the system's reason.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

}  // namespace parlune::random
