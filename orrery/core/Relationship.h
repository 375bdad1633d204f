// orrery/core/Relationship.h — the member instances of relationships. Unlike attribute handles they are embedded
// in their object (one per relationship), because a held object's owner reference points at one: the object's
// relationship definition binds each with initialize() before it is used, and the instance dies with the object,
// releasing as it dies the objects held in the relationship. Each forwards to its definition with its object.
#pragma once

#include "orrery/core/Member.h"

#include <cstddef>

namespace orrery::core {

class OneToManyRelationshipDefinition;
class OneToOneRelationshipDefinition;
class RelationshipDefinition;

class Relationship : public Property {
public:
    RelationshipDefinition& getRelationshipDefinition() const;
    /// Empties the storage of the instance's relationship as the instance dies.
    using ReleaseHeld = void (*)(Relationship& instance, void* storage);

    /// Binds the instance embedded in owner and takes one count of its own, so that releasing handles to it
    /// never destroys it. release, when given, empties storage as the instance dies; it must not need the
    /// definition, since an object may outlive its model.
    void initialize(ModelObject& owner, RelationshipDefinition& definition, void* storage = nullptr,
                    ReleaseHeld release = nullptr);

    virtual std::size_t getItemCount() const = 0;
    /// index must be below getItemCount (a one-to-one relationship ignores it).
    virtual ModelObject* getItem(std::size_t index) const = 0;
    /// The position of item; a one-to-many relationship answers the item count when it does not hold item.
    virtual std::size_t indexOf(const ModelObject* item) const = 0;
    virtual bool isObservable() const = 0;
    // No relationship can be observed: both end the process with an illegal-state report.
    virtual void addValueListener(base::core::Object* listener) = 0;
    virtual void removeValueListener(base::core::Object* listener) = 0;
    /// One-to-one: the definition's setValue; one-to-many: an illegal state.
    virtual void setValue(ModelObject* value) = 0;
    /// Only for a weak relationship as item dies without having gone: the storage stops naming item, at every
    /// place, without the definition (nothing is told).
    virtual void forgetWeakItem(const ModelObject& item) noexcept = 0;

protected:
    Relationship() = default;
    /// Runs the release given to initialize, so the object must declare that storage before the instance.
    ~Relationship() override;
    /// The storage given to initialize.
    void* storage() const noexcept { return mStorage; }

private:
    void* mStorage = nullptr;
    ReleaseHeld mRelease = nullptr;
};

/// Bound to a OneToOneRelationshipDefinition for its listeners and setters; the item operations work with any
/// one-to-one definition.
class OneToOneRelationship final : public Relationship {
public:
    /// The held object, or null.
    ModelObject* getValue() const;
    /// 1 while an object is held, else 0.
    std::size_t getItemCount() const override { return getValue() ? 1 : 0; }
    ModelObject* getItem(std::size_t) const override { return getValue(); }
    std::size_t indexOf(const ModelObject*) const override { return 0; }
    bool isObservable() const override;
    bool isSettable() const;
    void addValueListener(base::core::Object* listener) override;
    void removeValueListener(base::core::Object* listener) override;
    void setValue(ModelObject* value) override;
    void forgetWeakItem(const ModelObject& item) noexcept override;
    /// The owner's path, "$" and the relationship's name.
    base::core::SmartPtr<ModelPath> getPath() const override;

private:
    OneToOneRelationshipDefinition& definition() const;
};

/// Bound to a OneToManyRelationshipDefinition for its value and listeners; the item operations work with any
/// one-to-many definition.
class OneToManyRelationship final : public Relationship {
public:
    std::size_t getItemCount() const override;
    ModelObject* getItem(std::size_t index) const override;
    std::size_t indexOf(const ModelObject* item) const override;
    /// A new base::core::Vector<SmartPtr<ModelObject>> of the items in order.
    base::core::SmartPtr<const base::core::Object> getValue() const;
    bool isObservable() const override;
    void addItemListener(base::core::Object* listener);
    void removeItemListener(base::core::Object* listener);
    void addValueListener(base::core::Object* listener) override;
    void removeValueListener(base::core::Object* listener) override;
    void setValue(ModelObject* value) override;
    void forgetWeakItem(const ModelObject& item) noexcept override;

private:
    OneToManyRelationshipDefinition& definition() const;
};

} // namespace orrery::core
