#!/usr/bin/env python3
"""Lists the include graph between the native modules and checks the house rules on it: no
cycle, no arrow from a lower folder to a higher one, and each module's CMake DEPS naming exactly
the project modules it includes. Prints the graph with --print; exits 1 on a broken rule."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Folder layers, lowest first: a module may include its own layer's modules and lower ones.
LAYERS = ["common", "context", "tools", "platform", "src"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"(parlune/[^"]+)"', re.M)
MODULE_CALL = re.compile(r"parlune_module\(\s*(\w+)([^)]*)\)", re.S)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".in"}


def layer_of(folder: Path) -> int:
    return LAYERS.index(folder.relative_to(ROOT).parts[0])


def module_folders() -> list[Path]:
    """Every folder below a layer that has public headers and a CMakeLists.txt."""
    found = []
    for layer in LAYERS:
        for include in sorted((ROOT / layer).glob("**/include/parlune")):
            folder = include.parent.parent
            if (folder / "CMakeLists.txt").exists():
                found.append(folder)
    return found


def owner(path: Path, folders: list[Path]) -> Path | None:
    """The innermost module folder holding `path`."""
    holders = [f for f in folders if f == path or f in path.parents]
    return max(holders, key=lambda f: len(f.parts)) if holders else None


def cmake_targets(folders: list[Path]) -> dict[str, Path]:
    """Library target name -> module folder, read from each folder's CMakeLists.txt."""
    targets = {}
    for folder in folders:
        text = (folder / "CMakeLists.txt").read_text()
        for name in re.findall(r"(?:parlune_module|add_library)\(\s*(parlune_\w+)", text):
            targets.setdefault(name, folder)
    return targets


def declared_deps(folder: Path, targets: dict[str, Path]) -> set[Path] | None:
    """The project modules named in the folder's parlune_module(... DEPS ...), or None."""
    match = MODULE_CALL.search((folder / "CMakeLists.txt").read_text())
    if not match:
        return None
    names = match.group(2).replace("DEPS", " ").split()
    return {targets[n] for n in names if n in targets and targets[n] != folder}


def include_graph(folders: list[Path]) -> dict[Path, dict[Path, str]]:
    """Module -> {included module: one including file, for the message}."""
    headers = {}
    for folder in folders:
        for header in (folder / "include").rglob("*"):
            if header.is_file():
                headers.setdefault(str(header.relative_to(folder / "include")), folder)
    graph = {folder: {} for folder in folders}
    for folder in folders:
        for source in folder.rglob("*"):
            if source.suffix not in SOURCE_SUFFIXES or owner(source, folders) != folder:
                continue
            for name in INCLUDE.findall(source.read_text(errors="replace")):
                target = headers.get(name)
                if target is not None and target != folder:
                    graph[folder].setdefault(target, str(source.relative_to(ROOT)))
    return graph


def find_cycle(graph: dict[Path, dict[Path, str]]) -> list[Path] | None:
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
    graph = include_graph(folders)
    name = lambda f: str(f.relative_to(ROOT))
    if "--print" in sys.argv:
        for folder in folders:
            print(f"{name(folder)} -> {', '.join(sorted(name(t) for t in graph[folder])) or '(nothing)'}")
    problems = []
    for folder, targets in graph.items():
        for target, via in sorted(targets.items()):
            if layer_of(target) > layer_of(folder):
                problems.append(f"{name(folder)} includes the higher {name(target)} ({via})")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("cycle: " + " -> ".join(name(f) for f in cycle))
    targets = cmake_targets(folders)
    for folder in folders:
        deps = declared_deps(folder, targets)
        if deps is None:
            continue
        used = set(graph[folder])
        for missing in sorted(used - deps):
            problems.append(f"{name(folder)} includes {name(missing)} but its DEPS do not name it")
        for unused in sorted(deps - used):
            problems.append(f"{name(folder)} names {name(unused)} in its DEPS but includes nothing of it")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
