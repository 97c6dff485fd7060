# parlune_module(<target> [DEPS <libs>...] [PRIVATE_DEPS <libs>...]): a static library from
# every .cpp below the calling folder, with the folder's include/ as its public headers; a folder
# without sources makes a header-only library. DEPS are what the public headers include, and
# reach every user of the module; PRIVATE_DEPS are what only the sources include
# (scripts/check-include-graph.py holds both lists to the includes).
function(parlune_module target)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# parlune_test(<target> [DEPS <libs>...] [MAIN <lib>] [PROPERTIES <test properties>...]): one
# GoogleTest executable from every *_test.cpp in the calling folder, each test registered with
# CTest; MAIN names a library whose main() replaces GoogleTest's own. Every test may include the
# shared helpers of tests/support. A parameterised test is listed under the name its table's name
# generator gives each case (NO_PRETTY_VALUES: never under the printed value, which for a struct
# is its raw bytes).
function(parlune_test target)
  cmake_parse_arguments(T "" "MAIN" "DEPS;PROPERTIES" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN GTest::gtest_main)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${T_DEPS} parlune_test_support GTest::gmock ${T_MAIN})
  if(T_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
  endif()
endfunction()
