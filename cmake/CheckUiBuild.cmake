# Run with `cmake -DFILE=<dist>/index.html -P` after the front end's build: stops the build when the
# page is missing, as when a bundler failed but the npm running it reported success.
if(NOT EXISTS ${FILE})
  message(FATAL_ERROR "The front end's build ended without its page (${FILE} is missing).")
endif()
