// orrery/client/ProtocolReductionBuffer.h — the engine's changes to one client's documents, collected between two
// flushes and turned into a single request. Bursts such as automation playback or a plug-in moving its parameters
// would flood the front end, so only the latest value of a reducible attribute of an object and only the latest
// invocation of a reducible operation of an object are kept; every other change is kept in the order it was made.
// The generated setters and operation stubs find the buffer as their document's change recorder.
//
// Threads: every call, takeRequest included, runs on the document thread; the buffer has no lock of its own.
#pragma once

#include "orrery/client/Request.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/OperationArgument.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace orrery::core {
class MemberDefinition;
class OperationDefinition;
}

namespace orrery::protocol {

class ClientOrServer;
class CompositeRequest;
class InvokeOperationRequest;

class ProtocolReductionBuffer : public base::core::Object, public orrery::core::ChangeRecorder {
public:
    /// clientOrServer converts invocation arguments to protocol values; it must outlive the buffer.
    explicit ProtocolReductionBuffer(ClientOrServer& clientOrServer);
    ~ProtocolReductionBuffer() override;

    void addBoolValueChange(orrery::core::ModelObject& object, orrery::core::BoolAttributeDefinition& attribute,
                            bool value) override;
    void addInt32ValueChange(orrery::core::ModelObject& object, orrery::core::Int32AttributeDefinition& attribute,
                             std::int32_t value) override;
    void addInt64ValueChange(orrery::core::ModelObject& object, orrery::core::Int64AttributeDefinition& attribute,
                             std::int64_t value) override;
    void addFloatValueChange(orrery::core::ModelObject& object, orrery::core::FloatAttributeDefinition& attribute,
                             float value) override;
    void addDoubleValueChange(orrery::core::ModelObject& object, orrery::core::DoubleAttributeDefinition& attribute,
                              double value) override;
    void addStringValueChange(orrery::core::ModelObject& object, orrery::core::StringAttributeDefinition& attribute,
                              const base::core::String& value) override;
    void addEnumValueChange(orrery::core::ModelObject& object, orrery::core::EnumAttributeDefinition& attribute,
                            std::int32_t value) override;
    void addUUIDValueChange(orrery::core::ModelObject& object, orrery::core::UUIDAttributeDefinition& attribute,
                            const base::core::UUID& value) override;
    void addByteArrayValueChange(orrery::core::ModelObject& object,
                                 orrery::core::ByteArrayAttributeDefinition& attribute,
                                 const std::vector<std::uint8_t>& value) override;
    void addInt32ArrayValueChange(orrery::core::ModelObject& object,
                                  orrery::core::Int32ArrayAttributeDefinition& attribute,
                                  const std::vector<std::int32_t>& value) override;
    void addFloatArrayValueChange(orrery::core::ModelObject& object,
                                  orrery::core::FloatArrayAttributeDefinition& attribute,
                                  const std::vector<float>& value) override;
    void addDoubleArrayValueChange(orrery::core::ModelObject& object,
                                   orrery::core::DoubleArrayAttributeDefinition& attribute,
                                   const std::vector<double>& value) override;
    void addStringArrayValueChange(orrery::core::ModelObject& object,
                                   orrery::core::StringArrayAttributeDefinition& attribute,
                                   const std::vector<base::core::String>& value) override;
    void addInvokeOperation(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>& arguments) override;
    void addTypedInvokeOperation(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                                 std::span<const orrery::core::OperationArgument> arguments) override;
    void addSetPointerValueChange(orrery::core::OneToOneRelationship& relationship,
                                  orrery::core::ModelObject* value) override;

    /// Everything pending, then extra (may be null): null when that is nothing, the request itself when it is one,
    /// else a composite request of all of them. Non-reduced changes come first in their order, then the reduced
    /// values grouped by type (bool, int32, int64, float, double, string), then the reduced invocations, each
    /// group in the order its keys were first recorded. The buffer is empty afterwards.
    base::core::SmartPtr<Request> takeRequest(Request* extra);

private:
    /// The reduced entries of one type, filed under (object id << 32 | member id) in the order their keys were
    /// first recorded; the index finds a key's position without scanning.
    template <typename T>
    struct Pending {
        std::vector<std::uint64_t> keys;
        std::vector<T> values;
        std::unordered_map<std::uint64_t, std::size_t> positions;

        Pending();
        /// The position of key, or keys.size() when it has no entry.
        std::size_t find(std::uint64_t key) const;
        void append(std::uint64_t key, T value);
        /// Removes the entry at position, keeping the order of the rest, and answers its value.
        T take(std::size_t position);
        void clear();
    };

    template <typename T, typename Definition>
    void reduce(orrery::core::ModelObject& object, Definition& attribute, const T& value);
    template <typename Record, typename Value>
    void append(orrery::core::ModelObject& object, orrery::core::MemberDefinition& member, const Value& value);
    template <typename T>
    void takeValues(CompositeRequest& composite);

    /// A reduced invocation as called (its object's id is its key's): its request is made when it leaves the
    /// buffer. Its arguments lie unboxed in mInvocationArguments, where a replacement overwrites them in place, so
    /// that it allocates nothing; they stay there until the buffer is taken.
    struct PendingInvocation {
        orrery::core::OperationDefinition* operation;
        std::uint32_t firstArgument;
        std::uint32_t argumentCount;
    };
    /// An entry for the arguments, appended to mInvocationArguments.
    PendingInvocation keepArguments(orrery::core::OperationDefinition& operation,
                                    std::span<const orrery::core::OperationArgument> arguments);
    base::core::SmartPtr<InvokeOperationRequest> newRequest(std::int32_t objectId, const PendingInvocation& invocation);
    base::core::SmartPtr<InvokeOperationRequest> newRequest(std::int32_t objectId,
                                                            orrery::core::OperationDefinition& operation,
                                                            std::span<const orrery::core::OperationArgument> arguments);

    ClientOrServer& mClientOrServer;
    std::vector<base::core::SmartPtr<Request>> mRequests;
    std::tuple<Pending<bool>, Pending<std::int32_t>, Pending<std::int64_t>, Pending<float>, Pending<double>,
               Pending<base::core::String>>
        mValues;
    Pending<PendingInvocation> mInvocations;
    std::vector<orrery::core::OperationArgument> mInvocationArguments;
};

} // namespace orrery::protocol
