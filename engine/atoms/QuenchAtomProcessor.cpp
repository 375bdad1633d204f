#include "engine/atoms/QuenchAtomProcessor.h"

#include "engine/atoms/QuenchAtomNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "quench/ComponentInterface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kst::common_atoms {

namespace {

/// What an unconnected audio input reads: one frame of eight 64-bit channels, all zero.
alignas(64) constexpr unsigned char ZERO_FRAME[64] = {};

std::atomic<std::uint64_t> droppedEvents{0};

engine::AudioBuffer* audioBufferOf(engine::Outport* outport) noexcept
{
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    return audio != nullptr ? audio->getBuffer() : nullptr;
}

engine::EventBufferBase* eventBufferOf(engine::Outport* outport) noexcept
{
    auto* events = dynamic_cast<engine::EventOutport*>(outport);
    return events != nullptr ? events->getBuffer() : nullptr;
}

/// The first frame of a constant output over the first 32 bytes, as constant buffers hold it; a mono value
/// gains +0.0 so that −0 reads as +0.
void spreadConstant(engine::AudioBuffer& buffer) noexcept
{
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.getSamples());
    const std::size_t frame = std::size_t{buffer.getSampleSize()} * static_cast<std::size_t>(buffer.getChannelCount());
    if (buffer.getChannelCount() == 1 && buffer.getSampleSize() == sizeof(float)) {
        std::fill_n(buffer.getSamples(), 8, buffer.getSamples()[0] + 0.0f);
    } else if (buffer.getChannelCount() == 1 && buffer.getSampleSize() == sizeof(double)) {
        auto* samples = reinterpret_cast<double*>(bytes);
        std::fill_n(samples, 4, samples[0] + 0.0);
    } else if (frame > 0 && frame < 32) {
        for (std::size_t at = frame; at < 32; at += frame) {
            std::memcpy(bytes + at, bytes, frame);
        }
    }
    buffer.setStride(0);
}

} // namespace

QuenchAtomProcessor::QuenchAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // A component's lists name distinct ports of this processor (checked before it is posted), so the views
    // never outgrow this room and swapping a component in allocates nothing.
    mAudioInputs.reserve(getNumInports());
    mAudioInports.reserve(getNumInports());
    mEventInputs.reserve(getNumInports());
    mEventInports.reserve(getNumInports());
    mAudioOutputs.reserve(getNumOutports());
    mAudioOutputBuffers.reserve(getNumOutports());
    mEventOutputs.reserve(getNumOutports());
}

QuenchAtomProcessor::~QuenchAtomProcessor() = default;

void QuenchAtomProcessor::swapComponent(base::core::SmartPtr<quench::ComponentInterface>& instance) noexcept
{
    std::swap(mComponent, instance);
    if (mComponent != nullptr) {
        rebuildViews();
        const quench::ComponentInterface::Descriptor& descriptor = mComponent->getDescriptor();
        if (descriptor.initValueOutports != nullptr) {
            descriptor.initValueOutports(mComponent->getInstanceMemory(), mEventOutputs.data());
            for (std::size_t k = 0; k < mEventOutputs.size(); ++k) {
                auto* buffer = static_cast<engine::EventBufferBase*>(mEventOutputs[k].buffer);
                if (buffer != nullptr) {
                    buffer->setCount(static_cast<std::uint16_t>(
                        std::clamp<std::int32_t>(mEventOutputs[k].count, 0, buffer->getCapacity())));
                }
            }
        }
    }
    updateProcessFunc(nullptr);
}

void QuenchAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != COMPONENT_MESSAGE || arguments == nullptr || arguments->getCount() != 1 ||
        arguments->getTag(0) != engine::Arguments::POINTER) {
        return;
    }
    if (auto* slot = static_cast<base::core::SmartPtr<quench::ComponentInterface>*>(arguments->getPointer(0))) {
        swapComponent(*slot);
    }
}

void QuenchAtomProcessor::setOwner(engine::Processable* owner)
{
    mNode = dynamic_cast<QuenchAtomNode*>(owner);
    DynamicPortsAtomProcessor::setOwner(owner);
}

void QuenchAtomProcessor::start()
{
    DynamicPortsAtomProcessor::start();
    if (mComponent != nullptr) {
        rebuildViews();
        if (auto start = mComponent->getDescriptor().start) {
            start(mComponent->getInstanceMemory());
        }
    }
}

void QuenchAtomProcessor::stop()
{
    DynamicPortsAtomProcessor::stop();
    if (mComponent != nullptr) {
        if (auto stop = mComponent->getDescriptor().stop) {
            stop(mComponent->getInstanceMemory());
        }
    }
}

void QuenchAtomProcessor::onInportConnected(std::uint32_t index)
{
    DynamicPortsAtomProcessor::onInportConnected(index);
    rebuildViews();
}

void QuenchAtomProcessor::onInportDisconnected(std::uint32_t index)
{
    DynamicPortsAtomProcessor::onInportDisconnected(index);
    rebuildViews();
}

engine::ProcessableAndProcessFunc QuenchAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mComponent == nullptr || mComponent->getDescriptor().process == nullptr || !mViewsFit) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &QuenchAtomProcessor::process);
}

void QuenchAtomProcessor::rebuildViews() noexcept
{
    if (mComponent == nullptr) {
        return;
    }
    const quench::ComponentInterface::Descriptor& descriptor = mComponent->getDescriptor();
    const auto fits = [](std::size_t wanted, std::size_t room) { return wanted <= room; };
    if (!fits(descriptor.audioInputPorts.size(), mAudioInputs.capacity()) ||
        !fits(descriptor.eventInputPorts.size(), mEventInputs.capacity()) ||
        !fits(descriptor.audioOutputPorts.size(), mAudioOutputs.capacity()) ||
        !fits(descriptor.eventOutputPorts.size(), mEventOutputs.capacity()) ||
        !fits(descriptor.audioInputPorts.size(), 64) || !fits(descriptor.audioOutputPorts.size(), 64)) {
        // Never posted so (the fit check refuses it): it does not run, and the audio thread stays off the heap.
        mViewsFit = false;
        return;
    }
    mViewsFit = true;
    mAudioInputs.assign(descriptor.audioInputPorts.size(), nullptr);
    mAudioInports.assign(descriptor.audioInputPorts.size(), nullptr);
    mEventInputs.assign(descriptor.eventInputPorts.size(), EventBufferView{});
    mEventInports.assign(descriptor.eventInputPorts.size(), nullptr);
    mAudioOutputs.assign(descriptor.audioOutputPorts.size(), nullptr);
    mAudioOutputBuffers.assign(descriptor.audioOutputPorts.size(), nullptr);
    mEventOutputs.assign(descriptor.eventOutputPorts.size(), EventBufferView{});
    for (std::size_t i = 0; i < mAudioInports.size(); ++i) {
        mAudioInports[i] =
            dynamic_cast<const engine::AudioInport*>(getInport(static_cast<std::uint32_t>(descriptor.audioInputPorts[i])));
    }
    for (std::size_t j = 0; j < mEventInports.size(); ++j) {
        mEventInports[j] =
            dynamic_cast<const engine::EventInport*>(getInport(static_cast<std::uint32_t>(descriptor.eventInputPorts[j])));
    }
    for (std::size_t j = 0; j < mAudioOutputs.size(); ++j) {
        const auto port = static_cast<std::size_t>(descriptor.audioOutputPorts[j]);
        engine::AudioBuffer* buffer = audioBufferOf(getOutport(static_cast<std::uint32_t>(port)));
        mAudioOutputs[j] = buffer != nullptr ? static_cast<void*>(buffer->getSamples()) : nullptr;
        const bool connectedAtCompile = port >= descriptor.outputConnected.size() || descriptor.outputConnected[port];
        mAudioOutputBuffers[j] = connectedAtCompile ? buffer : nullptr;
    }
    for (std::size_t k = 0; k < mEventOutputs.size(); ++k) {
        engine::EventBufferBase* buffer =
            eventBufferOf(getOutport(static_cast<std::uint32_t>(descriptor.eventOutputPorts[k])));
        if (buffer == nullptr) {
            continue;
        }
        EventBufferView& view = mEventOutputs[k];
        view.data = buffer->getRecord(0);
        view.grow = &QuenchAtomProcessor::growEventBuffer;
        view.buffer = buffer;
        view.capacity = buffer->getCapacity();
        view.elementSize = buffer->getElementSize();
    }
}

void QuenchAtomProcessor::process(const engine::Context*)
{
    const quench::ComponentInterface::Descriptor& descriptor = mComponent->getDescriptor();
    mInputMask = 0;
    mOutputMask = 0;
    for (std::size_t i = 0; i < mAudioInputs.size(); ++i) {
        const engine::AudioBuffer* buffer = mAudioInports[i] != nullptr ? mAudioInports[i]->getBuffer() : nullptr;
        const bool matches = buffer != nullptr && buffer->getChannelCount() == descriptor.audioInputChannels[i] &&
                             buffer->getSampleSize() == (descriptor.audioInputDoublePrecision[i] ? 8 : 4);
        if (!matches) {
            mAudioInputs[i] = ZERO_FRAME;
            mInputMask |= std::uint64_t{1} << i;
            continue;
        }
        mAudioInputs[i] = buffer->getSamples();
        if (buffer->isConstant()) {
            mInputMask |= std::uint64_t{1} << i;
        }
    }
    for (std::size_t j = 0; j < mEventInputs.size(); ++j) {
        const engine::EventBufferBase* buffer = mEventInports[j] != nullptr ? mEventInports[j]->getBuffer() : nullptr;
        EventBufferView& view = mEventInputs[j];
        // A record narrower than the component reads would take it past the buffer's end.
        if (buffer == nullptr || buffer->getElementSize() < descriptor.eventInputSizes[j]) {
            view = EventBufferView{};
            continue;
        }
        view.data = const_cast<void*>(buffer->getRecord(0));
        view.count = buffer->getCount();
        view.capacity = buffer->getCapacity();
        view.elementSize = buffer->getElementSize();
    }
    for (EventBufferView& view : mEventOutputs) {
        view.count = 0;
    }
    const std::int32_t result =
        descriptor.process(mComponent->getInstanceMemory(), mAudioInputs.data(), mInputMask, mAudioOutputs.data(),
                           &mOutputMask, mEventInputs.data(), mEventOutputs.data());
    publishAudioOutputs();
    for (EventBufferView& view : mEventOutputs) {
        if (auto* buffer = static_cast<engine::EventBufferBase*>(view.buffer)) {
            buffer->setCount(static_cast<std::uint16_t>(std::clamp<std::int32_t>(view.count, 0, buffer->getCapacity())));
        }
    }
    applyResult(result);
}

void QuenchAtomProcessor::publishAudioOutputs() noexcept
{
    for (std::size_t j = 0; j < mAudioOutputBuffers.size(); ++j) {
        engine::AudioBuffer* buffer = mAudioOutputBuffers[j];
        if (buffer == nullptr) {
            continue;
        }
        if ((mOutputMask >> j & 1u) != 0) {
            spreadConstant(*buffer);
        } else {
            buffer->setStride(buffer->getChannelCount());
        }
    }
}

void QuenchAtomProcessor::applyResult(std::int32_t result) noexcept
{
    if (mNode != nullptr) {
        mNode->applyProcessResult(result);
    }
}

void* QuenchAtomProcessor::growEventBuffer(EventBufferView* view) noexcept
{
    auto* buffer = view != nullptr ? static_cast<engine::EventBufferBase*>(view->buffer) : nullptr;
    if (buffer == nullptr) {
        return view != nullptr ? view->data : nullptr;
    }
    const std::uint32_t capacity = buffer->getCapacity();
    const std::uint32_t wanted = std::min<std::uint32_t>(std::max<std::uint32_t>(capacity * 2, 1),
                                                         engine::EventBufferBase::MAX_CAPACITY);
    bool grown = false;
    if (wanted > capacity) {
        try {
            buffer->reserve(static_cast<std::uint16_t>(wanted));
            grown = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!grown) {
        droppedEvents.fetch_add(1, std::memory_order_relaxed);
        view->count = std::max<std::int32_t>(static_cast<std::int32_t>(capacity) - 1, 0);
    }
    view->data = buffer->getRecord(0);
    view->capacity = buffer->getCapacity();
    return view->data;
}

std::uint64_t QuenchAtomProcessor::getDroppedEventCount() noexcept
{
    return droppedEvents.load(std::memory_order_relaxed);
}

} // namespace kst::common_atoms
