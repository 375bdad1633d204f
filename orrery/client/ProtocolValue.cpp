/*
 * Turns a value of the engine into the protocol record that carries it to the peer. The entry
 * point tests the value in a fixed order: null, the exact box classes, an array of long long, a
 * list of model objects, and last the two open families of model objects and enumeration values.
 * The first match decides the record. A list goes back through the same entry point for its items,
 * and a value that matches nothing ends in the failure at the bottom.
 */
#include "orrery/client/ProtocolValue.h"

#include "orrery/client/BoolProtocolValue.h"
#include "orrery/client/ByteArrayProtocolValue.h"
#include "orrery/client/ByteProtocolValue.h"
#include "orrery/client/DoubleArrayProtocolValue.h"
#include "orrery/client/DoubleProtocolValue.h"
#include "orrery/client/EnumValueProtocolValue.h"
#include "orrery/client/FloatArrayProtocolValue.h"
#include "orrery/client/FloatProtocolValue.h"
#include "orrery/client/Int16ArrayProtocolValue.h"
#include "orrery/client/Int16ProtocolValue.h"
#include "orrery/client/Int32ArrayProtocolValue.h"
#include "orrery/client/Int32ProtocolValue.h"
#include "orrery/client/Int64ArrayProtocolValue.h"
#include "orrery/client/Int64ProtocolValue.h"
#include "orrery/client/ListProtocolValue.h"
#include "orrery/client/NullProtocolValue.h"
#include "orrery/client/PointerProtocolValue.h"
#include "orrery/client/ProtocolModel.h"
#include "orrery/client/StringArrayProtocolValue.h"
#include "orrery/client/StringProtocolValue.h"
#include "orrery/client/UUIDProtocolValue.h"

#include "orrery/core/EnumValue.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/Unbox.h"
#include "base/core/Value.h"

#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orrery::protocol {
namespace {

const orrery::core::ModuleDefinition& protocolModule()
{
    return ProtocolModel::getInstance().getProtocolModule();
}

// Looks up the record's class definition in the protocol module and passes it as the first
// constructor argument, with the other arguments forwarded after it. A Record therefore needs a
// nested Class and a matching constructor.
template <typename Record, typename... Arguments>
base::core::SmartPtr<ProtocolValue> newRecord(Arguments&&... arguments)
{
    return base::core::SmartPtr<ProtocolValue>(
        new Record(Record::Class::in(protocolModule()), std::forward<Arguments>(arguments)...));
}

/// The record of the first of Records whose box is exactly the class of value, or null. Subclasses do not count:
/// a value travels only as the kind that the peer can rebuild exactly.
template <typename... Records>
base::core::SmartPtr<ProtocolValue> createBoxed(base::core::Object& value)
{
    base::core::SmartPtr<ProtocolValue> record;
    // The lambda fills record by reference and returns whether it matched, which is what lets the
    // fold below stop.
    const auto tryRecord = [&]<typename Record>() {
        if (typeid(value) != typeid(typename Record::Box)) {
            return false;
        }
        // The cast needs no check of its own because the typeid comparison has just proved the
        // exact class.
        record = newRecord<Record>(unbox(static_cast<typename Record::Box&>(value)));
        return true;
    };
    // The fold over || stops at the first true. For an Int32 box, the Bool, Byte and Int16 tries
    // return false, Int32 returns true, and Int64 and the rest are not tried. The fold's own
    // result is dropped, since a null record already says that nothing matched.
    static_cast<void>((tryRecord.template operator()<Records>() || ...));
    return record;
}

using ObjectList = base::core::Vector<base::core::SmartPtr<orrery::core::ModelObject>>;
// On Linux std::int64_t is long, so code that spells its 64-bit arrays as long long makes another box type; both
// travel as the same protocol value.
using LongLongArray = base::core::Vector<long long>;
// The element-wise copy in create keeps each number intact only while both types have the same
// width.
static_assert(sizeof(long long) == sizeof(std::int64_t));

base::core::SmartPtr<ProtocolValue> createList(const ObjectList& objects, ClientOrServer* clientOrServer)
{
    base::core::SmartPtr<ListProtocolValue> list = ListProtocolValueClass::newDefaultInstance(protocolModule());
    for (const auto& item : objects.get()) {
        // Passing the current count as the index appends, so the items keep their order: the first
        // goes to 0, the second to 1. An item is a model object or null, so it becomes a reference
        // by id or a null record.
        list->insertValue(ProtocolValue::create(item.get(), clientOrServer).get(), list->getValueCount());
    }
    return list;
}

} // namespace

base::core::SmartPtr<ProtocolValue> ProtocolValue::create(base::core::Object* value, ClientOrServer* clientOrServer)
{
    // This test has to come first, because the code below dereferences value for typeid.
    if (value == nullptr) {
        return NullProtocolValueClass::newDefaultInstance(protocolModule());
    }
    base::core::SmartPtr<ProtocolValue> boxed =
        createBoxed<BoolProtocolValue, ByteProtocolValue, Int16ProtocolValue, Int32ProtocolValue, Int64ProtocolValue,
                    FloatProtocolValue, DoubleProtocolValue, StringProtocolValue, UUIDProtocolValue,
                    ByteArrayProtocolValue, Int16ArrayProtocolValue, Int32ArrayProtocolValue,
                    Int64ArrayProtocolValue, StringArrayProtocolValue, FloatArrayProtocolValue,
                    DoubleArrayProtocolValue>(*value);
    if (boxed != nullptr) {
        return boxed;
    }
    if (typeid(*value) == typeid(LongLongArray)) {
        const std::vector<long long>& items = static_cast<LongLongArray&>(*value).get();
        // Vectors of long and of long long are unrelated types even at equal width, so the numbers
        // are copied one by one into a new vector.
        return newRecord<Int64ArrayProtocolValue>(std::vector<std::int64_t>(items.begin(), items.end()));
    }
    if (typeid(*value) == typeid(ObjectList)) {
        return createList(static_cast<ObjectList&>(*value), clientOrServer);
    }
    // Unlike the boxes above, subclasses count here, hence dynamic_cast instead of typeid. Only
    // the id goes into the record, not the object's members.
    if (auto* object = dynamic_cast<orrery::core::ModelObject*>(value)) {
        return newRecord<PointerProtocolValue>(object->getObjectId());
    }
    if (auto* enumValue = dynamic_cast<orrery::core::EnumValue*>(value)) {
        return newRecord<EnumValueProtocolValue>(enumValue->getEnumName(), enumValue->getValue());
    }
    // A subclass of one of the boxes also ends up here, as it fails the exact comparison.
    BASE_ILLEGAL_STATE(base::core::String("Cannot create a value object for an object of type ") +
                       typeid(*value).name());
}

} // namespace orrery::protocol
