/*
 * Defines a module of four classes whose descriptors point at the fields of LinkObject, the one
 * C++ class behind them. newLinkModel registers the module in a fresh model; createLink then looks
 * a class up by its full name and has it build an object through newLinkObject. The objects append
 * what they are told as observed objects to linkEvents. That list is shared by all models in the
 * process and is not cleared here, so a test clears it before the steps it wants to see.
 */
#include "orrery/core/tests/LinkSchema.h"

#include "orrery/core/ClassDefinition.h"

namespace orrery::core::test_links {

std::vector<std::string> linkEvents;

namespace {

using base::core::SmartPtr;

// Factory of all four classes: the definition passed in is what tells a node from a leaf or a
// strict object. The caller takes over the new object, as createLink does with a smart pointer.
ModelObject* newLinkObject(ClassDefinition& classDefinition)
{
    return new LinkObject(classDefinition);
}

constexpr const char* NODE = "test_links.node";
// Given to child alone; partner and buddy carry just the client flag, and the other members carry
// neither.
constexpr std::uint32_t BOTH_SET = MEMBER_ENGINE_SETS | MEMBER_CLIENT_SETS;

// In these descriptors the storage type follows the strength: strong and shared targets sit in
// smart pointers, weak ones in plain pointers that do not keep the target alive.
constexpr MovableOneToOneRelationshipDescriptor<SmartPtr<ModelObject>> CHILD{
    fieldOf(&LinkObject::mChild), fieldOf(&LinkObject::mChildRelationship), &STRENGTH_STRONG, NODE};
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> PARTNER{
    fieldOf(&LinkObject::mPartner), fieldOf(&LinkObject::mPartnerRelationship), &STRENGTH_SHARED, NODE};
constexpr OneToOneRelationshipDescriptor<ModelObject*> BUDDY{
    fieldOf(&LinkObject::mBuddy), fieldOf(&LinkObject::mBuddyRelationship), &STRENGTH_WEAK, NODE};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> CHILDREN{
    fieldOf(&LinkObject::mChildren), fieldOf(&LinkObject::mChildrenRelationship), &STRENGTH_STRONG, NODE};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> SHARED_ITEMS{
    fieldOf(&LinkObject::mSharedItems), fieldOf(&LinkObject::mSharedItemsRelationship), &STRENGTH_SHARED, NODE};
constexpr OneToManyRelationshipDescriptor<ModelObject*> WEAK_ITEMS{
    fieldOf(&LinkObject::mWeakItems), fieldOf(&LinkObject::mWeakItemsRelationship), &STRENGTH_WEAK, NODE};
constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> REQUIRED{
    fieldOf(&LinkObject::mRequired), fieldOf(&LinkObject::mRequiredRelationship), &STRENGTH_STRONG, NODE, false};
constexpr OneToManyRelationshipDescriptor<SmartPtr<ModelObject>> PAIR{
    fieldOf(&LinkObject::mPair), fieldOf(&LinkObject::mPairRelationship), &STRENGTH_STRONG, NODE, 2, 3, true};

constexpr MemberDescriptor NODE_MEMBERS[] = {
    // Owners first, as the generator orders them: a writer writes an object in full where it first meets it,
    // so its owner's back reference then finds it already complete.
    relationship("child", 9411, BOTH_SET, CHILD),
    relationship("children", 9414, 0, CHILDREN),
    relationship("partner", 9412, MEMBER_CLIENT_SETS, PARTNER),
    relationship("buddy", 9413, MEMBER_CLIENT_SETS, BUDDY),
    relationship("shared_items", 9415, 0, SHARED_ITEMS),
    relationship("weak_items", 9416, 0, WEAK_ITEMS),
};
// Kept apart from NODE_MEMBERS, so a plain node has neither a required target nor a minimum item
// count to meet.
constexpr MemberDescriptor STRICT_MEMBERS[] = {
    relationship("required", 9417, 0, REQUIRED),
    relationship("pair", 9418, 0, PAIR),
};

constexpr ClassDescriptor NODE_CLASS{"node", 9401, ClassRoot::OBJECT, nullptr, NODE_MEMBERS, &newLinkObject};
// Names its super class by full name, module included, and lists no members.
constexpr ClassDescriptor LEAF_CLASS{"leaf", 9402, ClassRoot::OBJECT, NODE, {}, &newLinkObject};
constexpr ClassDescriptor OTHER_CLASS{"other", 9403, ClassRoot::OBJECT, nullptr, {}, &newLinkObject};
constexpr ClassDescriptor STRICT_CLASS{"strict", 9404, ClassRoot::OBJECT, nullptr, STRICT_MEMBERS, &newLinkObject};

constexpr const ClassDescriptor* CLASSES[] = {&NODE_CLASS, &LEAF_CLASS, &OTHER_CLASS, &STRICT_CLASS};

} // namespace

// The extern declaration in the header gives this const object external linkage; without it, const
// at namespace scope would be local to one translation unit.
const ModuleDescriptor TEST_LINKS{"test_links", CLASSES, {}, {}};

// dynamic_cast yields null for a null pointer and for an object of another C++ class, so both read
// "-".
std::string tagOf(const ModelObject* object)
{
    const auto* link = dynamic_cast<const LinkObject*>(object);
    return link ? link->mTag : "-";
}

void LinkObject::attachedToObserver(ModelObject* observer)
{
    // The owner is read during the call, so the event also shows whether ownership was already set
    // when the observer was announced.
    linkEvents.push_back("attached " + mTag + " to " + tagOf(observer) + " owned by " + tagOf(getOwner()));
}

void LinkObject::detachedFromObserver(ModelObject* observer, bool deleted)
{
    linkEvents.push_back("detached " + mTag + " from " + tagOf(observer) + (deleted ? " deleted" : ""));
}

SmartPtr<Model> newLinkModel()
{
    SmartPtr<Model> model(new Model());
    registerModule(*model, TEST_LINKS);
    return model;
}

SmartPtr<LinkObject> createLink(Model& model, const char* className, const std::string& tag)
{
    ClassDefinition* classDefinition = model.getClass(base::core::String("test_links.") + className);
    // The static_cast holds because the classes of this module share newLinkObject as their
    // factory.
    SmartPtr<LinkObject> object(static_cast<LinkObject*>(classDefinition->newInstance()));
    object->initializeProperties();
    object->mTag = tag;
    return object;
}

} // namespace orrery::core::test_links
