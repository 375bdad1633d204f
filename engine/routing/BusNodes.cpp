/*
 * Implements what the bus nodes share: ownership and running of a meter, default answers for
 * sources, and the source list of a destination. The list is built from the model on construction
 * and then follows it through insert, remove and clear messages, which end in insertSource and
 * removeSource. It is a raw array that never grows by itself; a message can bring a larger block,
 * which takeRoom adopts before the insertion. Subclasses follow changes through onSourceInserted
 * and onSourceRemoved.
 */
#include "engine/routing/BusNodes.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/BusMeter.h"
#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Outport.h"
#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace kst::core {

void reportBusTypeNotPlayed(PlayedBusKind kind, EngineObjectInterface* object)
{
    static std::atomic<bool> reported[2];
    // The exchange sets the flag and returns its old value in one step, so only the first caller
    // for each kind goes on to print.
    if (reported[kind == PlayedBusKind::DESTINATION ? 0 : 1].exchange(true)) {
        return;
    }
    const base::core::String noun = kind == PlayedBusKind::DESTINATION ? "destination" : "hardware source";
    const base::core::String named =
        object != nullptr ? " (" + object->getModelObject().getClassDefinition()->getName() + ")" : "";
    base::core::System::getErrorStream()->println(
        "Error: the bus type of an audio " + noun + named +
        " is neither mono nor stereo: it stays silent, as does every later such audio " + noun +
        ", which is not reported again");
}

IoBusNode::~IoBusNode()
{
    deleteHeldNode(mMeter);
}

void IoBusNode::refreshMeter(orrery::core::ModelObject* meterObject, const engine::Outport* measured)
{
    auto* meter = dynamic_cast<VuMeterNode*>(EngineObject::nodeOf(meterObject));
    // A refresh that finds the same meter must not delete it, since it is connected again below.
    if (meter != mMeter) {
        deleteHeldNode(mMeter);
        mMeter = meter;
    }
    // Kept so that a meter arriving later by message can be connected to the same outport.
    mMeasured = measured;
    connectMeter();
}

void IoBusNode::connectMeter()
{
    if (mMeter != nullptr) {
        mMeter->connectInport(0, mMeasured);
        hold(mMeter);
    }
}

void IoBusNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != METER_NODE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        // A node of another kind measures nothing here. The meter replaced goes with its own object.
        letGoOfHeldNode(mMeter);
        // A node that is no VuMeterNode becomes null here, and connectMeter then does nothing: the
        // bus is left without a meter.
        mMeter = dynamic_cast<VuMeterNode*>(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
        connectMeter();
    }
}

void IoBusNode::runMeter(const engine::Context* context)
{
    if (mMeter != nullptr && !mMeter->getProcessFunc().isNull()) {
        mMeter->getProcessFunc()(context);
    }
}

std::uint32_t AudioSourceNode::getRecordingDelay(std::uint32_t, std::uint32_t) const
{
    return 0;
}

std::uint32_t AudioSourceNode::channelCountOfBusType(std::int32_t busType) noexcept
{
    return busType == 0 ? 1 : busType == 1 ? 2 : 0;
}

std::uint32_t NoteSourceNode::getRecordingDelay(std::uint32_t) const
{
    return 0;
}

engine::Outport* NoteSourceNode::getOutport(std::uint32_t index)
{
    return index == 0 ? const_cast<engine::EventOutport*>(mNoteOutport) : nullptr;
}

namespace {

/// The node of a source, when it is one; a message's node is checked on the audio thread, so a cast.
SourceIoBusNode* sourceNodeOf(EngineObjectNode* node) noexcept
{
    return dynamic_cast<SourceIoBusNode*>(node);
}

SourceIoBusNode** allocateList(std::size_t capacity)
{
    // Taken from malloc because the destructor gives the list back with std::free.
    void* list = std::malloc(capacity * sizeof(SourceIoBusNode*));
    if (list == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<SourceIoBusNode**>(list);
}

} // namespace

DestinationIoBusNode::DestinationIoBusNode(EngineObjectInterface* object) : IoBusNode(object)
{
    auto* destination = object != nullptr ? dynamic_cast<DestinationIoBus*>(&object->getModelObject()) : nullptr;
    const std::size_t count = destination != nullptr ? destination->getSourcesCount() : 0;
    mSourceCapacity = DestinationIoBus::sourceListCapacity(count);
    mSources = allocateList(mSourceCapacity);
    for (std::size_t i = 0; i < count; ++i) {
        // A source without a usable node still takes its place as null, so that indices in later
        // messages match the model's list. These entries do not pass through onSourceInserted.
        mSources[i] = sourceNodeOf(EngineObject::nodeOf(destination->getSourcesItem(i)));
    }
    mSourceCount = count;
}

DestinationIoBusNode::~DestinationIoBusNode()
{
    // The entries are not owned; the nodes they point to outlive or leave the list on their own.
    std::free(mSources);
}

bool DestinationIoBusNode::insertSource(std::size_t index, SourceIoBusNode* source)
{
    const bool valid = index <= mSourceCount;
    BASE_ASSERT(valid, "A source inserted past the end of the destination's list");
    if (!valid) {
        return false;
    }
    if (mSourceCount == mSourceCapacity) {
        ++mRefusedInserts;
        return false;
    }
    // Shifts from the end because the ranges overlap. Inserting X at 1 into A, B, C first moves C
    // and B up one place, then gives A, X, B, C.
    std::copy_backward(mSources + index, mSources + mSourceCount, mSources + mSourceCount + 1);
    mSources[index] = source;
    ++mSourceCount;
    onSourceInserted(index);
    return true;
}

bool DestinationIoBusNode::removeSource(std::size_t index)
{
    const bool valid = index < mSourceCount;
    BASE_ASSERT(valid, "A source removed past the end of the destination's list");
    if (!valid) {
        return false;
    }
    // Called before the shift, so that getSource(index) still yields the leaving source inside the
    // hook.
    onSourceRemoved(index);
    std::copy(mSources + index + 1, mSources + mSourceCount, mSources + index);
    --mSourceCount;
    return true;
}

void DestinationIoBusNode::clearSources()
{
    while (mSourceCount > 0) {
        // Taking the last entry moves no other, so each index the hook sees still belongs to its
        // source.
        removeSource(mSourceCount - 1);
    }
}

void DestinationIoBusNode::takeRoom(SourceIoBusNode** room, std::size_t capacity, engine::Arguments& arguments,
                                    std::int32_t slot)
{
    // A block that is no larger than the present list is left in the arguments untouched.
    if (room == nullptr || capacity <= mSourceCapacity) {
        return;
    }
    // The block is reached through its slot in the arguments; room itself serves only for the null
    // test. The capacity is raised after the entries have moved.
    moveListIntoBlock(arguments, slot, mSources, mSourceCount);
    mSourceCapacity = capacity;
}

void DestinationIoBusNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Handled before the argument checks, since clearing needs no index or node.
    if (messageId == SOURCES_CLEARED_MESSAGE) {
        clearSources();
        return;
    }
    if (messageId != SOURCE_INSERTED_MESSAGE && messageId != SOURCE_REMOVED_MESSAGE) {
        IoBusNode::handleMessage(messageId, arguments);
        return;
    }
    // The count is tested before the tags are read. A negative index is refused here because the
    // conversion to size_t below would turn it into a huge one.
    const bool valid = arguments != nullptr && arguments->getCount() >= 2 &&
                       arguments->getTag(0) == engine::Arguments::INT32 &&
                       arguments->getTag(1) == engine::Arguments::ENGINE_OBJECT && arguments->getInt32(0) >= 0;
    BASE_ASSERT(valid, "A source message without its index and node");
    if (!valid) {
        return;
    }
    const auto index = static_cast<std::size_t>(arguments->getInt32(0));
    if (messageId == SOURCE_REMOVED_MESSAGE) {
        // Removal goes by index alone; the node in the message is required but not compared with
        // the entry.
        removeSource(index);
        return;
    }
    // Arguments 2 and 3, the new capacity and its block, are optional. They are used before the
    // insertion: a full list of 8 that is brought room for 16 then accepts its ninth source, where
    // the opposite order would refuse it.
    if (arguments->getCount() >= 4 && arguments->getTag(2) == engine::Arguments::INT32 &&
        arguments->getTag(3) == engine::Arguments::OWNED_BLOCK && arguments->getInt32(2) > 0) {
        takeRoom(static_cast<SourceIoBusNode**>(arguments->getOwnedBlock(3)),
                 static_cast<std::size_t>(arguments->getInt32(2)), *arguments, 3);
    }
    insertSource(index, sourceNodeOf(static_cast<EngineObjectNode*>(arguments->getEngineObject(1))));
}

} // namespace kst::core
