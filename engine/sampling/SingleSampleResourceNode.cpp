/*
 * Builds and runs the engine-side node of a single audio file. Creation copies the document's
 * settings into a counted SingleSampleResourceData record, opens the sample and prepares the
 * shared-memory helper's node, which the new node then holds. From there on messages reach
 * handleMessage, which writes each accepted value into that same record. Arguments of an
 * unexpected type leave the record as it was. The record points back at its node, and the
 * destructor cuts that link before the helper's node is given up.
 */
#include "engine/sampling/SamplerResourceNode.h"

#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <utility>

namespace kst::core {

namespace {

// The settings' messages after the sample's (SingleSampleResource::MEDIA_ITEM_MESSAGE, LOOP_MODE_MESSAGE).
enum SettingMessage : std::uint32_t {
    // These numbers continue after the two public ones, 0 and 1, and are what handleMessage
    // switches on, so a sender has to use the same numbers.
    REVERSE_MESSAGE = 2,
    KEYTRACK_MESSAGE = 3,
    ROOT_KEY_MESSAGE = 4,
    FINE_TUNE_MESSAGE = 5,
    GAIN_DB_MESSAGE = 6,
    SAMPLE_START_MESSAGE = 7,
    SAMPLE_END_MESSAGE = 8,
    LOOP_START_MESSAGE = 9,
    LOOP_END_MESSAGE = 10,
    LOOP_CROSSFADE_LENGTH_MESSAGE = 11,
};

/// The record's double of a double setting's message; null for another message.
double SingleSampleResourceData::* doubleFieldOf(std::uint32_t messageId) noexcept
{
    // Returning a pointer to member lets one branch of handleMessage serve all six settings. Fine
    // tune and gain are missing here because the record keeps them as float, which a pointer to a
    // double member cannot address.
    switch (messageId) {
    case KEYTRACK_MESSAGE: return &SingleSampleResourceData::mKeytrack;
    case SAMPLE_START_MESSAGE: return &SingleSampleResourceData::mSampleStart;
    case SAMPLE_END_MESSAGE: return &SingleSampleResourceData::mSampleEnd;
    case LOOP_START_MESSAGE: return &SingleSampleResourceData::mLoopStart;
    case LOOP_END_MESSAGE: return &SingleSampleResourceData::mLoopEnd;
    case LOOP_CROSSFADE_LENGTH_MESSAGE: return &SingleSampleResourceData::mLoopCrossfadeLength;
    default: return nullptr;
    }
}

/// A record with the document's values of resource and the hold on the sample of its path.
base::core::SmartPtr<SingleSampleResourceData> newRecordOf(const SingleSampleResource& resource)
{
    // The local smart pointer owns the sample's hold until release() hands it to the record
    // further down, so the hold is not lost if allocating the record throws.
    base::core::SmartPtr<SampleItemReference> sample = SampleItemReference::open(resource.getLocalPlaybackPath());
    base::core::SmartPtr<SingleSampleResourceData> data(new SingleSampleResourceData);
    data->mSampleStart = resource.getSampleStart();
    data->mSampleEnd = resource.getSampleEnd();
    data->mLoopStart = resource.getLoopStart();
    data->mLoopEnd = resource.getLoopEnd();
    data->mLoopCrossfadeLength = resource.getLoopCrossfadeLength();
    data->mKeytrack = resource.getKeytrack();
    data->mRootKey = resource.getRootKey();
    data->mFineTune = static_cast<float>(resource.getFineTune());
    data->mGainDb = static_cast<float>(resource.getGainDb());
    // The record keeps the number of the enum value, the same form in which LOOP_MODE_MESSAGE
    // later delivers a change.
    data->mLoopMode = integerOf(resource.getLoopMode());
    data->mReverse = resource.getReverse();
    data->exchangeMediaItemReference(sample.release());
    return data;
}

/// The helper of resource, sized for the voice count; null, reported, for a resource without one.
EngineSharedMemoryHelper* helperOf(const SingleSampleResource& resource)
{
    // The cast gives null both for a missing helper and for one of another class, so either case
    // is reported and the resource goes on without a voice count.
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(resource.getEngineSharedMemoryHelper());
    if (helper == nullptr) {
        base::core::System::getErrorStream()->println(
            base::core::String("A single-sample resource without its shared-memory helper shows no playing voices"));
        return nullptr;
    }
    // Sized before the helper's node takes its record: the record must hold all that the players write.
    helper->setRecordSize(SingleSampleResourceNode::VOICE_COUNT_RECORD_SIZE);
    return helper;
}

} // namespace

// The base node ignores every message; a derived node overrides this to react.
void SamplerResourceNode::handleMessage(std::uint32_t, engine::Arguments*) {}

// The order matters: helperOf sets the record size before makeNodeIfMissing can create the
// helper's node. Without a helper the node is still built, with a null helper node.
SingleSampleResourceNode* SingleSampleResourceNode::create(SingleSampleResource& resource)
{
    base::core::SmartPtr<SingleSampleResourceData> data = newRecordOf(resource);
    EngineSharedMemoryHelper* helper = helperOf(resource);
    EngineObjectNode* helperNode = helper != nullptr ? helper->makeNodeIfMissing() : nullptr;
    auto* node = new SingleSampleResourceNode(resource, std::move(data), helperNode);
    if (helperNode != nullptr) {
        // Called only after the constructor above has taken its hold on the helper's node, so the
        // helper is not told of an owner that does not exist yet.
        helper->setNodeHeldByOwner();
    }
    return node;
}

// Gives null for an object of another class, so the caller has to check the result.
EngineObjectNode* SingleSampleResourceNode::createFor(EngineObject& object)
{
    auto* resource = dynamic_cast<SingleSampleResource*>(&object);
    return resource != nullptr ? create(*resource) : nullptr;
}

SingleSampleResourceNode::SingleSampleResourceNode(SingleSampleResource& resource,
                                                   base::core::SmartPtr<SingleSampleResourceData> data,
                                                   EngineObjectNode* helperNode) noexcept
    : SamplerResourceNode(&resource), mData(std::move(data)), mSharedMemoryHelperNode(helperNode),
      mSharedMemorySlot(dynamic_cast<const SharedMemorySlotHolder*>(helperNode))
{
    // A plain back pointer that owns nothing; the destructor clears it.
    mData->mNode = this;
    hold(mSharedMemoryHelperNode);
}

SingleSampleResourceNode::~SingleSampleResourceNode()
{
    // The record is counted and can outlive this node through another holder. Such a holder then
    // finds a null node instead of a dangling one, and the sample's hold ends here rather than
    // with the record.
    mData->mNode = nullptr;
    mData->releaseMediaItemReference();
    deleteHeldNode(mSharedMemoryHelperNode);
}

// Null when there is no helper node or when that node is not a SharedMemorySlotHolder, so callers
// must test the address before writing a count.
void* SingleSampleResourceNode::getVoiceCountSlot() const noexcept
{
    return mSharedMemorySlot != nullptr ? mSharedMemorySlot->getSlotAddress() : nullptr;
}

void SingleSampleResourceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    SingleSampleResourceData& data = *mData;
    switch (messageId) {
    case SingleSampleResource::MEDIA_ITEM_MESSAGE:
        // A null object is a valid message and clears the sample, while a non-null object of
        // another class is ignored and stays with the message.
        if (hasFirstArgument(arguments, engine::Arguments::COUNTED_OBJECT)) {
            base::core::Object* sent = arguments->getCountedObject(0);
            auto* reference = dynamic_cast<SampleItemReference*>(sent);
            if (reference != nullptr || sent == nullptr) {
                // The message takes the replaced hold: given back as its batch is freed, on the document thread,
                // where the item's holders are registered.
                arguments->exchangeCountedObject(0, data.exchangeMediaItemReference(reference));
            }
        }
        break;
    case SingleSampleResource::LOOP_MODE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            data.mLoopMode = arguments->getInt32(0);
        }
        break;
    case REVERSE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            data.mReverse = arguments->getBool(0);
        }
        break;
    case ROOT_KEY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            data.mRootKey = arguments->getInt32(0);
        }
        break;
    case FINE_TUNE_MESSAGE:
    case GAIN_DB_MESSAGE:
        // Both settings arrive as double and are narrowed to the record's float, as newRecordOf
        // does for the initial values.
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            (messageId == FINE_TUNE_MESSAGE ? data.mFineTune : data.mGainDb) =
                static_cast<float>(arguments->getDouble(0));
        }
        break;
    default:
        // An unknown message number yields a null field and is dropped without effect.
        if (double SingleSampleResourceData::* field = doubleFieldOf(messageId)) {
            if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
                data.*field = arguments->getDouble(0);
            }
        }
        break;
    }
}

} // namespace kst::core
