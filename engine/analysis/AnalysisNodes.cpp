/*
 * These engine nodes watch audio or event outputs while the graph runs and write small results
 * into memory that a front end reads. A helper node carries the record's address and a publishing
 * flag; when the flag changes, the helper tells its owner, which then picks a process function or
 * none. Each process call reads the connected outport, updates the node's own state and stores
 * fields into the record. Connecting an input, switching publishing and, for the meter, falling
 * silent lead back to that choice. A table at the end ties model type names to node constructors.
 */
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/AnalysisRecords.h"

#include "engine/analysis/DataArrayComponent.h"
#include "engine/analysis/DataArrayComponentNode.h"

#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/analysis/OscilloscopeNodes.h"
#include "engine/analysis/PolyphonicObserverAtomNode.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/analysis/PowerDisplayNodes.h"

#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/LightweightOscilloscopeAtom.h"
#include "engine/model/core/OscilloscopeAtom.h"
#include "engine/model/core/PolyphonicObserverAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/ScopeObserverComponent.h"
#include "engine/model/core/SharedMemoryAnalysisAtom.h"
#include "engine/model/core/SpectrumReadoutComponent.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ProcessSharedMemory.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "orrery/core/EnumValue.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kst::core {

EngineAnalysisHelperNode::EngineAnalysisHelperNode(EngineObjectInterface* object) noexcept : ComponentNode(object)
{
    // The cast also yields null for a null object or one of another class, and the flag then keeps
    // its default.
    if (const auto* helper = dynamic_cast<const EngineAnalysisHelper*>(object)) {
        mPublishing = helper->getShouldBeUpdatedByEngine();
    }
}

void EngineAnalysisHelperNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != PUBLISHING_MESSAGE || !hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        return;
    }
    mPublishing = arguments->getBool(0);
    // The node's own flag is set first, so an owner that asks the helper while handling the
    // message already sees the new value. The message goes out under the ID the owner registered,
    // and not at all when it registered none.
    if (mOwnerMessageId != NO_OWNER_MESSAGE && getOwner() != nullptr) {
        getOwner()->handleMessage(static_cast<std::uint32_t>(mOwnerMessageId), arguments);
    }
}

void EngineSharedMemoryHelperNode::refresh()
{
    EngineAnalysisHelperNode::refresh();
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(getObject())) {
        // Looks up the record's address again from the model object. An object of another class
        // leaves the address and the link as they were.
        mSlotAddress = helper->resolveSlotAddress();
        mObjectLink = helper->linkToNode();
    }
}

EngineSharedMemoryHelperNode::~EngineSharedMemoryHelperNode()
{
    // The model object's link learns that the node is going before the record is released.
    mObjectLink.nodeGoes();
    releaseRecord(mSlotAddress);
}

void EngineSharedMemoryHelperNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != RECORD_MESSAGE) {
        EngineAnalysisHelperNode::handleMessage(messageId, arguments);
        return;
    }
    void* previous = mSlotAddress;
    // A message without a pointer argument clears the address, and the nodes that write through
    // getRecord then skip their stores.
    mSlotAddress = hasFirstArgument(arguments, engine::Arguments::POINTER) ? arguments->getPointer(0) : nullptr;
    // Between blocks: nothing writes the previous record any more.
    if (previous != mSlotAddress) {
        // Reached when the address really changed. Releasing on a repeated message would give up
        // the record that is still in use.
        releaseRecord(previous);
    }
}

AnalysisAtomNode::AnalysisAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
    : ComponentNode(object)
{
    if (helperNode != nullptr) {
        adoptHelperNode(helperNode);
    }
}

AnalysisAtomNode::~AnalysisAtomNode()
{
    // The atom owns its helper node and deletes it here, so whoever built the helper must not
    // delete it as well.
    deleteHeldNode(mHelperNode);
}

void AnalysisAtomNode::adoptHelperNode(EngineSharedMemoryHelperNode* helperNode)
{
    // Adopting the helper already held must not delete it, hence the comparison before the old one
    // goes.
    if (helperNode != mHelperNode) {
        deleteHeldNode(mHelperNode);
        mHelperNode = helperNode;
    }
    if (mHelperNode != nullptr) {
        // The helper chooses no process function of its own: its owner hears its flag.
        hold(mHelperNode);
        // From here on a change of the helper's flag arrives at this node as its own
        // PUBLISHING_MESSAGE.
        mHelperNode->setOwnerMessageId(static_cast<std::int32_t>(PUBLISHING_MESSAGE));
    }
}

void AnalysisAtomNode::setPublishing(bool publishing) noexcept
{
    mPublishing = publishing;
    // The parent stays awake while both conditions hold. The two setters recompute the product, so
    // they may be called in either order.
    setKeepsParentAwake(mPublishing && mKeepParentAwake);
}

void AnalysisAtomNode::setKeepParentAwake(bool keep) noexcept
{
    mKeepParentAwake = keep;
    setKeepsParentAwake(mPublishing && mKeepParentAwake);
}

void AnalysisAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case PUBLISHING_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // The flag must be set before the process function is chosen again, because the choice
            // asks isPublishing.
            setPublishing(arguments->getBool(0));
            updateProcessFunc(nullptr);
        }
        break;
    case ABSOLUTE_DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mAbsoluteDelay = arguments->getInt32(0);
        }
        break;
    // Just these two IDs go on to ComponentNode. An ID not listed in this switch ends here without
    // effect, so a message a subclass wants passed up needs its own case.
    case VOICE_COUNT_MESSAGE:
    case SETTINGS_NODE_MESSAGE:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    default:
        break;
    }
}

SharedMemoryAnalysisAtomNode::SharedMemoryAnalysisAtomNode(EngineObjectInterface* object,
                                                           EngineSharedMemoryHelperNode* helperNode) noexcept
    : AnalysisAtomNode(object, helperNode)
{
    if (helperNode != nullptr) {
        // Adopting a helper does not copy its flag, so a helper that is already publishing has its
        // state taken over here.
        setPublishing(helperNode->isPublishing());
    }
}

// Makes the helper's node and sets its record, in an order that matters: size, node, address. The
// caller receives a node it has to hold and delete, or null when the object is not a shared-memory
// helper.
EngineSharedMemoryHelperNode* holdHelperNodeOf(orrery::core::ModelObject* helperObject, std::size_t recordSize)
{
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(helperObject);
    if (helper == nullptr) {
        // The front end decides whether an analysis object has its helper: without one it shows nothing.
        base::core::System::getErrorStream()->println(
            base::core::String("An analysis object without its shared-memory helper publishes nothing"));
        return nullptr;
    }
    // Sized before the helper's node takes its record: a record must hold all that the holder writes.
    helper->setRecordSize(recordSize);
    auto* helperNode = helper->createNode<EngineSharedMemoryHelperNode>();
    BASE_ASSERT(helperNode != nullptr, "node != nullptr");
    if (helperNode == nullptr) {
        return nullptr;
    }
    // Not in the graph yet: the record is set directly, resolved for the holder's size.
    helperNode->setSlotAddress(helper->resolveSlotAddress());
    // Tells the model object that its node belongs to another node, after the node exists and has
    // its address.
    helper->setNodeHeldByOwner();
    return helperNode;
}

SharedMemoryAnalysisAtomNode::SharedMemoryAnalysisAtomNode(SharedMemoryAnalysisAtom& atom, std::size_t recordSize)
    : AnalysisAtomNode(&atom, nullptr)
{
    EngineSharedMemoryHelperNode* helperNode = holdHelperNodeOf(atom.getEngineAnalysisHelper(), recordSize);
    if (helperNode == nullptr) {
        // Without a helper there is nowhere to write, so the model's flag, delay and keep-awake
        // setting are not taken over either.
        return;
    }
    adoptHelperNode(helperNode);
    // The model's flag: a change may still be on its way to a helper node made before.
    setPublishing(dynamic_cast<EngineAnalysisHelper&>(*atom.getEngineAnalysisHelper()).getShouldBeUpdatedByEngine());
    setAbsoluteDelay(atom.getAbsoluteDelayRelativeToInput());
    setKeepParentAwake(atom.getPreventParentFromSleeping());
}

namespace {

// Compared with squared samples, so this is a power of about -69 dB, or an amplitude of roughly
// 0.00035.
constexpr float AUDIBLE_FLOOR = 1.1920929e-07f; // 2^-23

float loadPeakHold(const void* record) noexcept
{
    return loadField<float>(record, offsetof(VuMeterNode::Record, peakHold));
}

// Both fields hold squares: peak is the largest squared sample, and the sum is still to be divided
// by the number of frames.
struct BlockLevels {
    float peak[2] = {0.0f, 0.0f};
    float sumOfSquares[2] = {0.0f, 0.0f};
};

/// Peak and sum of squares of channels 0 and (when stereo) 1 of a per-sample buffer; a buffer of other
/// channels is read at its own stride, its last channel standing in for a missing one.
BlockLevels measure(const engine::AudioBuffer& buffer, std::uint32_t frames, bool stereo) noexcept
{
    BlockLevels levels;
    const float* samples = buffer.getSamples();
    const std::int32_t stride = buffer.getStride();
    // The mono fast path needs stride 1 and a mono meter. A stereo meter on a mono buffer falls
    // through to the general loop at the end.
    if (stride == 1 && !stereo) {
        // Four partial sums and peaks: the additions no longer wait for one another.
        float peak[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::uint32_t i = 0;
        // Whole groups of four first, the rest in the loop below: of 10 frames, 8 are taken here
        // and 2 there.
        for (; i + 4 <= frames; i += 4) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                const float square = samples[i + k] * samples[i + k];
                peak[k] = std::max(peak[k], square);
                sum[k] += square;
            }
        }
        for (; i < frames; ++i) {
            const float square = samples[i] * samples[i];
            // The leftovers go into the first partial peak and sum, which the combination below
            // includes anyway.
            peak[0] = std::max(peak[0], square);
            sum[0] += square;
        }
        levels.peak[0] = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
        levels.sumOfSquares[0] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        return levels;
    }
    // Interleaved stereo in one pass, with a separate peak and sum per channel held in locals
    // until the end.
    if (stride == 2 && stereo) {
        float peak0 = 0.0f;
        float peak1 = 0.0f;
        float sum0 = 0.0f;
        float sum1 = 0.0f;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float square0 = samples[2 * i] * samples[2 * i];
            const float square1 = samples[2 * i + 1] * samples[2 * i + 1];
            peak0 = std::max(peak0, square0);
            peak1 = std::max(peak1, square1);
            sum0 += square0;
            sum1 += square1;
        }
        levels.peak[0] = peak0;
        levels.peak[1] = peak1;
        levels.sumOfSquares[0] = sum0;
        levels.sumOfSquares[1] = sum1;
        return levels;
    }
    // The general case: any stride that did not match a path above, for instance a mono meter on a
    // stereo buffer. Constant buffers do not come here, as the callers handle them from their
    // first frame.
    const std::size_t step = static_cast<std::size_t>(stride);
    // In a mono buffer the second channel falls back to offset 0, so both sides show the same
    // level. With wider strides it is the sample next to the first.
    const std::size_t second = stride > 1 ? 1 : 0;
    for (int channel = 0; channel < (stereo ? 2 : 1); ++channel) {
        const std::size_t offset = channel == 0 ? 0 : second;
        float peak = 0.0f;
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float sample = samples[i * step + offset];
            peak = std::max(peak, sample * sample);
            sum += sample * sample;
        }
        levels.peak[channel] = peak;
        levels.sumOfSquares[channel] = sum;
    }
    return levels;
}

} // namespace

VuMeterNode::VuMeterNode(SharedMemoryAnalysisAtom& atom)
    : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE), mChannels(VuMeterAtom::channelsOf(atom.getChannelCount()))
{
}

VuMeterNode::VuMeterNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                         std::int32_t channels) noexcept
    : SharedMemoryAnalysisAtomNode(object, helperNode), mChannels(channels)
{
}

void VuMeterNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    // A null outport disconnects the meter, and the choice made by wake then clears its state and
    // record.
    mInput = outport;
    wake();
}

void VuMeterNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case RESET_PEAK_HOLD_MESSAGE:
        // The pending peak and the stored hold are both cleared. If the pending one survived, the
        // next publication would put the old peak back.
        mPeakSincePublish = 0.0f;
        if (void* record = getRecord()) {
            storeField(record, offsetof(Record, peakHold), 0.0f);
        }
        break;
    case CHANNEL_COUNT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            // The value is stored unchecked. A count other than 1 or 2 makes the choice below
            // return no function and zero the record.
            mChannels = arguments->getInt32(0);
            wake();
        }
        break;
    case PUBLISHING_MESSAGE:
        // The silence published before no longer says anything about the input: measure it at least once.
        if (hasFirstArgument(arguments, engine::Arguments::BOOL) && arguments->getBool(0)) {
            mSilent = false;
        }
        // Runs after mSilent was cleared, because this call chooses the process function again and
        // that choice reads the flag.
        SharedMemoryAnalysisAtomNode::handleMessage(messageId, arguments);
        break;
    default:
        SharedMemoryAnalysisAtomNode::handleMessage(messageId, arguments);
        break;
    }
}

void VuMeterNode::wake()
{
    // A new input or layout: the silence published so far no longer holds, so the meter measures at least one
    // block before it may fall asleep again.
    mSilent = false;
    updateProcessFunc(nullptr);
}

void VuMeterNode::setInportActive(std::uint32_t index, bool active)
{
    if (index != 0) {
        return;
    }
    // Going inactive does not stop the meter at once: it keeps running until it has published
    // silence, so its display can fall to zero.
    mInputActive = active;
    updateProcessFunc(nullptr);
}

void VuMeterNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    clearState();
    // resetRecord writes without testing the address, so its callers have to check it.
    if (getRecord() != nullptr) {
        resetRecord();
    }
}

void VuMeterNode::clearAllBuffers()
{
    clearState();
    if (getRecord() == nullptr) {
        return;
    }
    resetRecord();
    updateProcessFunc(nullptr);
}

engine::ProcessableAndProcessFunc VuMeterNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The last condition keeps a meter with an inactive input running while its levels are still
    // falling. Once silence is published both parts are false and the meter sleeps.
    if (isPublishing() && mInput != nullptr && (mInputActive || !mSilent)) {
        if (mChannels == 2) {
            return engine::ProcessableAndProcessFunc::of(this, &VuMeterNode::processStereo);
        }
        if (mChannels == 1) {
            return engine::ProcessableAndProcessFunc::of(this, &VuMeterNode::processMono);
        }
    }
    // Not shown, not connected, asleep, or a channel count the meter cannot measure: its record reads zeros.
    clearState();
    // Choosing no function has side effects: the levels are forgotten and the record is zeroed, so
    // the last reading does not stay on display.
    if (getRecord() != nullptr) {
        resetRecord();
    }
    // An empty function means the meter takes no part in the blocks until something triggers a new
    // choice.
    return {};
}

void VuMeterNode::clearState() noexcept
{
    mMeanSquare[0] = mMeanSquare[1] = 0.0f;
    mPeak[0] = mPeak[1] = 0.0f;
    // Without history the next block is taken as it is, with no decay from older levels, and
    // published without waiting for a display tick. The pending peak and the clip countdown are
    // left alone.
    mHasHistory = false;
}

void VuMeterNode::resetRecord() noexcept
{
    void* record = getRecord();
    const Record zeros{{0.0f, 0.0f}, {0.0f, 0.0f}, 0, 0.0f};
    // All but the peak hold, which stays unless negative.
    std::memcpy(record, &zeros, offsetof(Record, peakHold));
    // A negative hold cannot come from squared samples, so it is replaced with zero.
    if (loadPeakHold(record) < 0.0f) {
        storeField(record, offsetof(Record, peakHold), 0.0f);
    }
    // The record now shows silence, so a meter with an inactive input has no reason to run.
    mSilent = true;
}

void VuMeterNode::restAtConstantZero()
{
    // Nothing to publish: a meter whose input is inactive has shown its silence and sleeps, as after publishing it.
    if (!mInputActive) {
        // While the input is active nothing changes here and the meter goes on looking at each
        // block, ready for the first sound.
        mSilent = true;
        updateProcessFunc(nullptr);
    }
}

void VuMeterNode::updateDecay(const engine::Context* context) noexcept
{
    // The power function is evaluated again when the block size changes, not for each block.
    if (context->blockFrames == mCachedFrames) {
        return;
    }
    mCachedFrames = context->blockFrames;
    // 10^(-2.5 T) for a block of T seconds: the peak power falls by 25 dB per second.
    mDecay = std::pow(0.1f, static_cast<float>(context->inverseSampleRate) * 5.0f *
                                static_cast<float>(context->blockFrames) * 0.5f);
    // The peak falls by mDecay and the mean square is averaged with its square. A block of 480
    // frames at 48 kHz gives about 0.944 and 0.891, so a new block then counts for 0.109 of the
    // mean.
    mDecaySquared = mDecay * mDecay;
}

void VuMeterNode::processMono(const engine::Context* context)
{
    updateDecay(context);
    const engine::AudioBuffer* buffer = audioOf(mInput);
    float peak = 0.0f;
    float meanSquare = 0.0f;
    // A constant buffer has a single valid frame, so reading it sample by sample would be both
    // slow and wrong.
    if (buffer != nullptr && !buffer->isConstant()) {
        const BlockLevels levels = measure(*buffer, context->blockFrames, false);
        peak = levels.peak[0];
        meanSquare = levels.sumOfSquares[0] * context->inverseBlockFrames;
    } else {
        const float value = buffer != nullptr ? buffer->getSamples()[0] : 0.0f;
        // The shortcut needs zero input and fully decayed levels. While an old level is still
        // falling, the block is processed normally so that the fall gets published.
        if (value == 0.0f && mMeanSquare[0] == 0.0f && mPeak[0] == 0.0f) {
            restAtConstantZero();
            return;
        }
        // For a constant signal the peak and the mean of the squares are the same: a value of 0.5
        // gives 0.25 for both.
        peak = meanSquare = value * value;
    }
    // Taken before the decay is applied, so the hold records what the block contained and not the
    // slowly falling display value.
    mPeakSincePublish = std::max(mPeakSincePublish, peak);
    if (mHasHistory) {
        // The display peak jumps up at once and falls gradually: with a previous 0.5, a decay of
        // 0.944 and a block peak of 0.3 it becomes 0.472.
        peak = std::max(peak, mDecay * mPeak[0]);
        // A running average whose two weights add up to 1, so a steady signal settles at its own
        // mean square.
        meanSquare = (1.0f - mDecaySquared) * meanSquare + mDecaySquared * mMeanSquare[0];
    }
    mPeak[0] = peak;
    mMeanSquare[0] = meanSquare;
    // The peak is a square, so it exceeds 1 exactly when the amplitude does. It is the decayed
    // value, so the countdown keeps restarting until the display has fallen back to 1 or below.
    if (peak > 1.0f) {
        mClipCountdown = CLIP_PUBLICATIONS;
    }
    // Blocks between two ticks still feed the levels and the pending peak, so a short burst is not
    // lost when no tick falls on it.
    if (!mHasHistory || context->displayTick) {
        publish(peak, 0.0f, meanSquare, 0.0f, mPeakSincePublish);
        // Starts a new span: the next publication reports the highest peak since this one.
        mPeakSincePublish = 0.0f;
    }
    mHasHistory = true;
}

void VuMeterNode::processStereo(const engine::Context* context)
{
    updateDecay(context);
    const engine::AudioBuffer* buffer = audioOf(mInput);
    float peak[2] = {0.0f, 0.0f};
    float meanSquare[2] = {0.0f, 0.0f};
    if (buffer != nullptr && !buffer->isConstant()) {
        const BlockLevels levels = measure(*buffer, context->blockFrames, true);
        for (int c = 0; c < 2; ++c) {
            peak[c] = levels.peak[c];
            meanSquare[c] = levels.sumOfSquares[c] * context->inverseBlockFrames;
        }
    } else {
        // A constant buffer repeats its one frame across the first vector: a mono one holds one value.
        const float* stored = buffer != nullptr ? buffer->getSamples() : nullptr;
        const float value0 = stored != nullptr ? stored[0] : 0.0f;
        // A mono buffer drives both sides with its first value, as reading a second channel from
        // it would have no meaning.
        const float value1 = stored != nullptr ? (buffer->getChannelCount() >= 2 ? stored[1] : stored[0]) : 0.0f;
        // Both channels have to be silent and fully decayed before the stereo meter may rest.
        if (value0 == 0.0f && value1 == 0.0f && mMeanSquare[0] == 0.0f && mMeanSquare[1] == 0.0f &&
            mPeak[0] == 0.0f && mPeak[1] == 0.0f) {
            restAtConstantZero();
            return;
        }
        peak[0] = meanSquare[0] = value0 * value0;
        peak[1] = meanSquare[1] = value1 * value1;
    }
    // The hold is shared by both channels and takes the louder one, whereas the falling peaks stay
    // separate.
    mPeakSincePublish = std::max(mPeakSincePublish, std::max(peak[0], peak[1]));
    for (int c = 0; c < 2; ++c) {
        if (mHasHistory) {
            peak[c] = std::max(peak[c], mDecay * mPeak[c]);
            meanSquare[c] = (1.0f - mDecaySquared) * meanSquare[c] + mDecaySquared * mMeanSquare[c];
        }
        mPeak[c] = peak[c];
        mMeanSquare[c] = meanSquare[c];
    }
    // One clip indicator serves both channels: either of them can start its countdown.
    if (peak[0] > 1.0f || peak[1] > 1.0f) {
        mClipCountdown = CLIP_PUBLICATIONS;
    }
    if (!mHasHistory || context->displayTick) {
        publish(peak[0], peak[1], meanSquare[0], meanSquare[1], mPeakSincePublish);
        mPeakSincePublish = 0.0f;
    }
    mHasHistory = true;
}

void VuMeterNode::publish(float peak0, float peak1, float meanSquare0, float meanSquare1, float peakSincePublish)
{
    // The countdown runs in publications, not in blocks or time, and is lowered before it is
    // tested: a value of 3 yields clip 1, 1 and then 0.
    if (mClipCountdown > 0) {
        --mClipCountdown;
    }
    std::int32_t clip = mClipCountdown > 0 ? 1 : 0;
    float values[5] = {peak0, peak1, meanSquare0, meanSquare1, peakSincePublish};
    bool reset = false;
    // A single infinite or NaN sample would otherwise stay in the running mean for good, since
    // each new mean contains the old one. So the history, the clip state and all values about to
    // be published are dropped.
    if (!std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); })) {
        clearState();
        std::fill(std::begin(values), std::end(values), 0.0f);
        clip = 0;
        mClipCountdown = 0;
        reset = true;
    }
    void* record = getRecord();
    if (record == nullptr) {
        // Leaving here keeps mSilent unchanged, so a meter without a record does not count as
        // having shown silence.
        return;
    }
    bool audible = false;
    // Does two jobs per value: levels at or below the floor become exact zeros, and one level
    // above it marks the whole publication as audible.
    const auto written = [&audible](float value) {
        audible = audible || value > AUDIBLE_FLOOR;
        return value > AUDIBLE_FLOOR ? value : 0.0f;
    };
    storeField(record, offsetof(Record, peak[0]), written(values[0]));
    storeField(record, offsetof(Record, peak[1]), written(values[1]));
    storeField(record, offsetof(Record, meanSquare[0]), written(values[2]));
    storeField(record, offsetof(Record, meanSquare[1]), written(values[3]));
    storeField(record, offsetof(Record, clip), clip);
    // The stored hold can only rise here; it falls through the reset message. The front end thus
    // sees the maximum over many publications.
    if (values[4] > loadPeakHold(record)) {
        storeField(record, offsetof(Record, peakHold), values[4]);
    }
    mSilent = !audible;
    // After a reset the zeros say nothing about the input, so the choice is not made again on this
    // occasion.
    if (mSilent && !reset) {
        // With an active input the same function is chosen again. With an inactive one the meter
        // falls asleep, and the choice zeroes its state and record.
        updateProcessFunc(nullptr);
    }
}

void TriggerLedAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    mInput = outport;
    updateProcessFunc(nullptr);
}

void TriggerLedAtomNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    // Dark in the node too: a trigger after a restart must light the record again.
    mRemaining = 0.0f;
    if (void* record = getRecord()) {
        // The record is cleared directly, because process writes on a change of state and will not
        // run again to darken it.
        storeField(record, 0, std::int32_t{0});
    }
}

engine::ProcessableAndProcessFunc TriggerLedAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing() && mInput != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &TriggerLedAtomNode::process);
    }
    return {};
}

void TriggerLedAtomNode::process(const engine::Context* context)
{
    // The state before the countdown is kept for comparison, so the record is written when the
    // light changes and not in each block.
    const bool wasLit = mRemaining > 0.0f;
    const auto frames = static_cast<float>(context->blockFrames);
    // The remaining time is counted in frames and may go negative. A dark light therefore stays
    // dark, since the tests ask for more than zero.
    mRemaining -= frames;
    const engine::EventBufferBase* events = eventsOf(mInput);
    if (events != nullptr && events->getCount() > 0) {
        // Lit from the block's last trigger on; the block time is in 1/256 frame.
        const std::int32_t time = events->getTime(events->getCount() - 1u);
        // The hold time becomes a whole number of frames at the context's sample rate.
        const auto hold = static_cast<std::int32_t>(context->sampleRate * static_cast<double>(HOLD_SECONDS));
        mRemaining = frames - static_cast<float>(time) / 256.0f + static_cast<float>(hold);
    }
    const bool lit = mRemaining > 0.0f;
    void* record = getRecord();
    if (lit != wasLit && record != nullptr) {
        storeField(record, 0, std::int32_t{lit ? 1 : 0});
    }
}

ValueLedAtomNode::ValueLedAtomNode(ValueLedAtom& atom)
    : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE), mInputs(MAX_VOICES, nullptr)
{
    mRestValue = static_cast<float>(atom.getRestValue());
    // The rest value counts as already published, so a first input value equal to it is not
    // written.
    mLastPublished = mRestValue;
}

ValueLedAtomNode::ValueLedAtomNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                                   float restValue)
    : SharedMemoryAnalysisAtomNode(object, helperNode),
      mInputs(MAX_VOICES, nullptr),
      mRestValue(restValue),
      mLastPublished(restValue)
{
}

void ValueLedAtomNode::connectInport(std::uint32_t, const engine::Outport* outport)
{
    // The plain connection, whatever its index, is the input of voice 0; the other voices arrive
    // through connectVoiceInport.
    mInputs[0] = outport;
    updateProcessFunc(nullptr);
}

void ValueLedAtomNode::connectVoiceInport(std::uint32_t, std::uint32_t voice, const engine::Outport* outport)
{
    // The input list has a fixed length of MAX_VOICES, so a higher voice number would write past
    // its end.
    if (voice >= MAX_VOICES) {
        return;
    }
    mInputs[voice] = outport;
    updateProcessFunc(nullptr);
}

void ValueLedAtomNode::setVoiceCount(std::uint32_t count)
{
    // Read before the base class takes the new count. Voices that disappear lose their inputs, so
    // an old outport is not read when the count grows again: from 4 to 2 clears voices 2 and 3,
    // from 4 to 0 clears 1 to 3.
    const std::uint32_t previous = getVoiceCount();
    const std::uint32_t kept = std::min(count, MAX_VOICES);
    // Voice 0 always has its input: it is the LED's single one.
    for (std::uint32_t voice = std::max(kept, 1u); voice < std::min(previous, MAX_VOICES); ++voice) {
        mInputs[voice] = nullptr;
    }
    SharedMemoryAnalysisAtomNode::setVoiceCount(kept);
    updateProcessFunc(nullptr);
}

void ValueLedAtomNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    if (void* record = getRecord()) {
        storeField(record, 0, mRestValue);
        // Kept in step with the record, because process compares new values with this one. Left at
        // the old value, it could hide the first change after a restart.
        mLastPublished = mRestValue;
    }
}

engine::ProcessableAndProcessFunc ValueLedAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // At least one voice is examined even when the count is 0, since voice 0 serves as the single
    // input. Inputs beyond the count do not keep the node running.
    const auto voices = static_cast<std::ptrdiff_t>(std::max(std::min(getVoiceCount(), MAX_VOICES), 1u));
    const bool connected =
        std::any_of(mInputs.begin(), mInputs.begin() + voices, [](const engine::Outport* input) { return input; });
    if (isPublishing() && connected) {
        return engine::ProcessableAndProcessFunc::of(this, &ValueLedAtomNode::process);
    }
    return {};
}

float ValueLedAtomNode::currentValue() const noexcept
{
    const std::uint32_t voices = std::min(getVoiceCount(), MAX_VOICES);
    if (voices < 2) {
        // With fewer than two voices the input is read without asking whether its voice plays.
        return currentValueOf(mInputs[0]);
    }
    // The sum over the voices that play; without its module no voice is known to.
    const auto* module = dynamic_cast<const RootGenericModuleNode*>(getOwner());
    float sum = 0.0f;
    for (std::uint32_t voice = 0; module != nullptr && voice < voices; ++voice) {
        // A voice that has ended may leave its last value in its output, and this test keeps that
        // out of the sum.
        if (module->isVoiceActive(voice)) {
            sum += currentValueOf(mInputs[voice]);
        }
    }
    return sum;
}

void ValueLedAtomNode::process(const engine::Context* context)
{
    // The display cannot show more than one value per tick, so the voices are not summed in the
    // blocks between.
    if (!context->displayTick) {
        return;
    }
    const float value = currentValue();
    void* record = getRecord();
    // The comparison is with the last written value, not with the last block's, so a slow drift is
    // published once its total exceeds the threshold.
    if (std::fabs(value - mLastPublished) > CHANGE_THRESHOLD && record != nullptr) {
        storeField(record, 0, value);
        mLastPublished = value;
    }
}

void BooleanObserverAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    mInput = outport;
    updateProcessFunc(nullptr);
}

void BooleanObserverAtomNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    if (void* record = getRecord()) {
        // The boolean occupies a single byte in its record, unlike the 32-bit values of the other
        // observers.
        storeField(record, 0, std::uint8_t{0});
    }
}

engine::ProcessableAndProcessFunc BooleanObserverAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing() && mInput != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &BooleanObserverAtomNode::process);
    }
    return {};
}

void BooleanObserverAtomNode::process(const engine::Context*)
{
    const engine::EventBufferBase* events = eventsOf(mInput);
    void* record = getRecord();
    // The element size is checked before the cast below, so an event type smaller than a BoolEvent
    // is not read as one.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() < sizeof(engine::BoolEvent) ||
        record == nullptr) {
        return;
    }
    // Entry 0: the value in force when the block begins.
    const auto& first = *static_cast<const engine::BoolEvent*>(events->getRecord(0));
    // Any non-zero value is stored as 1.
    storeField(record, 0, std::uint8_t{first.value != 0 ? std::uint8_t{1} : std::uint8_t{0}});
}

void IntObserverAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    // At most one of the two pointers is set: the plain event type is tried when the first cast
    // fails. A null or unsuitable outport leaves both null and the node without a function.
    mDiscreteInput = dynamic_cast<const engine::DiscreteParameterOutport*>(outport);
    mEventInput = mDiscreteInput == nullptr ? dynamic_cast<const engine::EventOutport*>(outport) : nullptr;
    updateProcessFunc(nullptr);
}

void IntObserverAtomNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    if (void* record = getRecord()) {
        storeField(record, 0, std::int32_t{0});
    }
}

engine::ProcessableAndProcessFunc IntObserverAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing() && (mDiscreteInput != nullptr || mEventInput != nullptr)) {
        return engine::ProcessableAndProcessFunc::of(this, &IntObserverAtomNode::process);
    }
    // With nothing to watch the record shows 0 and not the last number observed.
    if (void* record = getRecord()) {
        storeField(record, 0, std::int32_t{0});
    }
    return {};
}

void IntObserverAtomNode::process(const engine::Context*)
{
    void* record = getRecord();
    if (record == nullptr) {
        return;
    }
    // A stream's value at the block's start, or the block's last event; 0 without either.
    const bool stream = mDiscreteInput != nullptr;
    const engine::EventBufferBase* events = eventsOf(stream ? mDiscreteInput : mEventInput);
    std::int32_t value = 0;
    if (events != nullptr && events->getCount() > 0 && events->getElementSize() >= sizeof(engine::IntEvent)) {
        // A discrete parameter's first entry is its value at the start of the block. Plain events
        // have no such entry, so there the latest one counts.
        const std::uint32_t entry = stream ? 0u : events->getCount() - 1u;
        value = static_cast<const engine::IntEvent*>(events->getRecord(entry))->value;
    }
    // Written for each block, so a plain event's number lasts one block and returns to 0 when the
    // next block has no events.
    storeField(record, 0, value);
}

namespace {

double engineSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    // With no current engine the rate is 0, which samplesPerPointAt turns into one sample per
    // point.
    return engine != nullptr ? engine->getContext().sampleRate : 0.0;
}

// The ring is read by another process while it is written. Every field is accessed whole and the index is stored
// last with release semantics, so a reader that acquires the index finds a complete point in every slot before
// it. A record placed off a 4-byte boundary cannot take atomic accesses: its fields are copied, behind a release
// fence for the index.
bool isWordAligned(const unsigned char* address) noexcept
{
    // Four bytes suit both the index and the floats, so one test on the record's address decides
    // for all its fields, as long as their offsets are multiples of four.
    return reinterpret_cast<std::uintptr_t>(address) % alignof(std::int32_t) == 0;
}

std::int32_t loadRingIndex(unsigned char* record, bool aligned) noexcept
{
    if (aligned) {
        // Only this thread stores it; the front end's own value was there before the node ran.
        return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(record))
            .load(std::memory_order_relaxed);
    }
    std::int32_t index = 0;
    // An address off its boundary may not be read through an int32 pointer, so the bytes are
    // copied.
    std::memcpy(&index, record, sizeof index);
    return index;
}

void storeRingIndex(unsigned char* record, std::int32_t index, bool aligned) noexcept
{
    if (aligned) {
        // Pairs with the reader's acquire of the index before it reads the slots behind it.
        std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(record)).store(index, std::memory_order_release);
        return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(record, &index, sizeof index);
}

void storeRingValue(unsigned char* address, float value, bool aligned) noexcept
{
    if (aligned) {
        // Ordered for the reader by the release store of the index that follows.
        std::atomic_ref<float>(*reinterpret_cast<float*>(address)).store(value, std::memory_order_relaxed);
        return;
    }
    std::memcpy(address, &value, sizeof value);
}

/// Widens [minimum, maximum] to count samples at stride.
void widenRange(const float* samples, std::int32_t stride, std::uint32_t count, float& minimum,
                float& maximum) noexcept
{
    // Samples of several interleaved channels are stepped through one by one, which follows the
    // first channel alone.
    if (stride != 1) {
        const auto step = static_cast<std::size_t>(stride);
        for (std::uint32_t i = 0; i < count; ++i) {
            minimum = std::min(minimum, samples[i * step]);
            maximum = std::max(maximum, samples[i * step]);
        }
        return;
    }
    // Two vectors of four lanes each way: the comparisons no longer wait for one another. The operand order keeps
    // the scalar rule (a NaN sample leaves the range as it was).
    std::uint32_t i = 0;
    if (count >= 8) {
        // The lanes start from the range found so far, so the result covers earlier samples of the
        // same point too. For 21 samples the vectors take 16 and the loop at the end the remaining
        // 5.
        __m128 low[2] = {_mm_set1_ps(minimum), _mm_set1_ps(minimum)};
        __m128 high[2] = {_mm_set1_ps(maximum), _mm_set1_ps(maximum)};
        for (; i + 8 <= count; i += 8) {
            for (int k = 0; k < 2; ++k) {
                const __m128 x = _mm_loadu_ps(samples + i + 4 * k);
                low[k] = _mm_min_ps(x, low[k]);
                high[k] = _mm_max_ps(x, high[k]);
            }
        }
        alignas(16) float lanes[2][4];
        // The two vectors are merged first, then their four lanes are reduced to one number.
        _mm_store_ps(lanes[0], _mm_min_ps(low[0], low[1]));
        _mm_store_ps(lanes[1], _mm_max_ps(high[0], high[1]));
        minimum = *std::min_element(std::begin(lanes[0]), std::end(lanes[0]));
        maximum = *std::max_element(std::begin(lanes[1]), std::end(lanes[1]));
    }
    for (; i < count; ++i) {
        minimum = std::min(minimum, samples[i]);
        maximum = std::max(maximum, samples[i]);
    }
}

} // namespace

ScopeObserverComponentNode::ScopeObserverComponentNode(ScopeObserverComponent& component)
    : ScopeObserverComponentNode(&component, holdHelperNodeOf(component.getEngineAnalysisHelper(), RECORD_SIZE),
                                 engineSampleRate())
{
}

ScopeObserverComponentNode::ScopeObserverComponentNode(EngineObjectInterface* object,
                                                       EngineSharedMemoryHelperNode* helperNode,
                                                       double sampleRate) noexcept
    : ComponentNode(object), mHelperNode(helperNode), mSamplesPerPoint(samplesPerPointAt(sampleRate))
{
    if (mHelperNode != nullptr) {
        // The helper chooses no process function of its own: this node hears its flag.
        hold(mHelperNode);
        mHelperNode->setOwnerMessageId(static_cast<std::int32_t>(PUBLISHING_MESSAGE));
    }
}

ScopeObserverComponentNode::~ScopeObserverComponentNode()
{
    // As with the atoms, the helper node belongs to this node and is deleted with it.
    deleteHeldNode(mHelperNode);
}

std::int32_t ScopeObserverComponentNode::samplesPerPointAt(double sampleRate) noexcept
{
    const double samples = sampleRate / POINTS_PER_SECOND;
    // No samples per point would leave a constant block storing points for ever.
    if (!(samples >= 1.0)) {
        return 1;
    }
    // Caps the value so that the conversion to a 32-bit integer stays in range even for an absurd
    // or infinite rate.
    constexpr double MOST = 1.0e9;
    return static_cast<std::int32_t>(std::min(samples, MOST));
}

void ScopeObserverComponentNode::connectInport(std::uint32_t, const engine::Outport* outport)
{
    mInput = outport;
    updateProcessFunc(nullptr);
}

void ScopeObserverComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != PUBLISHING_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        return;
    }
    // The helper node took the flag before it handed it on.
    const bool publishing = arguments->getBool(0);
    updateProcessFunc(nullptr);
    setKeepsParentAwake(publishing);
    if (publishing) {
        // Asked for when publishing starts; when it stops, the parent is merely no longer kept
        // awake.
        requestWakeUp();
    }
}

void ScopeObserverComponentNode::initialize()
{
    // A node that is shown from the start gets no message about it, so the steps of a switch to
    // publishing are carried out here.
    ComponentNode::initialize();
    if (!isPublishing()) {
        return;
    }
    // Shown from the start: it runs, and keeps its enclosing device awake, from the first block on.
    if (isDisabled()) {
        setDisabled(false);
    }
    updateProcessFunc(nullptr);
    setKeepsParentAwake(true);
    requestWakeUp();
}

engine::ProcessableAndProcessFunc ScopeObserverComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing() && mInput != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &ScopeObserverComponentNode::process);
    }
    return {};
}

void ScopeObserverComponentNode::process(const engine::Context* context)
{
    auto* record = static_cast<unsigned char*>(mHelperNode != nullptr ? mHelperNode->getSlotAddress() : nullptr);
    const engine::AudioBuffer* buffer = audioOf(mInput);
    if (record == nullptr || buffer == nullptr || context->blockFrames == 0) {
        return;
    }
    // A constant buffer is described by its first value, and its points can be worked out without
    // visiting the samples.
    if (buffer->isConstant()) {
        takeConstant(record, buffer->getSamples()[0], context->blockFrames);
    } else {
        takeSamples(record, buffer->getSamples(), buffer->getStride(), context->blockFrames);
    }
}

void ScopeObserverComponentNode::takeSamples(unsigned char* record, const float* samples, std::int32_t stride,
                                             std::uint32_t frames) noexcept
{
    const auto step = static_cast<std::size_t>(stride);
    std::uint32_t taken = 0;
    while (taken < frames) {
        // mFramesInPoint stays below mSamplesPerPoint between calls, so there is room for at least
        // one sample and the loop advances. With 100 samples per point and 90 already in, 256
        // frames are taken as 10, 100, 100 and 46: three points are stored and 46 frames wait for
        // the next block.
        const auto room = static_cast<std::uint32_t>(mSamplesPerPoint - mFramesInPoint);
        const std::uint32_t count = std::min(room, frames - taken);
        widenRange(samples + taken * step, stride, count, mMinimum, mMaximum);
        taken += count;
        mFramesInPoint += static_cast<std::int32_t>(count);
        if (mFramesInPoint == mSamplesPerPoint) {
            storePoint(record, mMinimum, mMaximum);
            // The sample that completed the point also opens the next one.
            mMinimum = mMaximum = samples[(taken - 1) * step];
            mFramesInPoint = 0;
        }
    }
}

void ScopeObserverComponentNode::takeConstant(unsigned char* record, float value, std::uint32_t frames) noexcept
{
    // 64-bit arithmetic keeps the sums below from overflowing with large point sizes and frame
    // counts.
    const std::int64_t perPoint = mSamplesPerPoint;
    const std::int64_t count = frames;
    std::int64_t inPoint = mFramesInPoint;
    mMinimum = std::min(mMinimum, value);
    mMaximum = std::max(mMaximum, value);
    // Gives the same points as the sample loop. With 100 samples per point, 90 already in and 256
    // frames, the point in progress is finished after 10, two whole points follow and 46 frames
    // remain.
    if (inPoint + count > perPoint) {
        storePoint(record, mMinimum, mMaximum);
        // The finished point may have contained older samples, while those after it contain
        // nothing but this value.
        mMinimum = mMaximum = value;
        std::int64_t consumed = perPoint - inPoint;
        // The strict comparison leaves a last, exactly full point to the test after the branches.
        // With >= it would be stored here and inPoint would end at 0.
        while (count > consumed + perPoint) {
            storePoint(record, value, value);
            consumed += perPoint;
        }
        inPoint = count - consumed;
    } else {
        inPoint += count;
    }
    if (inPoint == perPoint) {
        storePoint(record, mMinimum, mMaximum);
        // As in a block of samples the last one opens the next point, which must not inherit this one's range.
        mMinimum = mMaximum = value;
        inPoint = 0;
    }
    mFramesInPoint = static_cast<std::int32_t>(inPoint);
}

void ScopeObserverComponentNode::storePoint(unsigned char* record, float minimum, float maximum) noexcept
{
    const bool aligned = isWordAligned(record);
    // The index lies in the front end's memory: whatever it holds, the point stays inside the ring.
    const std::int32_t slot = loadRingIndex(record + INDEX_OFFSET, aligned) & (RING_POINTS - 1);
    // The mask keeps the slot within the ring, provided that RING_POINTS is a power of two. A
    // point is two floats, the minimum and then the maximum.
    unsigned char* point = record + POINTS_OFFSET + POINT_SIZE * static_cast<std::size_t>(slot);
    storeRingValue(point, minimum, aligned);
    storeRingValue(point + sizeof(float), maximum, aligned);
    // The index names the slot to be written next. It is stored after both values, so a reader
    // that sees the new index finds the point complete; after the last slot it returns to 0.
    storeRingIndex(record + INDEX_OFFSET, (slot + 1) & (RING_POINTS - 1), aligned);
}

void CyclicBufferAnalysisComponentNode::setSharedBuffer(void* buffer, std::int32_t capacity) noexcept
{
    // The capacity counts 16-bit values and excludes the 32-bit index in front of them, so the
    // buffer must hold 4 + 2 * capacity bytes. A null buffer or a capacity of 0 or less leaves the
    // node with neither.
    const bool usable = buffer != nullptr && capacity > 0;
    mBuffer = usable ? static_cast<unsigned char*>(buffer) : nullptr;
    mCapacity = usable ? capacity : 0;
    // A new buffer is filled from its beginning.
    mPosition = 0;
}

void CyclicBufferAnalysisComponentNode::publish(std::int16_t value) noexcept
{
    if (!isPublishing()) {
        return;
    }
    // The front end maps the same bytes: plain copies, no alignment assumed of its layout.
    std::memcpy(mBuffer + sizeof(std::int32_t) + sizeof(std::int16_t) * static_cast<std::size_t>(mPosition), &value,
                sizeof value);
    // Written after the value and before mPosition moves on, so the stored index names the value
    // just written and not the next free place.
    std::memcpy(mBuffer, &mPosition, sizeof mPosition);
    // Wraps at the capacity: with 4 places the positions run 0, 1, 2, 3, 0.
    mPosition = mPosition + 1 < mCapacity ? mPosition + 1 : 0;
}

namespace {

/// The node of an object of class Object, or none for an object of another class.
template <typename Node, typename Object = SharedMemoryAnalysisAtom>
EngineObjectNode* newAnalysisAtomNode(EngineObject& object)
{
    // An object of another class gives null and so no node. The constructor gets a typed reference
    // and need not check again.
    auto* typed = dynamic_cast<Object*>(&object);
    return typed != nullptr ? new Node(*typed) : nullptr;
}

} // namespace

void installAnalysisRecords()
{
    common_atoms::DataArrayComponentClass::installRecord<common_atoms::DataArrayComponent>();
}

void installAnalysisNodeFactories()
{
    // Both registrations happen in this one call, records first, so a caller of this function need
    // not install the records separately.
    installAnalysisRecords();
    // Each entry pairs a model type name with the function that makes its node. An atom that needs
    // more than the common SharedMemoryAnalysisAtom interface names its class as second template
    // argument, because its node's constructor takes that class. A new node type needs an entry
    // here to be made from its model name.
    installNodeFactories({
        {"kestrel_common_atoms.data_array_component",
         newAnalysisAtomNode<common_atoms::DataArrayComponentNode, common_atoms::DataArrayComponent>},
        {"kestrel_core.engine_analysis_helper", newNodeOf<EngineAnalysisHelperNode>},
        {"kestrel_core.engine_shared_memory_helper", newNodeOf<EngineSharedMemoryHelperNode>},
        {"kestrel_core.cyclic_buffer_analysis_component", newNodeOf<CyclicBufferAnalysisComponentNode>},
        {"kestrel_core.vu_meter_atom", newAnalysisAtomNode<VuMeterNode>},
        {"kestrel_core.scope_observer_component",
         newAnalysisAtomNode<ScopeObserverComponentNode, ScopeObserverComponent>},
        {"kestrel_core.trigger_led_atom", newAnalysisAtomNode<TriggerLedAtomNode>},
        {"kestrel_core.value_led_atom", newAnalysisAtomNode<ValueLedAtomNode, ValueLedAtom>},
        {"kestrel_core.boolean_observer_atom", newAnalysisAtomNode<BooleanObserverAtomNode>},
        {"kestrel_core.int_observer_atom", newAnalysisAtomNode<IntObserverAtomNode>},
        {"kestrel_core.note_led_atom", newAnalysisAtomNode<NoteLedAtomNode>},
        {"kestrel_core.note_observer_atom", newAnalysisAtomNode<NoteObserverAtomNode>},
        {"kestrel_core.polyphonic_observer_atom",
         newAnalysisAtomNode<PolyphonicObserverAtomNode, PolyphonicObserverAtom>},
        {"kestrel_core.oscilloscope_atom", newAnalysisAtomNode<OscilloscopeNode, OscilloscopeAtom>},
        {"kestrel_core.lightweight_oscilloscope_atom",
         newAnalysisAtomNode<LightweightOscilloscopeNode, LightweightOscilloscopeAtom>},
        {"kestrel_core.spectrum_readout_component",
         newAnalysisAtomNode<SpectrumReadoutComponentNode, SpectrumReadoutComponent>},
        {"kestrel_core.spectrum_analyser_component",
         newAnalysisAtomNode<SpectrumAnalyserComponentNode, SpectrumAnalyserComponent>},
    });
}

} // namespace kst::core
