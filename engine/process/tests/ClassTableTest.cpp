// The registered classes of the configuration modules, "kestrel_engine_configuration" and "kestrel_preferences",
// against the tables they were transcribed from (engine_configuration_classes.txt, preferences_classes.txt, kept
// apart from the schema): ids, wire and C++ names, super classes, abstractness, slots, and each declared member's
// name, id, kind, type, default, range, flags and place.
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/model/preferences/KestrelPreferencesModule.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/tests/ClassTableLines.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/tests/BesideTestProgram.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ClassDefinition;
using orrery::core::MemberDefinition;

/// One module's table.
struct ModuleTable {
    // Looks the module up in the model and prefixes the bare names in its table.
    const char* module;
    const char* table; // relative to the test executable's folder
    // Prefixed to a row's record name before the comparison with the demangled C++ type of a new
    // instance.
    const char* recordNamespace;
    // Taken from the module's own CLASS_COUNT, so a table that has lost or gained rows is caught
    // before its rows are compared.
    std::size_t classCount;
};

// Both sides of the member comparison have this form: readTable fills it from the text, describe
// from the registered definition. "-" stands for a default, range or flag list that is absent.
struct TableMember {
    std::string name;
    std::int32_t id = 0;
    std::string kind;
    // Index in the class's getMembers(). describe only copies it, so the place is checked by
    // indexing, not by comparing two rows.
    std::size_t order = 0;
    std::string type;
    std::string defaultValue;
    // "minimum..maximum"; a missing bound leaves its side empty, so a minimum of 0 alone reads
    // "0..".
    std::string range;
    // Comma-separated and compared as one string, so the table must list the flags in the order in
    // which describe adds them.
    std::string flags;
};

// A class line with the member lines below it. The name and the super class may be bare, meaning
// the table's own module, or carry a module prefix; the record is a C++ name without its
// namespace.
struct TableClass {
    std::size_t slot = 0;
    std::int32_t id = 0;
    std::string name;
    std::string record;
    std::string superClass;
    bool abstract = false;
    // Empty when the table lists no members for the class; the test then compares the class alone.
    std::vector<TableMember> members;
};

/// The rows of the table, in slot order; a member line belongs to the class above it.
std::vector<TableClass> readTable(const char* path)
{
    std::vector<TableClass> table;
    orrery::core::testing::readClassTableLines(
        path,
        [&table](const std::string& first, std::istringstream& words) {
            TableClass row;
            std::string abstractness;
            // The reader has already split off the first word, so the slot comes from there and
            // the other columns from the stream. stoul throws if the word does not begin with a
            // number.
            row.slot = std::stoul(first);
            words >> row.id >> row.name >> row.record >> row.superClass >> abstractness;
            // Any word but "abstract" reads as concrete, so a misspelt one on an abstract class
            // fails the comparison with isAbstract().
            row.abstract = abstractness == "abstract";
            table.push_back(row);
        },
        [&table](std::istringstream& words) {
            TableMember member;
            // Extraction stops at white space, so each column has to be a single word; that is why
            // describe writes an operation's parameter list without blanks.
            words >> member.name >> member.id >> member.kind >> member.order >> member.type >> member.defaultValue >>
                member.range >> member.flags;
            // Relies on a class line having come first, since back() needs a non-empty vector.
            table.back().members.push_back(member);
        });
    return table;
}

std::string qualified(const char* module, const std::string& name)
{
    // A dot marks a name that is already qualified: "core.object" stays as it is, while
    // "audio_host_api" in the preferences table becomes "kestrel_preferences.audio_host_api".
    return name.find('.') == std::string::npos ? std::string(module) + "." + name : name;
}

std::string demangled(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the std::free deleter. The returned
    // std::string is a copy made before the buffer is freed; if demangling fails, the mangled name
    // is returned, which then shows in the failed comparison.
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                       std::free);
    return status == 0 ? name.get() : type.name();
}

/// A number as the table writes it: integers in full, reals in their shortest form; "" for none.
std::string numberText(const base::core::Number* number)
{
    if (!number) {
        return "";
    }
    // Integers must be handled before the "%g" below, which keeps six significant digits and would
    // turn 1000000 into "1e+06".
    if (const auto* integer = dynamic_cast<const base::core::Integer*>(number)) {
        return std::to_string(integer->int64Value());
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", number->doubleValue());
    return text;
}

// Serves operation parameters only; attributes get their type word from the class of their
// definition in describe.
std::string typeName(const orrery::core::Type* type)
{
    if (dynamic_cast<const orrery::core::BoolType*>(type)) {
        return "bool";
    }
    if (dynamic_cast<const orrery::core::Int32Type*>(type)) {
        return "int32";
    }
    if (dynamic_cast<const orrery::core::StringType*>(type)) {
        return "string";
    }
    // The model's enumerations have no type object: a parameter without a type takes enumeration constants.
    return type ? type->toString().toUtf8() : "enumeration";
}

/// A member's row as the registered definition answers it.
TableMember describe(MemberDefinition& member, std::size_t order)
{
    // Default and range start as "-", and operations and relationships leave them so. A member
    // that is none of the three kinds below keeps an empty kind and cannot match a table row that
    // has one.
    TableMember row{member.getName().toUtf8(), member.getId(), "", order, "", "-", "-", ""};
    std::vector<std::string> flags;
    // Null for a member that is no property, hence the check before each of the two flags.
    orrery::core::PropertyDefinition* property = member.asProperty();
    if (property && property->isTransient()) {
        flags.push_back("transient");
    }
    if (property && property->isRequired()) {
        flags.push_back("required");
    }
    if (auto* operation = dynamic_cast<orrery::core::OperationDefinition*>(&member)) {
        row.kind = "operation";
        row.type = "(";
        for (std::size_t index = 0; index < operation->getParameterCount(); ++index) {
            const orrery::core::ParameterDefinition* parameter = operation->getParameter(index);
            // Two parameters a and b, an int32 and a bool, give "(a:int32,b:bool)"; no parameters
            // give "()".
            row.type += (index > 0 ? "," : "") + parameter->getName().toUtf8() + ":" +
                        typeName(parameter->getType().get());
        }
        row.type += ")";
        if (operation->isReducible()) {
            flags.push_back("reduced");
        }
    } else if (auto* relationship = dynamic_cast<orrery::core::RelationshipDefinition*>(&member)) {
        row.kind = "relationship";
        row.type = relationship->getTargetClassName().toUtf8();
        // Null for any relationship that is not one-to-one. Such a relationship is flagged "list"
        // below, and its settability is not asked.
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(&member);
        if (single && !single->isSettable()) {
            flags.push_back("engine-read-only");
        }
        // Exactly one of the three words is added, so a relationship's flags are never "-".
        flags.push_back(relationship->isStrong() ? "strong" : relationship->isWeak() ? "weak" : "shared");
        if (!single) {
            flags.push_back("list");
        }
    } else if (auto* attribute = dynamic_cast<orrery::core::AttributeDefinition*>(&member)) {
        row.kind = "attribute";
        if (auto* boolean = dynamic_cast<orrery::core::BoolAttributeDefinition*>(attribute)) {
            row.type = "bool";
            row.defaultValue = boolean->getDefaultValue() ? boolean->getDefaultValue()->toString().toUtf8() : "-";
        } else if (auto* number = dynamic_cast<orrery::core::NumericAttributeDefinition*>(attribute)) {
            // "float" is what remains after the three casts, so a further numeric definition class
            // would need its own case here to be told apart.
            row.type = dynamic_cast<orrery::core::Int32AttributeDefinition*>(number)   ? "int32"
                       : dynamic_cast<orrery::core::Int64AttributeDefinition*>(number) ? "int64"
                       : dynamic_cast<orrery::core::DoubleAttributeDefinition*>(number) ? "double"
                                                                                        : "float";
            row.defaultValue = number->getDefaultValue() ? numberText(number->getDefaultValue()) : "-";
            // One bound is enough for a range; numberText writes the missing one as an empty
            // string.
            if (number->getMinimum() || number->getMaximum()) {
                row.range = numberText(number->getMinimum()) + ".." + numberText(number->getMaximum());
            }
        } else if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(attribute)) {
            row.type = "string";
            // The quotes keep an empty default, written "\"\"", distinct from no default at all,
            // written "-".
            row.defaultValue = text->hasDefaultValue() ? "\"" + text->getDefaultValue().toUtf8() + "\"" : "-";
        } else if (auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(attribute)) {
            row.type = enumeration->getEnumDefinition()->getQualifiedName().toUtf8();
            row.defaultValue =
                enumeration->hasDefaultValue() ? enumeration->getDefaultValue()->getName().toUtf8() : "-";
        } else {
            row.type = attribute->getTypeIdentifier().getName();
        }
        if (!attribute->isSettable()) {
            flags.push_back("engine-read-only");
        }
        // The mark is the reverse of the one for operations: an attribute is flagged when it is
        // not reducible, an operation when it is.
        if (!attribute->isReducible()) {
            flags.push_back("unreduced");
        }
    }
    for (const std::string& flag : flags) {
        row.flags += (row.flags.empty() ? "" : ",") + flag;
    }
    // A blank column would be skipped by the extraction in readTable, so the table needs a visible
    // word for no flags, and this has to match it.
    if (row.flags.empty()) {
        row.flags = "-";
    }
    return row;
}

// Runs the same comparison once per module table, each time with a model of its own.
class ClassTableTest : public ::testing::TestWithParam<ModuleTable> {};

TEST_P(ClassTableTest, EveryRowIsTheClassInItsSlotWithItsMembers)
{
    const ModuleTable& tableOf = GetParam();
    // Owns the module and the class and member definitions that are borrowed by raw pointer or
    // reference below, so it has to outlive them.
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const orrery::core::ModuleDefinition& module = *model->getModule(base::core::String(tableOf.module));
    const std::vector<TableClass> table = readTable(besideTestProgram(tableOf.table).c_str());
    ASSERT_EQ(table.size(), tableOf.classCount);
    // The loop walks the table's rows only and would not notice a registered class without a row;
    // the equal counts do.
    ASSERT_EQ(module.getClasses().size(), table.size());
    for (const TableClass& row : table) {
        SCOPED_TRACE(row.name);
        ClassDefinition* registered = model->getClass(row.id);
        ASSERT_TRUE(registered);
        // The class found by id must be the very object in the row's slot, which ties the two ways
        // of lookup together.
        EXPECT_EQ(module.getClasses()[row.slot].get(), registered);
        EXPECT_EQ(registered->getQualifiedName().toUtf8(), qualified(tableOf.module, row.name));
        EXPECT_EQ(registered->getSuperClass()->getQualifiedName().toUtf8(), qualified(tableOf.module, row.superClass));
        EXPECT_EQ(registered->isAbstract(), row.abstract);
        EXPECT_FALSE(registered->hasDefaultConstructor());
        // newInstance() on an abstract class ends the process, so only concrete classes are made
        // here.
        if (!row.abstract) {
            const SmartPtr<orrery::core::ModelObject> object(registered->newInstance());
            const orrery::core::ModelObject& made = *object;
            // typeid on a reference to a polymorphic object answers the class it was created as,
            // not ModelObject, so this shows which C++ class the definition really makes.
            EXPECT_EQ(demangled(typeid(made)), std::string(tableOf.recordNamespace) + "::" + row.record);
            EXPECT_EQ(object->getClassDefinition(), registered);
        }
        if (row.members.empty()) {
            continue;
        }
        // Fatal, because the loop below visits the listed members only; with equal counts an
        // additional registered member cannot go unnoticed.
        ASSERT_EQ(registered->getMembers().size(), row.members.size());
        for (const TableMember& expected : row.members) {
            SCOPED_TRACE(expected.name);
            MemberDefinition* found = registered->getMember(expected.id);
            ASSERT_TRUE(found);
            // The id needs no comparison of its own, since the member was found by it.
            const TableMember actual = describe(*found, expected.order);
            EXPECT_EQ(actual.name, expected.name);
            EXPECT_EQ(actual.kind, expected.kind);
            EXPECT_EQ(actual.type, expected.type);
            EXPECT_EQ(actual.defaultValue, expected.defaultValue);
            EXPECT_EQ(actual.range, expected.range);
            EXPECT_EQ(actual.flags, expected.flags);
            // Guards the indexing in the next line, which would otherwise read past the end for a
            // wrong place in the table.
            ASSERT_LT(expected.order, registered->getMembers().size());
            EXPECT_EQ(registered->getMembers()[expected.order].get(), found);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ClassTableTest,
    ::testing::Values(ModuleTable{"kestrel_engine_configuration", ENGINE_PROCESS_CLASS_TABLE,
                                  "kst::engine_configuration", KestrelEngineConfigurationModule::CLASS_COUNT},
                      ModuleTable{"kestrel_preferences", ENGINE_PROCESS_PREFERENCES_CLASS_TABLE, "kst::preferences",
                                  kst::preferences::KestrelPreferencesModule::CLASS_COUNT}),
    [](const ::testing::TestParamInfo<ModuleTable>& info) {
        // The index is the position in the Values list above. A third module would also be called
        // "Preferences" here, and GoogleTest requires the names to be unique, so extend this along
        // with the list.
        return info.index == 0 ? std::string("EngineConfiguration") : std::string("Preferences");
    });

} // namespace
} // namespace kst::engine_configuration::testing
