/*
 * Writes paths as text and resolves them to model elements, both by recursion through the parent
 * each path holds. A step first lets its parent write or resolve itself, so the text grows from
 * the root outwards and the lookup descends the same way. The recursion stops at the root path,
 * which writes nothing and yields the object it was given. A step can only go on from an object:
 * when its parent yields anything else, the result is null.
 */
#include "orrery/core/ModelPath.h"

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/PathException.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/StringOutputStream.h"

#include <string>
#include <utility>

namespace orrery::core {

using base::core::SmartPtr;

const SmartPtr<RootPath> RootPath::instance(new RootPath());

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/ModelPath";

/// The parent's text, "/" unless the parent is the root, and the member's id or name.
void writeMemberStep(base::core::OutputStream& out, const ModelPath& parent, const MemberDefinition& member,
                     bool useIds)
{
    parent.write(out, useIds);
    // The first step gets no leading slash: "tracks" below the root, then "/name" after
    // "tracks#2". Comparing addresses is enough because the constructor of RootPath is private and
    // there is one instance.
    if (&parent != RootPath::instance.get()) {
        out.print("/");
    }
    // Id 0 means that the member has no id, so even the ids form can contain names.
    if (useIds && member.getId() != 0) {
        out.print(base::core::String::valueOf(member.getId()));
    } else {
        out.print(member.getName());
    }
}

/// The object that parent names below root, or null when it names something else or nothing.
ModelObject* resolveObject(const ModelPath& parent, ModelObject& root)
{
    const SmartPtr<ModelElement> element = parent.resolve(root);
    // The cast also gives null for a null element, so callers need a single test.
    return dynamic_cast<ModelObject*>(element.get());
}

} // namespace

base::core::String ModelPath::toString(bool useIds) const
{
    base::core::StringOutputStream out;
    try {
        write(out, useIds);
    } catch (const base::core::IOException& exception) {
        base::core::reportAbort(base::core::String("Illegal state: ") + exception.getMessage(), SOURCE, 49);
    }
    return out.toString();
}

void RootPath::write(base::core::OutputStream&, bool) const {}

SmartPtr<ModelElement> RootPath::resolve(ModelObject& root) const
{
    return &root;
}

MemberPath::MemberPath(SmartPtr<ModelPath> parent, MemberDefinition& member)
    : mParent(std::move(parent)), mMember(&member)
{
}

MemberPath::~MemberPath() = default;

void MemberPath::write(base::core::OutputStream& out, bool useIds) const
{
    writeMemberStep(out, *mParent, *mMember, useIds);
}

SmartPtr<ModelElement> MemberPath::resolve(ModelObject& root) const
{
    ModelObject* object = resolveObject(*mParent, root);
    if (!object) {
        return nullptr;
    }
    SmartPtr<Member> member = mMember->getMember(*object);
    // Going through to the held object is what lets a longer path continue below a one-to-one
    // relationship. An attribute or a one-to-many relationship is returned as the member instance.
    if (const auto* relationship = dynamic_cast<const OneToOneRelationship*>(member.get())) {
        return relationship->getValue();
    }
    return member;
}

IndexedMemberPath::IndexedMemberPath(SmartPtr<ModelPath> parent, RelationshipDefinition& relationship,
                                     std::uint64_t index)
    : mParent(std::move(parent)), mRelationship(&relationship), mIndex(index)
{
}

IndexedMemberPath::~IndexedMemberPath() = default;

void IndexedMemberPath::write(base::core::OutputStream& out, bool useIds) const
{
    writeMemberStep(out, *mParent, *mRelationship, useIds);
    out.print("#");
    out.print(std::to_string(mIndex).c_str());
}

SmartPtr<ModelElement> IndexedMemberPath::resolve(ModelObject& root) const
{
    ModelObject* object = resolveObject(*mParent, root);
    if (!object) {
        return nullptr;
    }
    // Indexes start at 0: "tracks#2" needs at least three items and throws with two. A missing
    // parent object gives null instead, as tested above.
    if (mIndex >= mRelationship->getItemCount(*object)) {
        throw PathIndexOutOfRangeException(mIndex);
    }
    return mRelationship->getItem(*object, static_cast<std::size_t>(mIndex));
}

OneToOneRelationshipPath::OneToOneRelationshipPath(SmartPtr<ModelPath> parent, RelationshipDefinition& relationship)
    : mParent(std::move(parent)), mRelationship(&relationship)
{
}

OneToOneRelationshipPath::~OneToOneRelationshipPath() = default;

void OneToOneRelationshipPath::write(base::core::OutputStream& out, bool useIds) const
{
    mParent->write(out, useIds);
    // The "$" serves as the separator too, so no slash precedes it, and useIds affects only the
    // parent's part: "7$transport".
    out.print("$");
    out.print(mRelationship->getName());
}

SmartPtr<ModelElement> OneToOneRelationshipPath::resolve(ModelObject& root) const
{
    ModelObject* object = resolveObject(*mParent, root);
    if (!object) {
        return nullptr;
    }
    // The instance is returned even when it holds no object, unlike MemberPath, which then yields
    // null.
    return mRelationship->getMember(*object);
}

} // namespace orrery::core
