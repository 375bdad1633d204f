// orrery/core/OneToManyRelationshipDefinition.h — a relationship that holds an ordered list of objects. The
// generated schema supplies the storage and the edits (GeneratedRelationships.h); this class reads, writes and
// copies the list through them and answers what reflective code asks about the relationship.
//
// Edits come from the front end: insertItem, removeItem (deleted, or released to be inserted elsewhere in the
// same action) and removeAllItems, each notifying the holder first. A list of a strong relationship owns its
// items and holds no null; weak and shared lists may hold nulls. Here every edit reports "Cannot edit items" and
// every listener "<name> is not observable", illegal states that end the process.
#pragma once

#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

class OneToManyRelationshipDefinition : public RelationshipDefinition {
public:
    /// A holder of a list of objects of the target class.
    base::core::SmartPtr<Type> getType() const override;
    /// The object-list identifier.
    const io::TypeIdentifier* getTypeIdentifier() const override;

    /// A new base::core::Vector<SmartPtr<ModelObject>> of the items in order.
    base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject& object) override;
    bool isRequired() const override { return mMinimumCount != 0; }
    bool hasDefaultValue() const override { return mMinimumCount == 0; }
    bool isDefaultValue(ModelObject& object) override { return getItemCount(object) == 0; }
    /// An object starts with no items; there is nothing to set.
    void setToDefaultValue(ModelObject&) override {}
    /// Each item in order: strong, a new copy; weak and shared, see redirectReference (an item that becomes
    /// nothing is left out; a null item of a weak or shared list stays null).
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override;
    /// A list, or a single null, object, external or back reference; then the count is checked against the
    /// limits (InvalidNumberOfObjectsInOneToManyRelationshipException), with the items read so far kept. A null
    /// item of a strong list throws NullValueNotAllowedException.
    void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& streamType,
              ModelObject& object) override;
    /// An object list: each item as null, a back reference or the object in full.
    void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) override;

    std::uint64_t getMinimumCount() const override { return mMinimumCount; }
    bool hasMaximumCount() const override { return mHasMaximum; }
    std::uint64_t getMaximumCount() const override { return mMaximumCount; }
    void collectItems(ModelObject& object, std::vector<ModelObject*>& items) override;

    // The edits of the front end. index must be at most the item count for an insertion and below it for a
    // removal, where item is the item at index; the client checks the indices of its requests.
    virtual void insertItem(ModelObject& object, ModelObject* item, std::size_t index);
    virtual void removeItem(ModelObject& object, ModelObject* item, std::size_t index, bool deleted);
    virtual void removeAllItems(ModelObject& object);

    virtual bool isObservable() const { return true; }
    // Listeners are Objects of a kind that no relationship accepts: each reports "<name> is not observable".
    virtual void addItemListener(ModelObject& object, base::core::Object* listener);
    virtual void removeItemListener(ModelObject& object, base::core::Object* listener);

protected:
    /// The counts that an input must respect; without maximum, maximumCount is not consulted.
    OneToManyRelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                                    const base::core::String& strength, const base::core::String& targetClassName,
                                    std::uint64_t minimumCount, std::uint64_t maximumCount, bool hasMaximum);

    /// Appends item as reading and copying do, without notification; a strong relationship owns it. item may
    /// be null only in a weak or shared list.
    virtual void appendItem(ModelObject& object, ModelObject* item) = 0;

private:
    /// Appends an item read from an input, refusing a null in a strong list.
    void appendReadItem(ModelObject& object, ModelObject* item);

    const std::uint64_t mMinimumCount;
    const std::uint64_t mMaximumCount;
    const bool mHasMaximum;
};

} // namespace orrery::core
