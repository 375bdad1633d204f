#!/usr/bin/env python3
"""Fails when the architecture page no longer maps the tree.

Usage: check-docs.py REPOSITORY_ROOT LAYERING_RULES [PAGE]

PAGE (docs/ARCHITECTURE.md by default) must hold a section "## Layers, bottom to top" whose list entries (lines
that start with "- `folder`") name every top-level folder of the repository and every folder directly under
engine/ exactly once, and in an order that the build's dependencies allow: a module's entry comes after the
entries of the modules it uses (LAYERING_RULES is the layering.json that the configure step writes; a module
counts under the longest entry that holds its folder; a folder and the folders inside it are not ordered against
each other). Every path the page names in backticks, anywhere, must
exist, so that a file moved or a folder renamed cannot leave the page pointing at nothing.
"""

import json
import pathlib
import re
import sys

LAYERS_HEADING = "## Layers, bottom to top"
ENTRY = re.compile(r"^- `([^`]+)`")
QUOTED = re.compile(r"`([^`\s]+)`")


def layer_entries(text):
    lines = text.splitlines()
    try:
        start = lines.index(LAYERS_HEADING) + 1
    except ValueError:
        return None
    entries = []
    for line in lines[start:]:
        if line.startswith("## "):
            break
        match = ENTRY.match(line)
        if match:
            entries.append(match.group(1).rstrip("/"))
    return entries


def expected_folders(root):
    tops = {path.name for path in root.iterdir() if path.is_dir() and not path.name.startswith(".")
            and path.name != "build"}
    engine = root / "engine"
    inner = {f"engine/{path.name}" for path in engine.iterdir() if path.is_dir()} if engine.is_dir() else set()
    return tops | inner


def named_paths(text, tops):
    for number, line in enumerate(text.splitlines(), 1):
        for quoted in QUOTED.findall(line):
            candidate = quoted.rstrip(".,;:")
            head = candidate.split("/")[0]
            if "/" in candidate and head in tops and not any(mark in candidate for mark in "*<>{}$…"):
                yield number, candidate


def order_faults(entries, rules):
    position = {entry: index for index, entry in enumerate(entries)}

    def entry_of(folder):
        holders = [entry for entry in entries if folder == entry or folder.startswith(entry + "/")]
        return max(holders, key=len) if holders else None

    faults = []
    for folder, rule in rules.items():
        if rule["kind"] != "module":
            continue
        own = entry_of(folder)
        if own is None:
            continue
        for used in rule["uses"]:
            below = entry_of(used)
            nested = below.startswith(own + "/") or own.startswith(below + "/") if below else False
            if below is not None and below != own and not nested and position[below] > position[own]:
                faults.append(f"{own} is listed before {below}, which {folder} uses through {used}")
    return sorted(set(faults))


def check(root, rules, page):
    text = page.read_text(encoding="utf-8")
    faults = []
    entries = layer_entries(text)
    if entries is None:
        return [f'{page.name}: no section "{LAYERS_HEADING}"']
    for folder in sorted(expected_folders(root)):
        count = entries.count(folder)
        if count != 1:
            faults.append(f"{page.name}: the layers name {folder} {count} times, not once")
    faults += [f"{page.name}: {fault}" for fault in order_faults(entries, rules)]
    tops = {path.name for path in root.iterdir()}
    for number, path in named_paths(text, tops):
        if not (root / path).exists():
            faults.append(f"{page.name}:{number}: names {path}, which does not exist")
    return faults


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    rules = json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8"))
    page = pathlib.Path(sys.argv[3]) if len(sys.argv) == 4 else root / "docs" / "ARCHITECTURE.md"
    faults = check(root, rules, page)
    for fault in faults:
        print(fault)
    print(f"docs: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
