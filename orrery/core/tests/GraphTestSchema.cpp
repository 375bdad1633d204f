/*
 * Describes the "graph" module as constant tables and provides the functions that tests use to
 * create and release its objects. The tables build on each other by address: field rows feed
 * member rows, which feed class rows, which the module lists, so each must be defined before the
 * next. newGraphModel hands the finished module to registerModule, create then makes objects
 * through the registered classes, and unlinkGraph empties their shared links at the end. A single
 * C++ type stores all the classes, so the class definition an object carries, not its type,
 * decides which of its fields count as members.
 */
#include "orrery/core/tests/GraphTestSchema.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/RelationshipDefinition.h"

#include <unordered_set>

namespace orrery::core::graph_schema {

namespace {

using base::core::SmartPtr;

// Serves all the concrete classes of the module; only the definition passed in tells a node from a
// leaf. The pointer returned is raw, and create puts it into a SmartPtr at once.
ModelObject* newObject(ClassDefinition& classDefinition)
{
    return new GraphObject(classDefinition);
}

// Used both as a superclass name and as the target of the relationships, so it must match the
// module name joined to the name in ELEMENT_CLASS.
constexpr const char* ELEMENT = "graph.element";

constexpr StringAttributeDescriptor NAME{fieldOf(&GraphObject::mName)};
constexpr NumericAttributeDescriptor<std::int32_t> WEIGHT{fieldOf(&GraphObject::mWeight)};
// The default 7 differs from the field's C++ initial value 0, so a test can tell whether
// properties were initialised.
constexpr NumericAttributeDescriptor<std::int32_t> CACHE{fieldOf(&GraphObject::mCache), 7};
constexpr BoolAttributeDescriptor FLAG{fieldOf(&GraphObject::mFlag)};
constexpr NumericAttributeDescriptor<std::int64_t> POSITION{fieldOf(&GraphObject::mPosition)};
constexpr NumericAttributeDescriptor<float> GAIN{fieldOf(&GraphObject::mGain)};
constexpr NumericAttributeDescriptor<double> RATIO{fieldOf(&GraphObject::mRatio)};
constexpr UUIDAttributeDescriptor IDENTITY{fieldOf(&GraphObject::mIdentity)};
// Refers to the enumeration by identity, that is by name and id, and not by a definition object;
// which definition answers to it depends on the model.
constexpr EnumAttributeDescriptor MOOD{fieldOf(&GraphObject::mMood), &MOOD_IDENTITY};
constexpr StringAttributeDescriptor NOTE{fieldOf(&GraphObject::mNote), "none"};
constexpr ArrayAttributeDescriptor<bool> BITS{fieldOf(&GraphObject::mBits)};
constexpr ArrayAttributeDescriptor<std::uint8_t> BYTES{fieldOf(&GraphObject::mBytes)};
constexpr ArrayAttributeDescriptor<std::int16_t> SHORTS{fieldOf(&GraphObject::mShorts)};
constexpr ArrayAttributeDescriptor<std::int32_t> INTS{fieldOf(&GraphObject::mInts)};
constexpr ArrayAttributeDescriptor<std::int64_t> LONGS{fieldOf(&GraphObject::mLongs)};
constexpr ArrayAttributeDescriptor<float> FLOATS{fieldOf(&GraphObject::mFloats)};
constexpr ArrayAttributeDescriptor<double> DOUBLES{fieldOf(&GraphObject::mDoubles)};
constexpr ArrayAttributeDescriptor<base::core::String> WORDS{fieldOf(&GraphObject::mWords)};

// A relationship row names two fields, the storage and the member instance that manages it. Both
// must belong to the same relationship, since the storage type alone would not reveal a mix-up
// between, say, children and stash.
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> CHILDREN{
    fieldOf(&GraphObject::mChildren), fieldOf(&GraphObject::mChildrenRelationship), &STRENGTH_STRONG, ELEMENT};
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> CHILD{
    fieldOf(&GraphObject::mChild), fieldOf(&GraphObject::mChildRelationship), &STRENGTH_STRONG, ELEMENT};
// Stored in the same kind of pointer as child; only the strength marks the target as shared
// instead of owned.
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> PARTNER{
    fieldOf(&GraphObject::mPartner), fieldOf(&GraphObject::mPartnerRelationship), &STRENGTH_SHARED, ELEMENT};
// Weak links are stored as raw pointers and keep nothing alive, so something else must hold the
// target.
constexpr OneToOneRelationshipDescriptor<ModelObject*> BUDDY{
    fieldOf(&GraphObject::mBuddy), fieldOf(&GraphObject::mBuddyRelationship), &STRENGTH_WEAK, ELEMENT};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> SHARED_ITEMS{
    fieldOf(&GraphObject::mSharedItems), fieldOf(&GraphObject::mSharedItemsRelationship), &STRENGTH_SHARED, ELEMENT};
constexpr OneToManyRelationshipDescriptor<ModelObject*> WEAK_ITEMS{
    fieldOf(&GraphObject::mWeakItems), fieldOf(&GraphObject::mWeakItemsRelationship), &STRENGTH_WEAK, ELEMENT};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> STASH{
    fieldOf(&GraphObject::mStash), fieldOf(&GraphObject::mStashRelationship), &STRENGTH_STRONG, ELEMENT};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> EXTRAS{
    fieldOf(&GraphObject::mExtras), fieldOf(&GraphObject::mExtrasRelationship), &STRENGTH_STRONG, ELEMENT};
constexpr OneToOneRelationshipDescriptor<ModelObject*> ANCHOR{
    fieldOf(&GraphObject::mAnchor), fieldOf(&GraphObject::mAnchorRelationship), &STRENGTH_WEAK, ELEMENT};

constexpr MemberDescriptor ELEMENT_MEMBERS[] = {
    attribute("name", 9511, 0, NAME),
    attribute("weight", 9512, 0, WEIGHT),
    attribute("cache", 9513, MEMBER_TRANSIENT, CACHE),
};
constexpr MemberDescriptor NODE_MEMBERS[] = {
    relationship("children", 9521, 0, CHILDREN),
    relationship("child", 9522, 0, CHILD),
    relationship("partner", 9523, 0, PARTNER),
    relationship("buddy", 9524, 0, BUDDY),
    relationship("shared_items", 9525, 0, SHARED_ITEMS),
    relationship("weak_items", 9526, 0, WEAK_ITEMS),
    relationship("stash", 9527, MEMBER_TRANSIENT, STASH),
};
constexpr MemberDescriptor BIG_NODE_MEMBERS[] = {
    attribute("flag", 9531, 0, FLAG),
    relationship("extras", 9532, 0, EXTRAS),
    relationship("anchor", 9533, 0, ANCHOR),
};
constexpr MemberDescriptor LEAF_MEMBERS[] = {
    attribute("position", 9541, 0, POSITION),
    attribute("gain", 9542, 0, GAIN),
    attribute("ratio", 9543, 0, RATIO),
    attribute("identity", 9544, 0, IDENTITY),
    attribute("mood", 9545, 0, MOOD),
    attribute("note", 9546, MEMBER_TRANSIENT, NOTE),
    attribute("bits", 9547, 0, BITS),
    attribute("bytes", 9548, 0, BYTES),
    attribute("shorts", 9549, 0, SHORTS),
    attribute("ints", 9550, 0, INTS),
    attribute("longs", 9551, 0, LONGS),
    attribute("floats", 9552, 0, FLOATS),
    attribute("doubles", 9553, 0, DOUBLES),
    attribute("words", 9554, 0, WORDS),
};

// The null factory makes this class abstract: create must not be called with "element".
constexpr ClassDescriptor ELEMENT_CLASS{"element", 9501, ClassRoot::OBJECT, nullptr, ELEMENT_MEMBERS, nullptr};
constexpr ClassDescriptor NODE_CLASS{"node", 9502, ClassRoot::OBJECT, ELEMENT, NODE_MEMBERS, &newObject};
constexpr ClassDescriptor BIG_NODE_CLASS{"big_node", 9503, ClassRoot::OBJECT, "graph.node", BIG_NODE_MEMBERS,
                                         &newObject};
constexpr ClassDescriptor LEAF_CLASS{"leaf", 9504, ClassRoot::OBJECT, ELEMENT, LEAF_MEMBERS, &newObject};
// Has id 0, so it can be found only by name, and its empty member list means that it differs from
// leaf in nothing but its class.
constexpr ClassDescriptor NAMED_LEAF_CLASS{"named_leaf", 0, ClassRoot::OBJECT, "graph.leaf", {}, &newObject};

// Lists each class after the one it extends.
constexpr const ClassDescriptor* CLASSES[] = {&ELEMENT_CLASS, &NODE_CLASS, &BIG_NODE_CLASS, &LEAF_CLASS,
                                              &NAMED_LEAF_CLASS};
constexpr const EnumValue* MOOD_VALUES[] = {&MOOD_CALM, &MOOD_BUSY, &MOOD_WILD};
// The name is plain here, while MOOD_IDENTITY spells out "graph.mood"; the id 9509 must stay the
// same in both.
constexpr EnumDescriptor MOOD_ENUM{"mood", 9509, MOOD_VALUES};
constexpr const EnumDescriptor* ENUMS[] = {&MOOD_ENUM};

} // namespace

const ModuleDescriptor GRAPH{"graph", CLASSES, ENUMS, {}};

SmartPtr<Model> newGraphModel()
{
    SmartPtr<Model> model(new Model());
    registerModule(*model, GRAPH);
    return model;
}

SmartPtr<GraphObject> create(Model& model, const char* className)
{
    // Looking up by qualified name also works for named_leaf, which has no id. className must name
    // a concrete class of this module, because the result is used without a check.
    ClassDefinition* classDefinition = model.getClass(base::core::String("graph.") + className);
    // The cast is valid because the factory in these class rows, newObject, makes nothing but
    // GraphObject.
    SmartPtr<GraphObject> object(static_cast<GraphObject*>(classDefinition->newInstance()));
    // Until this call the fields hold their C++ initial values, for example a null mMood;
    // afterwards a leaf has MOOD_CALM.
    object->initializeProperties();
    return object;
}

void unlinkGraph(ModelObject& root)
{
    // Collect first, then unlink: dropping a shared link may release objects still to be visited.
    std::unordered_set<ModelObject*> reached{&root};
    // These pointers keep every reached object alive through the second loop, whatever links are
    // dropped there. They are released on return, so the caller must hold root itself.
    std::vector<SmartPtr<ModelObject>> objects{&root};
    std::vector<ModelObject*> items;
    // Counts by index because the loop body appends to the vector, which would invalidate
    // iterators. The reference taken below stays valid, as it refers to the object and not to the
    // vector's element.
    for (std::size_t next = 0; next < objects.size(); ++next) {
        ModelObject& object = *objects[next];
        for (RelationshipDefinition* relationship : object.getClassDefinition()->getRelationships()) {
            items.clear();
            relationship->collectItems(object, items);
            for (ModelObject* item : items) {
                // Skips empty links and objects already seen, which is what ends the walk on a
                // cycle. If a and b are each other's partner, starting at a adds b; visiting b
                // finds a in the set and adds nothing.
                if (item && reached.insert(item).second) {
                    objects.emplace_back(item);
                }
            }
        }
    }
    for (const SmartPtr<ModelObject>& object : objects) {
        auto& graphObject = static_cast<GraphObject&>(*object);
        // Only the two shared members are cleared. Strong links stay, so owned objects are still
        // released by their owners, and classes without these members just have empty fields here.
        graphObject.mPartner = nullptr;
        graphObject.mSharedItems.clear();
    }
}

} // namespace orrery::core::graph_schema
