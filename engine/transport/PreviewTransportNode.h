// engine/transport/PreviewTransportNode.h — the node of a file preview player's own transport: it holds the node of
// the preview transport's "transport" (a preview transport's node, which tells its object of no start or stop) and
// the context the preview's tracks run with, with that context's 2x, 4x, 8x and 16x forms, so that a block steps
// the transport and fills all five in place. It never runs in the graph itself: the player that holds it steps it
// as it collects its tracks.
//
// Document thread while built and destroyed; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Context.h"

#include <cstdint>

namespace kst::core {

class PreviewTransport;
class TransportNode;

class PreviewTransportNode final : public ComponentNode {
public:
    /// One bool: "use_document_transport".
    static constexpr std::uint32_t USE_DOCUMENT_TRANSPORT_MESSAGE = 0;

    /// The node of transport, holding transportNode (null for none), which it deletes unless the node's own object
    /// queued its deletion.
    PreviewTransportNode(PreviewTransport& transport, TransportNode* transportNode);
    ~PreviewTransportNode() override;

    /// Message 0; other ids are ignored. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The context the preview's tracks run with in the block of block: block itself while the preview follows
    /// the document's transport or has no transport node; otherwise its own, which the first call of a block
    /// steps (the transport's block, its context with the oversampled forms, its finish) and a call with again
    /// set, for the same block, returns as it stands, so the preview's time advances once per block. Audio
    /// thread; no heap call.
    const engine::Context* contextForBlock(const engine::Context* block, bool again) noexcept;

    bool usesDocumentTransport() const noexcept { return mUseDocumentTransport; }
    /// Null while the preview has none, or once it went by its own object's record.
    TransportNode* getTransportNode() const noexcept { return mTransportNode; }
    /// The preview's own context as the last stepped block left it.
    const engine::Context& getContext() const noexcept { return mContext; }
    /// The node's line, then the transport's one level deeper.
    void printTree(int level) const override;

private:
    void heldNodeGoes(EngineObjectNode& node) noexcept override;
    void stepTransport(const engine::Context& block) noexcept;

    engine::Context mContext;
    /// The 2x, 4x, 8x and 16x forms of mContext, in that order.
    engine::Context mOversampledContexts[engine::Context::MAX_OVERSAMPLING_SHIFT];
    TransportNode* mTransportNode;
    bool mUseDocumentTransport;
};

} // namespace kst::core
