/*
 * Builds a processor's ports from the codes of a layout and keeps one flag that says whether it
 * may run. createPorts checks the inport codes, appends the ports and computes the flag, and the
 * connection callbacks recompute it from then on. Until createPorts has run the flag is false,
 * even for a processor that needs no inport.
 */
#include "engine/graph/DynamicPortsProcessor.h"

#include "engine/graph/PortTypeCode.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

namespace engine {

namespace {

void checkInportCodes(const ProcessorPortLayout& layout)
{
    for (const std::int32_t code : layout.inportCodes) {
        if (portKindOfCode(code) == PortKind::NONE && code != EMPTY_PORT_CODE) {
            throw base::core::RuntimeException(
                base::core::String("Port layout with an inport code that makes no port: ") +
                base::core::String::valueOf(code));
        }
    }
}

} // namespace

DynamicPortsProcessor::~DynamicPortsProcessor()
{
    // Ports go in the reverse order of their creation.
    while (!mOutports.empty()) {
        // A vector does not promise the order in which it destroys its elements, so they are
        // popped one at a time.
        mOutports.pop_back();
    }
    while (!mInports.empty()) {
        mInports.pop_back();
    }
}

Inport* DynamicPortsProcessor::getInport(std::uint32_t index)
{
    return index < mInports.size() ? mInports[index].get() : nullptr;
}

Outport* DynamicPortsProcessor::getOutport(std::uint32_t index)
{
    return index < mOutports.size() ? mOutports[index].get() : nullptr;
}

void DynamicPortsProcessor::onInportConnected(std::uint32_t)
{
    // A new connection cannot make a ready processor unready, so the scan is skipped then; a
    // disconnection likewise matters only while ready.
    if (!mReady) {
        updateReadiness();
    }
}

void DynamicPortsProcessor::onInportDisconnected(std::uint32_t)
{
    if (mReady) {
        updateReadiness();
    }
}

void DynamicPortsProcessor::createPorts(const ProcessorPortLayout& layout)
{
    checkInportCodes(layout);
    // The current size is added because a further call appends to the ports of earlier ones.
    mInports.reserve(mInports.size() + layout.inportCodes.size());
    mOutports.reserve(mOutports.size() + layout.outportCodes.size());
    for (const std::int32_t code : layout.inportCodes) {
        mInports.push_back(createInport(code));
    }
    const std::uint32_t defaultFrames = getBlockFrames(layout.oversamplingShift);
    for (const std::int32_t code : layout.outportCodes) {
        // Counted over all outports, not within this layout: with two already present, the first
        // new one has index 2.
        const auto index = static_cast<std::uint32_t>(mOutports.size());
        mOutports.push_back(
            createOutport(code, getOutportBufferSize(index, defaultFrames, layout.oversamplingShift)));
    }
    updateReadiness();
}

Inport* DynamicPortsProcessor::getVoiceInport(std::uint32_t, std::uint32_t)
{
    return nullptr;
}

Outport* DynamicPortsProcessor::getVoiceOutport(std::uint32_t, std::uint32_t)
{
    return nullptr;
}

std::uint32_t DynamicPortsProcessor::getOutportBufferSize(std::uint32_t, std::uint32_t defaultFrames, std::uint32_t)
{
    return defaultFrames;
}

void DynamicPortsProcessor::updateReadiness()
{
    mReady = true;
    for (std::uint32_t index = 0; index < mInports.size(); ++index) {
        // Empty entries never hold readiness back, and without inports the flag stays true.
        if (mInports[index] != nullptr && !mInports[index]->isConnected() && !isInportOptional(index)) {
            mReady = false;
            return;
        }
    }
}

} // namespace engine
