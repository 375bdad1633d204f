/*
 * Runs an atom's processors, one per voice, as a single node of the graph. A processors message
 * delivers a description and a list; installing them attaches each processor, resets the inport
 * readiness and chooses the process function again, while what they replace goes to
 * RetiredProcessors. Connecting an inport refreshes the function of that voice's processor, and
 * processVoices calls those functions voice by voice in every block. refresh() installs through
 * the same two helpers before the node is in the graph, but deletes the description and list it
 * replaces directly.
 */
#include "engine/node/AtomNode.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Processor.h"

#include "base/core/Assert.h"

#include <utility>

namespace kst::core {
namespace {

} // namespace

ProcessorsArguments::~ProcessorsArguments()
{
    // A take call leaves null behind, so a payload the node has emptied deletes nothing here.
    delete mProcessors;
    delete mDescription;
}

// Starts with an empty list instead of null, so the methods below test only for emptiness.
AbstractAtomNode::AbstractAtomNode(EngineObjectInterface* object)
    : ComponentNode(object), mProcessors(new ProcessorList())
{
}

AbstractAtomNode::~AbstractAtomNode()
{
    delete mDescription;
    delete mProcessors;
}

void AbstractAtomNode::forwardMessageToVoices(std::uint32_t messageId, engine::Arguments* arguments)
{
    for (engine::Processor* processor : *mProcessors) {
        processor->handleMessage(messageId, arguments);
    }
}

void AbstractAtomNode::setDescription(ProcessorDescription* description)
{
    RetiredProcessors::instance().retire(installDescription(description));
}

void AbstractAtomNode::setProcessors(ProcessorList* processors)
{
    if (ProcessorList* old = installProcessors(processors)) {
        // One entry: the list deletes its processors as it goes, on the document thread.
        RetiredProcessors::instance().retire(old);
    }
}

ProcessorDescription* AbstractAtomNode::installDescription(ProcessorDescription* description)
{
    ProcessorDescription* old = std::exchange(mDescription, description);
    // Without a description the code falls back to 0, which chooseProcessFunc reads as not
    // oversampled.
    setOversampling(mDescription != nullptr ? mDescription->oversampling : 0);
    return old;
}

ProcessorList* AbstractAtomNode::installProcessors(ProcessorList* processors)
{
    // Refusing null keeps mProcessors valid for every loop that dereferences it.
    if (processors == nullptr) {
        return nullptr;
    }
    ProcessorList* old = std::exchange(mProcessors, processors);
    for (engine::Processor* processor : *mProcessors) {
        attachProcessor(processor);
        processor->refreshProcessFunc();
        processor->setOwner(this);
    }
    // The first processor stands for all voices. Any inport, even an audio or optional one, makes
    // this false until connectVoiceInport looks at the ports in detail.
    mInportsReady = mProcessors->empty() || mProcessors->front()->getNumInports() == 0;
    updateProcessFunc(nullptr);
    // The old processors take their ports with them, so the module has to forget what it wired to
    // this node's voices before the caller disposes of the old list.
    if (RootGenericModuleNode* module = owningModule()) {
        module->discardVoiceConnections(this);
        module->componentOutportsReplaced();
    }
    return old;
}

engine::Outport* AbstractAtomNode::getOutport(std::uint32_t index)
{
    return mProcessors->empty() ? nullptr : mProcessors->front()->getOutport(index);
}

void AbstractAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // One outport fans out to the same inport of every voice.
    for (std::uint32_t voice = 0; voice < mProcessors->size(); ++voice) {
        connectVoiceInport(index, voice, outport);
    }
}

engine::Outport* AbstractAtomNode::getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice)
{
    // A voice beyond the list, or a node without voice outports, falls back to getOutport, which
    // here is voice 0's: with 4 processors, voice 5 gets the outport of processor 0.
    if (hasVoiceOutports() && voice < mProcessors->size()) {
        return (*mProcessors)[voice]->getOutport(outportIndex);
    }
    return getOutport(outportIndex);
}

void AbstractAtomNode::connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice,
                                          const engine::Outport* outport)
{
    if (voice >= mProcessors->size()) {
        return;
    }
    engine::Processor* processor = (*mProcessors)[voice];
    engine::Inport* inport = processor->getInport(inportIndex);
    if (inport == nullptr) {
        return;
    }
    if (outport != nullptr) {
        // The processor hears of a connection only when connect() reports one, but of every
        // disconnection.
        if (inport->connect(outport)) {
            processor->onInportConnected(inportIndex);
        }
    } else {
        inport->disconnect();
        processor->onInportDisconnected(inportIndex);
    }
    // Worked out afresh from this voice's processor after each change. Only an unconnected inport
    // that is neither audio nor optional clears the flag: an open audio inport and an open
    // optional one leave it true, a third open one of another sort makes it false.
    mInportsReady = true;
    for (std::uint32_t index = 0; index < processor->getNumInports(); ++index) {
        const engine::Inport* checked = processor->getInport(index);
        if (checked != nullptr && !checked->isConnected() && !checked->isAudio()
            && !processor->isInportOptional(index)) {
            mInportsReady = false;
            break;
        }
    }
    processor->refreshProcessFunc();
}

std::uint32_t AbstractAtomNode::getNumInports() const
{
    return mDescription != nullptr ? mDescription->inportKinds.size() : 0;
}

std::uint32_t AbstractAtomNode::getNumOutports() const
{
    return mDescription != nullptr ? mDescription->outportKinds.size() : 0;
}

std::uint32_t AbstractAtomNode::getInportKind(std::uint32_t index) const
{
    // The count is 0 without a description, so the range test also guards the dereference.
    return index < getNumInports() ? static_cast<std::uint32_t>(mDescription->inportKinds[index])
                                   : GENERIC_SIGNAL_KIND;
}

std::uint32_t AbstractAtomNode::getOutportKind(std::uint32_t index) const
{
    return index < getNumOutports() ? static_cast<std::uint32_t>(mDescription->outportKinds[index])
                                    : GENERIC_SIGNAL_KIND;
}

void AbstractAtomNode::setVoiceCount(std::uint32_t count)
{
    // The base goes first because hasVoiceInports() and hasVoiceOutports() read the voice count;
    // their results are kept for chooseProcessFunc.
    ComponentNode::setVoiceCount(count);
    mVoiceInports = hasVoiceInports();
    mVoiceOutports = hasVoiceOutports();
    // Only a drop to one voice (or 0) sheds processors, from the back so that voice 0 survives: of
    // 4, voices 3, 2 and 1 are retired in that order. Going from 4 to 2 keeps all four here, and a
    // higher count waits for a processors message to bring more.
    if (count <= 1) {
        RetiredProcessors& retired = RetiredProcessors::instance();
        // Read before the loop, which always leaves at most one processor; the module is told only
        // when some really went.
        const bool retiring = mProcessors->size() > 1;
        while (mProcessors->size() > 1) {
            retired.retire(mProcessors->releaseBack());
        }
        RootGenericModuleNode* module = retiring ? owningModule() : nullptr;
        if (module != nullptr) {
            module->discardVoiceConnections(this);
            module->componentOutportsReplaced();
        }
    }
    setPolyphonic(count > 1);
    updateProcessFunc(nullptr);
}

void AbstractAtomNode::start()
{
    setStarted(true);
    for (std::uint32_t voice = 0; voice < mProcessors->size(); ++voice) {
        // Voices the table marks inactive are left alone; startVoice() can start them later.
        if (isVoiceActive(voice)) {
            (*mProcessors)[voice]->start();
        }
    }
}

void AbstractAtomNode::stop()
{
    setStarted(false);
    for (std::uint32_t voice = 0; voice < mProcessors->size(); ++voice) {
        if (isVoiceActive(voice)) {
            (*mProcessors)[voice]->stop();
        }
    }
}

void AbstractAtomNode::startVoice(std::uint32_t voice)
{
    // With a single voice, start() and stop() alone drive the processor, so voice calls are
    // ignored.
    if (getVoiceCount() >= 2 && voice < mProcessors->size()) {
        (*mProcessors)[voice]->start();
    }
}

void AbstractAtomNode::stopVoice(std::uint32_t voice)
{
    if (getVoiceCount() >= 2 && voice < mProcessors->size()) {
        (*mProcessors)[voice]->stop();
    }
}

void AbstractAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == PROCESSORS_MESSAGE) {
        auto* payload = dynamic_cast<ProcessorsArguments*>(arguments);
        BASE_ASSERT(payload != nullptr, "A processors message without its description and processors");
        if (payload != nullptr) {
            // The description goes in first, so that its oversampling code is already set when
            // setProcessors updates the process function.
            setDescription(payload->takeDescription());
            setProcessors(payload->takeProcessors());
        }
        return;
    }
    // Both concern the node itself and are not passed on to the processors.
    if (messageId == VOICE_COUNT_MESSAGE || messageId == SETTINGS_NODE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    forwardMessageToVoices(messageId, arguments);
}

void AbstractAtomNode::refresh()
{
    ComponentNode::refresh();
    auto* atom = dynamic_cast<AtomInterface*>(getObject());
    if (atom == nullptr) {
        return;
    }
    // Not in the graph yet: what the node lets go here never reached the audio thread, and the ring of retired
    // processors takes entries from the audio thread alone, so it is deleted here.
    delete installDescription(atom->makeProcessorDescription());
    if (atom->needsProcessors()) {
        // Built from the description installed just above, so the two always match.
        delete installProcessors(atom->createProcessors(*mDescription));
    }
}

engine::ProcessableAndProcessFunc AbstractAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // A node with nothing to run does not process, whatever its inports say.
    if (!mInportsReady || mProcessors->empty()) {
        return {};
    }
    const bool oversampled = getOversampling() != 0;
    // With one voice and nothing to add around it, the processor's own function becomes the node's
    // and the voice loop is skipped.
    if (getVoiceCount() < 2 && !hasVoiceInports() && !hasVoiceOutports() && !mOwnVoiceLoop && !oversampled) {
        return mProcessors->front()->getProcessFunc();
    }
    // Gating needs all four conditions; if one fails, every voice runs. With 8 voices, a table,
    // voice inports and outports and oversampling code 0, the choice is processVoices<true,
    // false>.
    mRunsAllVoices = !(mVoiceInports && mVoiceOutports && getVoiceTable() != nullptr && canGateVoices());
    using Self = AbstractAtomNode;
    if (mRunsAllVoices) {
        return oversampled ? engine::ProcessableAndProcessFunc::of(this, &Self::processVoices<false, true>)
                           : engine::ProcessableAndProcessFunc::of(this, &Self::processVoices<false, false>);
    }
    return oversampled ? engine::ProcessableAndProcessFunc::of(this, &Self::processVoices<true, true>)
                       : engine::ProcessableAndProcessFunc::of(this, &Self::processVoices<true, false>);
}

template <bool GATED, bool OVERSAMPLED>
void AbstractAtomNode::processVoices(const engine::Context* context)
{
    // The context is swapped once, before the loop, so that all voices share it.
    if constexpr (OVERSAMPLED) {
        context = context->atShift(static_cast<std::uint32_t>(getOversampling()));
    }
    const VoiceTable* table = nullptr;
    if constexpr (GATED) {
        table = getVoiceTable();
    }
    for (std::uint32_t voice = 0; voice < mProcessors->size(); ++voice) {
        if constexpr (GATED) {
            // Without a table the gated loop runs no voice, whereas isVoiceActive() then counts
            // every voice as active.
            if (table == nullptr || !table->isActive(voice)) {
                continue;
            }
        }
        // Fetched anew in each block, so a refresh after a connection takes effect without the
        // node choosing again. A null function skips only its own voice.
        const engine::ProcessableAndProcessFunc& function = (*mProcessors)[voice]->getProcessFunc();
        if (!function.isNull()) {
            function(context);
        }
    }
}

RootGenericModuleNode* AbstractAtomNode::owningModule() const noexcept
{
    return dynamic_cast<RootGenericModuleNode*>(getOwner());
}

std::uint32_t AbstractAtomNode::describedOrOwnOutportKind(std::uint32_t index, std::uint32_t ownKind) const
{
    // The calls are qualified so that a subclass overriding them to report its own outport still
    // gets the described values here. If the description lists no outports, index 0 gives ownKind
    // and index 1 GENERIC_SIGNAL_KIND.
    if (index < AbstractAtomNode::getNumOutports()) {
        return AbstractAtomNode::getOutportKind(index);
    }
    return index == 0 ? ownKind : GENERIC_SIGNAL_KIND;
}

bool AbstractAtomNode::isVoiceActive(std::uint32_t voice) const noexcept
{
    const VoiceTable* table = getVoiceTable();
    return table == nullptr || table->isActive(voice);
}

} // namespace kst::core
