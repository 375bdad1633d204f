/*
 * Turns spectra or audio into power values and writes them, after a frame counter, into a shared
 * record. The readout squares spectra that arrive as events; the analyser derived from it collects
 * samples in a frame, windows and transforms it when full, and keeps its tail for the next one.
 * Both share the base's order, its counter and its check of the record's room. A change of order
 * goes through handleMessage to onFftOrderChanged, where the analyser takes the buffers for the
 * new order, and only then is the process function chosen again.
 */
#include "engine/analysis/PowerDisplayNodes.h"

#include "engine/analysis/RecordAccess.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/SpectrumReadoutComponent.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/WindowTable.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "orrery/core/EnumValue.h"
#include "platform/ipp/IppFftCcs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kst::core {

namespace {

template <typename T>
T* allocateOrThrow(T* block)
{
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

SpectrumFrameState::SpectrumFrameState(std::int32_t order) : mOrder(order)
{
    if (!SpectrumReadoutComponentNode::analysesOrder(order)) {
        throw std::invalid_argument("An FFT order outside 2..16");
    }
    const int n = 1 << order;
    int planSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, &planSize, &initSize, &workSize) !=
        ippStsNoErr) {
        throw std::bad_alloc();
    }
    // A constructor that throws gets no destructor call, so the blocks made so far must be freed
    // here; those not reached are still null from their initialisers.
    try {
        mFrame = allocateOrThrow(ippsMalloc_32f(n));
        mWindowed = allocateOrThrow(ippsMalloc_32f(n));
        // The CCS form of n real samples is n / 2 + 1 complex bins: for n = 16 that is 9 bins, or
        // 18 floats.
        mSpectrum = allocateOrThrow(ippsMalloc_32f(n + 2));
        mPower = allocateOrThrow(ippsMalloc_32f(n / 2));
        mPlanMemory = allocateOrThrow(ippsMalloc_8u(std::max(planSize, 1)));
        mWork = allocateOrThrow(ippsMalloc_8u(std::max(workSize, 1)));
        Ipp8u* init = allocateOrThrow(ippsMalloc_8u(std::max(initSize, 1)));
        const IppStatus status =
            ippsFFTInit_R_32f(&mPlan, order, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, mPlanMemory, init);
        // The init buffer is needed only during the call, so it goes before the status is looked
        // at and is freed on both paths.
        ippsFree(init);
        if (status != ippStsNoErr) {
            throw std::bad_alloc();
        }
    } catch (...) {
        releaseBuffers();
        throw;
    }
    std::fill(mFrame, mFrame + n, 0.0f);
    std::fill(mPower, mPower + n / 2, 0.0f);
}

SpectrumFrameState::~SpectrumFrameState()
{
    releaseBuffers();
}

void SpectrumFrameState::releaseBuffers() noexcept
{
    for (void** block : {reinterpret_cast<void**>(&mFrame), reinterpret_cast<void**>(&mWindowed),
                         reinterpret_cast<void**>(&mSpectrum), reinterpret_cast<void**>(&mPower),
                         reinterpret_cast<void**>(&mPlanMemory), reinterpret_cast<void**>(&mWork)}) {
        ippsFree(*block);
        *block = nullptr;
    }
    // The plan lies inside mPlanMemory, so it is dropped, not freed.
    mPlan = nullptr;
}

void SpectrumFrameState::analyse(const float* window) noexcept
{
    const int n = getSize();
    ippsMul_32f(mFrame, window, mWindowed, n);
    ippsFFTFwd_RToCCS_32f(mWindowed, mSpectrum, mPlan, mWork);
    // Takes n / 2 of the n / 2 + 1 bins, leaving out the one at half the sample rate. With the
    // division by N, a windowed frame of all ones gives 1 in bin 0 whatever the order.
    ippsPowerSpectr_32fc(reinterpret_cast<const Ipp32fc*>(mSpectrum), mPower, n / 2);
}

SpectrumReadoutComponentNode::SpectrumReadoutComponentNode(SpectrumReadoutComponent& component)
    : SharedMemoryAnalysisAtomNode(component,
                                   frontEndRecordSizeOf(component, VALUES_OFFSET, recordSizeFor(MAX_ORDER))),
      mOrder(component.getEffectiveFftOrder())
{
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(component.getEngineAnalysisHelper())) {
        // Without such a helper the size stays at 4 bytes, too few even for order 2, which needs
        // 12, and writableRecord then gives null.
        mResolvedSize = helper->getRecordSize();
    }
}

SpectrumReadoutComponentNode::SpectrumReadoutComponentNode(EngineObjectInterface* object,
                                                           EngineSharedMemoryHelperNode* helperNode,
                                                           std::int32_t order, std::size_t resolvedSize) noexcept
    : SharedMemoryAnalysisAtomNode(object, helperNode), mOrder(order), mResolvedSize(resolvedSize)
{
}

std::uint32_t SpectrumReadoutComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? static_cast<std::uint32_t>(engine::SpectrumEvent::PORT_CODE) : 30;
}

void SpectrumReadoutComponentNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        mInput = outport;
    }
}

void SpectrumReadoutComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != ORDER_MESSAGE) {
        SharedMemoryAnalysisAtomNode::handleMessage(messageId, arguments);
        return;
    }
    if (hasFirstArgument(arguments, engine::Arguments::INT32) && arguments->getInt32(0) != mOrder) {
        mOrder = arguments->getInt32(0);
        // Runs before the choice below, because canProcess looks at the state and window it sets
        // in the analyser.
        onFftOrderChanged(arguments);
        updateProcessFunc(nullptr);
    }
}

void SpectrumReadoutComponentNode::onFftOrderChanged(engine::Arguments*) {}

bool SpectrumReadoutComponentNode::canProcess() const noexcept
{
    return analysesOrder(mOrder);
}

engine::ProcessableAndProcessFunc SpectrumReadoutComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mInput != nullptr && isPublishing() && canProcess()) {
        return engine::ProcessableAndProcessFunc::of(this, &SpectrumReadoutComponentNode::process);
    }
    return {};
}

void* SpectrumReadoutComponentNode::writableRecord() const noexcept
{
    // An order message can ask for more than the record was made for. Order 10 needs 4 + 2048 =
    // 2052 bytes; in a smaller record its values would run past the end.
    return isPublishing() && analysesOrder(mOrder) && recordSizeFor(mOrder) <= mResolvedSize ? getRecord() : nullptr;
}

void SpectrumReadoutComponentNode::storeCounter(void* record) noexcept
{
    storeField(record, 0, mFrameCounter);
    // Goes back to 0 after INT32_MAX, since signed overflow is undefined; the stored counter is
    // never negative.
    mFrameCounter = mFrameCounter == INT32_MAX ? 0 : mFrameCounter + 1;
}

void SpectrumReadoutComponentNode::process(const engine::Context*)
{
    void* record = writableRecord();
    const engine::EventBufferBase* events = eventsOf(mInput);
    if (record == nullptr || events == nullptr || events->getElementSize() != sizeof(engine::SpectrumEvent)) {
        return;
    }
    const std::int32_t half = (1 << mOrder) / 2;
    constexpr std::int32_t CHUNK = 256;
    float power[CHUNK];
    for (std::uint32_t e = 0; e < events->getCount(); ++e) {
        engine::SpectrumEvent event;
        std::memcpy(&event, events->getRecord(e), sizeof event);
        const auto* bins = reinterpret_cast<const Ipp32fc*>(event.getSpectrum());
        if (bins == nullptr) {
            continue;
        }
        // The spectrum holds the bins its producer says, which may be fewer than this order's.
        const std::int32_t count = std::clamp(event.binCount, 0, half);
        // With a count of 0 the counter still moves, but no value is written. Several events in
        // one block write to the same place, so the last one stands.
        storeCounter(record);
        // Works through a small stack buffer, so nothing is allocated: 300 bins go as 256 and then
        // 44.
        for (std::int32_t k = 0; k < count; k += CHUNK) {
            const std::int32_t m = std::min(CHUNK, count - k);
            ippsPowerSpectr_32fc(bins + k, power, m);
            std::memcpy(static_cast<unsigned char*>(record) + VALUES_OFFSET + sizeof(float) * k, power,
                        sizeof(float) * m);
        }
    }
}

namespace {

std::int32_t windowOrdinalOf(const SpectrumAnalyserComponent& component)
{
    const orrery::core::EnumValue* value = component.getWindowFunction();
    return value != nullptr ? value->getValue() : 0;
}

} // namespace

SpectrumAnalyserComponentNode::SpectrumAnalyserComponentNode(SpectrumAnalyserComponent& component)
    : SpectrumReadoutComponentNode(component),
      mWindowFunction(windowOrdinalOf(component)),
      mOverlap(component.getOverlap()),
      mFall(component.getEffectiveFftFallSpeed())
{
    // Must come last: it needs the size the base has resolved and, through takeOrder, the window
    // and overlap set above.
    makeStates();
}

SpectrumAnalyserComponentNode::SpectrumAnalyserComponentNode(EngineObjectInterface* object,
                                                             EngineSharedMemoryHelperNode* helperNode,
                                                             std::int32_t order, std::size_t resolvedSize,
                                                             std::int32_t window, double overlap, float fall)
    : SpectrumReadoutComponentNode(object, helperNode, order, resolvedSize),
      mWindowFunction(window),
      mOverlap(overlap),
      mFall(fall)
{
    makeStates();
}

void SpectrumAnalyserComponentNode::makeStates()
{
    // A record of 2052 bytes gives states for orders 2 to 10; one under 12 bytes gives none, as
    // largestOrderFor then returns 1. Slots 0 and 1 stay empty so that the order itself is the
    // index.
    for (std::int32_t order = MIN_ORDER; order <= largestOrderFor(getResolvedSize()); ++order) {
        mStates[order] = new SpectrumFrameState(order);
    }
    takeOrder();
}

engine::Arguments* SpectrumAnalyserComponentNode::makeOrderMessage(std::int32_t order)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(order);
    if (analysesOrder(order)) {
        arguments->addCountedObject(new SpectrumFrameState(order));
    }
    return arguments;
}

std::int32_t SpectrumAnalyserComponentNode::keptSamplesFor(double overlap, std::int32_t n) noexcept
{
    const double kept = overlap * static_cast<double>(n);
    // Written as a negation so that NaN ends here as well.
    if (!(kept > 0.0)) {
        return 0;
    }
    // At least one sample of each frame must be new: with all n kept, mFill would stay at n and
    // the loop in process would never advance. For n = 1024 an overlap of 0.75 keeps 768, and 1.0
    // keeps 1023. Comparing as double keeps large values out of the int conversion.
    return kept >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::int32_t>(kept);
}

std::uint32_t SpectrumAnalyserComponentNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? 0 : 30;
}

void SpectrumAnalyserComponentNode::onFftOrderChanged(engine::Arguments* arguments)
{
    if (arguments->getCount() >= 2 && arguments->getTag(1) == engine::Arguments::COUNTED_OBJECT) {
        auto* offered = dynamic_cast<SpectrumFrameState*>(arguments->getCountedObject(1));
        if (offered != nullptr && offered->getOrder() == mOrder) {
            // The state it replaces goes back into the message, released with it on the thread that frees records.
            base::core::Object* previous = arguments->exchangeCountedObject(1, mStates[mOrder].release());
            // The object that comes back is the one just checked as offered, so the static cast
            // holds.
            mStates[mOrder] =
                base::core::SmartPtr<SpectrumFrameState>::adopt(static_cast<SpectrumFrameState*>(previous));
        }
    }
    // Comes after the exchange: mState is a bare pointer and has to refer to the state now in the
    // slot, not to one that leaves with the message.
    takeOrder();
}

bool SpectrumAnalyserComponentNode::canProcess() const noexcept
{
    return mState != nullptr && mState->getOrder() == mOrder && mWindow != nullptr;
}

void SpectrumAnalyserComponentNode::takeOrder() noexcept
{
    mState = analysesOrder(mOrder) ? mStates[mOrder].get() : nullptr;
    const bool usable = mState != nullptr;
    mWindow = usable ? engine::WindowTable::get().getWindow(false, mWindowFunction, mOrder) : nullptr;
    mKept = usable ? keptSamplesFor(mOverlap, 1 << mOrder) : 0;
    // Samples collected for the former order are dropped: after a change to order 11, 2048 new
    // samples must come in before the next frame is complete.
    mFill = 0;
}

void SpectrumAnalyserComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case WINDOW_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mWindowFunction = arguments->getInt32(0);
            if (mState != nullptr && mState->getOrder() == mOrder) {
                // The frame holds samples without a window, so a change halfway through applies to
                // the whole of it.
                mWindow = engine::WindowTable::get().getWindow(false, mWindowFunction, mOrder);
            }
            updateProcessFunc(nullptr);
        }
        return;
    case OVERLAP_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            mOverlap = arguments->getDouble(0);
            // The fill is left alone; the new overlap first counts when the current frame
            // completes.
            mKept = analysesOrder(mOrder) ? keptSamplesFor(mOverlap, 1 << mOrder) : 0;
        }
        return;
    case FALL_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::FLOAT)) {
            mFall = arguments->getFloat(0);
        }
        return;
    default:
        SpectrumReadoutComponentNode::handleMessage(messageId, arguments);
    }
}

engine::ProcessableAndProcessFunc SpectrumAnalyserComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mInput != nullptr && isPublishing() && canProcess()) {
        // The process functions are not virtual, so this class must name its own; the inherited
        // choice would run the readout's.
        return engine::ProcessableAndProcessFunc::of(this, &SpectrumAnalyserComponentNode::process);
    }
    return {};
}

void SpectrumAnalyserComponentNode::process(const engine::Context* context)
{
    void* record = writableRecord();
    const engine::AudioBuffer* input = audioOf(mInput);
    if (record == nullptr || input == nullptr || !canProcess()) {
        return;
    }
    const std::int32_t n = mState->getSize();
    float* frame = mState->getFrame();
    const float* samples = input->getSamples();
    const std::int32_t stride = input->getStride();
    const auto frames = static_cast<std::int64_t>(context->blockFrames);
    std::int64_t position = 0;
    while (position < frames) {
        // Fills up to the frame's end or the block's, whichever is nearer. With n = 1024, mFill =
        // 768, 768 samples kept and a block of 512, 256 samples complete one frame and the other
        // 256 complete the next.
        const auto m = static_cast<std::int32_t>(std::min<std::int64_t>(frames - position, n - mFill));
        if (stride == 0) {
            std::fill(frame + mFill, frame + mFill + m, samples[0]);
        } else if (stride == 1) {
            std::memcpy(frame + mFill, samples + position, sizeof(float) * static_cast<std::size_t>(m));
        } else {
            for (std::int32_t i = 0; i < m; ++i) {
                frame[mFill + i] = samples[(position + i) * stride];
            }
        }
        mFill += m;
        position += m;
        if (mFill == n) {
            completeFrame(record);
        }
    }
}

void SpectrumAnalyserComponentNode::completeFrame(void* record) noexcept
{
    const std::int32_t n = mState->getSize();
    mState->analyse(mWindow);
    storeCounter(record);
    auto* values = static_cast<unsigned char*>(record) + VALUES_OFFSET;
    const float* power = mState->getPower();
    if (mFall > 0.0f) {
        for (std::int32_t k = 0; k < n / 2; ++k) {
            // The previous value is read back from the record itself. With mFall = 0.9 and
            // silence, 1.0 becomes 0.9 and then 0.81, while a higher new power shows at once.
            const float fallen = mFall * loadField<float>(values, sizeof(float) * k);
            storeField(values, sizeof(float) * k, std::max(power[k], fallen));
        }
    } else {
        std::memcpy(values, power, sizeof(float) * static_cast<std::size_t>(n / 2));
    }
    float* frame = mState->getFrame();
    // The tail moves to the front for the overlap. With 768 of 1024 kept, samples 256 to 1023 go
    // to 0 to 767; these ranges overlap, hence memmove.
    std::memmove(frame, frame + (n - mKept), sizeof(float) * static_cast<std::size_t>(mKept));
    mFill = mKept;
}

} // namespace kst::core
