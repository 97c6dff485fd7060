# Stops with a clear message when the front end's npm packages (its compiler and bundler) are not
# installed in ui/node_modules, or when the front end's package files do not carry the product's
# version: each workspace package's own version, and every requirement of one workspace package
# on another, must be PARLUNE_VERSION (the project's version), in its package.json and in the lock
# file alike. Included when the build is configured, and run again with
# `cmake -DUI_DIR=<ui> -DPARLUNE_VERSION=<version> -P` before each front-end build, in case
# the packages went away or a package file changed since.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
if(NOT DEFINED UI_DIR)
  set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
endif()
if(NOT DEFINED PARLUNE_VERSION)
  set(PARLUNE_VERSION ${PROJECT_VERSION})
endif()
foreach(tool tsc vite)
  if(NOT EXISTS ${UI_DIR}/node_modules/.bin/${tool})
    message(FATAL_ERROR
      "The front end's npm packages are not installed (${UI_DIR}/node_modules/.bin/${tool} is "
      "missing). Run `bash scripts/install-deps.sh` once, then build again.")
  endif()
endforeach()

# The members of a JSON object, in their order; none when `member` is absent.
function(parlune_json_members out json member)
  string(JSON object ERROR_VARIABLE missing GET "${json}" ${member})
  set(names)
  if(NOT missing)
    string(JSON count LENGTH "${object}")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(index RANGE ${last})
        string(JSON name MEMBER "${object}" ${index})
        list(APPEND names "${name}")
      endforeach()
    endif()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Checks one workspace package's description (`json`, read from `where`): its version, and its
# requirements on the workspace's packages (`siblings`, their names).
function(parlune_check_ui_package where json siblings)
  string(JSON version ERROR_VARIABLE missing GET "${json}" version)
  if(missing OR NOT version STREQUAL PARLUNE_VERSION)
    message(FATAL_ERROR
      "${where} has version \"${version}\", but the project's version is ${PARLUNE_VERSION} "
      "(project() in CMakeLists.txt). Give every package of ui/ the project's version, with the "
      "same version in their requirements on each other, then run `npm install` in ui/ so that "
      "ui/package-lock.json follows.")
  endif()
  foreach(section dependencies devDependencies peerDependencies optionalDependencies)
    parlune_json_members(names "${json}" ${section})
    foreach(name IN LISTS names)
      if(name IN_LIST siblings)
        string(JSON wanted GET "${json}" ${section} ${name})
        if(NOT wanted STREQUAL PARLUNE_VERSION)
          message(FATAL_ERROR
            "${where} requires ${name} \"${wanted}\" in ${section}, but the packages of ui/ are "
            "all version ${PARLUNE_VERSION}, the project's version (project() in "
            "CMakeLists.txt). Require exactly that version, then run `npm install` in ui/ so "
            "that ui/package-lock.json follows.")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# A change of a package file configures the build again, and so runs this check.
macro(parlune_configure_depends file)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
endmacro()

parlune_configure_depends(${UI_DIR}/package.json)
parlune_configure_depends(${UI_DIR}/package-lock.json)
file(READ ${UI_DIR}/package.json ui_root)
file(READ ${UI_DIR}/package-lock.json ui_lock)
string(JSON ui_workspace_count LENGTH "${ui_root}" workspaces)
set(ui_workspaces)
set(ui_package_names)
math(EXPR ui_last_workspace "${ui_workspace_count} - 1")
foreach(index RANGE ${ui_last_workspace})
  string(JSON workspace GET "${ui_root}" workspaces ${index})
  parlune_configure_depends(${UI_DIR}/${workspace}/package.json)
  file(READ ${UI_DIR}/${workspace}/package.json ui_package_${index})
  string(JSON name GET "${ui_package_${index}}" name)
  list(APPEND ui_workspaces ${workspace})
  list(APPEND ui_package_names ${name})
endforeach()
foreach(index RANGE ${ui_last_workspace})
  list(GET ui_workspaces ${index} workspace)
  parlune_check_ui_package(ui/${workspace}/package.json "${ui_package_${index}}" "${ui_package_names}")
  string(JSON locked ERROR_VARIABLE missing GET "${ui_lock}" packages ${workspace})
  if(missing)
    message(FATAL_ERROR "ui/package-lock.json does not list the workspace package ui/${workspace}: "
      "run `npm install` in ui/.")
  endif()
  parlune_check_ui_package("ui/package-lock.json (its entry for ui/${workspace})" "${locked}"
    "${ui_package_names}")
endforeach()
