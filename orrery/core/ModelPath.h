// orrery/core/ModelPath.h — names for model elements relative to the root object of their tree: the empty root
// path, a member of an object ("transport", or "7" with ids), an item of a one-to-many relationship
// ("tracks#2/name", "9#2/12") and a one-to-one relationship instance itself ("$transport", always by name).
// Paths are immutable, built on demand and never cached; any thread may read one.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace base::core {
class OutputStream;
}

namespace orrery::core {

class MemberDefinition;
class ModelElement;
class ModelObject;
class RelationshipDefinition;

class ModelPath : public base::core::Object {
public:
    /// The names form.
    base::core::String toString() const override { return toString(false); }
    /// useIds: members with an id are written as their id, the others by name.
    base::core::String toString(bool useIds) const;
    /// Writes the text of the path.
    virtual void write(base::core::OutputStream& out, bool useIds) const = 0;
    /// The element the path names below root: an object, a member instance, or null when a step finds no object.
    virtual base::core::SmartPtr<ModelElement> resolve(ModelObject& root) const = 0;
    /// The ids forms are equal, so paths that differ only in the names of members with ids are equal.
    bool equals(const ModelPath& other) const { return toString(true) == other.toString(true); }
    bool notEquals(const ModelPath& other) const { return !equals(other); }

protected:
    ModelPath() = default;
    ~ModelPath() override = default;
};

/// The path of a root object, and of an object that no strong relationship holds: the empty text.
class RootPath final : public ModelPath {
public:
    /// The only root path; every path ends in it.
    static const base::core::SmartPtr<RootPath> instance;

    void write(base::core::OutputStream& out, bool useIds) const override;
    /// root itself.
    base::core::SmartPtr<ModelElement> resolve(ModelObject& root) const override;

private:
    RootPath() = default;
};

/// A member of the object at parent; resolving a one-to-one relationship yields the held object.
class MemberPath final : public ModelPath {
public:
    MemberPath(base::core::SmartPtr<ModelPath> parent, MemberDefinition& member);
    ~MemberPath() override;

    void write(base::core::OutputStream& out, bool useIds) const override;
    base::core::SmartPtr<ModelElement> resolve(ModelObject& root) const override;

private:
    const base::core::SmartPtr<ModelPath> mParent;
    const base::core::SmartPtr<MemberDefinition> mMember;
};

/// An item of a one-to-many relationship of the object at parent.
class IndexedMemberPath final : public ModelPath {
public:
    /// relationship must be one-to-many and outlive the path (definitions live as long as their model).
    IndexedMemberPath(base::core::SmartPtr<ModelPath> parent, RelationshipDefinition& relationship,
                      std::uint64_t index);
    ~IndexedMemberPath() override;

    std::uint64_t getIndex() const noexcept { return mIndex; }
    void write(base::core::OutputStream& out, bool useIds) const override;
    /// The item; an index not below the item count throws PathIndexOutOfRangeException.
    base::core::SmartPtr<ModelElement> resolve(ModelObject& root) const override;

private:
    const base::core::SmartPtr<ModelPath> mParent;
    RelationshipDefinition* const mRelationship;
    const std::uint64_t mIndex;
};

/// The one-to-one relationship instance of the object at parent (not the object it holds).
class OneToOneRelationshipPath final : public ModelPath {
public:
    /// relationship must be one-to-one and outlive the path.
    OneToOneRelationshipPath(base::core::SmartPtr<ModelPath> parent, RelationshipDefinition& relationship);
    ~OneToOneRelationshipPath() override;

    void write(base::core::OutputStream& out, bool useIds) const override;
    base::core::SmartPtr<ModelElement> resolve(ModelObject& root) const override;

private:
    const base::core::SmartPtr<ModelPath> mParent;
    RelationshipDefinition* const mRelationship;
};

} // namespace orrery::core
