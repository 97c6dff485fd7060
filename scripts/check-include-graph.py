#!/usr/bin/env python3
"""Lists the include graph between the native modules and checks the house rules on it: no
cycle, no arrow from a lower layer to a higher one, and each module's CMake dependencies naming
exactly the project modules it includes: those its public headers include as public ones (DEPS),
those only its sources include as private ones (PRIVATE_DEPS). The layers, lowest first: common;
context and tools; platform; then each src module in the order of PARLUNE_MODULES in the top
CMakeLists.txt, which ends with src/main. A module's test doubles (its testing/ folder, with
their own headers under testing/include) count as part of the module, and no product code may
include their headers. Every file of a module also declares its names in the namespace its folder
names (see namespace_problems). Prints the graph with --print; exits 1 on a broken rule."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The top folders holding modules; each src module is a layer of its own.
TOP_FOLDERS = ["common", "context", "tools", "platform", "src"]
FOLDER_LAYERS = {"common": 0, "context": 1, "tools": 1, "platform": 2}
INCLUDE = re.compile(r'^\s*#\s*include\s+["<](parlune/[^">]+)[">]', re.M)
# Asio and Beast are compiled once, in common, so a file that includes them stands on common.
ASIO_INCLUDE = re.compile(r"^\s*#\s*include\s+<boost/(?:asio|beast)\b", re.M)
NAMESPACE_BLOCK = re.compile(r"^namespace\s+(parlune(?:::\w+)*)\s*\{(.*?)^\}", re.M | re.S)
FORWARD_DECLARATION = re.compile(r"^\s*(?:class|struct)\s+\w+;\s*$")
CMAKE_CALL = re.compile(r"\b(parlune_module|add_library|target_link_libraries)\(([^)]*)\)", re.S)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".in"}


def src_order() -> list[Path]:
    """The src modules in the order the top CMakeLists.txt lists them."""
    text = re.sub(r"#[^\n]*", "", (ROOT / "CMakeLists.txt").read_text())
    listed = re.search(r"set\(PARLUNE_MODULES\s([^)]*)\)", text).group(1).split()
    return [ROOT / entry for entry in listed if entry.startswith("src/")]


def layer_of(folder: Path, order: list[Path]) -> int:
    """A module may include modules of its own layer and lower ones; None for a src module
    missing from the list."""
    top = folder.relative_to(ROOT).parts[0]
    if top in FOLDER_LAYERS:
        return FOLDER_LAYERS[top]
    return len(FOLDER_LAYERS) + order.index(folder) if folder in order else None


def module_folders() -> list[Path]:
    """Every folder below a top folder that has public headers and a CMakeLists.txt."""
    found = []
    for top in TOP_FOLDERS:
        for include in sorted((ROOT / top).glob("**/include/parlune")):
            folder = include.parent.parent
            if (folder / "CMakeLists.txt").exists():
                found.append(folder)
    return found


def owner(path: Path, folders: list[Path]) -> Path | None:
    """The innermost module folder holding `path`."""
    holders = [f for f in folders if f == path or f in path.parents]
    return max(holders, key=lambda f: len(f.parts)) if holders else None


def cmake_calls(folder: Path) -> list[tuple[str, list[str]]]:
    text = re.sub(r"#[^\n]*", "", (folder / "CMakeLists.txt").read_text())
    return [(name, args.split()) for name, args in CMAKE_CALL.findall(text)]


def cmake_targets(folders: list[Path]) -> dict[str, Path]:
    """Library target name -> module folder, read from each folder's CMakeLists.txt."""
    targets = {}
    for folder in folders:
        for call, args in cmake_calls(folder):
            if call in ("parlune_module", "add_library") and args:
                targets.setdefault(args[0], folder)
    return targets


def declared_deps(folder: Path, targets: dict[str, Path]) -> tuple[set[Path], set[Path]]:
    """The project modules the folder's libraries link, as (public, private): DEPS, PUBLIC and
    INTERFACE items are public, PRIVATE_DEPS and PRIVATE ones private. Executables, and links
    between the folder's own libraries, are left out."""
    public, private = set(), set()
    own = {name for name, held in targets.items() if held == folder}
    for call, args in cmake_calls(folder):
        if call == "add_library" or not args or args[0] not in own:
            continue
        into = public
        for arg in args[1:]:
            if arg in ("DEPS", "PUBLIC", "INTERFACE"):
                into = public
            elif arg in ("PRIVATE_DEPS", "PRIVATE"):
                into = private
            elif arg in targets and targets[arg] != folder:
                into.add(targets[arg])
    return public, private


def public_header_folders(folder: Path) -> list[Path]:
    """The module's product headers, then its test doubles' headers."""
    return [folder / "include", folder / "testing" / "include"]


def include_graph(folders: list[Path]) -> tuple[dict[Path, dict[Path, tuple[str, bool]]], list[str]]:
    """Module -> {included module: (one including file, for the message; whether a public
    header of the module includes it)}, and the product files that include a testing header."""
    headers = {}
    testing_headers = set()
    for folder in folders:
        for include in public_header_folders(folder):
            for header in include.rglob("*"):
                if header.is_file():
                    # A template (".in") stands for the header configure_file writes from it.
                    name = str(header.relative_to(include)).removesuffix(".in")
                    headers.setdefault(name, folder)
                    if include.parent.name == "testing":
                        testing_headers.add(name)
    common = ROOT / "common"
    graph = {folder: {} for folder in folders}
    testing_used = []
    for folder in folders:
        for source in sorted(folder.rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES or owner(source, folders) != folder:
                continue
            text = source.read_text(errors="replace")
            public = any(include in source.parents for include in public_header_folders(folder))
            included = INCLUDE.findall(text)
            if (folder / "testing") not in source.parents:
                testing_used += [f"{source.relative_to(ROOT)} includes the test double {name}"
                                 for name in included if name in testing_headers]
            used = [headers.get(name) for name in included]
            if ASIO_INCLUDE.search(text):
                used.append(common)
            for target in used:
                if target is None or target == folder:
                    continue
                via, was_public = graph[folder].get(target, (str(source.relative_to(ROOT)), False))
                graph[folder][target] = (via, was_public or public)
    return graph, testing_used


def module_namespace(folder: Path) -> str:
    """The namespace of a module: the first folder of its public headers that holds one
    (include/parlune/shell/gtk/ is parlune::shell::gtk)."""
    include = folder / "include" / "parlune"
    holders = [d for d in include.rglob("*") if d.is_dir() and any(f.is_file() for f in d.iterdir())]
    return "::".join(["parlune", *min(holders, key=lambda d: len(d.parts)).relative_to(include).parts])


def namespace_problems(folders: list[Path]) -> list[str]:
    """Folder and namespace say the same: a header under include/parlune/a/b/ declares its names in
    parlune::a::b (or deeper), a test double's in parlune::<module>::testing, and a private file in
    the module's namespace followed by its folders below the module (pulse/ is ::pulse). A source
    may also define the names of an enclosing namespace, whose interface it implements (the GTK
    shell's sources define parlune::shell's run()).
    common is left out: its headers are in namespaces by topic (parlune::async, parlune::json, ...)
    that every module names. The shared test helpers (tests/support) are in
    parlune::<module>::testing when they serve one module's tests, else in parlune::support.
    Blocks that only declare other modules' classes ahead are not counted."""
    problems = []

    def check(path: Path, want: str) -> None:
        for declared, body in NAMESPACE_BLOCK.findall(path.read_text(errors="replace")):
            if all(FORWARD_DECLARATION.match(line) for line in body.splitlines() if line.strip()):
                continue
            inside = declared == want or declared.startswith(want + "::")
            implements = (path.suffix == ".cpp" and declared != "parlune"
                          and (want + "::").startswith(declared + "::"))
            if not (inside or implements):
                problems.append(f"{path.relative_to(ROOT)} declares {declared}, where its folder says {want}")

    for folder in folders:
        if folder.relative_to(ROOT).parts[0] == "common":
            continue
        module = module_namespace(folder)
        nested = [f for f in folders if f != folder and folder in f.parents]
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or any(n in path.parents for n in nested):
                continue
            parts = path.relative_to(folder).parts[:-1]
            if parts[:1] == ("include",) or parts[:2] == ("testing", "include"):
                want = "::".join(parts[parts.index("parlune"):])
            elif parts[:1] == ("testing",):
                want = module + "::testing"
            else:
                want = "::".join([module, *parts])
            check(path, want)
    for helper in sorted((ROOT / "tests" / "support").glob("*.hpp")):
        for declared, _ in NAMESPACE_BLOCK.findall(helper.read_text(errors="replace")):
            if not re.fullmatch(r"parlune::support|parlune::\w+::testing", declared):
                problems.append(f"{helper.relative_to(ROOT)} declares {declared}, where a shared test "
                                "helper is in parlune::<module>::testing or parlune::support")
    return problems


def find_cycle(graph: dict[Path, dict[Path, tuple[str, bool]]]) -> list[Path] | None:
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph[node]):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def main() -> int:
    folders = module_folders()
    graph, testing_used = include_graph(folders)
    name = lambda f: str(f.relative_to(ROOT))
    if "--print" in sys.argv:
        for folder in folders:
            print(f"{name(folder)} -> {', '.join(sorted(name(t) for t in graph[folder])) or '(nothing)'}")
    problems = list(testing_used) + namespace_problems(folders)
    order = src_order()
    for folder in folders:
        if layer_of(folder, order) is None:
            problems.append(f"{name(folder)} is missing from PARLUNE_MODULES in CMakeLists.txt")
    for folder, targets in graph.items():
        for target, (via, _) in sorted(targets.items()):
            below, above = layer_of(folder, order), layer_of(target, order)
            if below is not None and above is not None and above > below:
                problems.append(f"{name(folder)} includes {name(target)}, which stands above it ({via})")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("cycle: " + " -> ".join(name(f) for f in cycle))
    targets = cmake_targets(folders)
    for folder in folders:
        public, private = declared_deps(folder, targets)
        uses = graph[folder]
        for target, (via, from_header) in sorted(uses.items()):
            if from_header and target not in public:
                problems.append(f"{name(folder)}'s public headers include {name(target)} ({via}) "
                                "but its public DEPS do not name it")
            elif not from_header and target not in private:
                problems.append(f"{name(folder)}'s sources include {name(target)} ({via}) "
                                "but its PRIVATE_DEPS do not name it")
        for unused in sorted((public | private) - set(uses)):
            problems.append(f"{name(folder)} links {name(unused)} but includes nothing of it")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
