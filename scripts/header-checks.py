#!/usr/bin/env python3
"""Writes the translation units that check each public header of a module on its own.

A unit includes its header twice. Most of what it parses is the standard library and a few heavy project headers,
so a unit may first include one of a few precompiled sets of such headers, but only a set whose every header the
checked header names itself: in its own #include lines or in those of the project headers it includes, followed
transitively, leaving out what lies inside #if blocks. What the set makes visible is then what the header would
have included anyway, and a header that misses an include still fails. A project header in a set (a member with a
folder, relative to the root) is never the checked header nor one that includes it, so each header is still
parsed by its own check. The choice is made at build time on the headers as they are, so an
edit that drops an include also drops the set.

    header-checks.py --root DIR [--include-dirs DIR:DIR...] --set NAME=HEADER,HEADER... ...
                     --stamp FILE --depfile FILE (UNIT=HEADER)...

UNIT is the file to write, HEADER the checked header relative to the root. A set's NAME is the path its units
include (a header next to its precompiled form); the sets come in order of preference, and a unit takes the first
that fits. A unit is rewritten only when its text changes; the depfile lists
every header read, so the step runs again when one of them changes.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
OPENS = re.compile(r"^\s*#\s*if")
CLOSES = re.compile(r"^\s*#\s*endif")
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)


class Headers:
    def __init__(self, roots):
        self.roots = roots
        self.direct = {}
        self.read = set()

    def resolve(self, name, including):
        for folder in [os.path.dirname(including)] + self.roots:
            path = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(path):
                return path
        return None

    def includes(self, path):
        """The unconditional includes of one file: (system, resolved path or name)."""
        if path not in self.direct:
            found = []
            depth = 0
            with open(path, encoding="utf-8", errors="replace") as source:
                self.read.add(path)
                # An include inside a block comment names nothing: counting it could hand the header a set that
                # hides an include it lacks.
                text = BLOCK_COMMENT.sub(lambda comment: "\n" * comment.group(0).count("\n"), source.read())
                for line in text.splitlines():
                    if OPENS.match(line):
                        depth += 1
                    elif CLOSES.match(line):
                        depth = max(0, depth - 1)
                    elif depth == 0:
                        match = INCLUDE.match(line)
                        if match and match.group(1) == "<":
                            found.append((True, match.group(2)))
                        elif match:
                            resolved = self.resolve(match.group(2), path)
                            if resolved:
                                found.append((False, resolved))
            self.direct[path] = found
        return self.direct[path]

    def closure(self, path):
        """The system headers that a file names and the project headers it reads, itself included."""
        named = set()
        seen = set()
        pending = [path]
        while pending:
            current = pending.pop()
            if current in seen:
                continue
            seen.add(current)
            for system, name in self.includes(current):
                if system:
                    named.add(name)
                else:
                    pending.append(name)
        return named, seen

    def fits(self, members, header):
        """Whether a set shows the header only what it reads itself: every system member it names, and every
        project member it includes without being included by it (the check would then test that member, with
        the header already read as part of it)."""
        named, read = self.closure(header)
        for member in members:
            if "/" not in member:
                if member not in named:
                    return False
                continue
            path = self.resolve(member, os.path.join(self.roots[0], "_"))
            if path is None or path == header or path not in read or header in self.closure(path)[1]:
                return False
        return True


def unit_text(header, precompiled):
    lines = [f'#include "{precompiled}"'] if precompiled else []
    lines += [f'#include "{header}"', f'#include "{header}"']
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as current:
            if current.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main(arguments):
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--include-dirs", default="")
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--depfile", required=True)
    parser.add_argument("units", nargs="*")
    options = parser.parse_args(arguments)

    sets = []
    for entry in options.set:
        name, _, members = entry.partition("=")
        sets.append((name, set(members.split(","))))

    headers = Headers([options.root] + [folder for folder in options.include_dirs.split(":") if folder])
    for unit in options.units:
        unitPath, _, header = unit.partition("=")
        path = os.path.normpath(os.path.join(options.root, header))
        precompiled = next((name for name, members in sets if headers.fits(members, path)), None)
        write_if_changed(unitPath, unit_text(header, precompiled))

    with open(options.depfile, "w", encoding="utf-8") as out:
        escaped = " \\\n  ".join(path.replace(" ", "\\ ") for path in sorted(headers.read))
        out.write(f"{options.stamp}: {escaped}\n")
    with open(options.stamp, "w", encoding="utf-8"):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
