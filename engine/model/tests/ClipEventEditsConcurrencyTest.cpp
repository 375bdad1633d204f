// Clips under load: the scripted front end changes the fade events and launch settings of an audio and a note clip
// at random over real TCP, while an audio thread applies the node manager's batches to probe nodes that take each
// fade block over, as a clip's node does, and read it. At the end every node holds the last value sent for each
// setting and the whole records of its clip's fade bytes; every block is freed once (ASan, LSan), and the blocks
// the document thread filled are read on the audio thread only after their batch is published (TSan).
#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/client/tests/DocumentSession.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Clip = core::ClipEventClass;

constexpr std::int32_t AUDIO = 10;
constexpr std::int32_t INSTRUMENT = 11;
constexpr std::size_t RECORD_SIZE = core::NoteClipEvent::FADE_EVENT_SIZE;

/// A clip's node here: the last value of each launch message, and the fade records it took over, summed as it
/// takes them. Only the audio thread writes it once it has a node manager's records to apply.
class ClipProbeNode final : public core::EngineObjectNode {
public:
    static constexpr std::uint32_t MESSAGES = 11;

    explicit ClipProbeNode(core::EngineObjectInterface* object) : EngineObjectNode(object) {}
    ~ClipProbeNode() override { std::free(mRecords); }
    ClipProbeNode(const ClipProbeNode&) = delete;
    ClipProbeNode& operator=(const ClipProbeNode&) = delete;

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        if (messageId >= MESSAGES || arguments == nullptr || arguments->getCount() < 1) {
            ++faults;
            return;
        }
        if (messageId == core::NoteClipEvent::FADE_EVENTS_MESSAGE) {
            takeRecords(*arguments);
            return;
        }
        switch (arguments->getTag(0)) {
        case engine::Arguments::INT32: values[messageId] = arguments->getInt32(0); break;
        case engine::Arguments::BOOL: values[messageId] = arguments->getBool(0) ? 1 : 0; break;
        case engine::Arguments::DOUBLE: values[messageId] = arguments->getDouble(0); break;
        default: ++faults;
        }
    }

    std::vector<std::uint8_t> records() const
    {
        const auto* bytes = static_cast<const std::uint8_t*>(mRecords);
        return bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + mRecordCount * RECORD_SIZE)
                                : std::vector<std::uint8_t>();
    }

    std::array<double, MESSAGES> values{};
    std::uint64_t recordSum = 0;
    int faults = 0;

private:
    void takeRecords(engine::Arguments& arguments)
    {
        if (arguments.getCount() != 2 || arguments.getTag(0) != engine::Arguments::OWNED_BLOCK ||
            arguments.getTag(1) != engine::Arguments::INT32 || arguments.getInt32(1) < 0) {
            ++faults;
            return;
        }
        // The block held so far goes with the record, which the document thread frees.
        mRecords = arguments.exchangeOwnedBlock(0, mRecords);
        mRecordCount = static_cast<std::size_t>(arguments.getInt32(1));
        const auto* bytes = static_cast<const std::uint8_t*>(mRecords);
        for (std::size_t index = 0; bytes != nullptr && index < mRecordCount * RECORD_SIZE; ++index) {
            recordSum += bytes[index];
        }
    }

    void* mRecords = nullptr;
    std::size_t mRecordCount = 0;
};

core::EngineObjectNode* newClipProbeNode(core::EngineObject& object)
{
    return new ClipProbeNode(&object);
}

SmartPtr<FamilyHolder> newClipEventEditsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"audio_note_clip_event", AUDIO}, {"instrument_note_clip_event", INSTRUMENT}},
                       [](ModelObject&) {});
}

TEST(ClipEventEditsConcurrencyTest, RandomFadeAndLaunchEditsFromTheFrontEndWhileTheAudioThreadAppliesThem)
{
    constexpr int STEPS = 300;
    const node_test::NodeEditsEnabled edits;
    FrontEndBatches manager;
    core::NodeManager::setRunning(&manager);
    const core::NodeManager::CurrentScope current(&manager);
    core::installNodeFactory("kestrel_core.engine_object", &newClipProbeNode);
    auto family =
        std::make_unique<FamilySession>(sharedSchemaModel(), newClipEventEditsDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto clip = [&session](std::int32_t id) -> core::NoteClipEvent& {
        return dynamic_cast<core::NoteClipEvent&>(*session.client->getObjectById(id));
    };
    session.onDocumentThread([&] {
        for (const std::int32_t id : {AUDIO, INSTRUMENT}) {
            clip(id).createNode<core::EngineObjectNode>();
        }
        manager.publish();
    });

    std::mt19937 random(95);
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    {
        const BatchApplyingThread audio(manager);
        for (int step = 0; step < STEPS; ++step) {
            const std::int32_t target = pick(2) == 0 ? AUDIO : INSTRUMENT;
            SmartPtr<ModelObject> record;
            switch (pick(7)) {
            case 0:
            case 1: {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pick(5 * RECORD_SIZE)));
                for (std::uint8_t& byte : bytes) {
                    byte = static_cast<std::uint8_t>(pick(256));
                }
                record = change("byte_array_value_change_request", target,
                                core::NoteClipEventClass::EngineClipFadeEventsAttributeDefinition::ID, "value", bytes);
                break;
            }
            case 2:
                record = enumStoreRequest(target, Clip::LaunchModeAttributeDefinition::ID, pick(3));
                break;
            case 3:
                record = enumStoreRequest(target, Clip::FollowActionAttributeDefinition::ID, pick(21));
                break;
            case 4:
                record = enumStoreRequest(target, Clip::LaunchQuantizationAttributeDefinition::ID, pick(10));
                break;
            case 5:
                record = pick(2) == 0 ? boolStoreRequest(target,
                                                         Clip::UseLoopStartAsQuantizationReferenceAttributeDefinition::ID,
                                                         pick(2) == 0)
                                      : doubleStoreRequest(target, Clip::FollowActionDelayAttributeDefinition::ID,
                                                           pick(16) * 0.25);
                break;
            default:
                record = doubleStoreRequest(AUDIO, core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition::ID,
                                            pick(8) * 0.5);
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            // The document's tick: the records the audio thread applied are freed, the blocks they carry with them.
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                manager.publish();
            });
            if (pick(4) == 0) {
                audio.waitForApplied();
            }
        }
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }

    // The audio thread is gone: what it wrote is the test's to read.
    session.onDocumentThread([&] {
        for (const std::int32_t id : {AUDIO, INSTRUMENT}) {
            SCOPED_TRACE(id);
            const core::NoteClipEvent& event = clip(id);
            const auto& node = dynamic_cast<const ClipProbeNode&>(*event.getNode());
            EXPECT_EQ(node.faults, 0);
            const std::vector<std::uint8_t>& bytes = event.getEngineClipFadeEvents();
            EXPECT_EQ(node.records(),
                      std::vector<std::uint8_t>(bytes.begin(),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    bytes.size() / RECORD_SIZE * RECORD_SIZE)));
            // Every setting starts at 0 on both sides.
            const auto sent = [&](std::uint32_t message, double value) {
                EXPECT_EQ(node.values[message], value) << "message " << message;
            };
            sent(10, event.getLaunchMode()->getValue());
            sent(4, event.getFollowAction()->getValue());
            sent(6, event.getLaunchQuantization()->getValue());
            sent(7, event.getUseLoopStartAsQuantizationReference() ? 1 : 0);
            sent(5, event.getFollowActionDelay());
            if (id == AUDIO) {
                sent(9, dynamic_cast<const core::AudioNoteClipEvent&>(event).getFadeInTime());
            }
        }
    });

    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::model_test
