// orrery/core/tests/TestModel.h — model classes written as the generator emits them, over one test object class
// that has a field for every attribute family and a slot per relationship:
// - "test_model.everything": one attribute of each of the sixteen families, all changeable by both sides;
// - "test_model.buffer": the declared limits (size 1...65536 with default 256, code of 2 to 5 characters, …),
//   changeable by neither side;
// - "test_model.song" (root; "title" 1, "notes" without id) holding "transport" (7, one-to-one, strong),
//   "tracks" (9, one-to-many, strong) and "favourites" (10, one-to-many, weak); "test_model.item" (abstract,
//   "name" 12) with the subclasses "track" (which holds more tracks in "clips", 17) and "transport";
// - "test_model.sketch", a unique-object class without members of its own.
// Relationships are stand-ins that store SmartPtrs in the object's slot; they read, write and copy the way the
// real ones will, which is what the object-model core relies on.
#pragma once

#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/UniqueObject.h"

#include <map>
#include <string>
#include <vector>

namespace orrery::core::test_model {

inline constexpr EnumIdentity COLOR_IDENTITY{"test_model.color", 9300};
using Color = GeneratedEnumValue<COLOR_IDENTITY>;
inline const Color COLOR_RED{"red", 0};
inline const Color COLOR_GREEN{"green", 1};
inline const Color COLOR_BLUE{"blue", 2};

extern const ModuleDescriptor TEST_MODEL;

/// What the objects were told, in order: "attached <object> to <observer>", "detached … (deleted)",
/// "event <object>", "node <message id> <attribute>=<value>".
extern std::vector<std::string> events;

class TestObject final : public UniqueObject {
public:
    explicit TestObject(ClassDefinition& classDefinition) : mClass(&classDefinition) {}

    ClassDefinition* getClassDefinition() const override { return mClass; }
    bool observesDescendants() const override { return mObserves; }
    void attachedToObserver(ModelObject* observer) override;
    void detachedFromObserver(ModelObject* observer, bool deleted) override;
    void handleEvent(const void* tag, void* argument) override;
    void valueSetByClient(AttributeDefinition& attribute, std::uint32_t messageId) override;

    /// The stand-in storage of one relationship, bound on first use.
    struct Slot {
        std::vector<base::core::SmartPtr<ModelObject>> items;
        OneToOneRelationship value;
        OneToManyRelationship list;
    };
    Slot& slot(RelationshipDefinition& relationship);

    /// Names the object in events.
    std::string mTag;
    bool mObserves = false;

    bool mBool = false;
    bool mBool2 = false;
    std::int32_t mInt32 = 0;
    std::int32_t mInt32b = 0;
    std::int64_t mInt64 = 0;
    float mFloat = 0;
    double mDouble = 0;
    base::core::String mString;
    base::core::String mString2;
    base::core::UUID mUuidField;
    const EnumValue* mEnum = nullptr;
    const EnumValue* mEnum2 = nullptr;
    std::vector<bool> mBools;
    std::vector<std::uint8_t> mBytes;
    std::vector<std::int16_t> mInt16s;
    std::vector<std::int32_t> mInt32s;
    std::vector<std::int64_t> mInt64s;
    std::vector<float> mFloats;
    std::vector<double> mDoubles;
    std::vector<base::core::String> mStrings;

private:
    ClassDefinition* const mClass;
    std::map<const RelationshipDefinition*, Slot> mSlots;
};

/// The stand-in of a relationship definition over TestObject slots.
class TestRelationshipDefinition final : public RelationshipDefinition {
public:
    TestRelationshipDefinition(const char* name, std::int32_t id, const base::core::String& strength,
                               const char* targetClassName, bool oneToOne);

    bool isOneToOne() const override { return mOneToOne; }
    base::core::SmartPtr<Type> getType() const override { return nullptr; }
    const io::TypeIdentifier* getTypeIdentifier() const override { return nullptr; }
    std::uint64_t getMinimumCount() const override { return 0; }
    bool hasMaximumCount() const override { return false; }
    std::uint64_t getMaximumCount() const override { return 0; }
    base::core::SmartPtr<Member> getMember(ModelObject& object) override;
    base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject&) override { return nullptr; }
    bool isRequired() const override { return false; }
    bool hasDefaultValue() const override { return true; }
    bool isDefaultValue(ModelObject& object) override { return getItemCount(object) == 0; }
    void setToDefaultValue(ModelObject&) override {}
    /// Strong: copies of the items; weak: the copies made so far, else the items themselves.
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override;
    /// A list, or one object, reference or null; a bad reference throws SerializationException.
    void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& streamType,
              ModelObject& object) override;
    void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) override;
    std::size_t getItemCount(ModelObject& object) override;
    ModelObject* getItem(ModelObject& object, std::size_t index) override;
    std::size_t indexOf(ModelObject& object, const ModelObject* item) override;
    void collectItems(ModelObject& object, std::vector<ModelObject*>& items) override;

    /// Stores item as reading does: no notification; a strong relationship owns it.
    void store(ModelObject& object, ModelObject* item);
    /// Inserts item as a generated edit does: notifyChildAdded, insertion, owner reference, notifyChildAttached.
    void insert(ModelObject& object, ModelObject* item, std::size_t index);
    /// Removes the item at index as a generated edit does: notifyItemRemoved first.
    void remove(ModelObject& object, std::size_t index, bool deleted);

private:
    TestObject::Slot& slotOf(ModelObject& object);
    ModelObject* readItem(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                          const io::TypeIdentifier& type);

    const bool mOneToOne;
};

/// A new model with the test module registered.
base::core::SmartPtr<Model> newTestModel();

/// A new TestObject of the class of that qualified name in model, initialised and tagged.
base::core::SmartPtr<TestObject> create(Model& model, const char* qualifiedClassName, const std::string& tag = "");

/// The relationship definition of that name in the object's class.
TestRelationshipDefinition& relationship(ModelObject& object, const char* name);

} // namespace orrery::core::test_model
