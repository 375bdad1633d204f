#!/usr/bin/env python3
"""Brings a front end's JSON document, in the dialect the scripted front end reads (scripts/demo), up to the schema:
every object gets every member its class declares, in member order; a member the document lacks gets its default,
or a zero value, a new object of its target class (the first concrete one below it) when it may not be null, null
or an empty list otherwise. Members the document holds keep their values; objects made anew take ids above the
document's highest. A decimal value type made anew for a value atom is the front end's for the atom's class
(FRONT_END_DECIMAL below: a tempo's 20 to 999 bpm, a volume's -144 to +6 dB, a pan's -1 to +1), else 0 to 1.

    tools/modelgen/fill_document.py engine/model/schema/core.toml scripts/demo/project.json   (rewritten in place)

A schema that imports others fills their classes too: engine/model/schema/common_atoms.toml for a document that
holds a device's atoms.
"""
import json
import pathlib
import re
import sys

# The tool runs from the source tree, which must stay free of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import schema  # noqa: E402

core = schema.load(sys.argv[1])
modules = {}
def collect(m):
    modules[m.name] = m
    for i in m.imports: collect(i)
collect(core)
classes = {}
for m in modules.values():
    for c in m.classes: classes[f"{m.name}.{c.name}"] = c
by_plain = {c.name: c for c in core.classes}

def resolve(name, module):
    if '.' in name: return classes.get(name) if not name.startswith('core.') else None
    # A plain name is the referring class's module's first, as the generator resolves it.
    return classes.get(f"{module.name}.{name}") or by_plain.get(name)

def enum_of(member, cls):
    name = member.get('enum'); mod = cls.module
    if '.' in name:
        mn, _, n = name.rpartition('.'); mod = modules[mn]; name = n
    for m in [mod] + mod.imports:
        for e in m.enums:
            if e.name == name: return e
    raise KeyError(name)

def concrete(cls):
    if not cls.abstract: return cls
    for c in sorted(cls.module.classes, key=lambda c: c.slot):
        if not c.abstract and c.is_same_or_below(cls): return c
    raise SystemExit(f'no concrete class below {cls.name}')

next_id = [0]
def ids(node):
    if isinstance(node, dict):
        if 'object_id' in node: next_id[0] = max(next_id[0], node['object_id'])
        for v in node.values(): ids(v)
    elif isinstance(node, list):
        for v in node: ids(v)

# The decimal value type a front end sends with a value atom, by the atom's class: range, default, the domain the
# value is stated in, the engine's domain and the unit. None: every other atom (a device's knob). The scripted front
# end's C++ builders hold the same table (tools/frontend/CompleteObjects.h).
_TEMPO = {"min": 20.0, "max": 999.0, "default_value": 120.0, "domain": "linear", "engine_domain": "linear", "unit": "bpm"}
FRONT_END_DECIMAL = {
    "tempo_value_atom": _TEMPO,
    "ableton_link_tempo_value_atom": _TEMPO,
    "volume_value_atom": {"min": -144.0, "max": 6.0, "default_value": 0.0, "domain": "decibel",
                          "engine_domain": "linear", "unit": "decibel"},
    "pan_value_atom": {"min": -1.0, "max": 1.0, "default_value": 0.0, "domain": "linear", "engine_domain": "linear",
                       "unit": "percent"},
    "crossfade_value_atom": {"min": -1.0, "max": 1.0, "default_value": 0.0, "domain": "linear",
                             "engine_domain": "linear", "unit": "percent"},
    None: {"min": 0.0, "max": 1.0, "default_value": 0.0, "domain": "linear", "engine_domain": "linear", "unit": "none"},
}

def front_end_decimal(owner):
    return FRONT_END_DECIMAL.get(owner.name if owner is not None else None, FRONT_END_DECIMAL[None])

def value_for(member, cls, owner=None):
    """owner: the class of the object that holds the one being filled (a value atom for its value type)."""
    kind = member.kind
    if kind == 'one_to_many': return []
    if kind == 'one_to_one':
        if 'nullable' in member.flags: return None
        target = resolve(member.get('target'), cls.module)
        return new_object(concrete(target), cls)
    t = member.get('type'); d = member.get('default')
    decimal = cls.name in ('decimal_value_type', 'tempo_value_type')
    if t == 'enum':
        e = enum_of(member, cls)
        if decimal and member.name in ('domain', 'engine_domain', 'unit'):
            name = front_end_decimal(owner)[member.name]
            return next(v.ordinal for v in e.values if v.name == name)
        if d is not None:
            return next(v.ordinal for v in e.values if v.name == d)
        return e.values[0].ordinal
    if decimal and member.name in ('min', 'max', 'default_value'):
        return front_end_decimal(owner)[member.name]
    if d is not None: return float(d) if t in ('double', 'float') else d
    if t in ('double', 'float'):
        return 0.0
    if t in ('int32', 'int64'):
        lo = member.get('min')
        return lo if lo is not None and lo > 0 else 0
    if t == 'bool': return False
    if t == 'string': return ""
    if t == 'UUID': return "00000000-0000-0000-0000-000000000000"
    # A bare list reads as an object list: a typed array names its type.
    if t.endswith('[]'): return {"type": t, "data": []}
    raise SystemExit(f'no value for {cls.name}.{member.name} {t}')

def key(member): return f"{member.name}({member.id})"

def new_object(cls, owner=None):
    next_id[0] += 1
    obj = {"class": f"{cls.module.name}.{cls.name}({cls.id})", "object_id": next_id[0], "data": {}}
    fill(obj, cls, owner)
    return obj

def fill(obj, cls, owner=None):
    data = obj['data']
    out = {}
    for member in cls.all_members():
        if member.kind == 'operation': continue
        k = key(member)
        if member.name == 'managed_object_ID':
            out[k] = obj['object_id']; continue
        out[k] = data[k] if k in data else value_for(member, cls, owner)
    extra = [k for k in data if k not in out]
    if extra: print(f"warning: {cls.name} has members the schema lacks: {extra}", file=sys.stderr)
    for k in extra: out[k] = data[k]
    obj['data'] = out

def walk(node):
    if isinstance(node, dict):
        if 'class' in node and 'data' in node:
            qn = re.sub(r'\(\d+\)$', '', node['class'])
            cls = classes.get(qn)
            if cls is None: raise SystemExit('unknown class ' + qn)
            fill(node, cls)
        for v in list(node.values()): walk(v)
    elif isinstance(node, list):
        for v in node: walk(v)

# The dialect's own keys, written without quotes: an object's class, id and data, and a typed value's type.
BARE_KEYS = ('class', 'object_id', 'data', 'type')


def dump(v, indent):
    pad = '  ' * indent
    if isinstance(v, dict):
        if not v: return '{}'
        items = []
        for k, x in v.items():
            name = k if k in BARE_KEYS else json.dumps(k)
            items.append(f"{pad}  {name} : {dump(x, indent + 1)}")
        return '{\n' + ',\n'.join(items) + '\n' + pad + '}'
    if isinstance(v, list):
        if not v: return '[]'
        return '[\n' + ',\n'.join(pad + '  ' + dump(x, indent + 1) for x in v) + '\n' + pad + ']'
    if isinstance(v, float): return repr(v)
    return json.dumps(v)

for path in sys.argv[2:]:
    text = open(path).read()
    quoted = re.sub(r'^(\s*)(' + '|'.join(BARE_KEYS) + r') :', r'\1"\2" :', text, flags=re.M)
    doc = json.loads(quoted)
    ids(doc)
    walk(doc)
    out = dump(doc, 0) + '\n'
    open(path, 'w').write(out)
