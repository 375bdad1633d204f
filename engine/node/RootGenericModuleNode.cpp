#include "engine/node/RootGenericModuleNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::core {

namespace {

double engineSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr ? engine->getContext().sampleRate : 0.0;
}

} // namespace

RootGenericModuleNode::RootGenericModuleNode(EngineObjectInterface* object)
    : GenericModuleNodeBase(object),
      mSleepThreshold(std::pow(10.0, DEFAULT_SLEEP_THRESHOLD_DECIBELS / 20.0)),
      mSleepTimeoutSamples(timeoutInSamples(DEFAULT_SLEEP_TIMEOUT_SECONDS, engineSampleRate()))
{
    mComponentsToExecute.reserve(RESERVED_CHILDREN);
}

void RootGenericModuleNode::setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept
{
    if (voice < mVoiceTableSize) {
        mVoiceStates[voice] = state;
    }
}

void RootGenericModuleNode::setVoiceCount(std::uint32_t count)
{
    BASE_ASSERT(count <= MAX_VOICES, "More voices than a module's voice table holds");
    GenericModuleNodeBase::setVoiceCount(count);
    mVoiceTableSize = std::min(count, MAX_VOICES);
    std::fill(mVoiceStates.begin(), mVoiceStates.begin() + mVoiceTableSize, FREE_VOICE);
}

std::int32_t RootGenericModuleNode::timeoutInSamples(double seconds, double sampleRate) noexcept
{
    const double samples = std::round(seconds * sampleRate);
    if (!(samples > 0.0)) {
        return 0;
    }
    return samples < static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(samples)
               : std::numeric_limits<std::int32_t>::max();
}

void RootGenericModuleNode::setSleepThreshold(double decibels) noexcept
{
    mSleepThreshold = std::pow(10.0, decibels / 20.0);
}

void RootGenericModuleNode::setSleepTimeout(double seconds) noexcept
{
    mSleepTimeoutSamples = timeoutInSamples(seconds, engineSampleRate());
}

const NodeChildContainerBase* RootGenericModuleNode::getChildContainer(std::uint32_t childList) const
{
    return childList == COMPONENTS_TO_EXECUTE_LIST ? &mComponentsToExecute
                                                   : GenericModuleNodeBase::getChildContainer(childList);
}

void RootGenericModuleNode::clearChildNodes(std::uint32_t childList)
{
    if (childList == COMPONENTS_TO_EXECUTE_LIST) {
        mComponentsToExecute.clear();
        return;
    }
    GenericModuleNodeBase::clearChildNodes(childList);
}

void RootGenericModuleNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == COMPONENTS_TO_EXECUTE_LIST) {
        mComponentsToExecute.insert(child, index);
        return;
    }
    GenericModuleNodeBase::doAddChildNode(childList, child, index);
}

void RootGenericModuleNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == COMPONENTS_TO_EXECUTE_LIST) {
        mComponentsToExecute.remove(child, index);
        return;
    }
    GenericModuleNodeBase::doRemoveChildNode(childList, child, index);
}

engine::ProcessableAndProcessFunc RootGenericModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &RootGenericModuleNode::processComponentsToExecute);
}

void RootGenericModuleNode::processComponentsToExecute(const engine::Context* context)
{
    for (const EngineObjectNode* child : mComponentsToExecute) {
        const engine::ProcessableAndProcessFunc& function = child->getProcessFunc();
        if (!function.isNull()) {
            function(context);
        }
    }
}

void RootGenericModuleNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case REBUILD_GRAPH_MESSAGE: mGraphRebuildPending = true; return;
    case WAKE_UP_MESSAGE: wakeUp(); return;
    case SLEEP_THRESHOLD_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setSleepThreshold(arguments->getDouble(0));
        }
        return;
    case SLEEP_TIMEOUT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setSleepTimeout(arguments->getDouble(0));
        }
        return;
    case PROCESSING_STRATEGY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            setProcessingStrategy(arguments->getInt32(0));
        }
        return;
    case VOICE_COUNT_MESSAGE:
    case SETTINGS_NODE_MESSAGE: GenericModuleNodeBase::handleMessage(messageId, arguments); return;
    default: BASE_ASSERT(false, "bad message id");
    }
}

} // namespace kst::core
