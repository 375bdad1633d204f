#include "engine/atoms/QuenchAtomNode.h"

#include "engine/atoms/QuenchAtom.h"
#include "engine/atoms/QuenchAtomProcessor.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "quench/ComponentInterface.h"

namespace kst::common_atoms {

QuenchInstancesArguments::~QuenchInstancesArguments()
{
    if (mList != nullptr) {
        mList->decrementRefCount();
    }
}

void QuenchAtomNode::refresh()
{
    AtomNode::refresh();
    if (auto* atom = dynamic_cast<QuenchAtom*>(getObject())) {
        atom->installAtRefresh(*this);
    }
}

bool QuenchAtomNode::swapInstances(QuenchInstanceList& list) noexcept
{
    const core::ProcessorList& processors = getProcessors();
    if (list.instances.size() != processors.size()) {
        return false;
    }
    bool installed = !list.instances.empty();
    for (std::size_t voice = 0; voice < processors.size(); ++voice) {
        auto* processor = dynamic_cast<QuenchAtomProcessor*>(processors[voice]);
        if (processor == nullptr || list.instances[voice] == nullptr) {
            installed = false;
        }
        if (processor != nullptr) {
            processor->swapComponent(list.instances[voice]);
        }
    }
    mHasComponent = installed;
    mHasMonoState = installed && list.hasMonoState;
    return true;
}

bool QuenchAtomNode::installNow(QuenchInstanceList& list) noexcept
{
    return swapInstances(list);
}

void QuenchAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != INSTALL_MESSAGE) {
        AtomNode::handleMessage(messageId, arguments);
        return;
    }
    auto* payload = dynamic_cast<QuenchInstancesArguments*>(arguments);
    QuenchInstanceList* list = payload != nullptr ? payload->take() : nullptr;
    if (list == nullptr) {
        return;
    }
    // A list made for another processor count (the processors were replaced on its way) changes nothing; the
    // delivery that follows the new processors brings the right one.
    if (swapInstances(*list)) {
        reportEngineReady();
        if (auto* module = dynamic_cast<core::RootGenericModuleNode*>(getOwner())) {
            module->discardVoiceConnections(this);
            module->updateProcessFunc(this);
        }
        // The module may have fallen asleep while the compile ran. Asleep, it would run the component only once
        // its input woke it: one that sounds by itself stayed silent, one that keeps state began at the first
        // sound instead of in the silence before it. Woken, the component runs from the next block, and its
        // own result keeps the module awake or lets it sleep again.
        if (mHasComponent) {
            requestWakeUp();
        }
    }
    // With the instances replaced, or those it brought: either way they are destroyed on the document thread.
    core::RetiredProcessors::instance().release(list);
}

void QuenchAtomNode::reportEngineReady() noexcept
{
    if (getObject() == nullptr) {
        return;
    }
    if (engine::Arguments* ready = engine::Arguments::tryCreate()) {
        ready->addBool(mHasComponent);
        core::NodeManager::sendMessageToComponent(getObject(), ENGINE_READY_MESSAGE, ready);
    }
}

void QuenchAtomNode::applyProcessResult(std::int32_t result) noexcept
{
    switch (result) {
    case 0:
        setKeepsParentAwakeAtomically(true);
        return;
    case 1:
        setKeepsParentAwakeAtomically(false);
        return;
    case 2:
        return;
    default:
        break;
    }
    if (mBadResults.fetch_add(1, std::memory_order_relaxed) != 0 || getObject() == nullptr) {
        return;
    }
    if (engine::Arguments* report = engine::Arguments::tryCreate()) {
        report->addInt32(result);
        core::NodeManager::sendMessageToComponent(getObject(), BAD_RESULT_MESSAGE, report);
    }
}

} // namespace kst::common_atoms
