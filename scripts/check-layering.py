#!/usr/bin/env python3
"""Fails when an include points the wrong way between modules.

Usage: check-layering.py [REPOSITORY_ROOT]

Two rules: a folder listed in LAYERS may include, of our own code, only the folders its row allows; and an
internal/ header is private to the module whose folder holds it. Includes of other libraries are not ours
and are not checked.
"""

import pathlib
import re
import sys

# The top-level folders of our own code; an include starting with one of them is ours.
OUR_FOLDERS = ("base/", "platform/", "orrery/", "engine/", "kst/", "quench/", "pluginhost/", "tools/", "bench/")

# Folder -> the folders of ours that its files may include. The longest matching folder decides.
LAYERS = {
    "base/": ("base/",),
    "platform/": ("base/", "platform/"),
    "engine/core/": ("base/", "platform/", "engine/core/"),
    "orrery/": ("base/", "orrery/"),
    "tools/": ("base/", "orrery/", "tools/"),
    # The client's tests play against the scripted front end, which is built on the client.
    "orrery/client/tests/": ("base/", "orrery/", "tools/frontend/"),
}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def layer_of(path):
    matches = [folder for folder in LAYERS if path.startswith(folder)]
    return max(matches, key=len) if matches else None


def violation(path, included):
    if not included.startswith(OUR_FOLDERS):
        return None
    layer = layer_of(path)
    if layer and not included.startswith(LAYERS[layer]):
        return f"{layer} may include only {', '.join(LAYERS[layer])}"
    owner, separator, _ = included.partition("internal/")
    if separator and not path.startswith(owner):
        return f"{owner}internal/ is private to {owner}"
    return None


def source_files(root):
    for folder in OUR_FOLDERS:
        for file in sorted((root / folder).rglob("*")):
            if file.suffix in SOURCE_SUFFIXES and file.is_file():
                yield file


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = 0
    checked = 0
    for file in source_files(root):
        checked += 1
        path = file.relative_to(root).as_posix()
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            reason = match and violation(path, match.group(1))
            if reason:
                print(f'{path}:{number}: includes "{match.group(1)}": {reason}')
                faults += 1
    print(f"layering: {checked} files checked, {faults} wrong includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
