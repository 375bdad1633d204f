#!/usr/bin/env python3
"""Groups a target's source files into batches that compile as one translation unit each.

Source files keep their helpers in anonymous namespaces, and two files of a folder often name a helper alike
(a document maker, an id, a clock). Files that declare a name alike go to different batches, so that a batch
compiles whatever names its files choose; so do a file that declares a name and one that brings an entity of that
name from another namespace with a using-declaration, and two files that bring different entities of one name. A file that opens a namespace at file scope (`using namespace`) ends
its batch, so that the directive reaches no file after it; a directive for one of the standard library's literal
namespaces (`std::chrono_literals` and the like) does not, as those hold only literal operators whose suffixes no
file may declare: it changes the meaning of no other file's code (a file that uses such a literal without a
directive of its own compiles in a batch after one, and fails alone). The names are read from declarations that
start at the beginning of a line, as the house style writes every namespace-scope declaration; a declaration
this misses and that clashes shows as a redefinition in the batch, and renaming one of the two helpers mends it.

Usage: batch-sources.py <root> <batch size> <file relative to root>...
Prints one batch per line, its files separated by spaces, in the order given.
"""
import re
import sys

DECLARATIONS = [
    re.compile(r"^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)"),
    re.compile(r"^using\s+(\w+)\s*="),
    re.compile(r"^namespace\s+(\w+)\s*="),
    re.compile(r"^#\s*define\s+(\w+)"),
    # Variables and constants: a type, then the name, then its initialiser or array bounds.
    re.compile(r"^(?:static\s+|inline\s+|thread_local\s+)*(?:constexpr|const)\b[^=(;{]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|\()"),
    re.compile(r"^(?:static\s+|inline\s+)*[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)"),
    # Functions: a return type, then the name and its parameters, not a call of a macro at the start of a line.
    re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|\[\[\w+\]\]\s+)*(?!return\b|else\b|case\b|delete\b|new\b)"
               r"[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*\("),
]
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "operator", "main"}
# GoogleTest's printer hook: each file overloads it for a type of its own, whose name keeps two such files apart
# when they clash.
OVERLOADS = {"PrintTo"}


# An enumeration's enumerators are names of the enclosing namespace (unless it is an enum class).
PLAIN_ENUM = re.compile(r"^enum\b(?!\s+class\b|\s+struct\b)[^{;]*\{")
ENUMERATOR = re.compile(r"(?:^|[{,])\s*([A-Za-z_]\w*)\s*(?==|,|}|$)")


def enumerators(text):
    return {match.group(1) for match in ENUMERATOR.finditer(text.split("//")[0])}


def declared_names(path):
    names = set()
    in_enum = False
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            if in_enum or PLAIN_ENUM.match(line):
                body = line[line.index("{") + 1:] if not in_enum else line
                names |= enumerators(body.split("}")[0])
                in_enum = "}" not in body
                if not PLAIN_ENUM.match(line):
                    continue
            if not line or line[0] in " \t/}{)" or line.startswith(("TEST", "INSTANTIATE", "TYPED_TEST", "#include")):
                continue
            # A namespace's opening declares nothing of the file's own (an alias does, matched below).
            if re.match(r"namespace\b[^=]*$", line):
                continue
            for pattern in DECLARATIONS:
                match = pattern.match(line)
                if match and match.group(1) not in KEYWORDS | OVERLOADS:
                    names.add(match.group(1))
                    break
    return names


# A using-declaration brings a name of another namespace into the file's: harmless beside another file's
# declaration of the same entity, a clash beside a file's own entity of that name.
USING_DECLARATION = re.compile(r"^using\s+(?:::)?((?:\w+::)+(\w+))\s*;", re.MULTILINE)


def used_names(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        return {match.group(2): match.group(1) for match in USING_DECLARATION.finditer(source.read())}


def clashes(batch, names, uses):
    if batch["names"] & (names | uses.keys()) or names & batch["uses"].keys():
        return True
    return any(batch["uses"].get(name, entity) != entity for name, entity in uses.items())


USING_DIRECTIVE = re.compile(r"^using\s+namespace\s+([\w:]+)", re.MULTILINE)
LITERALS = re.compile(r"std::(?:literals(?:::\w+_literals)?|\w+_literals)")


def opens_namespace(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        return any(not LITERALS.fullmatch(name) for name in USING_DIRECTIVE.findall(source.read()))


def main():
    root, size, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    batches = []
    for relative in files:
        names = declared_names(f"{root}/{relative}")
        uses = used_names(f"{root}/{relative}")
        closes = opens_namespace(f"{root}/{relative}")
        for batch in batches:
            if not batch["closed"] and len(batch["files"]) < size and not clashes(batch, names, uses):
                batch["files"].append(relative)
                batch["names"] |= names
                batch["uses"].update(uses)
                batch["closed"] = closes
                break
        else:
            batches.append({"files": [relative], "names": set(names), "uses": dict(uses), "closed": closes})
    for batch in batches:
        print(" ".join(batch["files"]))


if __name__ == "__main__":
    main()
