// orrery/core/tests/GraphTestSchema.h — the schema of the object-graph round-trip tests, module "graph", built
// with the generated attribute and relationship rows, so that random graphs can hold every kind of member:
// - "element" (9501, abstract): "name" string, "weight" int32, "cache" transient int32 (default 7);
// - "node" (9502, an element): "children" strong list, "child" strong and nullable, "partner" shared, "buddy"
//   weak, "shared_items" shared list, "weak_items" weak list, "stash" transient strong list; every target is
//   "element";
// - "big_node" (9503, a node): "flag" bool, "extras" strong list and "anchor" weak, declared after the inherited
//   links, so that a strong relationship follows weak and shared ones on the wire;
// - "leaf" (9504, an element): one attribute of each further family (int64, float, double, UUID, enumeration
//   "mood", the eight array kinds) and "note", a transient string (default "none");
// - "named_leaf" (no id, so it travels by name): a leaf without members of its own.
// One object class stores them all. Shared links may form cycles: unlinkGraph breaks them before release.
#pragma once

#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <vector>

namespace orrery::core::graph_schema {

inline constexpr EnumIdentity MOOD_IDENTITY{"graph.mood", 9509};
using Mood = GeneratedEnumValue<MOOD_IDENTITY>;
inline const Mood MOOD_CALM{"calm", 0};
inline const Mood MOOD_BUSY{"busy", 1};
inline const Mood MOOD_WILD{"wild", 5};

class GraphObject final : public ModelObject {
public:
    explicit GraphObject(ClassDefinition& classDefinition) : mClass(&classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

    base::core::String mName;
    std::int32_t mWeight = 0;
    std::int32_t mCache = 0;
    bool mFlag = false;
    std::int64_t mPosition = 0;
    float mGain = 0;
    double mRatio = 0;
    base::core::UUID mIdentity;
    const EnumValue* mMood = nullptr;
    base::core::String mNote;
    std::vector<bool> mBits;
    std::vector<std::uint8_t> mBytes;
    std::vector<std::int16_t> mShorts;
    std::vector<std::int32_t> mInts;
    std::vector<std::int64_t> mLongs;
    std::vector<float> mFloats;
    std::vector<double> mDoubles;
    std::vector<base::core::String> mWords;

    // Each storage comes before its member instance, as generated: the instance releases the storage as it dies.
    std::vector<base::core::SmartPtr<ModelObject>> mChildren;
    OneToManyRelationship mChildrenRelationship;
    base::core::SmartPtr<ModelObject> mChild;
    OneToOneRelationship mChildRelationship;
    base::core::SmartPtr<ModelObject> mPartner;
    OneToOneRelationship mPartnerRelationship;
    ModelObject* mBuddy = nullptr;
    OneToOneRelationship mBuddyRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mSharedItems;
    OneToManyRelationship mSharedItemsRelationship;
    std::vector<ModelObject*> mWeakItems;
    OneToManyRelationship mWeakItemsRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mStash;
    OneToManyRelationship mStashRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mExtras;
    OneToManyRelationship mExtrasRelationship;
    ModelObject* mAnchor = nullptr;
    OneToOneRelationship mAnchorRelationship;

private:
    ClassDefinition* const mClass;
};

extern const ModuleDescriptor GRAPH;

/// A new model with the "graph" module registered.
base::core::SmartPtr<Model> newGraphModel();

/// A new, initialised object of the class "graph.<className>" in model.
base::core::SmartPtr<GraphObject> create(Model& model, const char* className);

/// Drops the shared links of every object that root reaches, so that a graph holding itself can be released.
void unlinkGraph(ModelObject& root);

} // namespace orrery::core::graph_schema
