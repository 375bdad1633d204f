// orrery/core/GeneratedRelationships.h — the relationship rows of the generated schema. For each relationship the
// generator emits one constant descriptor (the fields of the model class that store the value and embed the
// member instance, the strength, the target class and the limits) and a row made with relationship(); the row's
// flags say who may set a one-to-one value, whether the front end may edit a list, whether single list edits are
// announced, whether a copy takes the value and whether an input may lack it. Shared definition classes,
// compiled once in GeneratedRelationships.cpp, store, insert, remove and replace through the descriptor and
// notify as the ownership tree requires, so no code is emitted per relationship:
//
//   constexpr OneToOneRelationshipDescriptor<SmartPtr<ModelObject>> SONG_TRANSPORT{
//       fieldOf(&Song::mTransport), fieldOf(&Song::mTransportRelationship), &STRENGTH_STRONG, "song.transport"};
//   constexpr OneToManyRelationshipDescriptor<ModelObject*> SONG_FAVOURITES{
//       fieldOf(&Song::mFavourites), fieldOf(&Song::mFavouritesRelationship), &STRENGTH_WEAK, "song.track"};
//   constexpr MemberDescriptor SONG_MEMBERS[] = {relationship("transport", 7, MEMBER_CLIENT_SETS, SONG_TRANSPORT),
//                                                relationship("favourites", 10, 0, SONG_FAVOURITES)};
//
// Storage is ModelObject* for "weak" relationships (uncounted) and base::core::SmartPtr<ModelObject> for "shared"
// and "strong" ones; the model class's typed accessors cast. The member instance fields are bound on first use.
#pragma once

#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipStrength.h"

#include <cstdint>
#include <vector>

namespace orrery::core {

/// Movable: the front end may release the value for a move (MovableOneToOneRelationshipDefinition).
template <typename Storage, bool Movable = false>
struct OneToOneRelationshipDescriptor {
    Storage ModelObject::*field;
    OneToOneRelationship ModelObject::*member;
    /// &STRENGTH_WEAK with ModelObject* storage; &STRENGTH_SHARED or &STRENGTH_STRONG with SmartPtr storage.
    const base::core::String* strength;
    /// The qualified name of the target class.
    const char* targetClassName;
    bool nullable = true;
    /// The record's hand-written handling of a value from the front end (recordSetter); null: the generated setter.
    void (*clientHandler)(ModelObject& object, ModelObject* value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

template <typename Storage>
using MovableOneToOneRelationshipDescriptor = OneToOneRelationshipDescriptor<Storage, true>;

template <typename Storage>
struct OneToManyRelationshipDescriptor {
    std::vector<Storage> ModelObject::*field;
    OneToManyRelationship ModelObject::*member;
    /// As for one-to-one relationships.
    const base::core::String* strength;
    const char* targetClassName;
    std::uint64_t minimumCount = 0;
    std::uint64_t maximumCount = 0;
    bool hasMaximum = false;

    static MemberDefinition* create(const MemberDescriptor& row);
};

extern template struct OneToOneRelationshipDescriptor<ModelObject*, false>;
extern template struct OneToOneRelationshipDescriptor<base::core::SmartPtr<ModelObject>, false>;
extern template struct OneToOneRelationshipDescriptor<ModelObject*, true>;
extern template struct OneToOneRelationshipDescriptor<base::core::SmartPtr<ModelObject>, true>;
extern template struct OneToManyRelationshipDescriptor<ModelObject*>;
extern template struct OneToManyRelationshipDescriptor<base::core::SmartPtr<ModelObject>>;

/// The row of a relationship; descriptor must be static, since the row keeps its address. Flags of one-to-one
/// relationships: MEMBER_ENGINE_SETS allows setValue, MEMBER_CLIENT_SETS setValueFromClient; of one-to-many
/// relationships: MEMBER_NOT_EDITABLE, MEMBER_QUIET_ITEM_EDITS; of both: MEMBER_TRANSIENT, MEMBER_NOT_CLONED,
/// MEMBER_NOT_OBSERVABLE, and MEMBER_OPTIONAL for one-to-one.
template <typename Descriptor>
constexpr MemberDescriptor relationship(const char* name, std::int32_t id, std::uint32_t flags,
                                        const Descriptor& descriptor)
{
    return MemberDescriptor{name, id, flags, ClassDefinition::MemberKind::RELATIONSHIP, &Descriptor::create,
                            &descriptor};
}

} // namespace orrery::core
