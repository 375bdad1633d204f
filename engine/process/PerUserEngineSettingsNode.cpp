/*
 * Keeps the nodes of one user's file preview players and passes the graph's calls on to them in
 * list order. The first refresh builds them from the model; the add, remove and clear hooks change
 * the list afterwards. The project's root node may arrive before or after a player:
 * setDocumentNode hands it to players already held, doAddChildNode to those inserted later.
 */
#include "engine/process/PerUserEngineSettingsNode.h"

#include "engine/model/core/PerUserEngineSettings.h"

namespace kst::core {

PerUserEngineSettingsNode::PerUserEngineSettingsNode(PerUserEngineSettings& settings)
    : ComponentNodeWithChildren(&settings), mSettings(settings)
{
}

void PerUserEngineSettingsNode::setDocumentNode(KestrelDocumentNode* documentNode)
{
    mDocumentNode = documentNode;
    for (std::size_t index = 0; index < mPlayers.size(); ++index) {
        mPlayers.at(index)->setDocumentNode(documentNode);
    }
}

void PerUserEngineSettingsNode::refresh()
{
    ComponentNodeWithChildren::refresh();
    if (mBuiltFromModel) {
        return;
    }
    // Set before the loop, so that a refresh reached again during the build does not add the
    // players twice. Clearing the list does not reset it, so a later refresh makes none anew.
    mBuiltFromModel = true;
    for (std::size_t index = 0; index < mSettings.getFilePreviewPlayersCount(); ++index) {
        auto* player = dynamic_cast<EngineObject*>(mSettings.getFilePreviewPlayersItem(index));
        if (auto* node = player != nullptr ? dynamic_cast<FilePreviewPlayerNode*>(player->makeNodeIfMissing())
                                           : nullptr) {
            // Appends at the list's end, not at the model's index, so a player without a node
            // leaves no gap: if the second of three makes none, the third goes in at 1.
            addChildNode(FILE_PREVIEW_PLAYERS, node, mPlayers.size());
        }
    }
}

void PerUserEngineSettingsNode::initialize()
{
    for (std::size_t index = 0; index < mPlayers.size(); ++index) {
        mPlayers.at(index)->initialize();
    }
}

void PerUserEngineSettingsNode::collectProcessingEntries(const engine::Context* context, ProcessingList& list)
{
    for (std::size_t index = 0; index < mPlayers.size(); ++index) {
        mPlayers.at(index)->collectProcessingEntries(context, list);
    }
}

const NodeChildContainerBase* PerUserEngineSettingsNode::getChildContainer(std::uint32_t index) const
{
    return index == FILE_PREVIEW_PLAYERS ? &mPlayers : nullptr;
}

void PerUserEngineSettingsNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != FILE_PREVIEW_PLAYERS || !mPlayers.insert(child, index)) {
        return;
    }
    // Null while the root is unknown; setDocumentNode then reaches this player later.
    if (mDocumentNode != nullptr) {
        static_cast<FilePreviewPlayerNode*>(child)->setDocumentNode(mDocumentNode);
    }
}

void PerUserEngineSettingsNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == FILE_PREVIEW_PLAYERS) {
        mPlayers.remove(child, index);
    }
}

void PerUserEngineSettingsNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList == FILE_PREVIEW_PLAYERS) {
        mPlayers.clear();
    }
}

} // namespace kst::core
