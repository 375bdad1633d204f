/*
 * Describes a small schema module, example, in constant tables and makes models and objects from
 * it. Field descriptors point at members of ExampleObject, member tables give them names and ids
 * per class, and class descriptors gather those tables for EXAMPLE. newExampleModel registers the
 * module in a new Model, which must happen before create can look up a class in it. All the
 * classes share the one C++ type, so the class definition, not the C++ type, decides which fields
 * an instance exposes.
 */
#include "orrery/core/tests/CompactBinaryTestSchema.h"

#include "orrery/core/ClassDefinition.h"

namespace orrery::core::example_schema {

namespace {

using base::core::SmartPtr;

// Factory shared by all classes here; the definition passed on is what makes one ExampleObject a
// leaf and another a link.
ModelObject* newObject(ClassDefinition& classDefinition)
{
    return new ExampleObject(classDefinition);
}

// A field descriptor belongs to no class in particular: COUNT serves holder and named under id 1
// and everything under id 31.
constexpr NumericAttributeDescriptor<std::int32_t> COUNT{fieldOf(&ExampleObject::mCount)};
constexpr NumericAttributeDescriptor<std::int32_t> CACHE{fieldOf(&ExampleObject::mCache)};
constexpr BoolAttributeDescriptor FLAG{fieldOf(&ExampleObject::mFlag)};
constexpr NumericAttributeDescriptor<std::int64_t> POSITION{fieldOf(&ExampleObject::mPosition)};
constexpr NumericAttributeDescriptor<float> GAIN{fieldOf(&ExampleObject::mGain)};
constexpr NumericAttributeDescriptor<double> RATIO{fieldOf(&ExampleObject::mRatio)};
constexpr StringAttributeDescriptor TEXT{fieldOf(&ExampleObject::mText)};
constexpr UUIDAttributeDescriptor IDENTITY{fieldOf(&ExampleObject::mIdentity)};
constexpr EnumAttributeDescriptor TONE{fieldOf(&ExampleObject::mTone), &TONE_IDENTITY};
constexpr ArrayAttributeDescriptor<bool> BITS{fieldOf(&ExampleObject::mBits)};
constexpr ArrayAttributeDescriptor<std::uint8_t> BYTES{fieldOf(&ExampleObject::mBytes)};
constexpr ArrayAttributeDescriptor<std::int16_t> SHORTS{fieldOf(&ExampleObject::mShorts)};
constexpr ArrayAttributeDescriptor<std::int32_t> INTS{fieldOf(&ExampleObject::mInts)};
constexpr ArrayAttributeDescriptor<std::int64_t> LONGS{fieldOf(&ExampleObject::mLongs)};
constexpr ArrayAttributeDescriptor<float> FLOATS{fieldOf(&ExampleObject::mFloats)};
constexpr ArrayAttributeDescriptor<double> DOUBLES{fieldOf(&ExampleObject::mDoubles)};
constexpr ArrayAttributeDescriptor<base::core::String> WORDS{fieldOf(&ExampleObject::mWords)};

constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> ITEMS{
    fieldOf(&ExampleObject::mItems), fieldOf(&ExampleObject::mItemsRelationship), &STRENGTH_SHARED, "example.leaf"};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> PARTS{
    fieldOf(&ExampleObject::mParts), fieldOf(&ExampleObject::mPartsRelationship), &STRENGTH_STRONG, "example.leaf"};
// The one relationship whose list holds plain pointers: unlike the SmartPtr ones, it does not keep
// its targets alive.
constexpr OneToManyRelationshipDescriptor<ModelObject*> FAVOURITES{fieldOf(&ExampleObject::mFavourites),
                                                                  fieldOf(&ExampleObject::mFavouritesRelationship),
                                                                  &STRENGTH_WEAK, "example.leaf"};
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> NEXT{
    fieldOf(&ExampleObject::mNext), fieldOf(&ExampleObject::mNextRelationship), &STRENGTH_SHARED, "example.link"};
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> PARTNER{
    fieldOf(&ExampleObject::mPartner), fieldOf(&ExampleObject::mPartnerRelationship), &STRENGTH_SHARED,
    "example.leaf"};

constexpr MemberDescriptor HOLDER_MEMBERS[] = {
    attribute("count", 1, 0, COUNT),
    attribute("text", 2, 0, TEXT),
    relationship("items", 3, 0, ITEMS),
};
constexpr MemberDescriptor LINK_MEMBERS[] = {relationship("next", 4, 0, NEXT)};
constexpr MemberDescriptor NAMED_MEMBERS[] = {attribute("count", 1, 0, COUNT)};
// Has an attribute for each attribute descriptor above and a strong, a weak and a shared
// relationship. cache is the only transient member, so WriteOptions::DEFAULT leaves it out and
// ALL_PROPERTIES includes it.
constexpr MemberDescriptor EVERYTHING_MEMBERS[] = {
    attribute("flag", 30, 0, FLAG),
    attribute("count", 31, 0, COUNT),
    attribute("position", 32, 0, POSITION),
    attribute("gain", 33, 0, GAIN),
    attribute("ratio", 34, 0, RATIO),
    attribute("text", 35, 0, TEXT),
    attribute("identity", 36, 0, IDENTITY),
    attribute("tone", 37, 0, TONE),
    attribute("bits", 38, 0, BITS),
    attribute("bytes", 39, 0, BYTES),
    attribute("shorts", 40, 0, SHORTS),
    attribute("ints", 41, 0, INTS),
    attribute("longs", 42, 0, LONGS),
    attribute("floats", 43, 0, FLOATS),
    attribute("doubles", 44, 0, DOUBLES),
    attribute("words", 45, 0, WORDS),
    attribute("cache", 46, MEMBER_TRANSIENT, CACHE),
    relationship("parts", 47, 0, PARTS),
    relationship("favourites", 48, 0, FAVOURITES),
    relationship("partner", 49, 0, PARTNER),
};

constexpr ClassDescriptor HOLDER{"holder", 20, ClassRoot::OBJECT, "example.leaf", HOLDER_MEMBERS, &newObject};
constexpr ClassDescriptor LEAF{"leaf", 21, ClassRoot::OBJECT, nullptr, {}, &newObject};
constexpr ClassDescriptor LINK{"link", 22, ClassRoot::OBJECT, "example.leaf", LINK_MEMBERS, &newObject};
constexpr ClassDescriptor NAMED{"named", 0, ClassRoot::OBJECT, nullptr, NAMED_MEMBERS, &newObject};
constexpr ClassDescriptor EVERYTHING{"everything", 23, ClassRoot::OBJECT, "example.leaf", EVERYTHING_MEMBERS,
                                     &newObject};

// holder may stand before leaf although it mentions "example.leaf", because classes refer to one
// another by qualified name and not by address.
constexpr const ClassDescriptor* CLASSES[] = {&HOLDER, &LEAF, &LINK, &NAMED, &EVERYTHING};
constexpr const EnumValue* TONE_VALUES[] = {&TONE_LOW, &TONE_HIGH};
constexpr EnumDescriptor TONE_ENUM{"tone", 9400, TONE_VALUES};
constexpr const EnumDescriptor* ENUMS[] = {&TONE_ENUM};

} // namespace

// The tables it refers to have static storage, so they last as long as the program.
const ModuleDescriptor EXAMPLE{"example", CLASSES, ENUMS, {}};

// Lets go of the shared references so that objects linked in a ring can be freed. With reference
// counting, two links that are each other's mNext would otherwise keep each other alive. mParts
// and mFavourites stay as they are.
void ExampleObject::unlink()
{
    mItems.clear();
    mNext = nullptr;
    mPartner = nullptr;
}

base::core::SmartPtr<Model> newExampleModel()
{
    base::core::SmartPtr<Model> model(new Model());
    registerModule(*model, EXAMPLE);
    return model;
}

// qualifiedClassName must name a class registered in model, such as "example.holder", since the
// definition found is used at once.
base::core::SmartPtr<ExampleObject> create(Model& model, const char* qualifiedClassName)
{
    ClassDefinition* classDefinition = model.getClass(base::core::String(qualifiedClassName));
    // The cast holds for every class of this module, as newObject is the factory of each. The
    // SmartPtr takes the object before initializeProperties runs on it.
    base::core::SmartPtr<ExampleObject> object(static_cast<ExampleObject*>(classDefinition->newInstance()));
    object->initializeProperties();
    return object;
}

} // namespace orrery::core::example_schema
