#!/usr/bin/env python3
"""The model code generator: one schema file (TOML) in, the module's C++ out.

Usage: modelgen.py --schema FILE --out DIR [--label TEXT] [--depfile FILE]
       modelgen.py --schema FILE --list-outputs
       modelgen.py --schema FILE --list-inputs
       modelgen.py --schema FILE --list-inputs --list-outputs   (the inputs, an empty line, the outputs)

Files are rewritten only when their text changes, so an unchanged schema rebuilds nothing. A schema error or a
request the orrery/core contract cannot express ends the run with status 1 and one line naming the place.
"""

import argparse
import pathlib
import sys

# The generator runs from the source tree, which must stay free of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import emit  # noqa: E402
import schema  # noqa: E402


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def remove_stale_outputs(out, files, banner):
    """Deletes what an earlier run generated into out and this run no longer makes (a class removed, a record
    made hand-written): left behind, such a header would hide the hand-written one of the same name."""
    wanted = {(out / name).resolve() for name in files}
    folders = {(out / name).parent for name in files}
    for folder in folders:
        for path in folder.iterdir():
            if path.is_file() and path.resolve() not in wanted and path.suffix in (".h", ".cpp"):
                with path.open(encoding="utf-8", errors="replace") as text:
                    if text.readline().startswith(banner):
                        path.unlink()


def schema_files(module, found=None):
    found = [] if found is None else found
    if module.path not in found:
        found += [module.path] + module.parts + module.part_folders
        for imported in module.imports:
            schema_files(imported, found)
    return found


def depfile_path(text):
    return str(text).replace("\\", "\\\\").replace(" ", "\\ ")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generates the C++ of one model module from its schema.")
    parser.add_argument("--schema", required=True, type=pathlib.Path)
    parser.add_argument("--out", type=pathlib.Path)
    parser.add_argument("--label", help="how the banner names the schema (default: its file name)")
    parser.add_argument("--depfile", type=pathlib.Path)
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("--list-inputs", action="store_true", help="the schema files read: main, parts, imports")
    arguments = parser.parse_args(argv)
    try:
        module = schema.load(arguments.schema)
        files = emit.emit(module, arguments.label or arguments.schema.name)
    except (schema.SchemaError, emit.EmitError) as error:
        print(f"modelgen: {error}", file=sys.stderr)
        return 1
    if arguments.list_outputs or arguments.list_inputs:
        # Asked for both, the inputs come first and an empty line parts them: the build asks once per configure.
        lists = [map(str, schema_files(module))] if arguments.list_inputs else []
        lists += [sorted(files)] if arguments.list_outputs else []
        print("\n\n".join("\n".join(names) for names in lists))
        return 0
    if arguments.out is None:
        parser.error("--out is required unless --list-outputs is given")
    outputs = sorted(files)
    for name in outputs:
        write_if_changed(arguments.out / name, files[name])
    remove_stale_outputs(arguments.out, files, files[outputs[0]].splitlines()[0])
    if arguments.depfile:
        # One target, the first of the outputs as --list-outputs gives them: Ninja takes a depfile only when its
        # target is the command's first output, and runs the command again on every build otherwise. Naming all
        # would leave the build tool a stale list when a class goes.
        target = depfile_path(arguments.out / outputs[0])
        sources = " ".join(depfile_path(path) for path in schema_files(module))
        write_if_changed(arguments.depfile, f"{target}: {sources}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
