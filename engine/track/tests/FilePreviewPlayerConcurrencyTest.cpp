// A file preview player's setters run by the document thread while an audio thread renders the player block
// after block: "is_shown", "use_document_transport" and the transport's "is_playing" set 1,000 times in a seeded
// random order, each in its own batch, which the real node manager hands to the audio thread between blocks. Every
// block the audio thread offers what the flags it holds say (nothing while hidden, the block's context while the
// preview follows the document's transport, its own otherwise) and its own transport moves only while it renders
// with it; at the end the nodes hold the last values set.
#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/transport/PreviewTransport.h"
#include "engine/transport/PreviewTransportNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/graph/Context.h"

#include "engine/model/core/FilePreviewPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

namespace kst::track_test {
namespace {

constexpr std::uint32_t SEED = 206;
constexpr int TOGGLES = 1000;

class FilePreviewPlayerConcurrencyTest : public TrackTreeFixture {
protected:
    FilePreviewPlayerConcurrencyTest() { core::installTransportNodeFactories(); }
};

TEST_F(FilePreviewPlayerConcurrencyTest, TogglesFromTheFrontEndReachTheRenderingPlayerBetweenBlocks)
{
    const auto object = make<core::FilePreviewPlayer>("file_preview_player");
    const auto previewGroup = group(true, "preview_track_group");
    previewGroup->insertIntoOwnedMainTracks(track().get(), 0);
    const auto transport = make<core::Transport>("transport");
    const auto preview = make<core::PreviewTransport>("preview_transport");
    orrery::core::replaceValue<core::PreviewTransportClass::TransportRelationshipDefinition>(*preview,
                                                                                            transport.get());
    preview->onRead();
    orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
        *object, previewGroup.get());
    orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTransportRelationshipDefinition>(*object,
                                                                                                    preview.get());
    auto* node = makeRoot<core::FilePreviewPlayerNode>(object);
    node->initialize();
    core::PreviewTransportNode& previewNode = *node->getPreviewTransportNode();
    core::TransportNode& transportNode = *previewNode.getTransportNode();

    std::atomic<bool> editing{true};
    std::atomic<int> wrongBlocks{0};
    std::atomic<int> renderedBlocks{0};
    std::thread audio([&] {
        engine::Context block;
        block.sampleRate = 48000.0;
        block.inverseSampleRate = 1.0 / block.sampleRate;
        block.blockFrames = 64;
        core::ProcessingList list;
        list.reserve();
        bool more = true;
        while (more) {
            more = editing.load(std::memory_order_acquire);   // pairs with the release after the last batch
            mManager->applyPublishedBatchesRtSafe();
            const std::int64_t before = transportNode.getBeatPosition();
            list.clear();
            node->collectProcessingEntries(&block, list);
            const bool ownTransport = node->isShown() && !previewNode.usesDocumentTransport();
            const engine::Context* expected = ownTransport ? &previewNode.getContext() : &block;
            bool right = node->isShown() ? list.size() == 2 : list.size() == 0;
            for (const core::ProcessingEntry& entry : list) {
                right = right && entry.context == expected;
            }
            // The transport moves only in a block that renders with it, and then only while it plays.
            const bool moved = transportNode.getBeatPosition() != before;
            right = right && (!moved || (ownTransport && transportNode.isPlaying()));
            wrongBlocks.fetch_add(right ? 0 : 1);
            renderedBlocks.fetch_add(list.size() != 0 ? 1 : 0);
        }
    });

    std::mt19937 random(SEED);
    bool shown = false;
    bool followsDocument = false;
    bool playing = false;
    for (int toggle = 0; toggle < TOGGLES; ++toggle) {
        const std::uint32_t which = random() % 3;
        action([&] {
            if (which == 0) {
                shown = !shown;
                object->setIsShown(shown);
            } else if (which == 1) {
                followsDocument = !followsDocument;
                preview->setUseDocumentTransport(followsDocument);
            } else {
                playing = !playing;
                transport->setIsPlaying(playing);
            }
        });
    }
    editing.store(false, std::memory_order_release);
    audio.join();

    EXPECT_EQ(wrongBlocks.load(), 0);
    EXPECT_GT(renderedBlocks.load(), 0);
    EXPECT_EQ(node->isShown(), shown);
    EXPECT_EQ(previewNode.usesDocumentTransport(), followsDocument);
    EXPECT_EQ(transportNode.isPlaying(), playing);
}

} // namespace
} // namespace kst::track_test
