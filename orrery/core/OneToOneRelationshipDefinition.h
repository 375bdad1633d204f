// orrery/core/OneToOneRelationshipDefinition.h — a relationship that holds one object or none. The generated
// schema supplies the storage (GeneratedRelationships.h); this class reads, writes and copies the value through
// it, and answers what reflective code asks about the relationship.
//
// Edits: the generated setter (replaceValue) notifies the holder, stores and owns the value. setValue is the
// engine's wish for a new value: it is only recorded for the front end, whose answer comes back through
// setValueFromClient. A relationship whose class does not allow an edit reports an illegal state, which ends
// the process; no relationship can be observed.
#pragma once

#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

class OneToOneRelationshipDefinition : public RelationshipDefinition {
public:
    /// Whether the relationship may hold no object; otherwise an input must give one.
    bool isNullable() const noexcept { return mNullable; }
    bool isOneToOne() const override { return true; }
    /// A holder of one object of the target class.
    base::core::SmartPtr<Type> getType() const override;
    /// A one-to-one relationship has no identifier of its own: an assertion failure, then null.
    const io::TypeIdentifier* getTypeIdentifier() const override;

    /// The held object, or null.
    virtual ModelObject* getValue(ModelObject& object) = 0;
    base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject& object) override;
    bool isRequired() const override { return !mNullable; }
    bool hasDefaultValue() const override { return mNullable; }
    bool isDefaultValue(ModelObject& object) override { return getValue(object) == nullptr; }
    /// An object starts without value; there is nothing to set.
    void setToDefaultValue(ModelObject&) override {}
    /// Strong: a new copy of the value; weak and shared: see redirectReference.
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override;
    /// A null (NullValueNotAllowedException unless nullable), an object, an external or a back reference.
    void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& streamType,
              ModelObject& object) override;
    /// Null, a back reference to an object written before, or the object in full.
    void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) override;

    std::uint64_t getMinimumCount() const override { return mNullable ? 0 : 1; }
    bool hasMaximumCount() const override { return true; }
    std::uint64_t getMaximumCount() const override { return 1; }
    /// 1 while an object is held or one is required, else 0.
    std::size_t getItemCount(ModelObject& object) override;
    /// The held object; index is ignored.
    ModelObject* getItem(ModelObject& object, std::size_t) override { return getValue(object); }
    std::size_t indexOf(ModelObject&, const ModelObject*) override { return 0; }
    void collectItems(ModelObject& object, std::vector<ModelObject*>& items) override;

    virtual bool isObservable() const { return true; }
    /// Whether the engine may ask for a new value (setValue).
    virtual bool isSettable() const { return true; }
    // Listeners are Objects of a kind that no relationship accepts: each reports "<name> is not observable".
    virtual void addValueListener(ModelObject& object, base::core::Object* listener);
    virtual void removeValueListener(ModelObject& object, base::core::Object* listener);
    /// Records the engine's wish that object hold value (null: none) for the front end; the value stays. Here:
    /// "<name> is not settable".
    virtual void setValue(ModelObject& object, ModelObject* value);
    /// Stores a value that the front end chose, through the generated setter. Here: "<name> is not settable".
    virtual void setValueFromClient(ModelObject& object, ModelObject* value);
    /// The generated setter: when value is not the held object, notifyRelationshipValueReplaced on object (the
    /// old value is deleted), then the old value loses and value gains object as owner (strong) and value is
    /// stored, then notifyChildAttached (strong).
    virtual void replaceValue(ModelObject& object, ModelObject* value) = 0;

protected:
    OneToOneRelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                                   const base::core::String& strength, const base::core::String& targetClassName,
                                   bool nullable);

    /// Stores value (not null) as reading and copying do, without notification; a strong relationship owns it.
    virtual void storeValue(ModelObject& object, ModelObject* value) = 0;

private:
    const bool mNullable;
};

} // namespace orrery::core
