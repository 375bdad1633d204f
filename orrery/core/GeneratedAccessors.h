// orrery/core/GeneratedAccessors.h — the bodies of the typed accessors that generated model classes declare per
// member (get, set, store and report a value, count, read, insert and remove list items). The generator emits each
// accessor as a one-line inline forward to one of these templates, naming the member by its facade (a MemberSlot),
// so the behaviour stays in the member's shared definition and a value from anywhere takes the same path:
//
//   void setGain(double value) { orrery::core::setFromClient<GainClass::GainAttributeDefinition>(*this, value); }
//   std::size_t getTrackCount() const { return mTracks.size(); }
//   void insertIntoTracks(orrery::core::ModelObject* item, std::size_t index)
//   {
//       orrery::core::insertItem<SongClass::TracksRelationshipDefinition>(*this, item, index);
//   }
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/Object.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orrery::core {

/// The definition of Member in object's class.
template <typename Member>
auto& definitionIn(const ModelObject& object)
{
    return Member::in(*object.getClassDefinition());
}

/// A value from the front end, as the definition takes it.
template <typename Member, typename Value>
void setFromClient(ModelObject& object, const Value& value)
{
    definitionIn<Member>(object).setValueFromClient(object, value);
}

/// A value from the front end, as the definition takes it; true when the stored field changed (a NaN stored
/// again counts as a change, as the store compares it).
template <typename Member, typename Field, typename Value>
bool setFromClientChanged(ModelObject& object, const Field& field, const Value& value)
{
    const Field before = field;
    setFromClient<Member>(object, value);
    return !(field == before);
}

/// The engine's change of a value, which the definition records for the front end.
template <typename Member, typename Value>
void changeValue(ModelObject& object, const Value& value)
{
    definitionIn<Member>(object).setValue(object, value);
}

/// The engine's change of a value whose definition refuses the engine (a typed change<Member> the schema keeps
/// all the same): recorded for the front end, then stored. Needs GeneratedAttributes.h, as every attribute does.
template <typename Member, typename Value>
void changeTyped(ModelObject& object, const Value& value)
{
    recordAndStore(definitionIn<Member>(object), object, value);
}

/// The generated store of a value from the front end: only a different value is stored. Strings compare by
/// content (a null buffer is the empty string), a NaN differs from everything, a narrow field compares widened.
template <typename Field, typename Value>
void storeChanged(Field& field, const Value& value)
{
    if (static_cast<Value>(field) != value) {
        field = static_cast<Field>(value);
    }
}

/// The generated silent store of a number or bool: a different value is stored, nothing is recorded or sent; answers
/// the value held before, widened from a narrow field.
template <typename Field, typename Value>
Value storeSilently(Field& field, Value value)
{
    const Value previous = static_cast<Value>(field);
    storeChanged(field, value);
    return previous;
}

/// The generated setter of a one-to-one relationship: a different value replaces the stored one, announced.
template <typename Member>
void replaceValue(ModelObject& object, ModelObject* value)
{
    definitionIn<Member>(object).replaceValue(object, value);
}

inline ModelObject* pointerOf(ModelObject* item)
{
    return item;
}

inline ModelObject* pointerOf(const base::core::SmartPtr<ModelObject>& item)
{
    return item.get();
}

/// The item at index of a list's storage; index must be below its size.
template <typename Storage>
ModelObject* itemAt(const std::vector<Storage>& items, std::size_t index)
{
    BASE_ASSERT(index < items.size(), "Item index beyond the end of a relationship");
    return pointerOf(items[index]);
}

/// The index of the first item that is item itself; the item count when there is none.
template <typename Storage>
std::size_t indexOfItem(const std::vector<Storage>& items, const ModelObject* item)
{
    const auto found =
        std::find_if(items.begin(), items.end(), [item](const Storage& held) { return pointerOf(held) == item; });
    return static_cast<std::size_t>(found - items.begin());
}

/// Inserts item before index (the item count appends) through the list's definition.
template <typename Member>
void insertItem(ModelObject& object, ModelObject* item, std::size_t index)
{
    definitionIn<Member>(object).insertItem(object, item, index);
}

/// Removes item, which must be at index, through the list's definition; deleted: the item is discarded, not moved.
template <typename Member>
void removeItem(ModelObject& object, ModelObject* item, std::size_t index, bool deleted)
{
    definitionIn<Member>(object).removeItem(object, item, index, deleted);
}

/// Removes the item at index, as removeItem.
template <typename Member>
void removeItemAt(ModelObject& object, std::size_t index, bool deleted)
{
    removeItem<Member>(object, definitionIn<Member>(object).getItem(object, index), index, deleted);
}

/// Empties the list through its definition, which announces it unless the list is empty.
template <typename Member>
void removeAllItems(ModelObject& object)
{
    definitionIn<Member>(object).removeAllItems(object);
}

} // namespace orrery::core
