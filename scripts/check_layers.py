#!/usr/bin/env python3
"""Checks that components include only what lies below them.

The components (a folder, or a part of one) and their ranks, lowest first:

    core                                   0  portable code
    handles                                1  header-only owners of system handles
    dialogs, skin, tools/cli, compress     2  see only core (dialogs: and the handle owners)
    common                                 3
    dialogs/loader, cryptlib/zip           4  the dialog library's loader, the zip layer
    keymgmt, dragdrop                      5
    box                                    6
    explorer, service, cryptlib            7
    caller, tools/ambrel-crypt, shell      8
    setup                                  9

A source or header of a component may include its own headers and those of
components of a lower rank; a header of a higher rank or of another component
of the same rank is a fault, and so is a private header of another component:
once a component has an include/ folder, only what lies there is public (a
component without one still shows its whole folder). An include is resolved
as the compiler would find it: next to the including file first, then by the
component folder that holds a file of that path. Headers that no component
holds (the system's, the libraries') are not ours to check. Tests and
benchmarks may include anything.

A component with an include/ folder keeps its public headers in one folder
there, named by its prefix (include/explorer/...), and no two components share
a prefix, so that a header's path says whose it is. The crypt library's and
the compression library's API headers sit in keymgmt's "kvr/" (a set allowed
by name below). An include/ folder deeper inside a component is a fault: a
part with public headers of its own is a component of its own, listed here.

    python3 scripts/check_layers.py [ROOT]

Prints each fault ("file:line: component includes header (component)", or the
header or prefix at fault) and exits 1 when there is one, 0 otherwise.
"""
import os
import re
import sys

RANKS = {
    "core": 0,
    "handles": 1,
    "dialogs": 2,
    "skin": 2,
    "tools/cli": 2,
    "compress": 2,
    "common": 3,
    "dialogs/loader": 4,
    "cryptlib/zip": 4,
    "keymgmt": 5,
    "dragdrop": 5,
    "box": 6,
    "explorer": 7,
    "service": 7,
    "cryptlib": 7,
    "caller": 8,
    "tools/ambrel-crypt": 8,
    "shell": 8,
    "setup": 9,
}
# The folder under include/ of each component that has one.
PREFIXES = {
    "core": "ambrel",
    "handles": "handles",
    "dialogs": "kvrdlg",
    "dialogs/loader": "dlgload",
    "skin": "kvrskin",
    "common": "ls",
    "keymgmt": "kvr",
    "dragdrop": "dragdrop",
    "box": "box",
    "explorer": "explorer",
    "service": "service",
    "cryptlib": "kvr",
    "cryptlib/zip": "zip",
    "compress": "kvr",
    "caller": "caller",
    "setup": "setup",
}
SHARED_PREFIXES = [{"keymgmt", "cryptlib", "compress"}]
SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def component_of(root, path):
    """The component that holds a path: the longest one whose folder contains it."""
    relative = os.path.relpath(path, root).replace(os.sep, "/")
    holders = [c for c in RANKS if relative == c or relative.startswith(c + "/")]
    return max(holders, key=len) if holders else None


def source_files(root, component):
    for folder, _, names in os.walk(os.path.join(root, component)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith(SOURCE_ENDINGS) and component_of(root, path) == component:
                yield path


def index_headers(root):
    """Maps each path suffix of every header ("ls/file.h", "file.h") to the
    components that hold a header ending so, and each to whether it is public."""
    holders = {}
    for component in RANKS:
        has_include = os.path.isdir(os.path.join(root, component, "include"))
        for path in source_files(root, component):
            parts = os.path.relpath(path, os.path.join(root, component)).split(os.sep)
            public = not has_include or parts[0] == "include"
            for start in range(len(parts)):
                holders.setdefault("/".join(parts[start:]), {})[component] = public
    return holders


def check_prefixes(root):
    """Faults of components whose public headers lie outside include/<prefix>/,
    of include/ folders deeper inside a component, and of prefixes that two
    components share."""
    faults = []
    owners = {}
    for component in RANKS:
        folder = os.path.join(root, component)
        for path in source_files(root, component):
            if "include" in os.path.relpath(path, folder).split(os.sep)[1:-1]:
                faults.append(f"{os.path.relpath(path, root)}: an include/ folder inside {component}, "
                              "not a component of its own")
        include = os.path.join(folder, "include")
        if not os.path.isdir(include):
            continue
        prefix = PREFIXES.get(component)
        if prefix is None:
            faults.append(f"{component}/include: {component} has no prefix in PREFIXES")
            continue
        for path in source_files(root, component):
            parts = os.path.relpath(path, folder).split(os.sep)
            if parts[0] != "include":
                continue  # a private source or header (src/...)
            parts = parts[1:]
            if len(parts) > 1:
                owners.setdefault(parts[0], set()).add(component)
            if len(parts) < 2 or parts[0] != prefix:
                faults.append(f"{os.path.relpath(path, root)}: {component} shows a header outside include/{prefix}/")
    for prefix, components in sorted(owners.items()):
        if len(components) > 1 and components not in SHARED_PREFIXES:
            faults.append(f"include/{prefix}/: {', '.join(sorted(components))} share one prefix")
    return faults


def check(root):
    holders = index_headers(root)
    faults = check_prefixes(root)
    for component in RANKS:
        for path in source_files(root, component):
            with open(path, encoding="utf-8", errors="replace") as text:
                lines = text.read().splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, header = match.groups()
                beside = os.path.join(os.path.dirname(path), header)
                where = f"{os.path.relpath(path, root)}:{number}: {component} includes {header}"
                if quote == '"' and os.path.isfile(beside):
                    target = component_of(root, os.path.normpath(beside))
                    found = {target: True} if target else {}
                else:
                    found = holders.get(header, {})
                    if component in found:
                        continue
                    if len(found) > 1:
                        faults.append(f"{where}, which {', '.join(sorted(found))} all hold")
                        continue
                    target = next(iter(found), None)
                if target is None or target == component:
                    continue
                if RANKS[target] >= RANKS[component]:
                    faults.append(f"{where} ({target}, not below it)")
                elif not found[target]:
                    faults.append(f"{where} (a private header of {target})")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} fault(s): includes that reach up or sideways, or headers outside their prefix")
        return 1
    print("layering: every component includes only what lies below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
