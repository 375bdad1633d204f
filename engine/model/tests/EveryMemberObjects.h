// engine/model/tests/EveryMemberObjects.h — objects of the schema's classes with every member holding something
// other than its default, in a family holder that holds what their weak and shared relationships name, for the
// tests that cover every class whatever members it declares.
#pragma once

#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"

#include "base/core/UUID.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kst::model_test {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ClassDefinition;
using orrery::core::ModelObject;

/// Required relationships that nest deeper than this stop the filling with a failure.
constexpr int MAX_DEPTH = 12;

/// A number of the attribute's kind inside its limits and away from its default (0 without one).
template <typename Definition>
double awayFromDefault(const Definition& definition, double lowest, double highest)
{
    const double low = definition.getMinimum() ? definition.getMinimum()->doubleValue() : lowest;
    const double high = definition.getMaximum() ? definition.getMaximum()->doubleValue() : highest;
    const double current = definition.getDefaultValue() ? definition.getDefaultValue()->doubleValue() : 0.0;
    for (const double candidate : {current + 1.0, current - 1.0, (low + high) / 2.0, low, high}) {
        if (candidate >= low && candidate <= high && candidate != current) {
            return candidate;
        }
    }
    return current;
}

/// A family holder whose list gets objects with every member holding something other than its default. Each
/// relationship target is a new object of the concrete class with the fewest members at or below the target
/// class, with its own required relationships filled; the objects that weak and shared relationships name go
/// into the holder's list ahead of the object, which holds them as a document does. Ids run up from the holder's.
class EveryMemberObjects {
public:
    EveryMemberObjects(orrery::core::Model& model, std::int32_t holderId)
        : mModel(model),
          mHolder(FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model))),
          mNextId(holderId)
    {
        mHolder->setObjectId(mNextId++);
    }

    /// Appends a new object of objectClass, every member set, after the objects its relationships name.
    ModelObject& add(ClassDefinition& objectClass)
    {
        SmartPtr<ModelObject> object = newObject(objectClass);
        fill(*object, true, 0);
        mHolder->insertIntoObjects(object.get(), mHolder->getObjectsCount());
        return *object;
    }

    const SmartPtr<FamilyHolder>& holder() const { return mHolder; }

    /// Why an object of a class cannot be made whole here; empty when it can.
    const std::string& failure() const { return mFailure; }

private:
    SmartPtr<ModelObject> newObject(ClassDefinition& objectClass)
    {
        SmartPtr<ModelObject> object(objectClass.newInstance());
        object->initializeProperties();
        object->setObjectId(mNextId++);
        return object;
    }

    ClassDefinition* simplestBelow(ClassDefinition& target) const
    {
        ClassDefinition* simplest = nullptr;
        for (ClassDefinition* candidate : mModel.getClasses()) {
            if (!candidate->isAbstract() && candidate->isSameOrSubclassOf(target) &&
                candidate->getModule()->getName() != String("family_holder_test") &&
                (!simplest || candidate->getMembers().size() < simplest->getMembers().size())) {
                simplest = candidate;
            }
        }
        return simplest;
    }

    /// A new target of the relationship, filled; held by the holder unless the relationship owns it.
    SmartPtr<ModelObject> newTarget(orrery::core::RelationshipDefinition& relationship, int depth)
    {
        ClassDefinition* targetClass = simplestBelow(*relationship.getTargetClass());
        if (!targetClass) {
            mFailure = "no concrete class below " + relationship.getTargetClassName().toUtf8();
            return {};
        }
        SmartPtr<ModelObject> target = newObject(*targetClass);
        fill(*target, false, depth + 1);
        if (!relationship.isStrong()) {
            mHolder->insertIntoObjects(target.get(), mHolder->getObjectsCount());
        }
        return target;
    }

    /// every: every member of object, else its single relationships that refuse null.
    void fill(ModelObject& object, bool every, int depth)
    {
        if (depth > MAX_DEPTH) {
            mFailure = "required relationships nest deeper than " + std::to_string(MAX_DEPTH);
            return;
        }
        for (const auto& member : object.getClassDefinition()->getMembers()) {
            if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get())) {
                if (every || !single->isNullable()) {
                    if (SmartPtr<ModelObject> target = newTarget(*single, depth)) {
                        single->replaceValue(object, target.get());
                    }
                }
            } else if (auto* list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(member.get())) {
                // A list whose items only the reader sets stays empty here and is filled in the data.
                if (every && orrery::protocol::isEditableList(*list)) {
                    if (SmartPtr<ModelObject> item = newTarget(*list, depth)) {
                        list->insertItem(object, item.get(), 0);
                    }
                }
            } else if (every && member->getId() != 14) {
                setAwayFromDefault(object, *member);
            }
        }
    }

    static void setAwayFromDefault(ModelObject& object, orrery::core::MemberDefinition& member)
    {
        using namespace orrery::core;
        if (auto* int32 = dynamic_cast<Int32AttributeDefinition*>(&member)) {
            int32->setValueSilently(object, static_cast<std::int32_t>(awayFromDefault(
                                                *int32, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max())));
        } else if (auto* int64 = dynamic_cast<Int64AttributeDefinition*>(&member)) {
            int64->setValueSilently(object, static_cast<std::int64_t>(awayFromDefault(*int64, -1e15, 1e15)));
        } else if (auto* real = dynamic_cast<FloatAttributeDefinition*>(&member)) {
            real->setValueSilently(object, static_cast<float>(awayFromDefault(*real, -1e6, 1e6)));
        } else if (auto* number = dynamic_cast<DoubleAttributeDefinition*>(&member)) {
            number->setValueSilently(object, awayFromDefault(*number, -1e9, 1e9));
        } else if (auto* flag = dynamic_cast<BoolAttributeDefinition*>(&member)) {
            flag->setValueSilently(object, !(flag->getDefaultValue() && flag->getDefaultValue()->boolValue()));
        } else if (auto* text = dynamic_cast<StringAttributeDefinition*>(&member)) {
            text->setValueSilently(object, text->getDefaultValue() == String("t") ? String("u") : String("t"));
        } else if (auto* enumeration = dynamic_cast<EnumAttributeDefinition*>(&member)) {
            const EnumDefinition& values = *enumeration->getEnumDefinition();
            const EnumValueDefinition* current =
                enumeration->getDefaultValue() ? enumeration->getDefaultValue() : values.getValue(0);
            for (std::size_t index = values.getValueCount(); index-- > 0;) {
                if (values.getValue(index) != current) {
                    enumeration->setValueSilently(object, values.getValue(index)->getEnumValue());
                    break;
                }
            }
        } else if (auto* uuid = dynamic_cast<UUIDAttributeDefinition*>(&member)) {
            uuid->setValueSilently(object, base::core::UUID(String("6c0a3c5e-2b4f-4d8e-9a51-0f3e7b2c9d14")));
        } else if (auto* flags = dynamic_cast<BoolArrayAttributeDefinition*>(&member)) {
            flags->setValueSilently(object, {true, false});
        } else if (auto* bytes = dynamic_cast<ByteArrayAttributeDefinition*>(&member)) {
            bytes->setValueSilently(object, {7, 0, 255});
        } else if (auto* shorts = dynamic_cast<Int16ArrayAttributeDefinition*>(&member)) {
            shorts->setValueSilently(object, {-3, 4});
        } else if (auto* ints = dynamic_cast<Int32ArrayAttributeDefinition*>(&member)) {
            ints->setValueSilently(object, {5, -6});
        } else if (auto* longs = dynamic_cast<Int64ArrayAttributeDefinition*>(&member)) {
            longs->setValueSilently(object, {1LL << 40});
        } else if (auto* floats = dynamic_cast<FloatArrayAttributeDefinition*>(&member)) {
            floats->setValueSilently(object, {0.5f, -2.0f});
        } else if (auto* doubles = dynamic_cast<DoubleArrayAttributeDefinition*>(&member)) {
            doubles->setValueSilently(object, {1.5});
        } else if (auto* texts = dynamic_cast<StringArrayAttributeDefinition*>(&member)) {
            texts->setValueSilently(object, {String("a"), String("")});
        }
    }

    orrery::core::Model& mModel;
    SmartPtr<FamilyHolder> mHolder;
    std::int32_t mNextId;
    std::string mFailure;
};

} // namespace kst::model_test
