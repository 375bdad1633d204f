// orrery/core/tests/ObjectGraphEquality.h — structural equality of two separate object graphs, for round-trip
// and copy tests. Walking both graphs from their roots in step, it pairs each object of the expected graph with
// the object at the same place in the actual one and requires: the same class, equal values of every selected
// attribute (compared as the attribute writes them, so bit for bit), relationships of the same length whose
// items are null at the same places, an owner reference from every item of a strong relationship to its holder,
// and a one-to-one pairing: a weak or shared link leads to the partner of the object it leads to in the other
// graph, and no object belongs to both graphs. The first difference is reported with the path to it.
#pragma once

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/WriteInfo.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/ScriptedObjectIO.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orrery::core::tests {

/// Which properties a comparison looks at.
using PropertySelection = bool (*)(const PropertyDefinition& property);

inline bool nonTransientProperties(const PropertyDefinition& property)
{
    return !property.isTransient();
}

inline bool allProperties(const PropertyDefinition&)
{
    return true;
}

class ObjectGraphComparison {
public:
    explicit ObjectGraphComparison(PropertySelection selected) : mSelected(selected) {}

    ::testing::AssertionResult compare(ModelObject& expected, ModelObject& actual)
    {
        // Writing an attribute's value numbers no object; one record serves every value.
        WriteInfo info(expected);
        mInfo = &info;
        pair(&expected, &actual, Place{});
        for (std::size_t next = 0; next < mPending.size() && mFailure.empty(); ++next) {
            const Pending pending = mPending[next];
            compareObjects(*pending.expected, *pending.actual, next);
        }
        if (!mFailure.empty()) {
            return ::testing::AssertionFailure() << mFailure;
        }
        return ::testing::AssertionSuccess() << mPending.size() << " objects equal";
    }

private:
    static constexpr std::size_t NO_INDEX = static_cast<std::size_t>(-1);

    /// Where something was found, spelled out as a path only for a difference (the comparison of a large graph
    /// spent a fifth of its time writing out paths that no one read): the root without a property; else the
    /// property of the pending pair holder, and the item's index in it unless the property itself is meant.
    struct Place {
        std::size_t holder = 0;
        const PropertyDefinition* property = nullptr;
        std::size_t index = NO_INDEX;
    };

    struct Pending {
        ModelObject* expected;
        ModelObject* actual;
        Place place;
    };

    std::string pathOf(const Place& place) const
    {
        if (place.property == nullptr) {
            return "root";
        }
        std::string path = pathOf(mPending[place.holder].place) + "." + place.property->getName().toUtf8();
        if (place.index != NO_INDEX) {
            path += "[" + std::to_string(place.index) + "]";
        }
        return path;
    }

    void fail(const Place& place, const std::string& what)
    {
        if (mFailure.empty()) {
            mFailure = pathOf(place) + ": " + what;
        }
    }

    void pair(ModelObject* expected, ModelObject* actual, const Place& place)
    {
        if (!expected || !actual) {
            if (expected != actual) {
                fail(place, expected ? "missing object" : "unexpected object");
            }
            return;
        }
        if (expected == actual) {
            fail(place, "the same object in both graphs");
            return;
        }
        const auto [actualOf, newExpected] = mActualOf.emplace(expected, actual);
        const auto [expectedOf, newActual] = mExpectedOf.emplace(actual, expected);
        if (actualOf->second != actual || expectedOf->second != expected) {
            fail(place, "links to an object that stands at another place of the other graph");
        } else if (newExpected) {
            mPending.push_back({expected, actual, place});
        }
    }

    /// Compares the pending pair at index pending, expected and actual.
    void compareObjects(ModelObject& expected, ModelObject& actual, std::size_t pending)
    {
        ClassDefinition& expectedClass = *expected.getClassDefinition();
        if (expectedClass.getQualifiedName() != actual.getClassDefinition()->getQualifiedName()) {
            fail(mPending[pending].place, "class " + actual.getClassDefinition()->getQualifiedName().toUtf8() + " instead of " +
                           expectedClass.getQualifiedName().toUtf8());
            return;
        }
        for (PropertyDefinition* property : expectedClass.getProperties()) {
            if (!mSelected(*property)) {
                continue;
            }
            const Place propertyPlace{pending, property};
            PropertyDefinition& actualProperty = counterpart(*property, actual);
            if (auto* relationship = dynamic_cast<RelationshipDefinition*>(property)) {
                compareItems(*relationship, dynamic_cast<RelationshipDefinition&>(actualProperty), expected, actual,
                             propertyPlace);
            } else if (!sameValue(*property, expected, actualProperty, actual)) {
                fail(propertyPlace, "different value");
            }
        }
    }

    /// The definition of property in the class of actual, which has the same name (the graphs may come from
    /// different models).
    static PropertyDefinition& counterpart(const PropertyDefinition& property, ModelObject& actual)
    {
        const ClassDefinition& actualClass = *actual.getClassDefinition();
        MemberDefinition* member =
            property.getId() != 0 ? actualClass.getMember(property.getId()) : actualClass.getMember(property.getName());
        return dynamic_cast<PropertyDefinition&>(*member);
    }

    void compareItems(RelationshipDefinition& relationship, RelationshipDefinition& actualRelationship,
                      ModelObject& expected, ModelObject& actual, const Place& place)
    {
        std::vector<ModelObject*> expectedItems;
        std::vector<ModelObject*> actualItems;
        relationship.collectItems(expected, expectedItems);
        actualRelationship.collectItems(actual, actualItems);
        if (expectedItems.size() != actualItems.size()) {
            fail(place, std::to_string(actualItems.size()) + " items instead of " +
                           std::to_string(expectedItems.size()));
            return;
        }
        for (std::size_t index = 0; index < expectedItems.size(); ++index) {
            const Place itemPlace{place.holder, place.property, index};
            pair(expectedItems[index], actualItems[index], itemPlace);
            if (relationship.isStrong() && actualItems[index] && actualItems[index]->getOwner() != &actual) {
                fail(itemPlace, "not owned by its holder");
            }
        }
    }

    bool sameValue(PropertyDefinition& property, ModelObject& expected, PropertyDefinition& actualProperty,
                   ModelObject& actual)
    {
        mExpectedValue.clear();
        mActualValue.clear();
        property.writeValue(expected, *WriteOptions::ALL_PROPERTIES, mExpectedValue, *mInfo);
        actualProperty.writeValue(actual, *WriteOptions::ALL_PROPERTIES, mActualValue, *mInfo);
        return sameTokens(mExpectedValue.getTokens(), mActualValue.getTokens());
    }

    static bool sameTokens(const std::vector<Token>& left, const std::vector<Token>& right)
    {
        if (left.size() != right.size()) {
            return false;
        }
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (left[index].kind != right[index].kind || left[index].type != right[index].type ||
                left[index].value != right[index].value) {
                return false;
            }
        }
        return true;
    }

    const PropertySelection mSelected;
    WriteInfo* mInfo = nullptr;
    std::map<const ModelObject*, ModelObject*> mActualOf;
    std::map<const ModelObject*, ModelObject*> mExpectedOf;
    std::vector<Pending> mPending;
    std::string mFailure;
    // One recording per side for every value compared: their tokens' storage, grown once, serves them all.
    RecordingObjectOutput mExpectedValue;
    RecordingObjectOutput mActualValue;
};

/// Use as EXPECT_TRUE(equalObjectGraphs(expected, actual)).
inline ::testing::AssertionResult equalObjectGraphs(ModelObject& expected, ModelObject& actual,
                                                    PropertySelection selected = &nonTransientProperties)
{
    return ObjectGraphComparison(selected).compare(expected, actual);
}

} // namespace orrery::core::tests
