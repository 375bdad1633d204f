// A file preview player, its preview transport and a plain transport sent by the scripted front end over real
// TCP and read by the client, with the node edits recorded: "is_shown" and "use_document_transport" reach their
// nodes as message 0 on every store, an unchanged value too; the read preview transport has marked its transport,
// whose "is_playing" from the front end then reaches its node as message 10, while a plain transport's does not.
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/transport/PreviewTransport.h"
#include "engine/transport/PreviewTransportNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/model/core/FilePreviewPlayer.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::int32_t PLAYER = 10;
constexpr std::int32_t PREVIEW = 20;
constexpr std::int32_t PLAIN = 30;

SmartPtr<FamilyHolder> newPreviewDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"file_preview_player", PLAYER}, {"preview_transport", PREVIEW}, {"transport", PLAIN}},
                       [](ModelObject&) {});
}

class FilePreviewPlayerModelEndToEndTest : public RecordedNodesTest {
protected:
    FilePreviewPlayerModelEndToEndTest() : RecordedNodesTest(&newPreviewDocument, HOLDER_ID) {}

    /// The id of the preview transport's own transport, which the document filled in.
    std::int32_t previewsTransport() const
    {
        std::int32_t id = 0;
        mSession.onDocumentThread([&] { id = object<core::PreviewTransport>(PREVIEW).getTransport()->getObjectId(); });
        return id;
    }
    std::string line(std::int32_t id, std::uint32_t message, bool value) const
    {
        return "#" + std::to_string(id) + " " + std::to_string(message) + " bool " + (value ? "true" : "false");
    }
};

TEST_F(FilePreviewPlayerModelEndToEndTest, IsShownAndUseDocumentTransportReachTheirNodesOnEveryStore)
{
    createNodes({PLAYER, PREVIEW});
    struct Case {
        std::int32_t id;
        std::int32_t member;
    };
    for (const Case& c : {Case{PLAYER, core::FilePreviewPlayerClass::IsShownAttributeDefinition::ID},
                          Case{PREVIEW, core::PreviewTransportClass::UseDocumentTransportAttributeDefinition::ID}}) {
        SCOPED_TRACE(c.id);
        for (const bool value : {true, true, false}) {
            EXPECT_THAT(serveAndRecord(*boolStoreRequest(c.id, c.member, value)),
                        ::testing::ElementsAre(line(c.id, 0, value)));
            EXPECT_EQ(stored(c.id, c.member), value ? 1.0 : 0.0);
        }
    }
}

TEST_F(FilePreviewPlayerModelEndToEndTest, OnlyTheReadPreviewTransportsTransportTakesIsPlayingToItsNode)
{
    const std::int32_t marked = previewsTransport();
    // Marked by the read, before any node is made.
    mSession.onDocumentThread([&] {
        EXPECT_TRUE(object<core::Transport>(marked).isPreviewTransport());
        EXPECT_FALSE(object<core::Transport>(PLAIN).isPreviewTransport());
    });
    createNodes({PREVIEW, PLAIN});
    mSession.onDocumentThread([&] {
        // The preview transport's node holds its transport's, made as a preview transport's.
        auto* node = dynamic_cast<core::PreviewTransportNode*>(object<core::EngineObject>(PREVIEW).getNode());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getTransportNode(), object<core::EngineObject>(marked).getNode());
    });
    const std::int32_t isPlaying = core::TransportClass::IsPlayingAttributeDefinition::ID;
    EXPECT_THAT(serveAndRecord(*boolStoreRequest(marked, isPlaying, true)),
                ::testing::ElementsAre(line(marked, core::TransportNode::IS_PLAYING_MESSAGE, true)));
    EXPECT_THAT(serveAndRecord(*boolStoreRequest(marked, isPlaying, false)),
                ::testing::ElementsAre(line(marked, core::TransportNode::IS_PLAYING_MESSAGE, false)));
    EXPECT_THAT(serveAndRecord(*boolStoreRequest(PLAIN, isPlaying, true)), ::testing::IsEmpty());
    EXPECT_EQ(stored(PLAIN, isPlaying), 1.0);
}

} // namespace
} // namespace kst::model_test
