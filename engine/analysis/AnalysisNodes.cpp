#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SharedMemoryAnalysisAtom.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "orrery/core/EnumValue.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kst::core {

EngineAnalysisHelperNode::EngineAnalysisHelperNode(EngineObjectInterface* object) noexcept : ComponentNode(object)
{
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
    if (mOwnerMessageId != NO_OWNER_MESSAGE && getOwner() != nullptr) {
        getOwner()->handleMessage(static_cast<std::uint32_t>(mOwnerMessageId), arguments);
    }
}

void EngineSharedMemoryHelperNode::refresh()
{
    EngineAnalysisHelperNode::refresh();
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(getObject())) {
        mSlotAddress = helper->resolveSlotAddress();
    }
}

EngineSharedMemoryHelperNode::~EngineSharedMemoryHelperNode()
{
    releaseRecord(mSlotAddress);
}

void EngineSharedMemoryHelperNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != RECORD_MESSAGE) {
        EngineAnalysisHelperNode::handleMessage(messageId, arguments);
        return;
    }
    void* previous = mSlotAddress;
    mSlotAddress = hasFirstArgument(arguments, engine::Arguments::POINTER) ? arguments->getPointer(0) : nullptr;
    // Between blocks: nothing writes the previous record any more.
    if (previous != mSlotAddress) {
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
    deleteHeldNode(mHelperNode);
}

void AnalysisAtomNode::adoptHelperNode(EngineSharedMemoryHelperNode* helperNode)
{
    if (helperNode != mHelperNode) {
        deleteHeldNode(mHelperNode);
        mHelperNode = helperNode;
    }
    if (mHelperNode != nullptr) {
        // The helper chooses no process function of its own: its owner hears its flag.
        mHelperNode->setOwner(this);
        mHelperNode->setOwnerMessageId(static_cast<std::int32_t>(PUBLISHING_MESSAGE));
    }
}

void AnalysisAtomNode::setPublishing(bool publishing) noexcept
{
    mPublishing = publishing;
    mKeepsParentAwake = mPublishing && mKeepParentAwake;
}

void AnalysisAtomNode::setKeepParentAwake(bool keep) noexcept
{
    mKeepParentAwake = keep;
    mKeepsParentAwake = mPublishing && mKeepParentAwake;
}

void AnalysisAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case PUBLISHING_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            setPublishing(arguments->getBool(0));
            updateProcessFunc(nullptr);
        }
        break;
    case ABSOLUTE_DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mAbsoluteDelay = arguments->getInt32(0);
        }
        break;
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
        setPublishing(helperNode->isPublishing());
    }
}

SharedMemoryAnalysisAtomNode::SharedMemoryAnalysisAtomNode(SharedMemoryAnalysisAtom& atom, std::size_t recordSize)
    : AnalysisAtomNode(&atom, nullptr)
{
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(atom.getEngineAnalysisHelper());
    BASE_ASSERT(helper != nullptr, "node != nullptr");
    if (helper == nullptr) {
        return;
    }
    // Sized before the helper's node takes its record: a record must hold all that this node writes.
    helper->setRecordSize(recordSize);
    auto* helperNode = helper->createNode<EngineSharedMemoryHelperNode>();
    BASE_ASSERT(helperNode != nullptr, "node != nullptr");
    if (helperNode == nullptr) {
        return;
    }
    // Not in the graph yet: the record is set directly, resolved for this node's size.
    helperNode->setSlotAddress(helper->resolveSlotAddress());
    adoptHelperNode(helperNode);
    helper->setNodeHeldByOwner();
    setPublishing(helper->getShouldBeUpdatedByEngine());
    setAbsoluteDelay(atom.getAbsoluteDelayRelativeToInput());
    setKeepParentAwake(atom.getPreventParentFromSleeping());
}

namespace {

constexpr float AUDIBLE_FLOOR = 1.1920929e-07f; // 2^-23

// The front end places records at any byte: fields are copied, never accessed through a typed pointer.
template <typename T>
void store(void* record, std::size_t offset, T value) noexcept
{
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

float loadPeakHold(const void* record) noexcept
{
    float value = 0.0f;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offsetof(VuMeterNode::Record, peakHold),
                sizeof value);
    return value;
}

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
    if (stride == 1 && !stereo) {
        // Four partial sums and peaks: the additions no longer wait for one another.
        float peak[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::uint32_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                const float square = samples[i + k] * samples[i + k];
                peak[k] = std::max(peak[k], square);
                sum[k] += square;
            }
        }
        for (; i < frames; ++i) {
            const float square = samples[i] * samples[i];
            peak[0] = std::max(peak[0], square);
            sum[0] += square;
        }
        levels.peak[0] = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
        levels.sumOfSquares[0] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        return levels;
    }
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
    const std::size_t step = static_cast<std::size_t>(stride);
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

const engine::AudioBuffer* audioOf(const engine::Outport* input) noexcept
{
    return input != nullptr ? static_cast<const engine::AudioBuffer*>(input->findBuffer()) : nullptr;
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
    mInput = outport;
    wake();
}

void VuMeterNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case RESET_PEAK_HOLD_MESSAGE:
        mPeakSincePublish = 0.0f;
        if (void* record = getRecord()) {
            store(record, offsetof(Record, peakHold), 0.0f);
        }
        break;
    case CHANNEL_COUNT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mChannels = arguments->getInt32(0);
            wake();
        }
        break;
    case PUBLISHING_MESSAGE:
        // The silence published before no longer says anything about the input: measure it at least once.
        if (hasFirstArgument(arguments, engine::Arguments::BOOL) && arguments->getBool(0)) {
            mSilent = false;
        }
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
    mInputActive = active;
    updateProcessFunc(nullptr);
}

void VuMeterNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    clearState();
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
    if (getRecord() != nullptr) {
        resetRecord();
    }
    return {};
}

void VuMeterNode::clearState() noexcept
{
    mMeanSquare[0] = mMeanSquare[1] = 0.0f;
    mPeak[0] = mPeak[1] = 0.0f;
    mHasHistory = false;
}

void VuMeterNode::resetRecord() noexcept
{
    void* record = getRecord();
    const Record zeros{{0.0f, 0.0f}, {0.0f, 0.0f}, 0, 0.0f};
    // All but the peak hold, which stays unless negative.
    std::memcpy(record, &zeros, offsetof(Record, peakHold));
    if (loadPeakHold(record) < 0.0f) {
        store(record, offsetof(Record, peakHold), 0.0f);
    }
    mSilent = true;
}

void VuMeterNode::updateDecay(const engine::Context* context) noexcept
{
    if (context->blockFrames == mCachedFrames) {
        return;
    }
    mCachedFrames = context->blockFrames;
    // 10^(-2.5 T) for a block of T seconds: the peak power falls by 25 dB per second.
    mDecay = std::pow(0.1f, static_cast<float>(context->inverseSampleRate) * 5.0f *
                                static_cast<float>(context->blockFrames) * 0.5f);
    mDecaySquared = mDecay * mDecay;
}

void VuMeterNode::processMono(const engine::Context* context)
{
    updateDecay(context);
    const engine::AudioBuffer* buffer = audioOf(mInput);
    float peak = 0.0f;
    float meanSquare = 0.0f;
    if (buffer != nullptr && !buffer->isConstant()) {
        const BlockLevels levels = measure(*buffer, context->blockFrames, false);
        peak = levels.peak[0];
        meanSquare = levels.sumOfSquares[0] * context->inverseBlockFrames;
    } else {
        const float value = buffer != nullptr ? buffer->getSamples()[0] : 0.0f;
        if (value == 0.0f && mMeanSquare[0] == 0.0f && mPeak[0] == 0.0f) {
            return;
        }
        peak = meanSquare = value * value;
    }
    mPeakSincePublish = std::max(mPeakSincePublish, peak);
    if (mHasHistory) {
        peak = std::max(peak, mDecay * mPeak[0]);
        meanSquare = (1.0f - mDecaySquared) * meanSquare + mDecaySquared * mMeanSquare[0];
    }
    mPeak[0] = peak;
    mMeanSquare[0] = meanSquare;
    if (peak > 1.0f) {
        mClipCountdown = CLIP_PUBLICATIONS;
    }
    if (!mHasHistory || context->displayTick) {
        publish(peak, 0.0f, meanSquare, 0.0f, mPeakSincePublish);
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
        const float value1 = stored != nullptr ? (buffer->getChannelCount() >= 2 ? stored[1] : stored[0]) : 0.0f;
        if (value0 == 0.0f && value1 == 0.0f && mMeanSquare[0] == 0.0f && mMeanSquare[1] == 0.0f &&
            mPeak[0] == 0.0f && mPeak[1] == 0.0f) {
            return;
        }
        peak[0] = meanSquare[0] = value0 * value0;
        peak[1] = meanSquare[1] = value1 * value1;
    }
    mPeakSincePublish = std::max(mPeakSincePublish, std::max(peak[0], peak[1]));
    for (int c = 0; c < 2; ++c) {
        if (mHasHistory) {
            peak[c] = std::max(peak[c], mDecay * mPeak[c]);
            meanSquare[c] = (1.0f - mDecaySquared) * meanSquare[c] + mDecaySquared * mMeanSquare[c];
        }
        mPeak[c] = peak[c];
        mMeanSquare[c] = meanSquare[c];
    }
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
    if (mClipCountdown > 0) {
        --mClipCountdown;
    }
    std::int32_t clip = mClipCountdown > 0 ? 1 : 0;
    float values[5] = {peak0, peak1, meanSquare0, meanSquare1, peakSincePublish};
    bool reset = false;
    if (!std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); })) {
        clearState();
        std::fill(std::begin(values), std::end(values), 0.0f);
        clip = 0;
        mClipCountdown = 0;
        reset = true;
    }
    void* record = getRecord();
    if (record == nullptr) {
        return;
    }
    bool audible = false;
    const auto written = [&audible](float value) {
        audible = audible || value > AUDIBLE_FLOOR;
        return value > AUDIBLE_FLOOR ? value : 0.0f;
    };
    store(record, offsetof(Record, peak[0]), written(values[0]));
    store(record, offsetof(Record, peak[1]), written(values[1]));
    store(record, offsetof(Record, meanSquare[0]), written(values[2]));
    store(record, offsetof(Record, meanSquare[1]), written(values[3]));
    store(record, offsetof(Record, clip), clip);
    if (values[4] > loadPeakHold(record)) {
        store(record, offsetof(Record, peakHold), values[4]);
    }
    mSilent = !audible;
    if (mSilent && !reset) {
        updateProcessFunc(nullptr);
    }
}

void CyclicBufferAnalysisComponentNode::setSharedBuffer(void* buffer, std::int32_t capacity) noexcept
{
    const bool usable = buffer != nullptr && capacity > 0;
    mBuffer = usable ? static_cast<unsigned char*>(buffer) : nullptr;
    mCapacity = usable ? capacity : 0;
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
    std::memcpy(mBuffer, &mPosition, sizeof mPosition);
    mPosition = mPosition + 1 < mCapacity ? mPosition + 1 : 0;
}

namespace {

EngineObjectNode* newVuMeterNode(EngineObject& object)
{
    auto* atom = dynamic_cast<SharedMemoryAnalysisAtom*>(&object);
    return atom != nullptr ? new VuMeterNode(*atom) : nullptr;
}

} // namespace

void installAnalysisNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_analysis_helper", newNodeOf<EngineAnalysisHelperNode>},
        {"kestrel_core.engine_shared_memory_helper", newNodeOf<EngineSharedMemoryHelperNode>},
        {"kestrel_core.cyclic_buffer_analysis_component", newNodeOf<CyclicBufferAnalysisComponentNode>},
        {"kestrel_core.vu_meter_atom", newVuMeterNode},
    });
}

} // namespace kst::core
