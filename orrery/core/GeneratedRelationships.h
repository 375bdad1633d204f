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
// A model class declares each relationship's storage before its member instance (checked when the instance is
// bound): the instance dies first and releases what the storage holds, after the objects it held have stopped
// naming it as their owner, so an object that lives on elsewhere never points into its freed owner.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipStrength.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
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

/// The generated base's list edits, which a one-to-many definition's insertItem, removeItem and removeAllItems
/// call, so that a record's overrides of them run whoever edits the list.
struct ListEditHandlers {
    void (*insert)(ModelObject& object, ModelObject* item, std::size_t index);
    void (*remove)(ModelObject& object, ModelObject* item, std::size_t index, bool deleted);
    void (*removeAll)(ModelObject& object);
};

/// The generated base's list reads, which a one-to-many definition's getItemCount, getItem and indexOf call, so
/// that a record's overrides of them answer whoever reads the list.
struct ListReadHandlers {
    std::size_t (*count)(ModelObject& object);
    ModelObject* (*item)(ModelObject& object, std::size_t index);
    std::size_t (*indexOf)(ModelObject& object, const ModelObject* item);
};

template <typename Method>
struct MethodClass;

template <typename Result, typename Class, typename... Parameters>
struct MethodClass<Result (Class::*)(Parameters...)> {
    using Type = Class;
};

template <typename Result, typename Class, typename... Parameters>
struct MethodClass<Result (Class::*)(Parameters...) const> {
    using Type = Class;
};

/// The handlers that call the three virtual list reads of a generated base.
template <auto Count, auto Item, auto IndexOf>
struct ListReads {
    using Class = typename MethodClass<decltype(Count)>::Type;
    static_assert(std::is_base_of_v<ModelObject, Class>, "list reads belong to a model class");

    static std::size_t count(ModelObject& object) { return (static_cast<Class&>(object).*Count)(); }
    static ModelObject* item(ModelObject& object, std::size_t index)
    {
        return (static_cast<Class&>(object).*Item)(index);
    }
    static std::size_t indexOf(ModelObject& object, const ModelObject* item)
    {
        return (static_cast<Class&>(object).*IndexOf)(item);
    }

    static constexpr ListReadHandlers HANDLERS{&count, &item, &indexOf};
};

/// The handlers that call the three virtual list edits of a generated base.
template <auto Insert, auto Remove, auto RemoveAll>
struct ListEdits {
    using Class = typename MethodClass<decltype(Insert)>::Type;
    static_assert(std::is_base_of_v<ModelObject, Class>, "list edits belong to a model class");

    static void insert(ModelObject& object, ModelObject* item, std::size_t index)
    {
        (static_cast<Class&>(object).*Insert)(item, index);
    }
    static void remove(ModelObject& object, ModelObject* item, std::size_t index, bool deleted)
    {
        (static_cast<Class&>(object).*Remove)(item, index, deleted);
    }
    static void removeAll(ModelObject& object) { (static_cast<Class&>(object).*RemoveAll)(); }

    static constexpr ListEditHandlers HANDLERS{&insert, &remove, &removeAll};
};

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
    /// Null: the definition edits the storage itself.
    const ListEditHandlers* edits = nullptr;
    /// Null: the definition reads the storage itself.
    const ListReadHandlers* reads = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

extern template struct OneToOneRelationshipDescriptor<ModelObject*, false>;
extern template struct OneToOneRelationshipDescriptor<base::core::SmartPtr<ModelObject>, false>;
extern template struct OneToOneRelationshipDescriptor<ModelObject*, true>;
extern template struct OneToOneRelationshipDescriptor<base::core::SmartPtr<ModelObject>, true>;
extern template struct OneToManyRelationshipDescriptor<ModelObject*>;
extern template struct OneToManyRelationshipDescriptor<base::core::SmartPtr<ModelObject>>;

// The generated edits themselves, which the base's list edits perform (the definition's own edits call those);
// definition must be a generated one-to-many definition.
void insertStoredItem(OneToManyRelationshipDefinition& definition, ModelObject& object, ModelObject* item,
                      std::size_t index);
void removeStoredItem(OneToManyRelationshipDefinition& definition, ModelObject& object, ModelObject* item,
                      std::size_t index, bool deleted);
void removeAllStoredItems(OneToManyRelationshipDefinition& definition, ModelObject& object);

template <typename Member>
void insertStored(ModelObject& object, ModelObject* item, std::size_t index)
{
    insertStoredItem(Member::in(*object.getClassDefinition()), object, item, index);
}

template <typename Member>
void removeStored(ModelObject& object, ModelObject* item, std::size_t index, bool deleted)
{
    removeStoredItem(Member::in(*object.getClassDefinition()), object, item, index, deleted);
}

template <typename Member>
void removeAllStored(ModelObject& object)
{
    removeAllStoredItems(Member::in(*object.getClassDefinition()), object);
}

/// The row of a relationship; descriptor must be static, since the row keeps its address. Flags of one-to-one
/// relationships: MEMBER_ENGINE_SETS allows setValue, MEMBER_CLIENT_SETS setValueFromClient; of one-to-many
/// relationships: MEMBER_NOT_EDITABLE, MEMBER_QUIET_ITEM_EDITS; of both: MEMBER_TRANSIENT, MEMBER_NOT_CLONED,
/// MEMBER_NOT_OBSERVABLE, and MEMBER_OPTIONAL and MEMBER_REQUIRED for one-to-one.
template <typename Descriptor>
constexpr MemberDescriptor relationship(const char* name, std::int32_t id, std::uint32_t flags,
                                        const Descriptor& descriptor)
{
    return MemberDescriptor{name, id, flags, ClassDefinition::MemberKind::RELATIONSHIP, &Descriptor::create,
                            &descriptor};
}

} // namespace orrery::core
