/*
 * Publishes the current input values of a device's active voices into a shared record: packed
 * entries, preceded by a count of how many are valid. The publishing flag reaches the helper node
 * first, comes back here as a message and makes the node choose its process function again, so
 * blocks run only while the flag is set. The helper also supplies the record's address, and the
 * module found in setOwner tells which voices are active.
 */
#include "engine/analysis/PolyphonicObserverAtomNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"

#include "engine/model/core/PolyphonicObserverAtom.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/graph/Context.h"

#include <algorithm>

namespace kst::core {

PolyphonicObserverAtomNode::PolyphonicObserverAtomNode(PolyphonicObserverAtom& atom)
    : PolyphonicObserverAtomNode(&atom, holdHelperNodeOf(atom.getEngineAnalysisHelper(), RECORD_SIZE),
                                 atom.getDimensions())
{
}

PolyphonicObserverAtomNode::PolyphonicObserverAtomNode(EngineObjectInterface* object,
                                                       EngineSharedMemoryHelperNode* helperNode,
                                                       std::int32_t dimensions)
    : AbstractAtomNode(object), mHelperNode(helperNode), mDimensions(std::clamp(dimensions, 0, MAX_DIMENSIONS))
{
    if (mHelperNode != nullptr) {
        // The helper chooses no process function of its own: this node hears its flag.
        hold(mHelperNode);
        mHelperNode->updateProcessFunc(nullptr);
        // The helper hands its flag on under this id, the one handleMessage compares with.
        mHelperNode->setOwnerMessageId(static_cast<std::int32_t>(PUBLISHING_MESSAGE));
    }
}

PolyphonicObserverAtomNode::~PolyphonicObserverAtomNode()
{
    deleteHeldNode(mHelperNode);
}

bool PolyphonicObserverAtomNode::isPublishing() const noexcept
{
    return mHelperNode != nullptr && mHelperNode->isPublishing();
}

void* PolyphonicObserverAtomNode::getRecord() const noexcept
{
    return mHelperNode != nullptr ? mHelperNode->getSlotAddress() : nullptr;
}

void PolyphonicObserverAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    connectVoiceInport(index, 0, outport);
}

void PolyphonicObserverAtomNode::connectVoiceInport(std::uint32_t inportIndex, std::uint32_t voice,
                                                    const engine::Outport* outport)
{
    if (inportIndex < static_cast<std::uint32_t>(MAX_DIMENSIONS) && voice < MAX_VOICES) {
        // The bound is the table's room, not mDimensions: an input past the dimensions is kept,
        // but storeEntry does not read it.
        mInputs[voice][inportIndex] = outport;
    }
}

void PolyphonicObserverAtomNode::setOwner(engine::Processable* owner)
{
    // Before the base chooses again, which may run process.
    mModule = dynamic_cast<const RootGenericModuleNode*>(owner);
    AbstractAtomNode::setOwner(owner);
}

void PolyphonicObserverAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The helper node took the flag before it handed it on.
    if (messageId == PUBLISHING_MESSAGE) {
        updateProcessFunc(nullptr);
    }
    AbstractAtomNode::handleMessage(messageId, arguments);
}

engine::ProcessableAndProcessFunc PolyphonicObserverAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing()) {
        return engine::ProcessableAndProcessFunc::of(this, &PolyphonicObserverAtomNode::process);
    }
    if (void* record = getRecord()) {
        // Without a process function nothing refreshes the record, so the count goes to 0 here;
        // the entries keep their last floats, which the count no longer covers.
        storeField(record, COUNT_OFFSET, std::int32_t{0});
    }
    return {};
}

void PolyphonicObserverAtomNode::storeEntry(void* record, std::uint32_t entry, std::uint32_t voice) const noexcept
{
    // Entry 2 starts at 4 + 12 * 2 = 28, so its second dimension lies at 32. With fewer than three
    // dimensions the entry's remaining floats are left unwritten.
    const std::size_t offset = ENTRIES_OFFSET + ENTRY_SIZE * entry;
    for (std::int32_t dimension = 0; dimension < mDimensions; ++dimension) {
        // Voices beyond the inputs' room have none: they read 0.
        const float value = voice < MAX_VOICES ? currentValueOf(mInputs[voice][dimension]) : 0.0f;
        storeField(record, offset + sizeof(float) * static_cast<std::size_t>(dimension), value);
    }
}

void PolyphonicObserverAtomNode::process(const engine::Context*)
{
    void* record = getRecord();
    if (record == nullptr) {
        return;
    }
    const std::uint32_t voices = getVoiceCount();
    // A single voice gets its entry without a look at the module, so the count is 1 even when the
    // owner is no module.
    if (voices < 2) {
        storeEntry(record, 0, 0);
        storeField(record, COUNT_OFFSET, std::int32_t{1});
        return;
    }
    // The voices that play, as the device's module marks them; without the module none is known to.
    const RootGenericModuleNode* module = mModule;
    std::uint32_t entries = 0;
    for (std::uint32_t voice = 0; module != nullptr && voice < voices && entries < MAX_VOICES; ++voice) {
        if (module->isVoiceActive(voice)) {
            // Entries are packed: active voices 0, 3 and 5 become entries 0, 1 and 2, and the
            // voice number is not stored. The loop's limit keeps the last entry, 127, inside the
            // record's 1540 bytes.
            storeEntry(record, entries++, voice);
        }
    }
    storeField(record, COUNT_OFFSET, static_cast<std::int32_t>(entries));
}

} // namespace kst::core
