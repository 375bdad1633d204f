// What the front end may not do to any class of "kestrel_core", over real TCP with the scripted front end: change a
// member that is fixed once the object exists, send a number outside a member's range, or give a narrowed
// relationship an object of a class that only the inherited relationship takes. The cases come from the schema
// itself, for every concrete class with such a member, so they follow the members as classes declare them. Each
// is refused with a report, the stored value stays, and the client serves what follows.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/EveryMemberObjects.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using frontend::RecordBuilder;

constexpr std::int32_t MANAGED_OBJECT_ID = 14;

struct Case {
    std::string name;
    SmartPtr<ModelObject> record;
    std::string report;
    std::int32_t objectId;
    orrery::core::MemberDefinition* member;
};

/// The holder with one object of each concrete class of the module, every member set.
SmartPtr<FamilyHolder> newFrontEndRefusalTableDocument(orrery::core::Model& model)
{
    EveryMemberObjects objects(model, HOLDER_ID);
    for (const auto& objectClass : kst::core::KestrelCoreModule::instance->getClasses()) {
        if (!objectClass->isAbstract()) {
            objects.add(*objectClass);
        }
    }
    EXPECT_EQ(objects.failure(), "");
    return objects.holder();
}

/// The member as text: an attribute's value, a single relationship's object, a list's item count.
std::string stateOf(ModelObject& object, orrery::core::MemberDefinition& member)
{
    if (auto* list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(&member)) {
        return std::to_string(list->getItemCount(object)) + " items";
    }
    if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(&member)) {
        return single->getValue(object) ? "#" + std::to_string(single->getValue(object)->getObjectId()) : "null";
    }
    if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(&member)) {
        return "\"" + text->getValue(object).toUtf8() + "\"";
    }
    const SmartPtr<const base::core::Object> value =
        dynamic_cast<orrery::core::PropertyDefinition&>(member).getValueAsObject(object);
    return value ? value->toString().toUtf8() : "null";
}

/// A change of the attribute's value to another one, or null for a type these cases leave out.
SmartPtr<ModelObject> changeOf(ModelObject& object, orrery::core::MemberDefinition& member)
{
    using namespace orrery::core;
    const std::int32_t id = object.getObjectId();
    const std::int32_t memberId = member.getId();
    if (auto* int32 = dynamic_cast<Int32AttributeDefinition*>(&member)) {
        const std::int32_t value = int32->getValue(object);
        return change("int32_value_change_request", id, memberId, "value",
                      value == std::numeric_limits<std::int32_t>::max() ? value - 1 : value + 1);
    }
    if (auto* number = dynamic_cast<DoubleAttributeDefinition*>(&member)) {
        return change("double_value_change_request", id, memberId, "value", number->getValue(object) + 1.0);
    }
    if (auto* flag = dynamic_cast<BoolAttributeDefinition*>(&member)) {
        return change("bool_value_change_request", id, memberId, "value", !flag->getValue(object));
    }
    if (auto* text = dynamic_cast<StringAttributeDefinition*>(&member)) {
        return change("string_value_change_request", id, memberId, "value", text->getValue(object) + String("x"));
    }
    if (auto* enumeration = dynamic_cast<EnumAttributeDefinition*>(&member)) {
        const EnumDefinition& values = *enumeration->getEnumDefinition();
        const std::int32_t first = values.getValue(0)->getValue();
        const std::int32_t last = values.getValue(values.getValueCount() - 1)->getValue();
        return change("enum_value_change_request", id, memberId, "enum_value_id",
                      enumeration->getValue(object) == values.getValue(0)->getEnumValue() ? last : first);
    }
    return {};
}

/// A number just outside the attribute's range, or null when it declares none that a value can leave.
SmartPtr<ModelObject> outOfRange(ModelObject& object, orrery::core::MemberDefinition& member)
{
    using namespace orrery::core;
    const std::int32_t id = object.getObjectId();
    if (auto* int32 = dynamic_cast<Int32AttributeDefinition*>(&member)) {
        const auto limit = [](const base::core::Number* bound) { return static_cast<std::int64_t>(bound->doubleValue()); };
        if (int32->getMaximum() && limit(int32->getMaximum()) < std::numeric_limits<std::int32_t>::max()) {
            return change("int32_value_change_request", id, member.getId(), "value",
                          static_cast<std::int32_t>(limit(int32->getMaximum()) + 1));
        }
        if (int32->getMinimum() && limit(int32->getMinimum()) > std::numeric_limits<std::int32_t>::min()) {
            return change("int32_value_change_request", id, member.getId(), "value",
                          static_cast<std::int32_t>(limit(int32->getMinimum()) - 1));
        }
    } else if (auto* number = dynamic_cast<DoubleAttributeDefinition*>(&member)) {
        if (number->getMaximum()) {
            return change("double_value_change_request", id, member.getId(), "value",
                          number->getMaximum()->doubleValue() + 1.0);
        }
        if (number->getMinimum()) {
            return change("double_value_change_request", id, member.getId(), "value",
                          number->getMinimum()->doubleValue() - 1.0);
        }
    }
    return {};
}

/// The inherited definition that member narrows: the super class's member of the same id and kind whose target
/// lies above member's.
orrery::core::RelationshipDefinition* narrowedFrom(const ClassDefinition& objectClass,
                                                   orrery::core::RelationshipDefinition& member)
{
    const ClassDefinition* superClass = objectClass.getSuperClass();
    auto* inherited = superClass ? dynamic_cast<orrery::core::RelationshipDefinition*>(
                                       superClass->getMember(member.getId()))
                                 : nullptr;
    if (!inherited || inherited->getTargetClass() == member.getTargetClass()) {
        return nullptr;
    }
    return inherited;
}

class FrontEndRefusalTableTest : public FamilySessionTest {
protected:
    FrontEndRefusalTableTest() : FamilySessionTest(&newFrontEndRefusalTableDocument, HOLDER_ID) {}

    /// The cases of every object of the document, made from the document the front end sent.
    std::vector<Case> casesOf(FamilyHolder& document) const
    {
        // An object of each class, to name as the wrong item of a narrowed relationship.
        std::map<const ClassDefinition*, ModelObject*> objectsByClass;
        for (std::size_t index = 0; index < document.getObjectsCount(); ++index) {
            objectsByClass.emplace(document.getObjectsItem(index)->getClassDefinition(),
                                   document.getObjectsItem(index));
        }
        std::vector<Case> cases;
        std::map<const ClassDefinition*, bool> covered;
        for (std::size_t index = 0; index < document.getObjectsCount(); ++index) {
            ModelObject& object = *document.getObjectsItem(index);
            const ClassDefinition& objectClass = *object.getClassDefinition();
            if (covered[&objectClass]) {
                continue;
            }
            covered[&objectClass] = true;
            const std::string className = objectClass.getName().toUtf8();
            bool fixed = false;
            bool ranged = false;
            for (const auto& member : objectClass.getMembers()) {
                const std::string name = member->getName().toUtf8();
                if (member->getId() == MANAGED_OBJECT_ID) {
                    continue;
                }
                const bool settable = orrery::protocol::isClientSettable(*member);
                if (!fixed && !settable) {
                    if (SmartPtr<ModelObject> record = changeOf(object, *member)) {
                        cases.push_back({className + ": fixed " + name, record,
                                         "The value of the " + name + " attribute cannot be changed",
                                         object.getObjectId(), member.get()});
                        fixed = true;
                    }
                }
                if (!ranged && settable) {
                    if (SmartPtr<ModelObject> record = outOfRange(object, *member)) {
                        cases.push_back({className + ": out of range " + name, record, name, object.getObjectId(),
                                         member.get()});
                        ranged = true;
                    }
                }
                auto* relationship = dynamic_cast<orrery::core::RelationshipDefinition*>(member.get());
                orrery::core::RelationshipDefinition* inherited =
                    relationship ? narrowedFrom(objectClass, *relationship) : nullptr;
                if (!inherited) {
                    continue;
                }
                // An object that the inherited relationship takes and the narrowed one does not.
                ModelObject* wrong = nullptr;
                for (const auto& [candidateClass, candidate] : objectsByClass) {
                    if (candidateClass->isSameOrSubclassOf(*inherited->getTargetClass()) &&
                        !candidateClass->isSameOrSubclassOf(*relationship->getTargetClass())) {
                        wrong = candidate;
                        break;
                    }
                }
                if (wrong == nullptr) {
                    continue;
                }
                const std::string report = "is not of the class that " + name + " holds";
                if (relationship->isOneToOne() && settable) {
                    cases.push_back({className + ": narrowed " + name,
                                     change("set_pointer_value_to_object_change_request", object.getObjectId(),
                                            member->getId(), "to_object_id", wrong->getObjectId()),
                                     report, object.getObjectId(), member.get()});
                } else if (!relationship->isOneToOne() && orrery::protocol::isEditableList(*member)) {
                    cases.push_back({className + ": narrowed " + name,
                                     RecordBuilder("insert_item_with_id_change_request")
                                         .set("object_id", object.getObjectId())
                                         .set("relationship_id", member->getId())
                                         .set("insert_index", 0)
                                         .set("object_id_to_insert", wrong->getObjectId())
                                         .build(),
                                     report, object.getObjectId(), member.get()});
                }
            }
        }
        return cases;
    }
};

TEST_F(FrontEndRefusalTableTest, FixedMembersOutOfRangeValuesAndWronglyNarrowedItemsAreRefusedAndTheValueStays)
{
    std::vector<Case> cases;
    std::vector<std::string> before;
    mSession.onDocumentThread([&] {
        cases = casesOf(mFamily.replica());
        for (const Case& bad : cases) {
            before.push_back(stateOf(*mSession.client->getObjectById(bad.objectId), *bad.member));
        }
    });
    // The document's own classes give each kind of case; the schema decides how many.
    const auto count = [&cases](const char* kind) {
        std::size_t found = 0;
        for (const Case& bad : cases) {
            found += bad.name.find(kind) != std::string::npos ? 1 : 0;
        }
        return found;
    };
    EXPECT_GT(count(": fixed "), 10u);
    EXPECT_GT(count(": out of range "), 3u);
    EXPECT_GT(count(": narrowed "), 3u);

    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        for (std::size_t index = 0; index < cases.size(); ++index) {
            EXPECT_EQ(stateOf(*mSession.client->getObjectById(cases[index].objectId), *cases[index].member),
                      before[index])
                << cases[index].name;
        }
    });
}

} // namespace
} // namespace kst::model_test
