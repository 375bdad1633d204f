"""Tests of the model code generator: each schema check fires, refusals name what the contract lacks, and the
output is deterministic and rewritten only when it changes."""

import contextlib
import io
import json
import pathlib
import re
import sys
import tempfile
import textwrap
import unittest

# The generator runs from the source tree, which must stay free of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import emit  # noqa: E402
import modelgen  # noqa: E402
import schema  # noqa: E402

REPOSITORY = pathlib.Path(__file__).resolve().parents[3]

MODULE = """
[module]
name = "test_module"
namespace = "test"
include_dir = "test"
registration = "TestModule"
"""

VALID_CLASSES = """
[[enum]]
name = "mood"
id = 700
values = [{name = "calm", ordinal = 0}, {name = "busy", ordinal = 1}]

[[class]]
name = "base_thing"
id = 501
abstract = true
members = [{name = "size", id = 11, type = "int32"}]

[[class]]
name = "thing"
id = 502
super = "base_thing"
members = [{name = "mood", id = 12, type = "enum", enum = "mood", default = "busy"}]
"""


class SchemaFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, text, name="test.toml", imports=()):
        path = pathlib.Path(self.folder.name) / name
        header = MODULE + (f"imports = {json.dumps(list(imports))}\n" if imports else "")
        path.write_text(header + textwrap.dedent(text), encoding="utf-8")
        return path

    def assertRefused(self, text, message, error=schema.SchemaError, imports=()):
        with self.assertRaises(error) as raised:
            emit.emit(schema.load(self.write(text, imports=imports)), "test.toml")
        self.assertIn(message, str(raised.exception))


class SchemaChecksTest(SchemaFileTest):
    def test_valid_schema_loads(self):
        module = schema.load(self.write(VALID_CLASSES))
        thing = module.classes[1]
        self.assertEqual(thing.super.name, "base_thing")
        self.assertEqual([member.id for member in thing.all_members()], [14, 11, 12])

    def test_each_check_fires(self):
        cases = [
            ("duplicate member id within a class", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int32"}, {name = "y", id = 5, type = "bool"}]
             """, "duplicate member id 5 ('x' and 'y')"),
            ("member id repeating an inherited one", VALID_CLASSES + """
                [[class]]
                name = "other"
                id = 503
                super = "thing"
                members = [{name = "again", id = 11, type = "bool"}]
             """, "class 'other': duplicate member id 11 ('size' and 'again')"),
            ("member id of the core id attribute", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 14, type = "int32"}]
             """, "duplicate member id 14 ('managed_object_ID' and 'x')"),
            ("missing super class", """
                [[class]]
                name = "a"
                id = 1
                super = "nowhere"
             """, "class 'a': super class 'nowhere' does not exist"),
            ("unknown member type", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int33"}]
             """, "member 'x': type 'int33' does not exist"),
            ("unknown enumeration", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "enum", enum = "colour"}]
             """, "enumeration 'colour' does not exist"),
            ("unknown relationship target", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, kind = "one_to_many", target = "b", strength = "shared", item = "b"}]
             """, "target class 'b' does not exist"),
            ("duplicate class id", """
                [[class]]
                name = "a"
                id = 1
                [[class]]
                name = "b"
                id = 1
             """, "duplicate class id 1"),
            ("cycle of super classes", """
                [[class]]
                name = "a"
                id = 1
                super = "b"
                [[class]]
                name = "b"
                id = 2
                super = "a"
             """, "the super classes form a cycle"),
            ("misspelt key", """
                [[class]]
                name = "a"
                id = 1
                abstarct = true
             """, "unknown key 'abstarct'"),
            ("header of a generated record", """
                [[class]]
                name = "a"
                id = 1
                header = "engine/things/A.h"
             """, "class 'a': header must be a .h path from the repository root"),
            ("header outside the repository", """
                [[class]]
                name = "a"
                id = 1
                record = "custom"
                header = "../A.h"
             """, "header must be a .h path from the repository root"),
            ("generated class below a domain record", """
                [[class]]
                name = "a"
                id = 1
                record = "custom"
                header = "engine/things/A.h"
                [[class]]
                name = "b"
                id = 2
                super = "a"
             """, "class 'b': super class 'a' has its record in a domain (engine/things/A.h)"),
            ("default constructor of a domain record", """
                [[class]]
                name = "a"
                id = 1
                record = "custom"
                header = "engine/things/A.h"
                default_constructor = true
             """, "class 'a': a record that lives in a domain is made by its installed factory only"),
            ("narrow storage of a non-int32", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int64", storage = "int8"}]
             """, "storage 'int8' applies only to int32 attributes"),
            ("message_on without a message", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int32", message_on = "always"}]
             """, "message_on needs a message"),
            ("replacement of nothing", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int32", replaces = true}]
             """, "class 'a', member 'x': replaces no inherited attribute of its name and id"),
            ("replacement of another type", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "x", id = 5, type = "int32"}]
                [[class]]
                name = "b"
                id = 2
                super = "a"
                members = [{name = "x", id = 5, type = "int64", replaces = true}]
             """, "a replacement keeps the type of the member it replaces"),
            ("replacement with a wider target", """
                [[class]]
                name = "a"
                id = 1
                members = [{name = "r", id = 5, kind = "one_to_one", target = "b", strength = "weak", item = "r"}]
                [[class]]
                name = "b"
                id = 2
                super = "a"
                members = [{name = "r", id = 5, kind = "one_to_one", target = "a", strength = "weak", item = "r", replaces = true}]
             """, "a replacement's target is 'b' or a class below it"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                self.assertRefused(text, message)

    def test_enumeration_checks_name_file_type_and_value(self):
        base = MODULE.replace('"test_module"', '"base_module"').replace('"TestModule"', '"BaseModule"')
        (pathlib.Path(self.folder.name) / "base.toml").write_text(
            base + '[[enum]]\nname = "shade"\nid = 800\nvalues = [{name = "dark", ordinal = 0}]\n'
            '[[class]]\nname = "lamp"\nid = 801\n', encoding="utf-8")
        enum = '[[enum]]\nname = "e"\nid = {}\nvalues = [{}]\n'
        cases = [
            ("value name repeated", enum.format(900, '{name = "a", ordinal = 0}, {name = "a", ordinal = 1}'),
             "test.toml: enum 'e': duplicate value name 'a'"),
            ("ordinal repeated", enum.format(900, '{name = "a", ordinal = 3}, {name = "b", ordinal = 3}'),
             "test.toml: enum 'e': duplicate value ordinal 3"),
            ("type id of an imported type", enum.format(800, '{name = "a", ordinal = 0}'),
             "test.toml: enum 'e': type id 800 is also the id of enum 'base_module.shade'"),
            ("type id of an imported class", enum.format(801, '{name = "a", ordinal = 0}'),
             "test.toml: enum 'e': type id 801 is also the id of class 'base_module.lamp'"),
            ("class id of an imported type", '[[class]]\nname = "c"\nid = 800\n',
             "test.toml: class 'c': class id 800 is also the id of enum 'base_module.shade'"),
            ("type id of a class of the module", '[[class]]\nname = "c"\nid = 7\n' +
             enum.format(7, '{name = "a", ordinal = 0}'),
             "test.toml: enum 'e': type id 7 is also the id of class 'test_module.c'"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                self.assertRefused(text, message, imports=["base.toml"])

    def test_parts_follow_the_main_file_in_order_and_name_themselves_in_errors(self):
        folder = pathlib.Path(self.folder.name)
        (folder / "one.toml").write_text('[[enum]]\nname = "first"\nid = 901\nvalues = [{name = "a", ordinal = 0}]\n'
                                         '[[class]]\nname = "b"\nid = 2\n', encoding="utf-8")
        (folder / "two.toml").write_text('[[enum]]\nname = "second"\nid = 902\nvalues = [{name = "z", ordinal = 1}]\n'
                                         '[[class]]\nname = "c"\nid = 3\nsuper = "b"\n', encoding="utf-8")
        text = MODULE.replace('registration = "TestModule"\n', 'registration = "TestModule"\n'
                              'parts = ["one.toml", "two.toml"]\n') + '[[class]]\nname = "a"\nid = 1\n'
        (folder / "test.toml").write_text(text, encoding="utf-8")
        module = schema.load(folder / "test.toml")
        self.assertEqual([cls.name for cls in module.class_by_slot()], ["a", "b", "c"])
        self.assertEqual([enum.name for enum in module.enums], ["first", "second"])
        self.assertEqual(modelgen.schema_files(module), [folder / "test.toml", folder / "one.toml", folder / "two.toml"])
        (folder / "two.toml").write_text('[[enum]]\nname = "second"\nid = 902\nvalues = [{name = "z", ordinal = 1}, '
                                         '{name = "y", ordinal = 1}]\n', encoding="utf-8")
        with self.assertRaises(schema.SchemaError) as raised:
            schema.load(folder / "test.toml")
        self.assertEqual(str(raised.exception), "two.toml: enum 'second': duplicate value ordinal 1")

    def test_a_parts_pattern_reads_the_folder_and_family_files_declare_members_of_the_main_files_classes(self):
        folder = pathlib.Path(self.folder.name)
        (folder / "families").mkdir()
        (folder / "families" / "b_sizes.toml").write_text(
            '[[class_members]]\nclass = "root"\nmembers = [{name = "size", id = 11, type = "int32", default = 2, '
            'min = 1, max = 9, flags = ["client_sets"]}]\n', encoding="utf-8")
        (folder / "families" / "a_moods.toml").write_text(
            '[[class_members]]\nclass = "leaf"\nmembers = [{name = "calm", id = 12, type = "bool"}]\n',
            encoding="utf-8")
        (folder / "families" / "notes.txt").write_text("not a part", encoding="utf-8")
        text = MODULE.replace('registration = "TestModule"\n', 'registration = "TestModule"\n'
                              'parts = ["families/*.toml"]\n') + (
            '[[class]]\nname = "leaf"\nid = 2\nsuper = "root"\n[[class]]\nname = "root"\nid = 1\nabstract = true\n'
            '[[class]]\nname = "plain"\nid = 3\n')
        (folder / "test.toml").write_text(text, encoding="utf-8")
        module = schema.load(folder / "test.toml")
        self.assertEqual([member.name for member in module.classes[0].all_members()],
                         ["managed_object_ID", "size", "calm"])
        self.assertEqual(modelgen.schema_files(module), [folder / "test.toml", folder / "families" / "a_moods.toml",
                                                        folder / "families" / "b_sizes.toml", folder / "families"])
        files = emit.emit(module, "test.toml")
        self.assertIn("LeafClass::DESCRIPTOR{", files["test/TestModuleAMoodsClasses.cpp"])
        self.assertIn("RootClass::DESCRIPTOR{", files["test/TestModuleBSizesClasses.cpp"])
        self.assertIn("PlainClass::DESCRIPTOR{", files["test/TestModule.cpp"])

        cases = [
            ("a class of no module file", '[[class_members]]\nclass = "gone"\nmembers = []\n',
             "a_moods.toml: class_members 'gone': class 'gone' is not a class of module 'test_module'"),
            ("a class declared twice", '[[class_members]]\nclass = "root"\nmembers = [{name = "x", id = 20, '
             'type = "bool"}]\n', "b_sizes.toml: class_members 'root': the members of class 'root' are already "
             "declared (in a_moods.toml)"),
            ("a key of a class row", '[[class_members]]\nclass = "leaf"\nid = 5\n',
             "a_moods.toml: class_members 'leaf': unknown key 'id'"),
        ]
        for name, part, message in cases:
            with self.subTest(name):
                (folder / "families" / "a_moods.toml").write_text(part, encoding="utf-8")
                with self.assertRaises(schema.SchemaError) as raised:
                    schema.load(folder / "test.toml")
                self.assertEqual(str(raised.exception), message)
        (folder / "test.toml").write_text(text.replace("families/*.toml", "gone/*.toml"), encoding="utf-8")
        with self.assertRaises(schema.SchemaError) as raised:
            schema.load(folder / "test.toml")
        self.assertIn("parts pattern 'gone/*.toml' must match files of one existing folder", str(raised.exception))

    def test_contract_gaps_are_refused_by_name(self):
        cases = [
            ("flag of another kind", '{name = "x", id = 5, type = "int32", flags = ["not_editable"]}',
             "the flag 'not_editable' on a attribute member"),
            ("handler of a list", '{name = "x", id = 5, kind = "one_to_many", target = "a", strength = "shared", '
                                  'item = "x", handler = "custom"}', "a hand-written handler of a list"),
            ("handler of a value the front end cannot set", '{name = "x", id = 5, type = "int32", handler = "custom"}',
             "which needs the flag 'client_sets'"),
            ("handler of a generated record",
             '{name = "x", id = 5, type = "int32", flags = ["client_sets"], handler = "custom"}',
             "a hand-written handler needs a hand-written record"),
            ("result", '{name = "x", id = 5, kind = "operation", direction = "to_client", returns = "int32"}',
             "an operation with a result"),
            ("engine change nothing can send", '{name = "x", id = 5, type = "int16[]", flags = ["engine_sets"]}',
             "an engine-side change of a int16[] attribute"),
            ("unstored message of a value the front end cannot set",
             '{name = "x", id = 5, type = "int32", message = 3, message_on = "unstored"}',
             "an unstored message takes every value from the front end"),
        ]
        for label, member, message in cases:
            with self.subTest(label):
                self.assertRefused(f'[[class]]\nname = "a"\nid = 1\nmembers = [{member}]\n', message,
                                   emit.EmitError)

    def test_rows_carry_the_flags_links_and_factories(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "a"
            id = 1
            default_constructor = true
            members = [
                {name = "x", id = 5, type = "int32", storage = "int16", flags = ["not_cloned", "client_sets"]},
                {name = "y", id = 6, kind = "one_to_many", target = "a", strength = "shared", item = "y", flags = ["not_editable", "optional"]},
                {name = "go", id = 7, kind = "operation", direction = "to_client", flags = ["reduced"]},
                {name = "stop", id = 8, kind = "operation", direction = "to_client", flushed_operation = "go"},
                {name = "sizes", id = 9, kind = "operation", direction = "to_client", params = [{name = "block_sizes", type = "int32[]"}, {name = "rates", type = "double[]"}]},
                {name = "load", id = 10, kind = "operation", direction = "from_client", params = [{name = "state", type = "byte[]"}, {name = "id", type = "int32"}]},
            ]
        """)), "test.toml")
        source = files["test/TestModule.cpp"]
        self.assertIn('parameter<orrery::core::Int32ArrayType>("block_sizes"), '
                      'orrery::core::parameter<orrery::core::DoubleArrayType>("rates")', source)
        self.assertIn('attribute("x", 5, orrery::core::MEMBER_NOT_CLONED | orrery::core::MEMBER_CLIENT_SETS', source)
        self.assertIn("orrery::core::NarrowInt32AttributeDescriptor<std::int16_t>", source)
        self.assertIn('relationship("y", 6, orrery::core::MEMBER_NOT_EDITABLE | orrery::core::MEMBER_OPTIONAL', source)
        self.assertIn('handler<&ABase::stop>(), "go"}', source)
        self.assertIn("&orrery::core::newRecord<A>, &orrery::core::newRecord<A>}", source)
        base = files["test/ABase.h"]
        self.assertIn("std::int32_t getX() const", base)
        self.assertNotIn("insertIntoY", base)
        self.assertIn("virtual void sizes(const std::vector<std::int32_t>& blockSizes, "
                      "const std::vector<double>& rates);", base)
        self.assertIn('parameter<orrery::core::ByteArrayType>("state")', source)
        self.assertIn("virtual void load(const std::vector<std::uint8_t>& state, std::int32_t id);", base)

    def test_an_operation_from_the_front_end_without_a_record_to_perform_it_is_refused(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [{name = "go", id = 7, kind = "operation", direction = "from_client", params = [{name = "speed", type = "double"}]}]

            [[class]]
            name = "b"
            id = 2
            record = "custom"
            members = [{name = "go", id = 7, kind = "operation", direction = "from_client"}]
        """)), "test.toml")
        self.assertIn("virtual void go(double speed);", files["test/ABase.h"])
        self.assertIn("orrery::core::refuseOperation(*this, AClass::MEMBERS[0].name);", files["test/ABase.cpp"]
                      if "test/ABase.cpp" in files else files["test/TestModule.cpp"])
        self.assertIn("virtual void go() = 0;", files["test/BBase.h"])
        # The refusing body is the handler of the front end's request, as a performing record's method is.
        self.assertIn("orrery::core::handler<&ABase::go>()", files["test/TestModule.cpp"])

    def test_a_replacement_keeps_the_inherited_place_field_and_accessors(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [
                {name = "x", id = 5, type = "int32", default = 1, flags = ["client_sets"]},
                {name = "y", id = 6, type = "bool"},
                {name = "w", id = 8, type = "double", flags = ["client_sets"], handler = "hook"},
            ]
            [[class]]
            name = "b"
            id = 2
            super = "a"
            members = [
                {name = "z", id = 7, type = "bool"},
                {name = "x", id = 5, type = "int32", default = 3, flags = ["client_sets"], replaces = true},
                {name = "w", id = 8, type = "double", flags = ["transient", "client_sets"], replaces = true},
            ]
        """)), "test.toml")
        source = files["test/TestModule.cpp"]
        self.assertIn("fieldOf(&BBase::mX), 3}", source)
        self.assertIn('attribute("x", 5, orrery::core::MEMBER_CLIENT_SETS | orrery::core::MEMBER_REPLACES', source)
        base = files["test/BBase.h"]
        self.assertIn("MemberSlot<orrery::core::Int32AttributeDefinition, 1>", base)
        self.assertIn("MemberSlot<orrery::core::BoolAttributeDefinition, 4>", base)
        self.assertIn("MemberSlot<orrery::core::DoubleAttributeDefinition, 3>", base)
        self.assertNotIn("mX", base)
        self.assertNotIn("getX", base)
        # The replacement of a hooked member still hands every value from the front end to the hook.
        self.assertIn("fieldOf(&BBase::mW), {}, {}, {}, orrery::core::recordSetter<&BBase::setW>()}", source)

    def test_a_relationship_narrows_to_a_class_of_its_own_module(self):
        module = schema.load(self.write("""
            [[class]]
            name = "item"
            id = 1
            [[class]]
            name = "sample"
            id = 2
            super = "item"
            [[class]]
            name = "handle"
            id = 3
            members = [{name = "r", id = 5, kind = "one_to_one", target = "item", strength = "shared", item = "r"}]
            [[class]]
            name = "sample_handle"
            id = 4
            super = "handle"
            members = [{name = "r", id = 5, kind = "one_to_one", target = "sample", strength = "shared", item = "r", replaces = true}]
        """))
        narrowed = next(cls for cls in module.classes if cls.name == "sample_handle")
        self.assertEqual([member.get("target") for member in narrowed.members], ["sample"])

    def test_store_hooks_and_lists_are_virtual_and_engine_changes_are_reported(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [
                {name = "x", id = 5, type = "int32", storage = "int8", flags = ["client_sets", "engine_sets"], handler = "hook"},
                {name = "y", id = 6, kind = "one_to_one", target = "a", strength = "strong", item = "y", flags = ["client_sets"], handler = "hook"},
                {name = "zs", id = 7, kind = "one_to_many", target = "a", strength = "strong", item = "z"},
            ]
        """)), "test.toml")
        base = files["test/ABase.h"]
        self.assertIn("virtual void setX(std::int32_t value) { orrery::core::storeChanged(mX, value); }", base)
        self.assertIn("void setXAndReport(std::int32_t value) { orrery::core::changeValue<AClass::XAttributeDefinition>", base)
        self.assertIn("virtual void setY(orrery::core::ModelObject* value) "
                      "{ orrery::core::replaceValue<AClass::YRelationshipDefinition>(*this, value); }", base)
        self.assertIn("orrery::core::recordSetter<&ABase::setX>()", files["test/TestModule.cpp"])
        # The list family is virtual, and the definition's edits call the three edits.
        for method in ("virtual std::size_t getZsCount()", "virtual orrery::core::ModelObject* getZsItem(",
                       "virtual std::size_t indexOfZs(", "virtual void insertIntoZs(", "virtual void removeFromZs(",
                       "virtual void removeAllZs()"):
            self.assertIn(method, base)
        self.assertIn("&orrery::core::ListEdits<&ABase::insertIntoZs, &ABase::removeFromZs, &ABase::removeAllZs>::HANDLERS",
                      files["test/TestModule.cpp"])

    def test_a_plain_setter_from_the_front_end_answers_whether_the_value_changed(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [
                {name = "x", id = 5, type = "int32", storage = "int16", flags = ["client_sets"]},
                {name = "y", id = 6, kind = "one_to_one", target = "a", strength = "shared", item = "y", flags = ["client_sets"]},
            ]
        """)), "test.toml")
        base = files["test/ABase.h"]
        self.assertIn("bool setX(std::int32_t value) "
                      "{ return orrery::core::setFromClientChanged<AClass::XAttributeDefinition>(*this, mX, value); }",
                      base)
        self.assertIn("void setY(orrery::core::ModelObject* value) "
                      "{ orrery::core::setFromClient<AClass::YRelationshipDefinition>(*this, value); }", base)

    def test_the_configuration_naming_hooks_every_value_from_the_front_end(self):
        self.write("""
            [[class]]
            name = "a"
            id = 1
            record = "custom"
            members = [
                {name = "on", id = 4, type = "bool", flags = ["client_sets", "engine_sets"]},
                {name = "x", id = 5, type = "int32", storage = "int16", flags = ["client_sets"], typed_change = true},
                {name = "y", id = 6, kind = "one_to_one", target = "a", strength = "strong", item = "y", flags = ["client_sets"]},
                {name = "zs", id = 7, kind = "one_to_many", target = "a", strength = "strong", item = "z"},
            ]
        """)
        path = pathlib.Path(self.folder.name) / "test.toml"
        path.write_text(path.read_text().replace('registration = "TestModule"\n',
                                                 'registration = "TestModule"\nnaming = "configuration"\n'))
        files = emit.emit(schema.load(path), "test.toml")
        base, source = files["test/ABase.h"], files["test/TestModule.cpp"]
        # The engine-side change comes first, then the store hook, as the configuration records declare them.
        self.assertLess(
            base.index("void changeOn(bool value) { orrery::core::changeValue<AClass::OnAttributeDefinition>"),
            base.index("virtual void setOn(bool value) { orrery::core::storeChanged(mOn, value); }"))
        self.assertIn("void changeX(std::int32_t value) "
                      "{ orrery::core::changeTyped<AClass::XAttributeDefinition>", base)
        self.assertIn("virtual void setY(orrery::core::ModelObject* value) "
                      "{ orrery::core::replaceValue<AClass::YRelationshipDefinition>(*this, value); }", base)
        for setter in ("setOn", "setX", "setY"):
            self.assertIn(f"orrery::core::recordSetter<&ABase::{setter}>()", source)
        for method in ("virtual std::size_t getZsCount()", "virtual orrery::core::ModelObject* getZsAt(",
                       "virtual std::size_t indexInZs(", "virtual void insertIntoZs(", "virtual void removeFromZs(",
                       "virtual void clearZs()"):
            self.assertIn(method, base)
        self.assertNotIn("AndReport", base)
        self.assertIn("&orrery::core::ListEdits<&ABase::insertIntoZs, &ABase::removeFromZs, &ABase::clearZs>::HANDLERS",
                      source)
        self.assertIn("&orrery::core::ListReads<&ABase::getZsCount, &ABase::getZsAt, &ABase::indexInZs>::HANDLERS",
                      source)

    def test_a_silent_store_answers_the_value_it_replaced(self):
        self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [
                {name = "on", id = 4, type = "bool", default = true, flags = ["client_sets", "engine_sets"], silent = true},
                {name = "x", id = 5, type = "int32", storage = "int16", flags = ["client_sets"], silent = true},
            ]
        """)
        base = emit.emit(schema.load(pathlib.Path(self.folder.name) / "test.toml"), "test.toml")["test/ABase.h"]
        self.assertIn("bool setOnSilently(bool value) { return orrery::core::storeSilently(mOn, value); }", base)
        # A narrow field answers its value widened, as its getter does.
        self.assertIn("std::int32_t setXSilently(std::int32_t value) { return orrery::core::storeSilently(mX, value); }",
                      base)
        cases = [
            ('{name = "s", id = 6, type = "string", silent = true}', "silent = true gives a number or bool"),
            ('{name = "s", id = 6, type = "bool", silent = false}', "silent = true gives a number or bool"),
        ]
        for member, message in cases:
            with self.subTest(member):
                self.assertRefused(f'[[class]]\nname = "b"\nid = 2\nmembers = [{member}]\n', message)

    def test_naming_and_typed_changes_are_checked(self):
        cases = [
            ("unknown naming", 'naming = "java"\n', "", "naming must be one of document, configuration"),
            ("naming of the protocol pattern", 'naming = "configuration"\npattern = "protocol"\n', "",
             "only in the document pattern"),
            ("typed change of a value the engine sets", "",
             '{name = "x", id = 5, type = "int32", flags = ["engine_sets"], typed_change = true}',
             "typed_change = true gives a scalar attribute"),
            ("typed change of an array", "", '{name = "x", id = 5, type = "int32[]", typed_change = true}',
             "typed_change = true gives a scalar attribute"),
        ]
        for label, module_keys, member, message in cases:
            with self.subTest(label):
                members = f"members = [{member}]\n" if member else ""
                path = self.write(f'[[class]]\nname = "a"\nid = 1\n{members}')
                path.write_text(path.read_text().replace('registration = "TestModule"\n',
                                                         'registration = "TestModule"\n' + module_keys))
                with self.assertRaises(schema.SchemaError) as raised:
                    schema.load(path)
                self.assertIn(message, str(raised.exception))

    def test_records_live_where_their_header_says(self):
        files = emit.emit(schema.load(self.write("""
            [[class]]
            name = "root"
            id = 1
            abstract = true
            record = "custom"
            header = "test/records/Root.h"
            [[class]]
            name = "leaf"
            id = 2
            super = "root"
            record = "custom"
            header = "engine/leaves/Leaf.h"
            [[class]]
            name = "plain"
            id = 3
            super = "root"
        """)), "test.toml")
        source = files["test/TestModule.cpp"]
        # The module's own records are included; a domain's record is not, and its factory is installed later.
        self.assertIn('#include "test/records/Root.h"', files["test/PlainBase.h"])
        self.assertIn('#include "test/PlainBase.h"', source)
        self.assertIn('#include "test/LeafBase.h"', source)
        self.assertNotIn("engine/leaves", source)
        self.assertIn("nullptr, nullptr, &LeafClass::installedRecord}", source)
        self.assertIn("static void installRecord()", files["test/LeafBase.h"])
        self.assertNotIn("installRecord", files["test/PlainBase.h"])
        self.assertNotIn("test/Leaf.h", files)

    def test_protocol_lists_announce_only_the_removal_of_all_items(self):
        text = self.write("""
            [[class]]
            name = "a"
            id = 1
            members = [
                {name = "requests", id = 6, kind = "one_to_many", target = "a", strength = "shared", item = "request"},
            ]
        """).read_text().replace('registration = "TestModule"', 'registration = "TestModule"\npattern = "protocol"')
        path = pathlib.Path(self.folder.name) / "protocol.toml"
        path.write_text(text, encoding="utf-8")
        files = emit.emit(schema.load(path), "protocol.toml")
        self.assertIn("orrery::core::MEMBER_QUIET_ITEM_EDITS", files["test/TestModule.cpp"])
        base = files["test/ABase.h"]
        for operation in ("getRequestCount", "getRequest(", "indexOfRequest", "insertRequest", "removeAllRequests",
                          "insertIntoRequests", "removeFromRequests", "removeAllFromRequests"):
            self.assertIn(f" {operation}", base)


class OutputTest(SchemaFileTest):
    def run_generator(self, *arguments):
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = modelgen.main([str(argument) for argument in arguments])
        return status, errors.getvalue()

    def test_output_is_deterministic_and_rewritten_only_when_changed(self):
        path = self.write(VALID_CLASSES)
        out = pathlib.Path(self.folder.name) / "out"
        self.assertEqual(self.run_generator("--schema", path, "--out", out)[0], 0)
        source = out / "test" / "TestModule.cpp"
        first = source.read_text()
        stamp = source.stat().st_mtime_ns
        self.assertEqual(self.run_generator("--schema", path, "--out", out)[0], 0)
        self.assertEqual(source.read_text(), first)
        self.assertEqual(source.stat().st_mtime_ns, stamp)
        self.assertEqual(sorted(p.name for p in (out / "test").iterdir()),
                         ["BaseThing.h", "BaseThingBase.h", "TestModule.cpp", "TestModule.h", "TestModuleEnums.cpp", "Thing.h",
                          "ThingBase.h"])
        self.assertIn("&MoodDefinition::IDENTITY, 1}", first)

    def test_outputs_a_later_run_no_longer_makes_are_removed(self):
        out = pathlib.Path(self.folder.name) / "out"
        path = self.write(VALID_CLASSES)
        self.assertEqual(self.run_generator("--schema", path, "--out", out)[0], 0)
        hand_written = out / "test" / "Notes.h"
        hand_written.write_text("// kept\n", encoding="utf-8")
        self.write(VALID_CLASSES.replace('name = "thing"', 'name = "other_thing"'))
        self.assertEqual(self.run_generator("--schema", path, "--out", out)[0], 0)
        names = sorted(p.name for p in (out / "test").iterdir())
        self.assertNotIn("Thing.h", names)
        self.assertNotIn("ThingBase.h", names)
        self.assertIn("OtherThing.h", names)
        self.assertIn("Notes.h", names)

    def test_an_imported_module_provides_super_classes_and_enumerations(self):
        self.write(VALID_CLASSES)
        other = pathlib.Path(self.folder.name) / "other.toml"
        other.write_text(textwrap.dedent("""
            [module]
            name = "other_module"
            namespace = "other"
            include_dir = "other"
            registration = "OtherModule"
            imports = ["test.toml"]
            parts = ["moods.toml"]

            [[class]]
            name = "special_thing"
            id = 601
            super = "test_module.thing"
            members = [{name = "calmness", id = 13, type = "enum", enum = "test_module.mood", default = "calm"}]
        """), encoding="utf-8")
        (pathlib.Path(self.folder.name) / "moods.toml").write_text(textwrap.dedent("""
            [[class]]
            name = "moody_thing"
            id = 602
            members = [{name = "mood", id = 15, type = "enum", enum = "test_module.mood"}]
        """), encoding="utf-8")
        module = schema.load(other)
        self.assertEqual([member.id for member in module.classes[0].all_members()], [14, 11, 12, 13])
        files = emit.emit(module, "other.toml")
        base = files["other/SpecialThingBase.h"]
        self.assertIn('#include "test/Thing.h"', base)
        self.assertIn("class SpecialThingBase : public test::Thing {", base)
        self.assertIn("class SpecialThingClass : public test::ThingClass {", base)
        source = files["other/OtherModule.cpp"]
        self.assertIn("&test::MoodDefinition::IDENTITY, 0}", source)
        self.assertIn("&test::TestModule::DESCRIPTOR,", source)
        self.assertIn('"test_module.thing", MEMBERS', source)
        # A part's source names the imported enumeration too, so it includes the module that declares it.
        self.assertIn('#include "test/TestModule.h"', files["other/OtherModuleMoodsClasses.cpp"])

    def test_each_part_defines_its_classes_in_a_source_of_its_own_and_an_instance_module_says_so(self):
        folder = pathlib.Path(self.folder.name)
        (folder / "tree.toml").write_text('[[class]]\nname = "leaf"\nid = 4\nsuper = "root"\nslot = 0\n'
                                          '[[class]]\nname = "root"\nid = 3\nabstract = true\nslot = 2\n',
                                          encoding="utf-8")
        # The operation's parameter is a class of the part: declared in the base header, whole where the
        # descriptor is defined.
        text = MODULE.replace('registration = "TestModule"\n', 'registration = "TestModule"\ninstance = true\n'
                              'parts = ["tree.toml"]\n') + (
            '[[class]]\nname = "alone"\nid = 1\nslot = 1\nmembers = [{name = "grow", id = 5, kind = "operation", '
            'direction = "to_client", params = [{name = "leaf", type = "leaf"}]}]\n')
        (folder / "test.toml").write_text(text, encoding="utf-8")
        files = emit.emit(schema.load(folder / "test.toml"), "test.toml")
        part, main = files["test/TestModuleTreeClasses.cpp"], files["test/TestModule.cpp"]
        self.assertIn("class Leaf;", files["test/AloneBase.h"])
        self.assertNotIn('#include "test/Leaf.h"', files["test/AloneBase.h"])
        self.assertIn('#include "test/Leaf.h"', main)
        self.assertIn("LeafClass::DESCRIPTOR{", part)
        self.assertIn("RootClass::DESCRIPTOR{", part)
        self.assertNotIn("AloneClass::DESCRIPTOR{", part)
        self.assertIn("AloneClass::DESCRIPTOR{", main)
        self.assertNotIn("LeafClass::DESCRIPTOR{", main)
        self.assertLess(main.index("&LeafClass::DESCRIPTOR"), main.index("&AloneClass::DESCRIPTOR"))
        self.assertLess(main.index("&AloneClass::DESCRIPTOR"), main.index("&RootClass::DESCRIPTOR"))
        self.assertIn("{}, &TestModule::instance};", main)
        header = files["test/TestModule.h"]
        self.assertIn("static inline orrery::core::GeneratedModule* instance = nullptr;", header)
        self.assertIn("inline void registerTestModule(orrery::core::Model& model)", header)
        self.assertNotIn("::instance", emit.emit(schema.load(self.write(VALID_CLASSES)), "t")["test/TestModule.cpp"])

    def test_each_generated_class_has_one_out_of_line_destructor_in_the_source_of_its_part(self):
        # The destructor is the class's key function: declared in its header and defined in exactly one source,
        # the one of the part that declares the class, so its virtual table is emitted there alone.
        folder = pathlib.Path(self.folder.name)
        (folder / "tree.toml").write_text(
            '[[class]]\nname = "root"\nid = 3\nabstract = true\n'
            '[[class]]\nname = "leaf"\nid = 4\nsuper = "root"\n'
            '[[class]]\nname = "outside"\nid = 5\nsuper = "root"\nrecord = "custom"\nheader = "engine/far/Outside.h"\n'
            '[[class]]\nname = "facade_only"\nid = 6\nabstract = true\nrecord = "none"\n', encoding="utf-8")
        text = MODULE.replace('registration = "TestModule"\n', 'registration = "TestModule"\nparts = ["tree.toml"]\n')
        (folder / "test.toml").write_text(text + '[[class]]\nname = "alone"\nid = 1\n', encoding="utf-8")
        files = emit.emit(schema.load(folder / "test.toml"), "test.toml")
        sources = {name: body for name, body in files.items() if name.endswith(".cpp")}
        # class -> (source that defines its destructors, whether a generated record has one of its own)
        expected = {"Alone": ("test/TestModule.cpp", True), "Root": ("test/TestModuleTreeClasses.cpp", True),
                    "Leaf": ("test/TestModuleTreeClasses.cpp", True),
                    "Outside": ("test/TestModuleTreeClasses.cpp", False)}
        for record, (home, generated) in expected.items():
            defined = [f"{record}Base::~{record}Base() = default;"] + (
                [f"{record}::~{record}() = default;"] if generated else [])
            self.assertIn(f"    ~{record}Base() override;\n", files[f"test/{record}Base.h"])
            for definition in defined:
                self.assertEqual([name for name, body in sources.items() if definition in body], [home], definition)
            if generated:
                self.assertIn(f"    ~{record}() override;\n", files[f"test/{record}.h"])
        self.assertNotIn("test/Outside.h", files)
        self.assertNotIn("~FacadeOnly", "".join(files.values()))

    def test_both_lists_at_once_are_the_inputs_an_empty_line_and_the_outputs(self):
        path = self.write(VALID_CLASSES)

        def listed(*flags):
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                self.assertEqual(self.run_generator("--schema", path, *flags)[0], 0)
            return output.getvalue()

        self.assertEqual(listed("--list-inputs", "--list-outputs"),
                         listed("--list-inputs") + "\n" + listed("--list-outputs"))

    def test_the_depfile_names_the_first_listed_output_and_every_schema_file(self):
        # Ninja compares the depfile's target with the command's first output and re-runs the command on every
        # build when they differ; the build lists the outputs in --list-outputs' order.
        path = self.write(VALID_CLASSES)
        out = pathlib.Path(self.folder.name) / "out"
        depfile = pathlib.Path(self.folder.name) / "test.d"
        self.assertEqual(self.run_generator("--schema", path, "--out", out, "--depfile", depfile)[0], 0)
        listing = io.StringIO()
        with contextlib.redirect_stdout(listing):
            self.run_generator("--schema", path, "--list-outputs")
        first = listing.getvalue().splitlines()[0]
        self.assertEqual(first, "test/BaseThing.h")
        self.assertEqual(depfile.read_text(), f"{out / first}: {path}\n")

    def test_a_broken_schema_fails_with_one_line(self):
        path = self.write('[[class]]\nname = "a"\nid = 1\nsuper = "gone"\n')
        status, errors = self.run_generator("--schema", path, "--list-outputs")
        self.assertEqual(status, 1)
        self.assertEqual(errors, "modelgen: test.toml: class 'a': super class 'gone' does not exist\n")

    def test_protocol_schema_generates(self):
        module = schema.load(REPOSITORY / "orrery/client/schema/protocol.toml")
        self.assertEqual(len(module.classes), 89)
        files = emit.emit(module, "protocol.toml")
        self.assertEqual(files, emit.emit(schema.load(REPOSITORY / "orrery/client/schema/protocol.toml"),
                                          "protocol.toml"))
        self.assertIn("class SyncUUIDValueChangeRequestClass : public UUIDValueChangeRequestClass {",
                      files["orrery/client/SyncUUIDValueChangeRequestBase.h"])

    def test_a_modules_sources_keep_their_file_local_names_apart(self):
        # The build compiles a module's generated sources several to a translation unit, so a name that two of
        # them declare in an anonymous namespace or as a file-static would be a redefinition there.
        declared = re.compile(r"^(?:static\s+|constexpr\s+|const\s+|inline\s+)*[\w:<>,*\s]*?\b(\w+)\s*(?:\[\]\s*)?[={(]")
        for path in ["orrery/client/schema/protocol.toml", *sorted(
                str(p.relative_to(REPOSITORY)) for p in (REPOSITORY / "engine/model/schema").glob("*.toml"))]:
            with self.subTest(path):
                files = emit.emit(schema.load(REPOSITORY / path), path)
                owners = {}
                for name, text in files.items():
                    if not name.endswith(".cpp"):
                        continue
                    local = False
                    for line in text.splitlines():
                        if line == "namespace {":
                            local = True
                        elif line == "} // namespace":
                            local = False
                        elif (local or line.startswith("static ")) and (match := declared.match(line)):
                            owners.setdefault(match.group(1), set()).add(name)
                clashes = {local: sorted(sources) for local, sources in owners.items() if len(sources) > 1}
                self.assertEqual(clashes, {})
                self.assertTrue(owners, "no file-local name was read: the pattern no longer fits the output")


class NamingTest(unittest.TestCase):
    def test_upper_camel_keeps_capital_words(self):
        self.assertEqual(emit.upper_camel("insert_item_from_JSON_data_change_request"),
                         "InsertItemFromJSONDataChangeRequest")
        self.assertEqual(emit.upper_camel("sync_UUID_value"), "SyncUUIDValue")
        self.assertEqual(emit.upper_camel("vst2_plugin_device"), "Vst2PluginDevice")


if __name__ == "__main__":
    unittest.main()
