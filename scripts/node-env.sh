# Sourced by the set-up and test scripts: puts the Node.js that scripts/install-deps.sh installs
# (when the system's is too old for the front end's tools) first on PATH, and tells whether the
# node and npm found on PATH are ones the front end's tools accept.

# The prefix of the pinned Node.js and npm (scripts/node), inside the build folder.
parlune_node_prefix=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/node
if [ -x "$parlune_node_prefix/node_modules/.bin/node" ]; then
  PATH=$parlune_node_prefix/node_modules/.bin:$PATH
  export PATH
fi

# What the tools in ui/package-lock.json accept, and the npm that passes a workspace script's
# failure on (npm 9 ends `npm run --workspaces` with 0 on Node 22 although a script failed).
parlune_node_wanted="Node.js 20.19 or later in 20.x, 22.13 or later in 22.x, or 24 and later, with npm 10 or later"

# Succeeds when node and npm on PATH are what the front end's tools accept.
parlune_node_usable() {
  local node_version npm_version major minor
  node_version=$(node --version 2>/dev/null) || return 1
  npm_version=$(npm --version 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"${node_version#v}"
  [ "${npm_version%%.*}" -ge 10 ] 2>/dev/null || return 1
  case "$major" in
    20) [ "$minor" -ge 19 ] ;;
    22) [ "$minor" -ge 13 ] ;;
    *) [ "$major" -ge 24 ] 2>/dev/null ;;
  esac
}

# One line naming the node and npm on PATH, for messages.
parlune_node_found() {
  echo "node $(node --version 2>/dev/null || echo 'not found') ($(command -v node || echo '-')), npm $(npm --version 2>/dev/null || echo 'not found')"
}
