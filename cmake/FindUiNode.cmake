# Finds the node and npm that build the front end: the ones scripts/install-deps.sh installs into
# build/node where the system's are too old, else the first on PATH. Searched again at each
# configure (nothing cached), so that a Node.js installed later is taken up. Stops with a clear
# message when the version is older than the front end's tools accept (as scripts/node-env.sh).
# Sets NODE, NPM and NODE_DIR (the folder of node, for the tools' PATH).
set(parlune_node_hint ${PROJECT_SOURCE_DIR}/build/node/node_modules/.bin)
find_program(NODE node HINTS ${parlune_node_hint} NO_CACHE REQUIRED)
find_program(NPM npm HINTS ${parlune_node_hint} NO_CACHE REQUIRED)
get_filename_component(NODE_DIR ${NODE} DIRECTORY)
execute_process(COMMAND ${NODE} --version OUTPUT_VARIABLE parlune_node_version
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^v" "" parlune_node_version "${parlune_node_version}")
if(parlune_node_version VERSION_LESS 20.19
   OR (parlune_node_version VERSION_GREATER_EQUAL 21 AND parlune_node_version VERSION_LESS 22.13)
   OR (parlune_node_version VERSION_GREATER_EQUAL 23 AND parlune_node_version VERSION_LESS 24))
  message(FATAL_ERROR
    "Node.js ${parlune_node_version} (${NODE}) is too old for the front end's tools, which need "
    "20.19 or later in 20.x, 22.13 or later in 22.x, or 24 and later. Run "
    "`bash scripts/install-deps.sh`: it installs Node.js 22 into build/node, which the build finds.")
endif()
