#!/usr/bin/env python3
"""Fails when an include points the wrong way between modules.

Usage: check-layering.py REPOSITORY_ROOT RULES_FILE

The rules are the build's: at configure time CMake writes RULES_FILE (layering.json in the build tree) from the
targets' declared dependencies. It maps each folder that a target is built from to its kind ("module" for a
library, "program" for tests, fuzz targets and benchmarks) and to the folders of the module targets it links,
directly or through their public dependencies. A header belongs to the longest such folder that holds it, so a
module's tests/ folder is not part of the module. A file may include, of our own code, headers of its own folder
and of the folders it uses; a program folder may also use the test helpers in the tests/ folders beside those.
An internal/ header is private to the module whose folder holds it. Includes of other libraries are not ours and
are not checked.

A folder sits on one layer: a module nested in another module's folder may not include a folder that uses that
outer module (a tests/ folder is a program, not a layer), for then the outer folder would hold code both below and above the folder it includes. Such a nested
module is a folder of its own beside the others.
"""

import json
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


class Layering:
    def __init__(self, rules):
        self.rules = rules
        # The top-level folders of our own code; an include starting with one of them is ours.
        self.tops = tuple(sorted({folder.split("/")[0] + "/" for folder in rules}))

    def owner(self, path):
        matches = [folder for folder in self.rules if path.startswith(folder + "/")]
        return max(matches, key=len) if matches else None

    def allowed(self, folder):
        rule = self.rules[folder]
        folders = {folder, *rule["uses"]}
        if rule["kind"] == "program":
            folders |= {used + "/tests" for used in rule["uses"]}
        return folders

    def violation(self, path, included):
        if not included.startswith(self.tops):
            return None
        module, separator, _ = included.partition("internal/")
        if separator and not path.startswith(module):
            return f"{module}internal/ is private to {module}"
        folder = self.owner(path)
        target = self.owner(included)
        if target is None:
            return "no target is built from its folder"
        allowed = self.allowed(folder)
        if target not in allowed:
            return f"{folder} may include only {', '.join(sorted(allowed))}"
        for outer in self.enclosing_modules(folder):
            if target != folder and outer in self.rules[target]["uses"]:
                return f"{target} uses {outer}, so {outer} would sit on two layers: {folder} goes beside it"
        return None

    def enclosing_modules(self, folder):
        if self.rules[folder]["kind"] != "module":
            return []
        return [outer for outer, rule in self.rules.items()
                if rule["kind"] == "module" and folder.startswith(outer + "/")]

    def source_files(self, root):
        for top in self.tops:
            for file in sorted((root / top).rglob("*")):
                if file.suffix in SOURCE_SUFFIXES and file.is_file():
                    yield file


def included_paths(text):
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    layering = Layering(json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8")))
    faults = 0
    checked = 0
    unowned = 0
    for file in layering.source_files(root):
        path = file.relative_to(root).as_posix()
        # A folder that no target of this build is made from (one the preset leaves out) has no rule here.
        if layering.owner(path) is None:
            unowned += 1
            continue
        checked += 1
        for number, included in included_paths(file.read_text(encoding="utf-8", errors="replace")):
            reason = layering.violation(path, included)
            if reason:
                print(f'{path}:{number}: includes "{included}": {reason}')
                faults += 1
    print(f"layering: {checked} files checked, {faults} faults; {unowned} files in folders this build has no "
          "target for")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
