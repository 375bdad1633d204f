// orrery/core/tests/LinkSchema.h — a schema, written as the model generator emits one, whose classes hold every
// kind of relationship (module "test_links"):
// - "node" (9401): "child" (9411, strong, movable, nullable, settable by both sides), "partner" (9412, shared),
//   "buddy" (9413, weak), "children" (9414, strong list), "shared_items" (9415, shared list), "weak_items"
//   (9416, weak list); every target is "node";
// - "leaf" (9402), a subclass of "node" without members of its own; "other" (9403), unrelated to "node";
// - "strict" (9404): "required" (9417, strong, not nullable) and "pair" (9418, strong list of 2 or 3 items).
// One object class stores them all; each object of it records, in linkEvents, what it is told as observer.
#pragma once

#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/Model.h"

#include <string>
#include <vector>

namespace orrery::core::test_links {

extern const ModuleDescriptor TEST_LINKS;

/// "attached <object> to <observer> owned by <owner>", "detached <object> from <observer>[ deleted]", in order.
extern std::vector<std::string> linkEvents;

class LinkObject final : public ModelObject {
public:
    explicit LinkObject(ClassDefinition& classDefinition) : mClass(&classDefinition) {}

    ClassDefinition* getClassDefinition() const override { return mClass; }
    bool observesDescendants() const override { return mObserves; }
    void attachedToObserver(ModelObject* observer) override;
    void detachedFromObserver(ModelObject* observer, bool deleted) override;

    /// Names the object in events.
    std::string mTag;
    bool mObserves = false;

    // Each storage comes before its member instance, as generated: the instance releases the storage as it dies.
    base::core::SmartPtr<ModelObject> mChild;
    OneToOneRelationship mChildRelationship;
    base::core::SmartPtr<ModelObject> mPartner;
    OneToOneRelationship mPartnerRelationship;
    ModelObject* mBuddy = nullptr;
    OneToOneRelationship mBuddyRelationship;
    base::core::SmartPtr<ModelObject> mRequired;
    OneToOneRelationship mRequiredRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mChildren;
    OneToManyRelationship mChildrenRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mSharedItems;
    OneToManyRelationship mSharedItemsRelationship;
    std::vector<ModelObject*> mWeakItems;
    OneToManyRelationship mWeakItemsRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mPair;
    OneToManyRelationship mPairRelationship;

private:
    ClassDefinition* const mClass;
};

/// The tag of a LinkObject, "-" for null.
std::string tagOf(const ModelObject* object);

/// A new model with the module registered.
base::core::SmartPtr<Model> newLinkModel();

/// A new initialised object of the class "test_links.<className>", tagged.
base::core::SmartPtr<LinkObject> createLink(Model& model, const char* className, const std::string& tag);

/// The definition of the relationship of that name in the object's class, as Definition.
template <typename Definition>
Definition& definitionOf(ModelObject& object, const char* name)
{
    return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)));
}

} // namespace orrery::core::test_links
