# Stops with a clear message when the front end's npm packages (its compiler and bundler) are not
# installed in ui/node_modules. Included when the build is configured, and run again with
# `cmake -DUI_DIR=<ui> -P` before each front-end build, in case the packages went away since.
if(NOT DEFINED UI_DIR)
  set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
endif()
foreach(tool tsc vite)
  if(NOT EXISTS ${UI_DIR}/node_modules/.bin/${tool})
    message(FATAL_ERROR
      "The front end's npm packages are not installed (${UI_DIR}/node_modules/.bin/${tool} is "
      "missing). Run `bash scripts/install-deps.sh` once, then build again.")
  endif()
endforeach()
