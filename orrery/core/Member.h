// orrery/core/Member.h — member instances: short-lived handles that bind one member definition to one object, so
// that reflective code (paths, expressions) reaches a member of an object as one element. A handle holds no
// value of its own, and must not outlive its object (it does not count it). An attribute handle is made anew
// for each request and lives only as long as a SmartPtr holds it: keep the SmartPtr, not a reference into it.
#pragma once

#include "orrery/core/ModelElement.h"

#include "base/core/String.h"

namespace orrery::core {

class MemberDefinition;

class Member : public ModelElement {
public:
    MemberDefinition* getDefinition() const noexcept { return mDefinition; }
    /// The object the member belongs to.
    ModelObject* getOwner() const override { return mOwner; }
    const base::core::String& getName() const;
    /// This handle, or a handle of the same member of the same object: the definitions are one, or are held by
    /// classes of one line of inheritance and carry the same non-zero id (or, without id, the same name).
    bool isSameObject(const ModelElement* other) const override;
    /// The owner's path followed by this member.
    base::core::SmartPtr<ModelPath> getPath() const override;
    /// A member has no invariants of its own.
    void checkInvariants() override {}

protected:
    /// owner must outlive the handle; definitions live as long as their model.
    Member(ModelObject& owner, MemberDefinition& definition) : mOwner(&owner), mDefinition(&definition) {}
    /// For instances embedded in their object, which bind() later.
    Member() = default;
    ~Member() override = default;

    void bind(ModelObject& owner, MemberDefinition& definition)
    {
        mOwner = &owner;
        mDefinition = &definition;
    }

private:
    ModelObject* mOwner = nullptr;
    MemberDefinition* mDefinition = nullptr;
};

/// The instance of an attribute or a relationship.
class Property : public Member {
protected:
    using Member::Member;
};

} // namespace orrery::core
