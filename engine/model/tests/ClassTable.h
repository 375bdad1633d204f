// engine/model/tests/ClassTable.h — the class tables that registered modules are checked against (classes.txt
// and its neighbours, transcribed from the class tables and kept apart from the schema files), and how a
// registered member is written in them.
#pragma once

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/tests/ClassTableLines.h"

#include "base/core/Object.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test {

struct TableMember {
    std::string name;
    std::int32_t id;
    std::string kind;
    std::size_t order;
    std::string type;
    std::string defaultValue;
    std::string flags;
};

struct TableClass {
    std::size_t slot;
    std::int32_t id;
    std::string name;
    std::string qualifiedName;
    std::string superClass;
    bool abstract;
    std::vector<TableMember> members;
};

/// A member line's words after "member".
inline TableMember readTableMember(std::istringstream& words)
{
    TableMember member;
    words >> member.name >> member.id >> member.kind >> member.order >> member.type >> member.defaultValue;
    // A quoted default may hold spaces: its words run on to the closing quote.
    while (member.defaultValue.size() > 1 && member.defaultValue.front() == '"' && member.defaultValue.back() != '"' &&
           words) {
        std::string next;
        words >> next;
        member.defaultValue += " " + next;
    }
    words >> member.flags;
    return member;
}

/// The rows of a class table such as classes.txt, in slot order; a member line belongs to the class above it.
inline std::vector<TableClass> readTable(const char* path)
{
    std::vector<TableClass> table;
    orrery::core::testing::readClassTableLines(
        path,
        [&table](const std::string& first, std::istringstream& words) {
            TableClass row{std::stoul(first), 0, "", "", "", false, {}};
            std::string abstractness;
            words >> row.id >> row.name >> row.qualifiedName >> row.superClass >> abstractness;
            row.abstract = abstractness == "abstract";
            table.push_back(row);
        },
        [&table](std::istringstream& words) { table.back().members.push_back(readTableMember(words)); });
    return table;
}

inline std::string nameOf(const orrery::core::Definition* definition)
{
    return definition ? definition->getName().toUtf8() : std::string("(none)");
}

/// The names of a list of definitions, counted or not.
template <typename Definitions>
std::vector<std::string> namesOf(const Definitions& definitions)
{
    std::vector<std::string> names;
    for (const auto& definition : definitions) {
        names.push_back(nameOf(&*definition));
    }
    return names;
}

inline std::string kindOf(orrery::core::MemberDefinition& member)
{
    if (dynamic_cast<orrery::core::AttributeDefinition*>(&member)) {
        return "attribute";
    }
    if (dynamic_cast<orrery::core::RelationshipDefinition*>(&member)) {
        return "relationship";
    }
    return dynamic_cast<orrery::core::OperationDefinition*>(&member) ? "operation" : "unknown";
}

/// The member's type as the table writes it: the target class, the enumeration, the built-in type, or an
/// operation's parameters.
inline std::string typeOf(orrery::core::MemberDefinition& member)
{
    if (auto* operation = dynamic_cast<orrery::core::OperationDefinition*>(&member)) {
        std::string parameters;
        for (std::size_t index = 0; index < operation->getParameterCount(); ++index) {
            const orrery::core::ParameterDefinition* parameter = operation->getParameter(index);
            // An enumeration's definition answers no type, so its parameters are known only as enumerations.
            const base::core::SmartPtr<orrery::core::Type> type = parameter->getType();
            parameters += (index > 0 ? "," : "") + parameter->getName().toUtf8() + ":" +
                          (type ? type->toString().toUtf8() : std::string("enumeration"));
        }
        return "(" + parameters + ")";
    }
    if (auto* relationship = dynamic_cast<orrery::core::RelationshipDefinition*>(&member)) {
        return relationship->getTargetClassName().toUtf8();
    }
    if (auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(&member)) {
        return enumeration->getEnumDefinition()->getQualifiedName().toUtf8();
    }
    const std::pair<bool, const char*> builtIns[] = {
        {dynamic_cast<orrery::core::Int32AttributeDefinition*>(&member) != nullptr, "int32"},
        {dynamic_cast<orrery::core::Int64AttributeDefinition*>(&member) != nullptr, "int64"},
        {dynamic_cast<orrery::core::DoubleAttributeDefinition*>(&member) != nullptr, "double"},
        {dynamic_cast<orrery::core::FloatAttributeDefinition*>(&member) != nullptr, "float"},
        {dynamic_cast<orrery::core::BoolAttributeDefinition*>(&member) != nullptr, "bool"},
        {dynamic_cast<orrery::core::StringAttributeDefinition*>(&member) != nullptr, "string"},
        {dynamic_cast<orrery::core::BoolArrayAttributeDefinition*>(&member) != nullptr, "bool[]"},
        {dynamic_cast<orrery::core::StringArrayAttributeDefinition*>(&member) != nullptr, "string[]"},
        {dynamic_cast<orrery::core::Int32ArrayAttributeDefinition*>(&member) != nullptr, "int32[]"},
        {dynamic_cast<orrery::core::DoubleArrayAttributeDefinition*>(&member) != nullptr, "double[]"},
        {dynamic_cast<orrery::core::FloatArrayAttributeDefinition*>(&member) != nullptr, "float[]"},
        {dynamic_cast<orrery::core::ByteArrayAttributeDefinition*>(&member) != nullptr, "byte[]"},
        {dynamic_cast<orrery::core::UUIDAttributeDefinition*>(&member) != nullptr, "UUID"},
    };
    for (const auto& [is, name] : builtIns) {
        if (is) {
            return name;
        }
    }
    return "unknown";
}

/// The declared default as the table writes it: a value's name, a number, true or false, a quoted text; "-" for
/// none.
inline std::string defaultOf(orrery::core::MemberDefinition& member)
{
    if (auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(&member)) {
        return enumeration->getDefaultValue() ? enumeration->getDefaultValue()->getName().toUtf8() : "-";
    }
    if (auto* number = dynamic_cast<orrery::core::NumericAttributeDefinition*>(&member)) {
        return number->getDefaultValue() ? number->getDefaultValue()->toString().toUtf8() : "-";
    }
    if (auto* flag = dynamic_cast<orrery::core::BoolAttributeDefinition*>(&member)) {
        return flag->getDefaultValue() ? flag->getDefaultValue()->toString().toUtf8() : "-";
    }
    auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(&member);
    return text && text->hasDefaultValue() ? "\"" + text->getDefaultValue().toUtf8() + "\"" : "-";
}

/// The table's flag words that the definition answers, in the table's order; "-" for none.
inline std::string flagsOf(orrery::core::MemberDefinition& member)
{
    std::string flags;
    const auto add = [&flags](bool has, const char* word) {
        if (has) {
            flags += (flags.empty() ? "" : ",") + std::string(word);
        }
    };
    auto* relationship = dynamic_cast<orrery::core::RelationshipDefinition*>(&member);
    auto* property = dynamic_cast<orrery::core::PropertyDefinition*>(&member);
    add(property && property->isRequired(), "required");
    add(property && property->isTransient(), "transient");
    add(relationship && relationship->isOneToOne() && !relationship->isRequired(), "optional");
    add(relationship && relationship->isWeak(), "weak");
    add(relationship && !relationship->isWeak() && !relationship->isStrong(), "shared");
    add(relationship && relationship->isStrong(), "strong");
    return flags.empty() ? "-" : flags;
}

/// The registered class of the row's id, when it is the row's class in its slot of module: its names, super
/// class and abstractness as the row gives them; null when no class has the id.
inline orrery::core::ClassDefinition* expectTabledClass(const orrery::core::Model& model,
                                                        const orrery::core::GeneratedModule& module,
                                                        const TableClass& row)
{
    orrery::core::ClassDefinition* registered = model.getClass(row.id);
    EXPECT_TRUE(registered);
    if (!registered) {
        return nullptr;
    }
    EXPECT_EQ(registered->getName().toUtf8(), row.name);
    EXPECT_EQ(registered->getQualifiedName().toUtf8(), row.qualifiedName);
    EXPECT_EQ(model.getClass(base::core::String(row.qualifiedName.c_str())), registered);
    EXPECT_EQ(registered->getSuperClass() ? registered->getSuperClass()->getQualifiedName().toUtf8() : "",
              row.superClass);
    EXPECT_EQ(registered->isAbstract(), row.abstract);
    EXPECT_EQ(module.getSlot(row.slot), registered);
    EXPECT_EQ(module.getClasses()[row.slot].get(), registered);
    return registered;
}

/// Each member of the table is the registered class's member of its id, as the table writes it and in its place.
inline void expectTabledMembers(orrery::core::ClassDefinition& registered, const std::vector<TableMember>& members)
{
    for (const TableMember& member : members) {
        SCOPED_TRACE(member.name);
        orrery::core::MemberDefinition* found = registered.getMember(member.id);
        ASSERT_TRUE(found);
        EXPECT_EQ(nameOf(found), member.name);
        EXPECT_EQ(kindOf(*found), member.kind);
        EXPECT_EQ(typeOf(*found), member.type);
        EXPECT_EQ(defaultOf(*found), member.defaultValue);
        EXPECT_EQ(flagsOf(*found), member.flags);
        ASSERT_LT(member.order, registered.getMembers().size());
        EXPECT_EQ(registered.getMembers()[member.order].get(), found);
    }
}

} // namespace kst::model_test
