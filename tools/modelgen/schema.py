"""Reads one model module's schema file (TOML) and checks it; the result is plain objects for the emitter.

Every check here is a transcription check: an unknown key, a duplicate id, a missing super class or a type that
does not exist stops the generator with a SchemaError that names the file, the class and the member.
"""

import pathlib
import tomllib
from dataclasses import dataclass, field

CORE_MODULE = "core"

SCALAR_TYPES = ("bool", "int32", "int64", "float", "double", "string", "UUID")
# The types whose silent store answers the value it replaced.
SILENT_TYPES = ("bool", "int32", "int64", "float", "double")
ARRAY_TYPES = ("bool[]", "byte[]", "int16[]", "int32[]", "int64[]", "float[]", "double[]", "string[]")
# Narrower storage of an int32 attribute whose values still travel as int32.
NARROW_STORAGE = ("int8", "int16")
MEMBER_FLAGS = ("transient", "not_cloned", "optional", "not_observable", "unreduced", "engine_sets",
                "client_sets", "nullable", "movable", "not_editable", "reduced", "required")
STRENGTHS = ("weak", "shared", "strong")
RECORDS = ("generated", "custom", "none")
MESSAGE_ON = ("change", "always", "unstored")
DIRECTIONS = ("to_client", "from_client")
# The accessor pattern of a module's records: the document model's typed accessors, or the protocol records' list
# operations, whose single inserts and removals announce nothing.
PATTERNS = ("document", "protocol")
# The names of a document module's accessors: "document" those of "kestrel_core" (set<Member>AndReport,
# get<Member>Item, indexOf<Member>, removeAll<Member>); "configuration" those of the configuration modules
# (change<Member>, a virtual set<Member> for every value from the front end, get<Member>At, indexIn<Member>,
# clear<Member>).
NAMINGS = ("document", "configuration")
# "custom": the record's own set<Member>, pure virtual in the base; "hook": a virtual set<Member> whose generated body
# stores the value, for records that add to it.
HANDLERS = ("custom", "hook")

MODULE_KEYS = {"name", "namespace", "include_dir", "registration", "imports", "parts", "pattern", "naming",
               "instance"}
CLASS_KEYS = {"name", "id", "super", "abstract", "record", "header", "pool", "default_constructor", "slot",
              "members"}
ENUM_KEYS = {"name", "id", "values"}
VALUE_KEYS = {"name", "ordinal"}
MEMBER_KEYS = {
    "attribute": {"name", "id", "kind", "type", "enum", "storage", "default", "min", "max", "min_length",
                  "max_length", "flags", "message", "message_on", "handler", "replaces", "typed_change",
                  "silent"},
    "one_to_one": {"name", "id", "kind", "target", "strength", "item", "flags", "handler", "replaces"},
    "one_to_many": {"name", "id", "kind", "target", "strength", "item", "min_items", "max_items", "flags",
                    "handler", "replaces"},
    "operation": {"name", "id", "kind", "direction", "params", "returns", "flags", "flushed_operation"},
}
PARAM_KEYS = {"name", "type"}


class SchemaError(Exception):
    pass


@dataclass
class Member:
    name: str
    id: int
    kind: str
    spec: dict
    flags: tuple = ()

    def get(self, key, default=None):
        return self.spec.get(key, default)

    @property
    def replaces(self):
        """The member takes the place of the inherited member of its name, with its own definition."""
        return self.spec.get("replaces") is True


@dataclass
class EnumValue:
    name: str
    ordinal: int


@dataclass
class Enum:
    name: str
    id: int
    values: list
    module: "Module" = None
    # The file that declares it: the module's main file or one of its parts.
    path: pathlib.Path = None

    @property
    def qualified_name(self):
        return f"{self.module.name}.{self.name}"


@dataclass
class Class:
    name: str
    id: int
    super_name: str
    abstract: bool
    record: str
    pool: bool
    default_constructor: bool
    slot: int
    members: list
    module: "Module" = None
    super: "Class" = None
    # The hand-written record's header from the repository root; None: beside the module's generated headers.
    header: str = None
    # The file that declares it: the module's main file or one of its parts.
    path: pathlib.Path = None

    @property
    def qualified_name(self):
        return f"{self.module.name}.{self.name}"

    @property
    def in_domain(self):
        """The record lives with a domain above the module: the module never includes it, and a domain installs
        its factory at start-up."""
        if self.header is None:
            return False
        return not self.header.startswith(self.module.include_dir.rstrip("/") + "/")

    @property
    def is_core(self):
        return self.module.name == CORE_MODULE

    def chain(self):
        """This class and its super classes, from the top of the tree down to this one."""
        classes = []
        current = self
        while current is not None:
            classes.append(current)
            current = current.super
        return list(reversed(classes))

    def all_members(self):
        """Every member of the class in list order: the core root's, then each class's own, top down; a
        replacement stands where the member it replaces stood."""
        members = []
        for cls in self.chain():
            for member in cls.members:
                place = next((index for index, other in enumerate(members)
                              if member.replaces and other.name == member.name), None)
                if place is None:
                    members.append(member)
                else:
                    members[place] = member
        return members

    def is_same_or_below(self, other):
        return any(cls is other for cls in self.chain())


@dataclass
class Module:
    name: str
    namespace: str
    include_dir: str
    registration: str
    path: pathlib.Path
    pattern: str = "document"
    naming: str = "document"
    # The module exists once per process, reached through its instance pointer, rather than once per model.
    instance: bool = False
    classes: list = field(default_factory=list)
    enums: list = field(default_factory=list)
    imports: list = field(default_factory=list)
    # The part files, in order, whose definitions follow the main file's.
    parts: list = field(default_factory=list)
    # The folders whose files a parts pattern reads.
    part_folders: list = field(default_factory=list)

    def class_by_slot(self):
        return sorted(self.classes, key=lambda cls: cls.slot)


def _core_module():
    core = Module(CORE_MODULE, "orrery::core", "orrery/core", "", pathlib.Path("<core>"))
    id_member = Member("managed_object_ID", 14, "attribute", {"type": "int32"}, ("transient",))
    uuid_member = Member("UUID", 15, "attribute", {"type": "UUID"})
    object_class = Class("object", 10, None, True, "none", False, False, 0, [id_member], core)
    unique_class = Class("unique_object", 11, None, True, "none", False, False, 1, [uuid_member], core)
    unique_class.super = object_class
    core.classes = [object_class, unique_class]
    return core


class _Context:
    """Where a check failed, for the message."""

    def __init__(self, path):
        self.path = path

    def fail(self, where, text):
        raise SchemaError(f"{self.path.name}: {where}: {text}")

    def keys(self, table, allowed, where):
        if not isinstance(table, dict):
            self.fail(where, "expected a table")
        unknown = sorted(set(table) - allowed)
        if unknown:
            self.fail(where, f"unknown key {unknown[0]!r}")

    def require(self, table, key, kind, where):
        if key not in table:
            self.fail(where, f"missing {key!r}")
        return self.typed(table, key, kind, where)

    def typed(self, table, key, kind, where, default=None):
        if key not in table:
            return default
        value = table[key]
        if kind is int and isinstance(value, bool) or not isinstance(value, kind):
            self.fail(where, f"{key!r} must be a {kind.__name__}")
        return value


def _read_members(context, table, where):
    members = []
    for index, spec in enumerate(context.typed(table, "members", list, where, [])):
        member_where = f"{where}, member {spec.get('name', index) if isinstance(spec, dict) else index!r}"
        if not isinstance(spec, dict):
            context.fail(member_where, "expected a table")
        kind = spec.get("kind", "attribute")
        if kind not in MEMBER_KEYS:
            context.fail(member_where, f"unknown kind {kind!r}")
        context.keys(spec, MEMBER_KEYS[kind], member_where)
        name = context.require(spec, "name", str, member_where)
        member_id = context.require(spec, "id", int, member_where)
        flags = tuple(context.typed(spec, "flags", list, member_where, []))
        for flag in flags:
            if flag not in MEMBER_FLAGS:
                context.fail(member_where, f"unknown flag {flag!r}")
        if context.typed(spec, "handler", str, member_where, "custom") not in HANDLERS:
            context.fail(member_where, f"handler must be one of {', '.join(HANDLERS)}")
        members.append(Member(name, member_id, kind, spec, flags))
    return members


def _read_class(context, table, index):
    where = f"class {table.get('name', index)!r}" if isinstance(table, dict) else f"class {index}"
    context.keys(table, CLASS_KEYS, where)
    record = context.typed(table, "record", str, where, "generated")
    if record not in RECORDS:
        context.fail(where, f"record must be one of {', '.join(RECORDS)}")
    cls = Class(
        name=context.require(table, "name", str, where),
        id=context.require(table, "id", int, where),
        super_name=context.typed(table, "super", str, where, f"{CORE_MODULE}.object"),
        abstract=context.typed(table, "abstract", bool, where, False),
        record=record,
        pool=context.typed(table, "pool", bool, where, False),
        default_constructor=context.typed(table, "default_constructor", bool, where, False),
        slot=context.typed(table, "slot", int, where, index),
        members=_read_members(context, table, where),
        path=context.path,
        header=context.typed(table, "header", str, where))
    if cls.header is not None and (cls.record != "custom" or not cls.header.endswith(".h")
                                   or cls.header.startswith("/") or ".." in cls.header.split("/")):
        context.fail(where, "header must be a .h path from the repository root, of a hand-written record "
                            "(record = \"custom\")")
    if cls.abstract and (cls.default_constructor or cls.pool):
        context.fail(where, "an abstract class has no instances to construct or pool")
    if cls.record == "none" and not cls.abstract:
        context.fail(where, "a class without a record must be abstract")
    return cls


def _read_enum(context, table, index):
    where = f"enum {table.get('name', index)!r}" if isinstance(table, dict) else f"enum {index}"
    context.keys(table, ENUM_KEYS, where)
    values = []
    for value in context.require(table, "values", list, where):
        context.keys(value, VALUE_KEYS, where)
        values.append(EnumValue(context.require(value, "name", str, where),
                                context.require(value, "ordinal", int, where)))
    if not values:
        context.fail(where, "an enumeration needs at least one value")
    enum = Enum(context.require(table, "name", str, where), context.require(table, "id", int, where), values,
                path=context.path)
    _unique(context, values, lambda value: value.name, where, "value name")
    _unique(context, values, lambda value: value.ordinal, where, "value ordinal")
    return enum


def _unique(context, items, key, where, label):
    """Fails on the second item with the same key, naming the file that declares it."""
    seen = set()
    for item in items:
        value = key(item)
        if value in seen:
            path = getattr(item, "path", None)
            (_Context(path) if path else context).fail(where, f"duplicate {label} {value!r}")
        seen.add(value)


class _Resolver:
    """Finds classes and enumerations by local or qualified name across a module and its imports."""

    def __init__(self, module, modules):
        self.module = module
        self.modules = {m.name: m for m in modules}

    def _find(self, name, attribute):
        module_name, dot, local = name.rpartition(".")
        # A qualified name may name the module being loaded itself, which is not among its imports.
        module = (self.module if module_name == self.module.name else self.modules.get(module_name)) if dot \
            else self.module
        if module is None:
            return None
        return next((item for item in getattr(module, attribute) if item.name == local), None)

    def find_class(self, name):
        return self._find(name, "classes")

    def find_enum(self, name):
        return self._find(name, "enums")

    def find_member(self, name, kind):
        """A member of the class being checked (current_class), inherited ones included."""
        return next((m for m in self.current_class.all_members() if m.name == name and m.kind == kind), None)


def _check_slots(context, module):
    slots = sorted(cls.slot for cls in module.classes)
    if slots != list(range(len(slots))):
        context.fail(f"module {module.name!r}", "class slots must number the classes 0 to count - 1 once each")


def _check_tree(module, resolver):
    for cls in module.classes:
        context = _Context(cls.path)
        cls.super = resolver.find_class(cls.super_name)
        if cls.super is None:
            context.fail(f"class {cls.name!r}", f"super class {cls.super_name!r} does not exist")
        if cls.super.record == "none" and not cls.super.is_core:
            context.fail(f"class {cls.name!r}", f"super class {cls.super_name!r} has no record to derive from")
        if cls.in_domain and cls.default_constructor:
            context.fail(f"class {cls.name!r}", "a record that lives in a domain is made by its installed factory "
                                               "only (no default_constructor)")
        if cls.super.in_domain:
            context.fail(f"class {cls.name!r}", f"super class {cls.super_name!r} has its record in a domain "
                                               f"({cls.super.header}): generated classes derive from records the "
                                               "module holds")
    for cls in module.classes:
        seen = set()
        current = cls
        while current is not None:
            if current.name in seen and current.module is module:
                _Context(cls.path).fail(f"class {cls.name!r}", "the super classes form a cycle")
            seen.add(current.name)
            current = current.super


def _check_attribute(context, member, resolver, where):
    member_type = context.require(member.spec, "type", str, where)
    if member_type == "enum":
        enum_name = context.require(member.spec, "enum", str, where)
        if resolver.find_enum(enum_name) is None:
            context.fail(where, f"enumeration {enum_name!r} does not exist")
    elif member_type not in SCALAR_TYPES + ARRAY_TYPES:
        context.fail(where, f"type {member_type!r} does not exist")
    storage = member.get("storage")
    if storage is not None and (member_type != "int32" or storage not in NARROW_STORAGE):
        context.fail(where, f"storage {storage!r} applies only to int32 attributes ({', '.join(NARROW_STORAGE)})")
    if member.get("message_on", "change") not in MESSAGE_ON:
        context.fail(where, f"message_on must be one of {', '.join(MESSAGE_ON)}")
    if "message_on" in member.spec and "message" not in member.spec:
        context.fail(where, "message_on needs a message")
    if "typed_change" in member.spec and (context.typed(member.spec, "typed_change", bool, where) is not True
                                          or "engine_sets" in member.flags or member_type in ARRAY_TYPES):
        context.fail(where, "typed_change = true gives a scalar attribute that the engine may not change (no "
                            "engine_sets) its typed change all the same")
    if "silent" in member.spec and (context.typed(member.spec, "silent", bool, where) is not True
                                    or member_type not in SILENT_TYPES):
        context.fail(where, f"silent = true gives a number or bool attribute ({', '.join(SILENT_TYPES)}) its "
                            "silent store")


def _check_relationship(context, member, resolver, where):
    target = context.require(member.spec, "target", str, where)
    if resolver.find_class(target) is None:
        context.fail(where, f"target class {target!r} does not exist")
    if context.require(member.spec, "strength", str, where) not in STRENGTHS:
        context.fail(where, f"strength must be one of {', '.join(STRENGTHS)}")
    context.require(member.spec, "item", str, where)


def _check_operation(context, member, resolver, where):
    flushed = context.typed(member.spec, "flushed_operation", str, where)
    if flushed is not None and resolver.find_member(flushed, "operation") is None:
        context.fail(where, f"flushed operation {flushed!r} is not an operation of the class")
    if context.require(member.spec, "direction", str, where) not in DIRECTIONS:
        context.fail(where, f"direction must be one of {', '.join(DIRECTIONS)}")
    for param in context.typed(member.spec, "params", list, where, []):
        context.keys(param, PARAM_KEYS, where)
        context.require(param, "name", str, where)
        param_type = context.require(param, "type", str, where)
        if (param_type not in SCALAR_TYPES + ARRAY_TYPES and resolver.find_class(param_type) is None
                and resolver.find_enum(param_type) is None):
            context.fail(where, f"parameter type {param_type!r} does not exist")


# What a replacement keeps of the member it replaces: its place, and so its storage and accessors.
REPLACEMENT_KEEPS = {"attribute": ("type", "enum", "storage"), "one_to_one": ("strength", "item"),
                     "one_to_many": ("strength", "item")}


def _check_replacement(context, cls, member, resolver, where):
    if context.typed(member.spec, "replaces", bool, where) is not True:
        context.fail(where, "replaces must be true where given")
    inherited = next((m for m in cls.super.all_members() if m.name == member.name), None) if cls.super else None
    if inherited is None or inherited.kind != member.kind or inherited.id != member.id:
        context.fail(where, f"replaces no inherited {member.kind} of its name and id")
    for key in REPLACEMENT_KEEPS[member.kind]:
        if member.get(key) != inherited.get(key):
            context.fail(where, f"a replacement keeps the {key} of the member it replaces")
    if member.kind != "attribute":
        declaring = next(c for c in cls.super.chain() if inherited in c.members)
        replaced = inherited.get("target")
        if "." not in replaced:
            replaced = f"{declaring.module.name}.{replaced}"
        target, replaced = resolver.find_class(member.get("target")), resolver.find_class(replaced)
        if not target.is_same_or_below(replaced):
            context.fail(where, f"a replacement's target is {inherited.get('target')!r} or a class below it")


MEMBER_CHECKS = {"attribute": _check_attribute, "one_to_one": _check_relationship,
                 "one_to_many": _check_relationship, "operation": _check_operation}


def _check_members(module, resolver):
    for cls in module.classes:
        context = _Context(cls.path)
        where = f"class {cls.name!r}"
        resolver.current_class = cls
        for member in cls.members:
            MEMBER_CHECKS[member.kind](context, member, resolver, f"{where}, member {member.name!r}")
            if "replaces" in member.spec:
                _check_replacement(context, cls, member, resolver, f"{where}, member {member.name!r}")
        by_id, by_name = {}, {}
        for member in cls.all_members():
            other = by_id.get(member.id) if member.id != 0 else None
            if other is not None:
                context.fail(where, f"duplicate member id {member.id} ({other.name!r} and {member.name!r})")
            if member.name in by_name:
                context.fail(where, f"duplicate member name {member.name!r}")
            by_id[member.id] = member
            by_name[member.name] = member


def _read_toml(context):
    try:
        with open(context.path, "rb") as stream:
            return tomllib.load(stream)
    except (OSError, tomllib.TOMLDecodeError) as error:
        raise SchemaError(f"{context.path.name}: {error}") from error


def _read_definitions(context, data, module):
    """The classes and enumerations of one file, appended to the module's; slots default to the module order."""
    first = len(module.classes)
    module.classes += [_read_class(context, item, first + index) for index, item in enumerate(data.get("class", []))]
    module.enums += [_read_enum(context, item, index) for index, item in enumerate(data.get("enum", []))]


def _part_files(context, path, names):
    """The part files that the module's parts list names, in order; a name with "*" stands for the files of its
    folder that match it, in name order, so that families kept apart add their files without editing the list.
    Also the folders of such patterns: a file added to one changes what is read."""
    files, folders = [], []
    for name in names:
        if not isinstance(name, str):
            context.fail("module", "parts must be a list of file names")
        if "*" not in name:
            files.append((path.parent / name).resolve())
            continue
        folder = (path.parent / name).parent.resolve()
        if "*" in str(folder) or not folder.is_dir():
            context.fail("module", f"parts pattern {name!r} must match files of one existing folder")
        folders.append(folder)
        files += sorted(found.resolve() for found in folder.glob(pathlib.PurePath(name).name) if found.is_file())
    return files, folders


CLASS_MEMBERS_KEYS = {"class", "members"}


def _add_class_members(module, tables):
    """Members that a part declares for a class of the module declared elsewhere: the class's own members, once,
    and the class's definitions then go to that part's source."""
    declared = {}
    for part, table in tables:
        where = f"class_members {table.get('class', '?')!r}" if isinstance(table, dict) else "class_members"
        part.keys(table, CLASS_MEMBERS_KEYS, where)
        name = part.require(table, "class", str, where)
        cls = next((candidate for candidate in module.classes if candidate.name == name), None)
        if cls is None:
            part.fail(where, f"class {name!r} is not a class of module {module.name!r}")
        if cls.members or name in declared:
            part.fail(where, f"the members of class {name!r} are already declared"
                             f" (in {declared.get(name, cls.path).name})")
        cls.members = _read_members(part, table, f"class {name!r}")
        cls.path = part.path
        declared[name] = part.path


def _check_ids_across(module):
    """Type ids are unique among the enumerations of every loaded module and distinct from every class id: the
    wire and the model's lookups by id cannot tell them apart."""
    owners = {}
    for loaded in [_core_module()] + _all_imports(module) + [module]:
        for kind, items in (("class", loaded.classes), ("enum", loaded.enums)):
            for item in items:
                if kind == "class" and item.id == 0:
                    continue
                other = owners.get(item.id)
                if other is not None and (kind, other[0]) != ("class", "class"):
                    what = "type id" if kind == "enum" else "class id"
                    _Context(item.path).fail(f"{kind} {item.name!r}", f"{what} {item.id} is also the id of "
                                             f"{other[0]} {other[1].qualified_name!r}")
                owners.setdefault(item.id, (kind, item))


def load(path, loaded=None):
    """The checked module of the schema file at path, with the modules it imports (loaded once each). A module's
    main file may list part files, read in order after its own definitions, as if they followed it."""
    path = pathlib.Path(path).resolve()
    loaded = {} if loaded is None else loaded
    if path in loaded:
        return loaded[path]
    context = _Context(path)
    data = _read_toml(context)
    context.keys(data, {"module", "class", "enum"}, "schema")
    table = context.require(data, "module", dict, "schema")
    context.keys(table, MODULE_KEYS, "module")
    module = Module(
        name=context.require(table, "name", str, "module"),
        namespace=context.require(table, "namespace", str, "module"),
        include_dir=context.require(table, "include_dir", str, "module"),
        registration=context.require(table, "registration", str, "module"),
        path=path,
        pattern=context.typed(table, "pattern", str, "module", "document"),
        naming=context.typed(table, "naming", str, "module", "document"),
        instance=context.typed(table, "instance", bool, "module", False))
    if module.pattern not in PATTERNS:
        context.fail("module", f"pattern must be one of {', '.join(PATTERNS)}")
    if module.naming not in NAMINGS or module.naming != "document" and module.pattern != "document":
        context.fail("module", f"naming must be one of {', '.join(NAMINGS)}, and other than \"document\" only in the "
                               "document pattern")
    loaded[path] = module
    module.imports = [load(path.parent / name, loaded) for name in context.typed(table, "imports", list, "module", [])]
    _read_definitions(context, data, module)
    module.parts, module.part_folders = _part_files(context, path, context.typed(table, "parts", list, "module", []))
    member_tables = []
    for part_path in module.parts:
        part = _Context(part_path)
        part_data = _read_toml(part)
        part.keys(part_data, {"class", "enum", "class_members"}, "part")
        _read_definitions(part, part_data, module)
        member_tables += [(part, item) for item in part.typed(part_data, "class_members", list, "part", [])]
    _add_class_members(module, member_tables)
    for item in module.classes + module.enums:
        item.module = module
    _unique(context, module.classes, lambda cls: cls.name, f"module {module.name!r}", "class name")
    _unique(context, [cls for cls in module.classes if cls.id != 0], lambda cls: cls.id, f"module {module.name!r}",
            "class id")
    _unique(context, module.enums, lambda enum: enum.name, f"module {module.name!r}", "enumeration name")
    _check_slots(context, module)
    _check_ids_across(module)
    resolver = _Resolver(module, [_core_module()] + _all_imports(module))
    _check_tree(module, resolver)
    _check_members(module, resolver)
    return module


def _all_imports(module):
    found = []
    for imported in module.imports:
        for candidate in _all_imports(imported) + [imported]:
            if candidate not in found:
                found.append(candidate)
    return found
