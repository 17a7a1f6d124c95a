"""The architecture as architecture.txt declares it and as the build makes it.

A module of scripts/check-architecture and scripts/architecture (not a
command). It reads
  - the declaration, architecture.txt at the top of the tree: the groups and
    which groups each may link; every library and program with its group,
    the folders and files it owns and the libraries it links (its format is
    described at the top of that file);
  - the build's graph, <build>/brenoxa-libraries.txt, which
    cmake/Brenoxa.cmake writes at every configure: each library's folder and
    PUBLIC and PRIVATE links, each program's links.
and answers which unit owns a file (the deepest declared folder holding it,
or a file named on its own) and what a unit may reach.
"""
import os
import re

DECLARATION = "architecture.txt"
GRAPH = "brenoxa-libraries.txt"
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


class DeclarationError(Exception):
    pass


class Unit:
    """A library or a program of the declaration."""

    def __init__(self, kind, name, group, paths, line):
        self.kind = kind          # "library" or "program"
        self.name = name
        self.group = group
        self.paths = paths        # folders end in "/", the rest are files
        self.links = []
        self.line = line          # where it is declared
        self.links_line = line    # where its links are declared

    def folders(self):
        return [p for p in self.paths if p.endswith("/")]


class Declaration:
    def __init__(self, path):
        self.path = path
        self.groups = {}          # name -> (groups it may link, line)
        self.units = {}           # name -> Unit, in the file's order
        self.outside = []         # folders that hold no product code
        self.owners = {}          # declared path -> unit name
        self._read()

    def _fail(self, line, message):
        raise DeclarationError(f"{self.path}:{line}: {message}")

    def _read(self):
        group = None
        unit = None
        with open(self.path) as f:
            lines = f.read().split("\n")
        for number, raw in enumerate(lines, 1):
            text = raw.split("#", 1)[0].rstrip()
            if not text.strip():
                continue
            m = re.match(r"^(\S+)\s+(.*?)\s*:\s*(.*)$", text.strip())
            if text[0].isspace():
                if not text.strip().startswith("links:") or unit is None:
                    self._fail(number, "an indented line holds the links of the entry above "
                                       "('links: NAME...')")
                unit.links += text.strip()[len("links:"):].split()
                unit.links_line = number
                continue
            if text.startswith("outside:"):
                self.outside += text[len("outside:"):].split()
                unit = None
                continue
            if not m:
                self._fail(number, "expected 'group NAME: may link GROUP...', "
                                   "'library NAME: PATH...', 'program NAME: PATH...' or "
                                   "'outside: FOLDER...'")
            keyword, name, rest = m.group(1), m.group(2), m.group(3).split()
            if keyword == "group":
                if rest[:2] != ["may", "link"]:
                    self._fail(number, "a group says 'may link GROUP...'")
                self.groups[name] = (set(rest[2:]), number)
                group = name
                unit = None
            elif keyword in ("library", "program"):
                if group is None:
                    self._fail(number, f"{name} comes before any group")
                if name in self.units:
                    self._fail(number, f"{name} is declared twice")
                if not rest:
                    self._fail(number, f"{name} owns no folder or file")
                unit = Unit(keyword, name, group, rest, number)
                self.units[name] = unit
                for path in rest:
                    if path in self.owners:
                        self._fail(number, f"{path} is owned by {self.owners[path]} already")
                    self.owners[path] = name
            else:
                self._fail(number, f"unknown entry '{keyword}'")
        for name, (allowed, number) in self.groups.items():
            for g in allowed - set(self.groups):
                self._fail(number, f"group {name} may link {g}, which is no group")
        for unit in self.units.values():
            for link in unit.links:
                if link not in self.units:
                    self._fail(unit.links_line, f"{unit.name} links {link}, which is not declared")

    def owner(self, rel):
        """The unit that owns the file at `rel` (a path from the top of the tree)."""
        if rel in self.owners:
            return self.owners[rel]
        folder = os.path.dirname(rel)
        while True:
            name = self.owners.get(folder + "/")
            if name:
                return name
            if not folder:
                return None
            folder = os.path.dirname(folder)

    def reach(self, name):
        """The units whose public headers `name` may include: itself, what it links, and
        what those link, transitively."""
        seen = {name}
        todo = list(self.units[name].links)
        while todo:
            dep = todo.pop()
            if dep not in seen:
                seen.add(dep)
                todo.extend(self.units[dep].links)
        return seen

    def rule_problems(self):
        """Links that break the groups' rules, and cycles."""
        problems = []
        for unit in self.units.values():
            allowed = self.groups[unit.group][0]
            for link in unit.links:
                target = self.units[link]
                if target.kind == "program":
                    problems.append((unit.links_line, f"{unit.name} links the program {link}"))
                elif target.group not in allowed:
                    problems.append((unit.links_line,
                                     f"{unit.name} ({unit.group}) links {link} ({target.group}); "
                                     f"the group {unit.group} may link only "
                                     f"{', '.join(sorted(allowed))}"))
        state = {}

        def visit(name, path):
            if state.get(name) == "done":
                return
            if state.get(name) == "open":
                cycle = path[path.index(name):] + [name]
                problems.append((self.units[name].links_line,
                                 "the libraries link in a cycle: " + " -> ".join(cycle)))
                return
            state[name] = "open"
            for link in self.units[name].links:
                visit(link, path + [name])
            state[name] = "done"

        for name in self.units:
            visit(name, [])
        return problems


def is_public(rel):
    """Whether others may include the header at `rel`: anything outside an internal/ folder."""
    return "internal" not in rel.split("/")[:-1]


def read_graph(build):
    """The build's units: name -> {kind, folder, headers, public, private}; links of ours only."""
    path = os.path.join(build, GRAPH)
    units = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            fields = (line.split("|") + [""] * 6)[:6]
            kind, name, folder, files, public, private = fields
            split = lambda s: [x for x in s.split(",") if x]
            if kind not in ("library", "program"):
                raise DeclarationError(f"{path}: an old or unknown line '{line}': configure the "
                                       f"build again")
            units[name] = {"kind": kind, "folder": folder, "files": split(files),
                           "public": split(public), "private": split(private)}
    for unit in units.values():
        unit["public"] = [x for x in unit["public"] if x in units]
        unit["private"] = [x for x in unit["private"] if x in units]
    return units


def product_files(root, declaration):
    """Every C and C++ file of the product under `root`: not in an `outside:` folder, a
    hidden one or a build folder (one that holds a CMakeCache.txt)."""
    outside = {p.rstrip("/") for p in declaration.outside}
    out = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel
        keep = []
        for d in sorted(dirs):
            path = os.path.join(rel, d) if rel else d
            if d.startswith(".") or path in outside or \
                    os.path.exists(os.path.join(folder, d, "CMakeCache.txt")):
                continue
            keep.append(d)
        dirs[:] = keep
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                out.append(os.path.join(rel, name) if rel else name)
    return out
