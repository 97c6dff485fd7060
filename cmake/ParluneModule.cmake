# parlune_module(<target> [SOURCES <files>...] [DEPS <libs>...] [PRIVATE_DEPS <libs>...]): a
# static library from every .cpp below the calling folder, or from the SOURCES named (relative to
# it) where the folder also holds sources of something else, with the folder's include/ as its
# public headers; a folder without sources makes a header-only library. DEPS are what the public headers include, and
# reach every user of the module; PRIVATE_DEPS are what only the sources include
# (scripts/check-include-graph.py holds both lists to the includes). The module's test doubles
# live in its testing/ folder and stay out of that library (see parlune_testing_library).
function(parlune_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_SOURCES)
    list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/testing/")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    set_property(GLOBAL APPEND PROPERTY PARLUNE_PRODUCT_LIBRARIES ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    parlune_testing_library(${target} ${M_DEPS} ${M_PRIVATE_DEPS})
  endif()
endfunction()

# parlune_testing_library(<module target> [<libs>...]): <module target>_testing, the module's
# test doubles, from every .cpp of the calling folder's testing/ with testing/include/ as its
# public headers (parlune/<module>/testing/...); it stands on the module and <libs> and may use
# the module's private headers. Only tests link it: the include-graph check refuses product code
# that includes its headers, and a test checks that the executable holds none of its symbols.
function(parlune_testing_library module)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/testing)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${module}_testing STATIC ${sources})
  target_include_directories(${module}_testing PUBLIC ${dir}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${module}_testing PUBLIC ${module} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PARLUNE_TESTING_LIBRARIES ${module}_testing)
endfunction()

# parlune_test(<target> [DEPS <libs>...] [MAIN <lib>] [PROPERTIES <test properties>...]): one
# GoogleTest executable from every *_test.cpp in the calling folder, each test registered with
# CTest; MAIN names a library whose main() replaces GoogleTest's own. Every test may include the
# shared helpers of tests/support. A parameterised test is listed under the name its table's name
# generator gives each case (NO_PRETTY_VALUES: never under the printed value, which for a struct
# is its raw bytes).
# SOUND_SERVER <filter>: the tests talk to the sound server, and those the GoogleTest filter
# names ("*": all) run a second time on PipeWire's pulse server, named "PipeWire.<suite>.<test>"
# (tests/support/sound_server.hpp picks the server).
function(parlune_test target)
  cmake_parse_arguments(T "" "MAIN;SOUND_SERVER" "DEPS;PROPERTIES" ${ARGN})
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
  if(T_SOUND_SERVER)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_PREFIX PipeWire.
                         TEST_FILTER ${T_SOUND_SERVER}
                         PROPERTIES ENVIRONMENT PARLUNE_SOUND_SERVER=pipewire ${T_PROPERTIES})
  endif()
endfunction()
