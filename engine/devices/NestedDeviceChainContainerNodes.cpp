/*
 * Runs nested device chains inside a container, in three ways: independent chains as one parallel
 * pass whose audio is summed, layered chains one after another whose notes are merged, and a slot
 * that holds a single replaceable chain. The two list containers share a base that keeps mChains
 * in step with list zero and wires inputs into each chain; derived classes learn of list edits
 * through hooks. In a block, a container tells a chain whether audio and notes are present, runs
 * it, collects its output and reports whether the parent must stay awake. Inputs and lists change
 * between blocks, not during process.
 */
#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NoteOutputMerge.h"
#include "engine/devices/ParallelChainPass.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

namespace {

/// An edit of a list a container does not have: the records never queue one, so the graph is not what its
/// document says.
[[noreturn]] void abortOnUnknownList()
{
    // Must not return: the callers go straight on to edit list zero and mChains as if the list
    // number had been checked.
    BASE_ILLEGAL_STATE("Unknown child type");
}

} // namespace

std::uint32_t NestedDeviceChainContainerNode::getInportKind(std::uint32_t index) const
{
    return nestedChainPortKind(index);
}

std::uint32_t NestedDeviceChainContainerNode::getOutportKind(std::uint32_t index) const
{
    return nestedChainPortKind(index);
}

MultiNestedDeviceChainContainerNode::MultiNestedDeviceChainContainerNode(EngineObjectInterface* object)
    : OwnedListZeroNode(object), mOutput(std::make_unique<engine::AudioOutport>())
{
    mChains.reserve(ROOM);
}

MultiNestedDeviceChainContainerNode::~MultiNestedDeviceChainContainerNode() = default;

// The output is made anew here, which destroys the previous one, so a pointer from getOutport does
// not outlast a refresh. With a current engine it is a stereo buffer of the internal block size;
// without one, or with a size of 0, it is a default outport.
void MultiNestedDeviceChainContainerNode::refresh()
{
    OwnedListZeroNode::refresh();
    const auto* container = getObject() != nullptr
                                ? dynamic_cast<const MultiNestedDeviceChainContainer*>(&getObject()->getModelObject())
                                : nullptr;
    if (container != nullptr) {
        for (std::size_t index = 0; index < container->getNestedDeviceChainsCount(); ++index) {
            adoptIntoListZero(EngineObject::initializedNodeOf(container->getNestedDeviceChainsItem(index)));
        }
    }
    const engine::Engine* engine = engine::Engine::getCurrent();
    const std::int32_t frames = engine != nullptr ? engine->getInternalBlockSize() : 0;
    mOutput = frames > 0 ? std::make_unique<engine::AudioOutport>(static_cast<std::uint32_t>(frames), 2)
                         : std::make_unique<engine::AudioOutport>();
}

engine::Outport* MultiNestedDeviceChainContainerNode::getOutport(std::uint32_t index)
{
    return index == AUDIO_PORT ? mOutput.get() : nullptr;
}

// The raw outport is stored first, then each chain gets what getChainOutport answers, not the
// argument itself. A derived container can so put its own source in between, as the drum pads do
// with their merged notes. An unknown port changes nothing.
void MultiNestedDeviceChainContainerNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (index) {
    case NOTE_PORT: mNoteInput = outport; break;
    case AUDIO_PORT: mAudioInput = outport; break;
    default: return;
    }
    if (!forwardsInportToChains(index)) {
        return;
    }
    for (NestedDeviceChainNode* chain : mChains) {
        if (chain != nullptr) {
            chain->connectInport(index, getChainOutport(index));
        }
    }
}

void MultiNestedDeviceChainContainerNode::start()
{
    OwnedListZeroNode::start();
    for (NestedDeviceChainNode* chain : mChains) {
        if (chain != nullptr) {
            chain->start();
        }
    }
}

// The reverse of start: the chains stop while the container is still started, and the container
// itself goes last.
void MultiNestedDeviceChainContainerNode::stop()
{
    for (NestedDeviceChainNode* chain : mChains) {
        if (chain != nullptr) {
            chain->stop();
        }
    }
    OwnedListZeroNode::stop();
}

// The base has nothing to run, so it answers with an empty function; a container that processes
// overrides this.
engine::ProcessableAndProcessFunc MultiNestedDeviceChainContainerNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return {};
}

bool MultiNestedDeviceChainContainerNode::forwardsInportToChains(std::uint32_t) const
{
    return true;
}

const engine::Outport* MultiNestedDeviceChainContainerNode::getChainOutport(std::uint32_t inport) const
{
    switch (inport) {
    case AUDIO_PORT: return mAudioInput;
    case NOTE_PORT: return mNoteInput;
    default: return nullptr;
    }
}

void MultiNestedDeviceChainContainerNode::chainPlayNoteChanged(const NestedDeviceChainNode&) {}

// The three list hooks are called after mChains has changed, so a derived class sees the new chain
// count. The index is the place the chain took, or the place it had before its removal.
void MultiNestedDeviceChainContainerNode::chainInserted(std::size_t) {}

void MultiNestedDeviceChainContainerNode::chainRemoved(std::size_t) {}

void MultiNestedDeviceChainContainerNode::chainsCleared() {}

void MultiNestedDeviceChainContainerNode::connectChain(NestedDeviceChainNode& chain) const
{
    for (std::uint32_t inport : {AUDIO_PORT, NOTE_PORT}) {
        if (forwardsInportToChains(inport)) {
            chain.connectInport(inport, getChainOutport(inport));
        }
    }
}

// Keeps mChains index for index with list zero. A child of another kind is entered as null rather
// than skipped: children A, other, B give A, null, B. That is why the loops over the chains test
// for null.
void MultiNestedDeviceChainContainerNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child,
                                                         std::size_t index)
{
    if (childList != LIST) {
        abortOnUnknownList();
    }
    const std::size_t before = getListZero().size();
    OwnedListZeroNode::doAddChildNode(childList, child, index);
    // An unchanged size means the base did not take the child, and mChains must then stay as it is
    // or the two lists would drift apart.
    if (getListZero().size() == before || index > mChains.size()) {
        return;
    }
    auto* chain = dynamic_cast<NestedDeviceChainNode*>(child);
    if (chain != nullptr) {
        connectChain(*chain);
        chain->refreshProcessFunc();
    }
    mChains.insert(mChains.begin() + static_cast<std::ptrdiff_t>(index), chain);
    // Going from no chain to one chooses the process function again. The qualified call runs the
    // base version even where a derived class overrides updateProcessFunc.
    if (mChains.size() == 1) {
        engine::Processable::updateProcessFunc(nullptr);
    }
    chainInserted(index);
}

void MultiNestedDeviceChainContainerNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child,
                                                            std::size_t index)
{
    if (childList != LIST) {
        abortOnUnknownList();
    }
    const std::size_t before = getListZero().size();
    OwnedListZeroNode::doRemoveChildNode(childList, child, index);
    // As with insertion, mChains follows only when list zero really shrank. The chain is still
    // used below, so the node has to outlive its removal from the list.
    if (getListZero().size() == before || index >= mChains.size()) {
        return;
    }
    // Out of the container it reads silence and no notes.
    if (NestedDeviceChainNode* chain = mChains[index]) {
        chain->connectInport(AUDIO_PORT, nullptr);
        chain->connectInport(NOTE_PORT, nullptr);
    }
    mChains.erase(mChains.begin() + static_cast<std::ptrdiff_t>(index));
    chainRemoved(index);
}

void MultiNestedDeviceChainContainerNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList != LIST) {
        abortOnUnknownList();
    }
    // The chains are unplugged before the base empties list zero, while mChains still names them;
    // afterwards there is no pointer left to reach them by.
    for (NestedDeviceChainNode* chain : mChains) {
        if (chain != nullptr) {
            chain->connectInport(AUDIO_PORT, nullptr);
            chain->connectInport(NOTE_PORT, nullptr);
        }
    }
    OwnedListZeroNode::doClearChildNodes(childList);
    mChains.clear();
    chainsCleared();
}

// Ties the pass to processChainFromThread, which gets the item number, not the chain index.
struct ParallelNestedDeviceChainContainerNode::Pass
    : ParallelChainPass<ParallelNestedDeviceChainContainerNode,
                        &ParallelNestedDeviceChainContainerNode::processChainFromThread> {
    using ParallelChainPass::ParallelChainPass;
};

ParallelNestedDeviceChainContainerNode::ParallelNestedDeviceChainContainerNode(EngineObjectInterface* object)
    : MultiNestedDeviceChainContainerNode(object), mPass(std::make_unique<Pass>(this))
{
    mParallelOrder.reserve(ROOM);
}

// Defaulted here rather than in the class because destroying mPass needs the complete Pass type,
// which is defined just above.
ParallelNestedDeviceChainContainerNode::~ParallelNestedDeviceChainContainerNode() = default;

engine::ProcessableAndProcessFunc ParallelNestedDeviceChainContainerNode::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &ParallelNestedDeviceChainContainerNode::process);
}

std::uint32_t ParallelNestedDeviceChainContainerNode::getPassCount() const noexcept
{
    return mPass->getGeneration();
}

std::size_t ParallelNestedDeviceChainContainerNode::runnableChains() const noexcept
{
    return std::min(getChainCount(), MAX_CHAINS);
}

// Four steps in fixed order: clear and route notes, set the chains' states, run the independent
// chains, then run the dependent ones while summing. Chains past MAX_CHAINS take no part.
void ParallelNestedDeviceChainContainerNode::process(const engine::Context* context)
{
    engine::AudioBuffer* output = audioBufferOf(getOutport(AUDIO_PORT));
    // Silence comes first because the chains' audio is added to this buffer, and because the block
    // may end below without a single chain.
    if (output != nullptr) {
        output->setConstant(0.0f);
    }
    const std::size_t chains = runnableChains();
    if (chains == 0) {
        return;
    }
    mContext = context;
    mAnyChainRan.exchange(false);

    // Only chains that took notes in the previous block have their dedicated input emptied, which
    // spares touching the other buffers. The bits must therefore follow their chains through list
    // edits.
    for (std::size_t index = 0; index < chains; ++index) {
        NestedDeviceChainNode* chain = getChain(index);
        if (mChainsWithNotes.test(index) && chain != nullptr) {
            chain->getDedicatedNoteInput().getBuffer()->clear();
        }
    }
    mChainsWithNotes.reset();
    std::bitset<MAX_CHAINS> sawNotes;

    const auto* notes = getNoteInput() != nullptr
                            ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(getNoteInput()->findBuffer())
                            : nullptr;
    const std::uint32_t events = notes != nullptr ? notes->getCount() : 0;
    for (std::uint32_t event = 0; event < events; ++event) {
        for (std::size_t index = 0; index < chains; ++index) {
            // Set whether or not the chain takes the event. With three chains and one note that
            // the second refuses, sawNotes is 111 while mChainsWithNotes marks only the first and
            // third.
            sawNotes.set(index);
            NestedDeviceChainNode* chain = getChain(index);
            if (chain != nullptr && chain->addInputEvent((*notes)[event])) {
                mChainsWithNotes.set(index);
            }
        }
    }

    const bool audioActive = inputCarriesSignal(getAudioInput(), context->blockFrames);
    mParallelOrder.clear();
    for (std::size_t index = 0; index < chains; ++index) {
        NestedDeviceChainNode* chain = getChain(index);
        if (chain == nullptr) {
            continue;
        }
        chain->setChainState(audioActive, sawNotes.test(index));
        // Collects chain indices, not chains. If chain 1 of four has dependencies, the list is 0,
        // 2, 3 and item 1 of the pass runs chain 2.
        if (!chain->getSettings().hasDependencies) {
            mParallelOrder.push_back(static_cast<std::int32_t>(index));
        }
    }

    // A single independent chain runs right here, as there is nothing to share out. The loop below
    // reads the results of the pass, so its items must be finished when run returns.
    if (mParallelOrder.size() >= 2) {
        mPass->run(static_cast<std::uint32_t>(mParallelOrder.size()));
    } else if (mParallelOrder.size() == 1) {
        processChainFromThread(0);
    }

    // Dependent chains run here, after the independent ones, in list order. Summing in list order
    // too, instead of as workers finish, keeps the floating-point result the same however the work
    // was spread.
    for (std::size_t index = 0; index < chains; ++index) {
        NestedDeviceChainNode* chain = getChain(index);
        if (chain == nullptr) {
            continue;
        }
        const bool summed = chain->getSettings().hasDependencies ? runChainForPass(*chain, mContext, mAnyChainRan)
                                                                 : chain->hasRunThisBlock();
        if (summed && output != nullptr) {
            addChainAudio(*output, *chain, context->blockFrames);
        }
    }
    setKeepsParentAwake(mAnyChainRan.load(std::memory_order_relaxed));
    // The context is valid for this block only; the items read it through the member while the
    // pass runs.
    mContext = nullptr;
}

void ParallelNestedDeviceChainContainerNode::processChainFromThread(std::uint32_t item)
{
    if (item >= mParallelOrder.size()) {
        return;
    }
    if (NestedDeviceChainNode* chain = getChain(static_cast<std::size_t>(mParallelOrder[item]))) {
        runChainForPass(*chain, mContext, mAnyChainRan);
    }
}

// The capacity covers every chain that process can push, so push_back does not allocate during a
// block.
void ParallelNestedDeviceChainContainerNode::reserveParallelOrder()
{
    // Past the room of the list the hooks run between blocks, where a reservation may allocate.
    mParallelOrder.reserve(runnableChains());
    reportChainsPastLimit(*this, getChainCount(), MAX_CHAINS, mReportedPastLimit);
}

void ParallelNestedDeviceChainContainerNode::chainInserted(std::size_t index)
{
    // The new chain starts marked, so its dedicated input is emptied before the next block's notes
    // are routed and events left in it are not played. Bits at and after the index move with their
    // chains.
    insertBitAt(mChainsWithNotes, index, true);
    reserveParallelOrder();
}

void ParallelNestedDeviceChainContainerNode::chainRemoved(std::size_t index)
{
    removeBitAt(mChainsWithNotes, index);
    reserveParallelOrder();
}

void ParallelNestedDeviceChainContainerNode::chainsCleared()
{
    mChainsWithNotes.reset();
    reserveParallelOrder();
}

NoteEffectLayerNode::~NoteEffectLayerNode() = default;

engine::ProcessableAndProcessFunc NoteEffectLayerNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &NoteEffectLayerNode::process);
}

// Chains run one by one on the calling thread. The audio output stays silent, since only notes are
// collected from the chains, and an empty layer passes its input notes through.
void NoteEffectLayerNode::process(const engine::Context* context)
{
    if (engine::AudioBuffer* output = audioBufferOf(getOutport(AUDIO_PORT))) {
        output->setConstant(0.0f);
    }
    engine::EventBuffer<engine::NoteEvent>* merged = beginMergedNotes();
    const bool audioActive = inputCarriesSignal(getAudioInput(), context->blockFrames);
    const engine::EventBuffer<engine::NoteEvent>* notes = presentNoteEvents(getNoteInput());
    if (getChainCount() == 0) {
        if (merged != nullptr) {
            appendNoteEvents(notes, *merged);
        }
        setKeepsParentAwake(false);
        return;
    }
    NoteOutputMerge merge;
    bool ran = false;
    for (std::size_t index = 0; index < getChainCount(); ++index) {
        NestedDeviceChainNode* chain = getChain(index);
        if (chain == nullptr) {
            continue;
        }
        chain->setChainState(audioActive, notes != nullptr);
        // A chain that reads no dedicated input hears the layer's notes through its note inport instead.
        if (chain->getSettings().hasDedicatedNoteInput) {
            chain->getDedicatedNoteInput().getBuffer()->clear();
            for (std::uint32_t event = 0; notes != nullptr && event < notes->getCount(); ++event) {
                if (isRoutableNote((*notes)[event])) {
                    chain->addInputEvent((*notes)[event]);
                }
            }
        }
        // The call stands left of the or on purpose: with ran first, the short circuit would skip
        // the remaining chains as soon as one had run.
        ran = merge.runAndTake(*chain, context) || ran;
    }
    if (merged != nullptr) {
        merge.mergeInto(*merged, context->blockFrames);
    }
    setKeepsParentAwake(ran);
}

// mChainNode must be null before adoptChain, which compares it with the new node and lets go of a
// different one.
NestedDeviceChainSlotNode::NestedDeviceChainSlotNode(EngineObjectInterface* object, EngineObjectNode* chainNode)
    : NestedDeviceChainContainerNode(object), mChainNode(nullptr)
{
    adoptChain(chainNode);
}

NestedDeviceChainSlotNode::~NestedDeviceChainSlotNode()
{
    deleteHeldNode(mChainNode);
}

engine::Outport* NestedDeviceChainSlotNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case AUDIO_PORT: return &mAudioOutput;
    case NOTE_PORT: return &mNoteOutput;
    default: return nullptr;
    }
}

// The outputs are pointed again because an empty slot passes its inputs on, so a new input is also
// a new output.
void NestedDeviceChainSlotNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (index) {
    case NOTE_PORT: mNoteInput = outport; break;
    case AUDIO_PORT: mAudioInput = outport; break;
    default: return;
    }
    if (mChain != nullptr) {
        mChain->connectInport(index, outport);
        mChain->refreshProcessFunc();
    }
    pointOutputs();
}

void NestedDeviceChainSlotNode::refresh()
{
    NestedDeviceChainContainerNode::refresh();
    if (mChain != nullptr) {
        mChain->refreshProcessFunc();
    }
    pointOutputs();
    refreshProcessFunc();
}

// A missing or wrongly typed argument leaves the present chain in place. After a swap the process
// function is chosen again, because process uses mChain without a null test.
void NestedDeviceChainSlotNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CHAIN_MESSAGE) {
        NestedDeviceChainContainerNode::handleMessage(messageId, arguments);
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        return;
    }
    adoptChain(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
    engine::Processable::updateProcessFunc(nullptr);
}

// mChainNode is whatever node was given and is the one held, started and stopped; mChain is the
// same node only if it is a nested device chain, and is otherwise null. A null chainNode empties
// the slot.
void NestedDeviceChainSlotNode::adoptChain(EngineObjectNode* chainNode)
{
    // The chain let go stays its object's, which deletes it through the node manager once it is released.
    if (chainNode != mChainNode && mChainNode != nullptr && mChainNode->getOwner() == this) {
        mChainNode->setOwner(nullptr);
    }
    if (chainNode != mChainNode) {
        letGoOfHeldNode(mChainNode);
    }
    mChainNode = chainNode;
    mChain = dynamic_cast<NestedDeviceChainNode*>(chainNode);
    if (mChain != nullptr) {
        mChain->connectInport(AUDIO_PORT, mAudioInput);
        mChain->connectInport(NOTE_PORT, mNoteInput);
    }
    if (mChainNode != nullptr) {
        hold(mChainNode);
        mChainNode->refreshProcessFunc();
    }
    pointOutputs();
}

// The slot's own two outports keep their addresses and only their targets move, so readers
// connected to them need no rewiring when the chain changes.
void NestedDeviceChainSlotNode::pointOutputs() noexcept
{
    if (mChain != nullptr) {
        mAudioOutput.setNext(mChain->getOutport(AUDIO_PORT));
        mNoteOutput.setNext(mChain->getOutport(NOTE_PORT));
        return;
    }
    // Without a chain the slot passes its inputs on.
    mAudioOutput.setNext(
        const_cast<engine::Outport*>(mAudioInput != nullptr ? mAudioInput : engine::AudioOutport::getSilentOutport(2)));
    mNoteOutput.setNext(const_cast<engine::Outport*>(
        mNoteInput != nullptr ? mNoteInput : engine::EventOutport::getEmptyNoteOutport()));
}

void NestedDeviceChainSlotNode::start()
{
    NestedDeviceChainContainerNode::start();
    if (mChainNode != nullptr) {
        mChainNode->start();
    }
}

void NestedDeviceChainSlotNode::stop()
{
    if (mChainNode != nullptr) {
        mChainNode->stop();
    }
    NestedDeviceChainContainerNode::stop();
}

// Guards process: without a chain no function is given out, so mChain is not null there as long as
// each change of chain is followed by a new choice.
engine::ProcessableAndProcessFunc NestedDeviceChainSlotNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mChain == nullptr) {
        setKeepsParentAwake(false);
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &NestedDeviceChainSlotNode::process);
}

void NestedDeviceChainSlotNode::process(const engine::Context* context)
{
    const auto* audio = mAudioInput != nullptr ? static_cast<const engine::AudioBuffer*>(mAudioInput->findBuffer())
                                               : nullptr;
    const bool audioActive = audio != nullptr && carriesSignal(*audio, context->blockFrames);
    const auto* notes = mNoteInput != nullptr ? static_cast<const engine::EventBufferBase*>(mNoteInput->findBuffer())
                                              : nullptr;
    const bool notesActive = notes != nullptr && notes->getCount() != 0;
    mChain->setChainState(audioActive, notesActive);
    const engine::ProcessableAndProcessFunc& chain = mChain->getProcessFunc();
    if (chain.isNull()) {
        setKeepsParentAwake(false);
        return;
    }
    chain(context);
    // Asked again after the run, since the chain may have dropped its process function during the
    // block; then the parent need not stay awake for it.
    setKeepsParentAwake(!mChain->getProcessFunc().isNull());
}

} // namespace kst::core
