// orrery/core/tests/CompactBinaryTestSchema.h — the schema of the compact binary tests and fuzz target, module
// "example", built with the generated attribute and relationship rows:
// - "leaf" (id 21): no properties; the super class of every other class but "named", so any list takes any
//   object;
// - "holder" (20): "count" int32, "text" string, "items" shared list of leaves — the shape of the format's
//   reference example, whose list refers back to its holder;
// - "link" (22): "next", a shared one-to-one link;
// - "named" (no id, so it travels by name): "count";
// - "everything" (23): one attribute of each of the sixteen families, a transient int32 "cache", a strong list
//   "parts", a weak list "favourites" and a shared one-to-one "partner".
// Shared links can form cycles (an object holding itself); ExampleObject::unlink breaks them.
#pragma once

#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <vector>

namespace orrery::core::example_schema {

inline constexpr EnumIdentity TONE_IDENTITY{"example.tone", 9400};
using Tone = GeneratedEnumValue<TONE_IDENTITY>;
inline const Tone TONE_LOW{"low", 0};
inline const Tone TONE_HIGH{"high", 1};

class ExampleObject final : public ModelObject {
public:
    explicit ExampleObject(ClassDefinition& classDefinition) : mClass(&classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

    /// Drops the shared links, so that a graph that holds itself can be released.
    void unlink();

    std::int32_t mCount = 0;
    std::int32_t mCache = 0;
    bool mFlag = false;
    std::int64_t mPosition = 0;
    float mGain = 0;
    double mRatio = 0;
    base::core::String mText;
    base::core::UUID mIdentity;
    const EnumValue* mTone = nullptr;
    std::vector<bool> mBits;
    std::vector<std::uint8_t> mBytes;
    std::vector<std::int16_t> mShorts;
    std::vector<std::int32_t> mInts;
    std::vector<std::int64_t> mLongs;
    std::vector<float> mFloats;
    std::vector<double> mDoubles;
    std::vector<base::core::String> mWords;

    std::vector<base::core::SmartPtr<ModelObject>> mItems;
    OneToManyRelationship mItemsRelationship;
    std::vector<base::core::SmartPtr<ModelObject>> mParts;
    OneToManyRelationship mPartsRelationship;
    std::vector<ModelObject*> mFavourites;
    OneToManyRelationship mFavouritesRelationship;
    base::core::SmartPtr<ModelObject> mNext;
    OneToOneRelationship mNextRelationship;
    base::core::SmartPtr<ModelObject> mPartner;
    OneToOneRelationship mPartnerRelationship;

private:
    ClassDefinition* const mClass;
};

extern const ModuleDescriptor EXAMPLE;

/// A new model with the "example" module registered.
base::core::SmartPtr<Model> newExampleModel();

/// A new, initialised object of the class of that qualified name in model.
base::core::SmartPtr<ExampleObject> create(Model& model, const char* qualifiedClassName);

} // namespace orrery::core::example_schema
