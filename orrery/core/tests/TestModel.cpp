/*
 * Defines a small object model for tests: constant tables describe the classes, and a relationship
 * definition keeps its items in slots of the test object. Descriptors name fields of TestObject,
 * member rows point to descriptors, class tables point to rows, and TEST_MODEL ties them together
 * for newTestModel to register. After that, create makes tagged objects, and relationship finds
 * the definition through which a test edits their items. Attribute values live in plain fields,
 * whereas relationship calls go through slotOf to the slot of that definition. The observer, event
 * and client hooks append to the shared events list.
 */
#include "orrery/core/tests/TestModel.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CloneInformation.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/tests/ScriptedObjectIO.h"
#include "orrery/core/tests/ValueText.h"

#include <algorithm>

namespace orrery::core::test_model {

// One list serves the objects of all models, and nothing here empties it, so earlier entries stay
// in front of new ones until a test clears it.
std::vector<std::string> events;

namespace {

// Gives "?" for a null pointer as well as for an object of another C++ class, since dynamic_cast
// yields null in both cases.
std::string tagOf(const ModelObject* object)
{
    const auto* testObject = dynamic_cast<const TestObject*>(object);
    return testObject ? testObject->mTag : "?";
}

// One factory serves all concrete classes in the tables below, because the class definition passed
// in, not the C++ type, tells the objects apart.
ModelObject* newTestObject(ClassDefinition& classDefinition)
{
    return new TestObject(classDefinition);
}

struct TestRelationshipDescriptor {
    const base::core::String* strength;
    const char* targetClassName;
    bool oneToOne;

    // The cast holds only for rows built by relationshipRow, which pairs this function with a
    // descriptor of the same type.
    static MemberDefinition* create(const MemberDescriptor& row)
    {
        const auto& descriptor = *static_cast<const TestRelationshipDescriptor*>(row.details);
        return new TestRelationshipDefinition(row.name, row.id, *descriptor.strength, descriptor.targetClassName,
                                              descriptor.oneToOne);
    }
};

// Keeps the address of the descriptor, not a copy, so the descriptor must outlive the row, as the
// namespace-scope constants below do.
template <typename Descriptor>
constexpr MemberDescriptor relationshipRow(const char* name, std::int32_t id, const Descriptor& descriptor)
{
    return MemberDescriptor{name, id, 0, ClassDefinition::MemberKind::RELATIONSHIP, &Descriptor::create, &descriptor};
}

constexpr std::uint32_t EDITABLE = MEMBER_ENGINE_SETS | MEMBER_CLIENT_SETS;

constexpr BoolAttributeDescriptor FLAG{fieldOf(&TestObject::mBool), true};
// Default 256 within 1 to 65536. Both "everything" and "buffer" use this descriptor, so a change
// here affects both classes.
constexpr NumericAttributeDescriptor<std::int32_t> SIZE{fieldOf(&TestObject::mInt32), 256, 1, 65536};
// The default is 2 to the power of 53, which a 32-bit integer cannot hold.
constexpr NumericAttributeDescriptor<std::int64_t> POSITION{fieldOf(&TestObject::mInt64), 9007199254740992};
constexpr NumericAttributeDescriptor<float> GAIN{fieldOf(&TestObject::mFloat), 1.0f};
constexpr NumericAttributeDescriptor<double> RATIO{fieldOf(&TestObject::mDouble)};
constexpr StringAttributeDescriptor LABEL{fieldOf(&TestObject::mString), "Unnamed Buffer"};
constexpr UUIDAttributeDescriptor IDENTITY{fieldOf(&TestObject::mUuidField)};
// The default is given by number: 1 is the number of COLOR_GREEN.
constexpr EnumAttributeDescriptor COLOR{fieldOf(&TestObject::mEnum), &COLOR_IDENTITY, 1};
constexpr ArrayAttributeDescriptor<bool> BITS{fieldOf(&TestObject::mBools)};
constexpr ArrayAttributeDescriptor<std::uint8_t> BYTES{fieldOf(&TestObject::mBytes)};
constexpr ArrayAttributeDescriptor<std::int16_t> SHORTS{fieldOf(&TestObject::mInt16s)};
constexpr ArrayAttributeDescriptor<std::int32_t> INTS{fieldOf(&TestObject::mInt32s)};
constexpr ArrayAttributeDescriptor<std::int64_t> LONGS{fieldOf(&TestObject::mInt64s)};
constexpr ArrayAttributeDescriptor<float> FLOATS{fieldOf(&TestObject::mFloats)};
constexpr ArrayAttributeDescriptor<double> DOUBLES{fieldOf(&TestObject::mDoubles)};
constexpr ArrayAttributeDescriptor<base::core::String> WORDS{fieldOf(&TestObject::mStrings)};

// Each row has a field of its own, because two rows on one field would overwrite each other's
// value. Different classes may share a field, as an object has only one class.
constexpr MemberDescriptor EVERYTHING_MEMBERS[] = {
    attribute("flag", 1, EDITABLE | MEMBER_MESSAGE_ON_CHANGE, FLAG, 101),
    attribute("size", 2, EDITABLE | MEMBER_MESSAGE_ALWAYS, SIZE, 102),
    attribute("position", 3, EDITABLE, POSITION),
    attribute("gain", 4, EDITABLE | MEMBER_NOT_REDUCIBLE, GAIN),
    attribute("ratio", 5, EDITABLE, RATIO),
    attribute("label", 6, EDITABLE | MEMBER_MESSAGE_ON_CHANGE, LABEL, 106),
    attribute("identity", 7, EDITABLE, IDENTITY),
    attribute("color", 8, EDITABLE | MEMBER_MESSAGE_ON_CHANGE, COLOR, 108),
    attribute("bits", 20, EDITABLE, BITS),
    attribute("bytes", 21, EDITABLE, BYTES),
    attribute("shorts", 22, EDITABLE, SHORTS),
    attribute("ints", 23, EDITABLE, INTS),
    attribute("longs", 24, EDITABLE, LONGS),
    attribute("floats", 25, EDITABLE, FLOATS),
    attribute("doubles", 26, EDITABLE, DOUBLES),
    attribute("words", 27, EDITABLE, WORDS),
};

// The empty braces leave out the lower limit but keep the upper one, 1.0, whereas BUFFER_GAIN is
// limited on both sides.
constexpr NumericAttributeDescriptor<double> BUFFER_RATIO{fieldOf(&TestObject::mDouble), 0.5, {}, 1.0};
constexpr NumericAttributeDescriptor<float> BUFFER_GAIN{fieldOf(&TestObject::mFloat), 0.5f, 0.0f, 1.0f};
// Has no default and takes 2 to 5 characters, so "AB" and "ABCDE" fit but "A" does not.
constexpr StringAttributeDescriptor BUFFER_CODE{fieldOf(&TestObject::mString2), nullptr, 2, 5};
constexpr BoolAttributeDescriptor BUFFER_MUTED{fieldOf(&TestObject::mBool)};
// States false as its default while BUFFER_MUTED states none, so the class covers both a declared
// and an absent default.
constexpr BoolAttributeDescriptor BUFFER_SOLO{fieldOf(&TestObject::mBool2), false};
constexpr EnumAttributeDescriptor BUFFER_COLOR{fieldOf(&TestObject::mEnum), &COLOR_IDENTITY, {}};
constexpr NumericAttributeDescriptor<std::int32_t> BUFFER_CACHE{fieldOf(&TestObject::mInt32b), 7};

constexpr MemberDescriptor BUFFER_MEMBERS[] = {
    attribute("size", 20, 0, SIZE),
    attribute("ratio", 21, 0, BUFFER_RATIO),
    attribute("gain", 22, 0, BUFFER_GAIN),
    attribute("code", 23, 0, BUFFER_CODE),
    attribute("label", 24, 0, LABEL),
    attribute("muted", 25, 0, BUFFER_MUTED),
    attribute("solo", 26, 0, BUFFER_SOLO),
    attribute("color", 27, MEMBER_TRANSIENT, BUFFER_COLOR),
    attribute("cache", 28, MEMBER_TRANSIENT, BUFFER_CACHE),
};

constexpr StringAttributeDescriptor TITLE{fieldOf(&TestObject::mString), "Untitled"};
constexpr TestRelationshipDescriptor TRANSPORT{&STRENGTH_STRONG, "test_model.transport", true};
constexpr TestRelationshipDescriptor TRACKS{&STRENGTH_STRONG, "test_model.track", false};
// Same target class as TRACKS but weak, so a track can be listed here while its owner stays the
// relationship that holds it strongly.
constexpr TestRelationshipDescriptor FAVOURITES{&STRENGTH_WEAK, "test_model.track", false};

constexpr StringAttributeDescriptor NOTES{fieldOf(&TestObject::mString2), ""};

constexpr MemberDescriptor SONG_MEMBERS[] = {
    attribute("title", 1, EDITABLE, TITLE),
    attribute("notes", 0, 0, NOTES),
    relationshipRow("transport", 7, TRANSPORT),
    relationshipRow("tracks", 9, TRACKS),
    relationshipRow("favourites", 10, FAVOURITES),
};

constexpr StringAttributeDescriptor NAME{fieldOf(&TestObject::mString2), ""};
constexpr NumericAttributeDescriptor<float> VOLUME{fieldOf(&TestObject::mFloat), 1.0f};
constexpr NumericAttributeDescriptor<double> TEMPO{fieldOf(&TestObject::mDouble), 120.0};

constexpr MemberDescriptor ITEM_MEMBERS[] = {attribute("name", 12, EDITABLE, NAME)};
// A track can hold further tracks, because the target is a name that readItem looks up in the
// model at reading time, not a pointer to a class table.
constexpr TestRelationshipDescriptor CLIPS{&STRENGTH_STRONG, "test_model.track", false};

constexpr MemberDescriptor TRACK_MEMBERS[] = {
    attribute("volume", 13, EDITABLE, VOLUME),
    relationshipRow("clips", 17, CLIPS),
};
constexpr MemberDescriptor TRANSPORT_MEMBERS[] = {attribute("tempo", 16, EDITABLE, TEMPO)};

constexpr ClassDescriptor EVERYTHING{"everything", 9201, ClassRoot::OBJECT, nullptr, EVERYTHING_MEMBERS,
                                     &newTestObject};
constexpr ClassDescriptor BUFFER{"buffer", 9202, ClassRoot::OBJECT, nullptr, BUFFER_MEMBERS, &newTestObject};
constexpr ClassDescriptor SONG{"song", 9203, ClassRoot::OBJECT, nullptr, SONG_MEMBERS, &newTestObject};
// The missing factory makes this class abstract. Its subclasses inherit "name", which occupies
// mString2, so their own rows must use other fields.
constexpr ClassDescriptor ITEM{"item", 9204, ClassRoot::OBJECT, nullptr, ITEM_MEMBERS, nullptr};
constexpr ClassDescriptor TRACK{"track", 9205, ClassRoot::OBJECT, "test_model.item", TRACK_MEMBERS, &newTestObject};
constexpr ClassDescriptor TRANSPORT_CLASS{"transport", 9206, ClassRoot::OBJECT, "test_model.item", TRANSPORT_MEMBERS,
                                          &newTestObject};
constexpr ClassDescriptor SKETCH{"sketch", 9207, ClassRoot::UNIQUE_OBJECT, nullptr, {}, &newTestObject};

constexpr const EnumValue* COLOR_VALUES[] = {&COLOR_RED, &COLOR_GREEN, &COLOR_BLUE};
constexpr EnumDescriptor COLOR_ENUM{"color", 9300, COLOR_VALUES};

constexpr const ClassDescriptor* CLASSES[] = {&EVERYTHING, &BUFFER, &SONG, &ITEM, &TRACK, &TRANSPORT_CLASS, &SKETCH};
constexpr const EnumDescriptor* ENUMS[] = {&COLOR_ENUM};

} // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to its translation unit.
const ModuleDescriptor TEST_MODEL{"test_model", CLASSES, ENUMS, {}};

void TestObject::attachedToObserver(ModelObject* observer)
{
    events.push_back("attached " + mTag + " to " + tagOf(observer));
}

void TestObject::detachedFromObserver(ModelObject* observer, bool deleted)
{
    events.push_back("detached " + mTag + " from " + tagOf(observer) + (deleted ? " deleted" : ""));
}

void TestObject::handleEvent(const void*, void*)
{
    events.push_back("event " + mTag);
}

// Reads the value back from the object, so the entry shows what the object holds at the time of
// the call. For "flag" with message 101 the entry starts with "node 101 flag=".
void TestObject::valueSetByClient(AttributeDefinition& attribute, std::uint32_t messageId)
{
    events.push_back("node " + std::to_string(messageId) + " " + attribute.getName().toUtf8() + "=" +
                     tests::textOf(attribute.getValueAsObject(*this).get()));
}

// Creates the slot on the first request and binds just the member that fits the relationship's
// kind; later requests skip the binding. The map matters here: std::map keeps its elements in
// place as others are added, so references and member pointers into a slot stay valid.
TestObject::Slot& TestObject::slot(RelationshipDefinition& relationship)
{
    const auto [entry, added] = mSlots.try_emplace(&relationship);
    if (added) {
        if (relationship.isOneToOne()) {
            entry->second.value.initialize(*this, relationship);
        } else {
            entry->second.list.initialize(*this, relationship);
        }
    }
    return entry->second;
}

TestRelationshipDefinition::TestRelationshipDefinition(const char* name, std::int32_t id,
                                                       const base::core::String& strength,
                                                       const char* targetClassName, bool oneToOne)
    : RelationshipDefinition(name, id, false, strength, targetClassName), mOneToOne(oneToOne)
{
}

// The cast is unchecked, so object must be a TestObject. Even a plain query such as getItemCount
// creates the slot if it does not exist yet.
TestObject::Slot& TestRelationshipDefinition::slotOf(ModelObject& object)
{
    return static_cast<TestObject&>(object).slot(*this);
}

base::core::SmartPtr<Member> TestRelationshipDefinition::getMember(ModelObject& object)
{
    TestObject::Slot& slot = slotOf(object);
    if (mOneToOne) {
        return &slot.value;
    }
    return &slot.list;
}

std::size_t TestRelationshipDefinition::getItemCount(ModelObject& object)
{
    return slotOf(object).items.size();
}

// One-to-one ignores the index and gives null when the slot is empty. One-to-many does not check
// the index, which must be below getItemCount.
ModelObject* TestRelationshipDefinition::getItem(ModelObject& object, std::size_t index)
{
    const auto& items = slotOf(object).items;
    if (mOneToOne) {
        return items.empty() ? nullptr : items.front().get();
    }
    return items[index].get();
}

// An item that is not held gives the item count: with three items, a miss returns 3. Callers must
// compare with getItemCount before using the result as an index.
std::size_t TestRelationshipDefinition::indexOf(ModelObject& object, const ModelObject* item)
{
    const auto& items = slotOf(object).items;
    return static_cast<std::size_t>(
        std::find_if(items.begin(), items.end(), [item](const auto& held) { return held.get() == item; }) -
        items.begin());
}

// Appends without clearing, so a caller can gather the items of several relationships in one
// vector.
void TestRelationshipDefinition::collectItems(ModelObject& object, std::vector<ModelObject*>& items)
{
    for (const auto& item : slotOf(object).items) {
        items.push_back(item.get());
    }
}

// A null item changes nothing, so a null that is read leaves the slot as it was.
void TestRelationshipDefinition::store(ModelObject& object, ModelObject* item)
{
    if (!item) {
        return;
    }
    TestObject::Slot& slot = slotOf(object);
    if (mOneToOne) {
        // Emptying first keeps at most one item in a one-to-one slot; the item added next replaces
        // the old one.
        slot.items.clear();
    }
    slot.items.emplace_back(item);
    if (isStrong()) {
        item->setOwnerReference(&static_cast<Relationship&>(*getMember(object)));
    }
}

// The index may run from 0 to the current count, where the count itself appends. The order matters
// to whoever is notified: notifyChildAdded runs while the list still lacks the item,
// notifyChildAttached once it is listed and has its owner.
void TestRelationshipDefinition::insert(ModelObject& object, ModelObject* item, std::size_t index)
{
    Relationship& instance = static_cast<Relationship&>(*getMember(object));
    object.notifyChildAdded(instance, item);
    auto& items = slotOf(object).items;
    items.emplace(items.begin() + static_cast<std::ptrdiff_t>(index), item);
    item->setOwnerReference(&instance);
    object.notifyChildAttached(item);
}

void TestRelationshipDefinition::remove(ModelObject& object, std::size_t index, bool deleted)
{
    Relationship& instance = static_cast<Relationship&>(*getMember(object));
    auto& items = slotOf(object).items;
    // This extra reference keeps the item alive after the erase below, which may drop the last
    // other one, so its owner can still be reset.
    const base::core::SmartPtr<ModelObject> item = items[index];
    // Comes before the erase, so the list still holds the item at this index during the
    // notification.
    object.notifyItemRemoved(instance, item.get(), index, deleted);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    item->setOwnerReference(nullptr);
}

// Items are added through store, so copying raises no child notifications. If a song's track A has
// been copied by the time "favourites" is assigned, the copy refers to the new A; a favourite that
// was not copied stays the original object.
void TestRelationshipDefinition::assign(ModelObject& copy, ModelObject& source, CloneInformation& info)
{
    for (const auto& item : slotOf(source).items) {
        if (isStrong()) {
            // The temporary that copyObject returns lives to the end of this statement, by which
            // time store has put its own SmartPtr in the slot.
            store(copy, item->getClassDefinition()->copyObject(*item, info).get());
        } else {
            ModelObject* itemCopy = info.getCopy(item.get());
            store(copy, itemCopy ? itemCopy : item.get());
        }
    }
}

// Type identifiers are single instances, so comparing addresses is enough to tell them apart.
// Whatever is neither an object nor null is taken as a reference.
ModelObject* TestRelationshipDefinition::readItem(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                                  const io::TypeIdentifier& type)
{
    if (&type == &io::ObjectTypeIdentifier::INSTANCE) {
        ClassDefinition& targetClass = *getModel()->getClass(getTargetClassName());
        // The header must be read first: it selects the class that reads the body, which can thus
        // be a subclass of the declared target.
        return targetClass.readClassHeader(input).readObjectBody(input, options, info).get();
    }
    if (&type == &io::NullObjectTypeIdentifier::INSTANCE) {
        return nullptr;
    }
    // Resolves only to an object that info already knows; otherwise the read ends with an
    // exception.
    ModelObject* object = info.findObject(type.readAsObjectReference(input));
    if (!object) {
        throw tests::ScriptException("Bad object reference");
    }
    return object;
}

// Adds to what the slot holds and does not clear it first. Since store drops nulls, a list of A,
// null, B adds two items to a one-to-many slot, and in a one-to-one slot only B remains.
void TestRelationshipDefinition::read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                      const io::TypeIdentifier& streamType, ModelObject& object)
{
    if (&streamType != &io::ObjectListTypeIdentifier::INSTANCE) {
        store(object, readItem(input, options, info, streamType));
        return;
    }
    input.readObjectListBegin();
    while (!input.isAtObjectListEnd()) {
        // The item's type is read from the input before readItem starts, as its value can only be
        // interpreted once the type is known.
        store(object, readItem(input, options, info, input.readObjectListItemType()));
    }
    input.readObjectListEnd();
}

// An empty one-to-one relationship passes null to writeObjectValue, and an empty list still writes
// its begin and end, which read relies on to find where the list stops.
void TestRelationshipDefinition::writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output,
                                            WriteInfo& info)
{
    if (mOneToOne) {
        writeObjectValue(getItem(object, 0), options, output, info);
        return;
    }
    output.writeObjectListBegin();
    for (const auto& item : slotOf(object).items) {
        writeObjectValue(item.get(), options, output, info);
    }
    output.writeObjectListEnd();
}

base::core::SmartPtr<Model> newTestModel()
{
    base::core::SmartPtr<Model> model(new Model());
    registerModule(*model, TEST_MODEL);
    return model;
}

// The name must be that of a registered class with a factory, so "test_model.item" does not
// qualify. The tag is set last, so an event logged during initialisation would carry an empty tag.
base::core::SmartPtr<TestObject> create(Model& model, const char* qualifiedClassName, const std::string& tag)
{
    ClassDefinition* classDefinition = model.getClass(base::core::String(qualifiedClassName));
    base::core::SmartPtr<TestObject> object(static_cast<TestObject*>(classDefinition->newInstance()));
    object->initializeProperties();
    object->mTag = tag;
    return object;
}

// The name must belong to a member of the class. If that member is an attribute, the cast to a
// reference throws std::bad_cast.
TestRelationshipDefinition& relationship(ModelObject& object, const char* name)
{
    return dynamic_cast<TestRelationshipDefinition&>(*object.getClassDefinition()->getMember(base::core::String(name)));
}

} // namespace orrery::core::test_model
