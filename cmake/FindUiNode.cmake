# Finds the node and npm that build the front end: the ones scripts/install-deps.sh installs into
# build/node where the system's are too old, else the first on PATH. Searched again at each
# configure (nothing cached), so that a Node.js installed later is taken up. Which versions of node
# and npm the front end's tools accept is written once, in scripts/node-env.sh: the pair found here
# is put to that check, and the configure stops with its message when the pair fails it.
# Sets NODE, NPM and NODE_DIR (the folder of node, for the tools' PATH).
set(parlune_node_hint ${PROJECT_SOURCE_DIR}/build/node/node_modules/.bin)
find_program(NODE node HINTS ${parlune_node_hint} NO_CACHE REQUIRED)
find_program(NPM npm HINTS ${parlune_node_hint} NO_CACHE REQUIRED)
get_filename_component(NODE_DIR ${NODE} DIRECTORY)
get_filename_component(parlune_npm_dir ${NPM} DIRECTORY)
execute_process(
  COMMAND env "PATH=${NODE_DIR}:${parlune_npm_dir}:$ENV{PATH}" bash -c
    "source \"$1\" && { parlune_node_usable || { echo \"$parlune_node_wanted; found $(parlune_node_found)\"; exit 1; }; }"
    find-ui-node ${PROJECT_SOURCE_DIR}/scripts/node-env.sh
  RESULT_VARIABLE parlune_node_refused OUTPUT_VARIABLE parlune_node_refusal OUTPUT_STRIP_TRAILING_WHITESPACE)
if(parlune_node_refused)
  message(FATAL_ERROR
    "The front end's tools need ${parlune_node_refusal}. Run `bash scripts/install-deps.sh`: it "
    "installs Node.js 22 into build/node, which the build finds.")
endif()
