// One private keyring for a whole test program, made before its first test and ended after its
// last: libsecret keeps the session bus it first talked to for the rest of the process, so every
// test of the program shares the one bus and daemon. Including this header sets it up.
#pragma once

#include <gtest/gtest.h>

#include "support/private_keyring.hpp"

namespace parlune::support {

namespace detail {

inline PrivateKeyring* program_keyring = nullptr;

struct ProgramKeyringEnvironment : ::testing::Environment {
  void SetUp() override {
    program_keyring = new PrivateKeyring();
    ASSERT_TRUE(program_keyring->wait_ready());
  }
  void TearDown() override {
    delete program_keyring;
    program_keyring = nullptr;
  }
};

inline ::testing::Environment* const program_keyring_environment =
    ::testing::AddGlobalTestEnvironment(new ProgramKeyringEnvironment());

}  // namespace detail

// The program's keyring while its tests run; none before the first or after the last.
inline PrivateKeyring* program_keyring() { return detail::program_keyring; }

}  // namespace parlune::support
