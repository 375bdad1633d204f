/*
 * Answers whether a change from the front end is allowed, without changing anything itself. Two
 * questions concern the member alone and are read from the flags of its row in the generated
 * schema. The third concerns a concrete pair of owner and item, and returns the reason for a
 * refusal as text.
 */
#include "orrery/client/ReplicaEditRules.h"

#include "orrery/client/ClientOrServer.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"

#include <cstdint>
#include <optional>

namespace orrery::protocol {
namespace {

const orrery::core::ClassDescriptor* descriptorOf(const orrery::core::ClassDefinition& classDefinition)
{
    using orrery::core::GeneratedClassDefinition;
    // The two instantiations of the template are unrelated types, so each needs its own cast.
    if (auto* generated =
            dynamic_cast<const GeneratedClassDefinition<orrery::core::ObjectClassDefinition>*>(&classDefinition)) {
        return &generated->getDescriptor();
    }
    if (auto* generated = dynamic_cast<const GeneratedClassDefinition<orrery::core::UniqueObjectClassDefinition>*>(
            &classDefinition)) {
        return &generated->getDescriptor();
    }
    // Null marks a class definition that carries no generated descriptor; the search for flags
    // then moves on to its super class.
    return nullptr;
}

base::core::String describe(const orrery::core::ModelObject& object)
{
    return object.getClassDefinition()->getName() + base::core::String(" with id ") +
           base::core::String::valueOf(object.getObjectId());
}

/// The MEMBER_* flags that the generated schema gives member; none for a member that the framework itself
/// defines, which the front end never changes.
std::optional<std::uint32_t> schemaFlagsOf(const orrery::core::MemberDefinition& member)
{
    // Each class copies the members of its super classes; the row is with the class that declares the member.
    for (const orrery::core::ClassDefinition* owner = member.getClassDefinition(); owner != nullptr;
         owner = owner->getSuperClass()) {
        const orrery::core::ClassDescriptor* descriptor = descriptorOf(*owner);
        if (descriptor == nullptr) {
            continue;
        }
        for (const orrery::core::MemberDescriptor& row : descriptor->members) {
            // Id and name must both match, so a row with the same id but another name does not
            // lend its flags.
            if (row.id == member.getId() && member.getName() == base::core::String(row.name)) {
                return row.flags;
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool isClientSettable(const orrery::core::MemberDefinition& member)
{
    const std::optional<std::uint32_t> flags = schemaFlagsOf(member);
    // A member without a row is not settable. With a row, the flag has to be present, so flags of
    // 0 give false.
    return flags && (*flags & orrery::core::MEMBER_CLIENT_SETS) != 0;
}

bool isEditableList(const orrery::core::MemberDefinition& member)
{
    const std::optional<std::uint32_t> flags = schemaFlagsOf(member);
    // The sense is reversed here: the flag forbids, so flags of 0 give true. A missing row must
    // still give false, which is why flags is tested first.
    return flags && (*flags & orrery::core::MEMBER_NOT_EDITABLE) == 0;
}

base::core::String whyCannotHold(ClientOrServer& client, orrery::core::RelationshipDefinition& relationship,
                                 orrery::core::ModelObject& owner, orrery::core::ModelObject& item)
{
    const orrery::core::ClassDefinition* target = relationship.getTargetClass();
    // A relationship without a target class accepts no item.
    if (target == nullptr || !item.getClassDefinition()->isSameOrSubclassOf(*target)) {
        return base::core::String("The ") + describe(item) + base::core::String(" is not of the class that ") +
               relationship.getName() + base::core::String(" holds");
    }
    if (relationship.isStrong()) {
        if (item.getOwner() != nullptr) {
            return base::core::String("The ") + describe(item) + base::core::String(" already has an owner");
        }
        // The walk starts at owner itself, so an object put into itself is caught as well. If A
        // owns B and B owns C, placing A into C visits C, B and then A, which is the item. A
        // passes the test above because it has no owner, so only this loop stops the cycle.
        for (const orrery::core::ModelObject* holder = &owner; holder != nullptr; holder = holder->getOwner()) {
            if (holder == &item) {
                return base::core::String("The ") + describe(item) + base::core::String(" would come to own itself");
            }
        }
    } else if (relationship.isWeak() && client.getObjectById(item.getObjectId()) != &item) {
        // The lookup must give back this very object; another object under the same id does not
        // count.
        return base::core::String("The ") + describe(item) +
               base::core::String(" is not in the document, and a weak link cannot keep it");
    }
    // Empty text means yes. A relationship that is neither strong nor weak gets here on the class
    // check alone.
    return base::core::String();
}

} // namespace orrery::protocol
