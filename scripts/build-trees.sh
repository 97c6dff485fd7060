# Sourced by scripts/run.sh and scripts/test.sh: the configurations of the two build trees. run.sh
# builds the application in build/release configured exactly as test.sh configures it, so that
# test.sh afterwards rebuilds nothing run.sh built.
# Line tables only (-g1): enough for backtraces, and the build is a good deal faster. Both trees
# build the tests, keep warnings as errors and compile each module's files as a few combined units,
# which parse the Boost and test headers once per unit instead of once per file.
parlune_common_config=(-G Ninja -DPARLUNE_BUILD_TESTS=ON -DPARLUNE_WERROR=ON -DCMAKE_UNITY_BUILD=ON)

configure_release_tree() {
  cmake -S . -B build/release "${parlune_common_config[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG' -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'
}

configure_sanitizer_tree() {
  cmake -S . -B build/asan "${parlune_common_config[@]}" -DCMAKE_BUILD_TYPE=Debug -DPARLUNE_SANITIZE=ON
}
