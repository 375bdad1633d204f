// orrery/core/RelationshipDefinition.h — the schema side of a relationship: a property whose value is made of
// model objects of a target class, held with one of the three strengths of RelationshipStrength.h. One
// definition per relationship of a class, shared by all its objects.
//
// This layer holds what both kinds share: strength, target class, the declared item counts, the items an object
// holds (for the ownership tree, paths and notifications), and the resolution of one related object read from an
// input. OneToOneRelationshipDefinition.h and OneToManyRelationshipDefinition.h build the two kinds on it; the
// generated schema (GeneratedRelationships.h) supplies the storage.
#pragma once

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/RelationshipStrength.h"
#include "orrery/core/RevisionCache.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::core {

class RelationshipDefinition : public PropertyDefinition {
public:
    /// One of STRENGTH_WEAK, STRENGTH_SHARED and STRENGTH_STRONG; compare addresses.
    const base::core::String* getStrength() const noexcept { return mStrength; }
    bool isStrong() const noexcept { return mStrength == &STRENGTH_STRONG; }
    bool isWeak() const noexcept { return mStrength == &STRENGTH_WEAK; }
    const base::core::String& getTargetClassName() const noexcept { return mTargetClassName; }
    /// The class of the related objects, found in the holding class's model; null while it is not registered.
    /// Looked up by name once per revision of the model.
    ClassDefinition* getTargetClass() const;

    /// The identifier of the relationship's values in an object input; null where there is none.
    virtual const io::TypeIdentifier* getTypeIdentifier() const = 0;
    const io::TypeIdentifier* getValueTypeIdentifier() const final { return getTypeIdentifier(); }
    /// The fewest items an input must give.
    virtual std::uint64_t getMinimumCount() const = 0;
    virtual bool hasMaximumCount() const = 0;
    /// The most items an input may give, where hasMaximumCount().
    virtual std::uint64_t getMaximumCount() const = 0;

    /// One-to-many: the number of items; one-to-one: 1 while a value is held or required, else 0.
    virtual std::size_t getItemCount(ModelObject& object) = 0;
    /// One-to-many: the item at index, which must be below getItemCount; one-to-one: the value (or null).
    virtual ModelObject* getItem(ModelObject& object, std::size_t index) = 0;
    /// One-to-many: the position of the first item that is item, or the item count when none is; one-to-one: 0.
    virtual std::size_t indexOf(ModelObject& object, const ModelObject* item) = 0;
    /// Appends the objects that object holds here, in order; a one-to-one relationship without value appends
    /// nothing, a one-to-many relationship appends its null items too.
    virtual void collectItems(ModelObject& object, std::vector<ModelObject*>& items) = 0;
    /// A weak relationship of holder lets go of target, which goes (ModelObject::leaveWeakHolders), through the
    /// relationship's own edit; nothing here.
    virtual void letGoOfWeakTarget(ModelObject& holder, ModelObject& target);

protected:
    /// strength must be one of the three strength objects.
    RelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                           const base::core::String& strength, const base::core::String& targetClassName);

    /// Reads one related object announced as type: a null (answers null), an object in full, an external
    /// reference that options resolve, or a back reference to an object read earlier in info. The object must be
    /// of the target class or a subclass (UnexpectedObjectTypeException). A back reference that names no object
    /// read, or one that a strong relationship may not hold (see mayHold), throws BadObjectReferenceException;
    /// such an external reference throws InvalidExternalReferenceException. An object read in full stays alive
    /// through info until the read ends; a weak or shared relationship notes its link in info, which checks at
    /// the end of the read that the graph keeps the target of every weak link.
    ModelObject* readRelatedObject(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                                   const io::TypeIdentifier& type);
    /// Whether this relationship may hold object, read earlier or resolved: a strong one only an object without
    /// owner that is not still being read, so no object gets two owners or owns itself.
    bool mayHold(const ModelObject& object, const ReadInfo& info) const;

    /// What a weak or shared reference to item becomes in the copy that info records: the copy of item when
    /// there is one; nothing when item is an ancestor of the copy root; otherwise, for a shared reference, a new
    /// copy of item (which info records, so it is made once), held by keep; for a weak reference, item itself,
    /// since an uncounted link cannot keep a copy alive. Runs after the copied tree is complete
    /// (CloneInformation::deferReference), so references into that tree always find their copies.
    ModelObject* redirectReference(ModelObject& item, CloneInformation& info, base::core::SmartPtr<ModelObject>& keep);
    /// Whether a deferred step for a reference to item should wait (CloneInformation::deferReference): for a
    /// shared reference to an owned object without copy, whose owner a later step may still copy with it.
    bool mustWaitForCopy(const ModelObject& item, const CloneInformation& info) const;

private:
    ModelObject& checkTargetClass(ModelObject& object) const;
    /// The same, with the object's class given, so that the object itself is not touched.
    ModelObject& checkTargetClass(ModelObject& object, const ClassDefinition& foundClass) const;

    const base::core::String* mStrength;
    const base::core::String mTargetClassName;
    // Reading resolves the target class for every related object, and a lookup by name costs more than reading a
    // small object.
    RevisionCache<ClassDefinition> mTargetClass;
};

} // namespace orrery::core
