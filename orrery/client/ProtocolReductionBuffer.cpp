/*
 * Collects reported model changes and hands them over as one request. A change takes one of two
 * ways: values and invocations that can be reduced go to a Pending table, where a later one for
 * the same object and member replaces the earlier, while the others become records at the end of
 * mRequests at once. takeRequest drains mRequests, then the value tables, then the invocations,
 * and leaves all of them empty for the next period. Pending invocations refer to
 * mInvocationArguments by offset, so that vector may only grow, or be cleared together with them.
 */
#include "orrery/client/ProtocolReductionBuffer.h"

#include "orrery/client/BoolValueChangeRequest.h"
#include "orrery/client/ByteArrayValueChangeRequest.h"
#include "orrery/client/CompositeRequest.h"
#include "orrery/client/DoubleArrayValueChangeRequest.h"
#include "orrery/client/DoubleValueChangeRequest.h"
#include "orrery/client/EnumValueChangeRequest.h"
#include "orrery/client/FloatArrayValueChangeRequest.h"
#include "orrery/client/FloatValueChangeRequest.h"
#include "orrery/client/Int32ArrayValueChangeRequest.h"
#include "orrery/client/Int32ValueChangeRequest.h"
#include "orrery/client/Int64ValueChangeRequest.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/NewProtocolRecord.h"
#include "orrery/client/SetPointerValueToNullChangeRequest.h"
#include "orrery/client/SetPointerValueToObjectChangeRequest.h"
#include "orrery/client/StringArrayValueChangeRequest.h"
#include "orrery/client/StringValueChangeRequest.h"
#include "orrery/client/UUIDValueChangeRequest.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"

#include <algorithm>
#include <utility>

namespace orrery::protocol {

using base::core::SmartPtr;
using orrery::core::ModelObject;

namespace {

/// Room for a typical flush period, so that recording allocates no vector storage.
constexpr std::size_t INITIAL_CAPACITY = 1024;

// Object 5 and member 3 give 0x0000000500000003. Both ids pass through uint32_t first, because a
// negative member id would otherwise be sign-extended and overwrite the object id in the upper
// half.
std::uint64_t keyOf(std::int32_t objectId, std::int32_t memberId)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(objectId)) << 32 |
           static_cast<std::uint32_t>(memberId);
}

// Undoes the upper half of keyOf; the shift drops the member id, and the cast restores a negative
// object id.
std::int32_t objectIdOf(std::uint64_t key)
{
    return static_cast<std::int32_t>(key >> 32);
}

// Undoes the lower half of keyOf; the mask removes the object id before the cast.
std::int32_t memberIdOf(std::uint64_t key)
{
    return static_cast<std::int32_t>(key & 0xFFFFFFFFu);
}

/// The record that carries a change of a reduced value type.
template <typename T>
struct ValueChangeRecord;
// The primary template has no definition, so calling reduce with a type that lacks a
// specialization here does not compile. A new reduced type needs a specialization, a table in
// mValues and a takeValues call in takeRequest; without that last call its changes would stay in
// the buffer.
template <>
struct ValueChangeRecord<bool> {
    using Type = BoolValueChangeRequest;
};
template <>
struct ValueChangeRecord<std::int32_t> {
    using Type = Int32ValueChangeRequest;
};
template <>
struct ValueChangeRecord<std::int64_t> {
    using Type = Int64ValueChangeRequest;
};
template <>
struct ValueChangeRecord<float> {
    using Type = FloatValueChangeRequest;
};
template <>
struct ValueChangeRecord<double> {
    using Type = DoubleValueChangeRequest;
};
template <>
struct ValueChangeRecord<base::core::String> {
    using Type = StringValueChangeRequest;
};

} // namespace

// Keys and values are parallel vectors: the entry at an index in one belongs to the same index in
// the other, and positions maps each key to that index. Every method that changes one of the three
// must change the others too.
template <typename T>
ProtocolReductionBuffer::Pending<T>::Pending()
{
    keys.reserve(INITIAL_CAPACITY);
    values.reserve(INITIAL_CAPACITY);
    // For the map this only sets up enough buckets to avoid rehashing up to that many keys; each
    // entry still gets a node of its own.
    positions.reserve(INITIAL_CAPACITY);
}

template <typename T>
std::size_t ProtocolReductionBuffer::Pending<T>::find(std::uint64_t key) const
{
    const auto found = positions.find(key);
    // No entry has the index keys.size(), so it can stand for a missing key; callers compare with
    // it before they index values.
    return found == positions.end() ? keys.size() : found->second;
}

// The key must not have an entry yet. emplace leaves an existing index as it is, so a duplicate
// would be stored twice while find still gave the first position.
template <typename T>
void ProtocolReductionBuffer::Pending<T>::append(std::uint64_t key, T value)
{
    // The size before the push is the index of the new entry: with three entries present, the key
    // is filed under 3.
    positions.emplace(key, keys.size());
    keys.push_back(key);
    values.push_back(std::move(value));
}

// With keys A, B, C at 0, 1, 2, take(1) answers B and moves C to index 1. The cost grows with the
// number of entries, since the vectors close the gap and the whole index is walked.
template <typename T>
T ProtocolReductionBuffer::Pending<T>::take(std::size_t position)
{
    T value = std::move(values[position]);
    // The index entry goes first, because keys[position] names another key, or none, once the
    // vector has closed the gap.
    positions.erase(keys[position]);
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(position));
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
    // Every entry behind the removed one has moved down by one, so its index must follow, or find
    // would lead to a neighbour's value.
    for (auto& entry : positions) {
        if (entry.second > position) {
            --entry.second;
        }
    }
    return value;
}

// Clearing the vectors keeps their capacity, so the next period records into the storage already
// allocated.
template <typename T>
void ProtocolReductionBuffer::Pending<T>::clear()
{
    keys.clear();
    values.clear();
    positions.clear();
}

ProtocolReductionBuffer::ProtocolReductionBuffer(ClientOrServer& clientOrServer) : mClientOrServer(clientOrServer)
{
    mInvocationArguments.reserve(INITIAL_CAPACITY);
}

ProtocolReductionBuffer::~ProtocolReductionBuffer() = default;

// Records a change of an attribute whose type has a Pending table. It compares with the value the
// object holds now, so it must be called before the new value is stored; afterwards the two would
// be equal and a first change would be dropped.
template <typename T, typename Definition>
void ProtocolReductionBuffer::reduce(ModelObject& object, Definition& attribute, const T& value)
{
    using Record = typename ValueChangeRecord<T>::Type;
    // A non-reducible attribute is recorded on each call, without comparing, even when the value
    // equals the stored one.
    if (!attribute.isReducible()) {
        append<Record>(object, attribute, value);
        return;
    }
    Pending<T>& pending = std::get<Pending<T>>(mValues);
    const std::uint64_t key = keyOf(object.getObjectId(), attribute.getId());
    // With 0.5 stored and nothing pending, a change to 0.5 is dropped and one to 0.7 is appended;
    // a further change to 0.5 then overwrites the 0.7. Overwriting keeps the entry's place, so the
    // order stays that of the first recording.
    const std::size_t position = pending.find(key);
    if (position != pending.keys.size()) {
        // The pending value may differ from the stored one, so even a change back to it is kept.
        pending.values[position] = value;
    } else if (!(attribute.getValue(object) == value)) {
        pending.append(key, value);
    }
}

// Puts a finished record at the end of mRequests, where nothing replaces it later. The record
// addresses the object and the member by their ids.
template <typename Record, typename Value>
void ProtocolReductionBuffer::append(ModelObject& object, orrery::core::MemberDefinition& member, const Value& value)
{
    mRequests.push_back(Record::create(object.getObjectId(), member.getId(), value));
}

// This adder and the five after it differ only in the value type, which selects both the Pending
// table and the record class.
void ProtocolReductionBuffer::addBoolValueChange(ModelObject& object, orrery::core::BoolAttributeDefinition& attribute,
                                                 bool value)
{
    reduce(object, attribute, value);
}

void ProtocolReductionBuffer::addInt32ValueChange(ModelObject& object,
                                                  orrery::core::Int32AttributeDefinition& attribute,
                                                  std::int32_t value)
{
    reduce(object, attribute, value);
}

void ProtocolReductionBuffer::addInt64ValueChange(ModelObject& object,
                                                  orrery::core::Int64AttributeDefinition& attribute,
                                                  std::int64_t value)
{
    reduce(object, attribute, value);
}

void ProtocolReductionBuffer::addFloatValueChange(ModelObject& object,
                                                  orrery::core::FloatAttributeDefinition& attribute, float value)
{
    reduce(object, attribute, value);
}

void ProtocolReductionBuffer::addDoubleValueChange(ModelObject& object,
                                                   orrery::core::DoubleAttributeDefinition& attribute, double value)
{
    reduce(object, attribute, value);
}

void ProtocolReductionBuffer::addStringValueChange(ModelObject& object,
                                                   orrery::core::StringAttributeDefinition& attribute,
                                                   const base::core::String& value)
{
    reduce(object, attribute, value);
}

// Enum values are int32_t as well, so reduce would file them as Int32ValueChangeRequest. They go
// directly to mRequests with their own record, and isReducible is not consulted: each call gives
// one request.
void ProtocolReductionBuffer::addEnumValueChange(ModelObject& object,
                                                 orrery::core::EnumAttributeDefinition& attribute, std::int32_t value)
{
    append<EnumValueChangeRequest>(object, attribute, value);
}

// UUIDs have no Pending table, so each change is kept, in order.
void ProtocolReductionBuffer::addUUIDValueChange(ModelObject& object,
                                                 orrery::core::UUIDAttributeDefinition& attribute,
                                                 const base::core::UUID& value)
{
    append<UUIDValueChangeRequest>(object, attribute, value);
}

// Array changes, here and in the four adders below, are likewise recorded one by one with the
// complete array, whether or not it differs from the stored one.
void ProtocolReductionBuffer::addByteArrayValueChange(ModelObject& object,
                                                      orrery::core::ByteArrayAttributeDefinition& attribute,
                                                      const std::vector<std::uint8_t>& value)
{
    append<ByteArrayValueChangeRequest>(object, attribute, value);
}

void ProtocolReductionBuffer::addInt32ArrayValueChange(ModelObject& object,
                                                       orrery::core::Int32ArrayAttributeDefinition& attribute,
                                                       const std::vector<std::int32_t>& value)
{
    append<Int32ArrayValueChangeRequest>(object, attribute, value);
}

void ProtocolReductionBuffer::addFloatArrayValueChange(ModelObject& object,
                                                       orrery::core::FloatArrayAttributeDefinition& attribute,
                                                       const std::vector<float>& value)
{
    append<FloatArrayValueChangeRequest>(object, attribute, value);
}

void ProtocolReductionBuffer::addDoubleArrayValueChange(ModelObject& object,
                                                        orrery::core::DoubleArrayAttributeDefinition& attribute,
                                                        const std::vector<double>& value)
{
    append<DoubleArrayValueChangeRequest>(object, attribute, value);
}

void ProtocolReductionBuffer::addStringArrayValueChange(ModelObject& object,
                                                        orrery::core::StringArrayAttributeDefinition& attribute,
                                                        const std::vector<base::core::String>& value)
{
    append<StringArrayValueChangeRequest>(object, attribute, value);
}

// Wraps the boxed arguments as OperationArgument values and goes on as the typed call does, so
// both forms share the same reduction.
void ProtocolReductionBuffer::addInvokeOperation(ModelObject& object, orrery::core::OperationDefinition& operation,
                                                 const std::vector<SmartPtr<const base::core::Object>>& arguments)
{
    std::vector<orrery::core::OperationArgument> kept;
    kept.reserve(arguments.size());
    for (const SmartPtr<const base::core::Object>& argument : arguments) {
        kept.emplace_back(argument.get());
    }
    addTypedInvokeOperation(object, operation, kept);
}

// A reducible operation ends up in mInvocations, at most once for each object and operation; any
// other becomes a request immediately.
void ProtocolReductionBuffer::addTypedInvokeOperation(ModelObject& object,
                                                      orrery::core::OperationDefinition& operation,
                                                      std::span<const orrery::core::OperationArgument> arguments)
{
    const std::int32_t objectId = object.getObjectId();
    if (operation.isReducible()) {
        const std::uint64_t key = keyOf(objectId, operation.getId());
        const std::size_t position = mInvocations.find(key);
        // The first invocation since the last flush, or since a flushing operation took the
        // previous one out, gets a new entry.
        if (position == mInvocations.keys.size()) {
            mInvocations.append(key, keepArguments(operation, arguments));
            return;
        }
        PendingInvocation& pending = mInvocations.values[position];
        // With an equal count the new arguments fit the old slots: an entry with firstArgument 4
        // and two arguments has elements 4 and 5 overwritten, and the entry itself does not
        // change.
        if (pending.argumentCount == arguments.size()) {
            std::copy(arguments.begin(), arguments.end(),
                      mInvocationArguments.begin() + static_cast<std::ptrdiff_t>(pending.firstArgument));
        } else {
            // Only a caller that boxes its own arguments can change their count.
            pending = keepArguments(operation, arguments);
        }
        return;
    }
    // An operation that ends what a reducible one reported (a recording's stop after its extensions) must reach
    // the front end after that report's latest invocation.
    if (const orrery::core::OperationDefinition* flushed = operation.getFlushedOperation()) {
        // The key uses the id of the same object, so pending invocations on other objects stay
        // where they are. Taking the entry out also keeps takeRequest from sending it a second
        // time.
        const std::size_t position = mInvocations.find(keyOf(objectId, flushed->getId()));
        if (position != mInvocations.keys.size()) {
            mRequests.push_back(newRequest(objectId, mInvocations.take(position)));
        }
    }
    mRequests.push_back(newRequest(objectId, operation, arguments));
}

// The arguments must not lie in mInvocationArguments itself, since inserting a vector's own
// elements into it is not allowed.
ProtocolReductionBuffer::PendingInvocation
ProtocolReductionBuffer::keepArguments(orrery::core::OperationDefinition& operation,
                                       std::span<const orrery::core::OperationArgument> arguments)
{
    // The size is read before the insertion, which makes it the index of the first new argument.
    // An offset stays valid when the vector reallocates, which a pointer or span would not.
    const PendingInvocation entry{&operation, static_cast<std::uint32_t>(mInvocationArguments.size()),
                                  static_cast<std::uint32_t>(arguments.size())};
    // When this replaces an entry with another argument count, the old arguments remain as an
    // unused gap, so the offsets of the other entries still hold.
    mInvocationArguments.insert(mInvocationArguments.end(), arguments.begin(), arguments.end());
    return entry;
}

SmartPtr<InvokeOperationRequest> ProtocolReductionBuffer::newRequest(std::int32_t objectId,
                                                                     const PendingInvocation& invocation)
{
    // The span points into mInvocationArguments and is used only during this call, before anything
    // can be appended there.
    return newRequest(objectId, *invocation.operation,
                      std::span(mInvocationArguments).subspan(invocation.firstArgument, invocation.argumentCount));
}

SmartPtr<InvokeOperationRequest>
ProtocolReductionBuffer::newRequest(std::int32_t objectId, orrery::core::OperationDefinition& operation,
                                    std::span<const orrery::core::OperationArgument> arguments)
{
    // Boxing happens only here, so invocations that are replaced before the flush never need it
    // when they come in typed.
    std::vector<SmartPtr<const base::core::Object>> boxed;
    orrery::core::boxArguments(arguments, boxed);
    const SmartPtr<InvokeOperationRequest> request = newProtocolRecord<InvokeOperationRequest>();
    InvokeOperationRequest::fill(*request, objectId, operation, boxed.data(), static_cast<int>(boxed.size()),
                                 &mClientOrServer);
    return request;
}

// Pointer changes are never reduced, so the front end receives each one in its order among the
// other entries of mRequests.
void ProtocolReductionBuffer::addSetPointerValueChange(orrery::core::OneToOneRelationship& relationship,
                                                       ModelObject* value)
{
    const std::int32_t objectId = relationship.getOwner()->getObjectId();
    const std::int32_t propertyId = relationship.getRelationshipDefinition().getId();
    // Null has a request class of its own, as there is no object whose id could be sent.
    if (value) {
        mRequests.push_back(SetPointerValueToObjectChangeRequest::create(objectId, propertyId, value->getObjectId()));
    } else {
        mRequests.push_back(SetPointerValueToNullChangeRequest::create(objectId, propertyId));
    }
}

// Turns one table into records, in the order of its keys, and empties it. The ids come back out of
// the key, since the table holds no reference to the objects.
template <typename T>
void ProtocolReductionBuffer::takeValues(CompositeRequest& composite)
{
    using Record = typename ValueChangeRecord<T>::Type;
    Pending<T>& pending = std::get<Pending<T>>(mValues);
    for (std::size_t position = 0; position < pending.keys.size(); ++position) {
        const std::uint64_t key = pending.keys[position];
        // The value is moved out, which leaves the table with spent values until the clear below.
        composite.addRequest(
            Record::create(objectIdOf(key), memberIdOf(key), std::move(pending.values[position])).get());
    }
    pending.clear();
}

// The fixed order of the steps is the order of the requests in the result. A reduced value
// therefore follows every entry of mRequests, even one that was recorded after it.
SmartPtr<Request> ProtocolReductionBuffer::takeRequest(Request* extra)
{
    const SmartPtr<CompositeRequest> composite = CompositeRequest::create();
    for (const SmartPtr<Request>& request : mRequests) {
        composite->addRequest(request.get());
    }
    mRequests.clear();
    takeValues<bool>(*composite);
    takeValues<std::int32_t>(*composite);
    takeValues<std::int64_t>(*composite);
    takeValues<float>(*composite);
    takeValues<double>(*composite);
    takeValues<base::core::String>(*composite);
    for (std::size_t position = 0; position < mInvocations.keys.size(); ++position) {
        const std::int32_t objectId = objectIdOf(mInvocations.keys[position]);
        // The arguments are read from mInvocationArguments here, so that vector may be cleared
        // only after this loop.
        composite->addRequest(newRequest(objectId, mInvocations.values[position]).get());
    }
    // Both are cleared together: an entry that outlived the arguments would point at slots that no
    // longer exist.
    mInvocations.clear();
    mInvocationArguments.clear();
    // Added last, so extra follows all the changes that were pending.
    if (extra) {
        composite->addRequest(extra);
    }
    // Three changes of one reducible float attribute leave a single record, so with no extra the
    // count is 1 and that record is returned without the composite around it.
    switch (composite->getRequestCount()) {
    case 0:
        return nullptr;
    case 1:
        return static_cast<Request*>(composite->getRequest(0));
    default:
        return composite;
    }
}

} // namespace orrery::protocol
