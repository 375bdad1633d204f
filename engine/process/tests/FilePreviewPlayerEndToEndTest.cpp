// A file preview player heard end to end: the engine executable on the demo configuration's "testing" device,
// a project served by the scripted front end over real TCP whose user's preview player holds a preview group with
// one track playing a sox sine from an arrangement audio clip, its post-fader signal on device outputs 1 and 2;
// test renders capture the device's outputs. Starting the preview's own transport starts the sine and stopping it
// stops it; a hidden player is silent; a player on the document's transport plays while that one does, its own
// stopped.
#include "engine/process/tests/AudioClipDocument.h"
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/media/tests/SndfileRead.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/TransportBase.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using process_test::memberOf;
using process_test::singleRelationship;

constexpr std::int32_t PROJECT_ID = 5;
constexpr std::int32_t CHANNELS = 16;
constexpr double HERTZ = 441.0;

class FilePreviewPlayerEndToEndTest : public ProjectSwitchingSession {
protected:
    FilePreviewPlayerEndToEndTest() : ProjectSwitchingSession("testing", CHANNELS)
    {
        std::filesystem::create_directories(mDirectory);
    }
    ~FilePreviewPlayerEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    /// The project: a playing document transport, a stereo hardware destination on outputs 1 and 2, and one
    /// user's shown preview player whose preview group's one track plays file from its own transport's start.
    SmartPtr<ModelObject> previewDocument(const std::string& file)
    {
        const SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        dynamic_cast<core::TransportBase&>(*dynamic_cast<core::KestrelDocumentBase&>(*document).getTransport())
            .setIsPlaying(true);
        std::int32_t nextId = 50000;
        const auto make = [&](const char* className) {
            const std::int32_t id = nextId++;
            return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, nextId);
        };
        const SmartPtr<ModelObject> destination = make("engine_hardware_audio_destination");
        memberOf<orrery::core::ByteArrayAttributeDefinition>(*destination, "channel_routing")
            .setValueSilently(*destination, std::vector<std::uint8_t>{0, 1});
        frontend::internal::setEnumMember(*destination, "audio_bus_type", "stereo");
        memberOf<orrery::core::OneToManyRelationshipDefinition>(*document, "engine_hardware_audio_destinations")
            .insertItem(*document, destination.get(), 0);

        const SmartPtr<ModelObject> track = make("track");
        const SmartPtr<ModelObject> group = make("preview_track_group");
        memberOf<orrery::core::OneToManyRelationshipDefinition>(*group, "owned_main_tracks")
            .insertItem(*group, track.get(), 0);
        const SmartPtr<ModelObject> player = make("file_preview_player");
        memberOf<orrery::core::BoolAttributeDefinition>(*player, "is_shown").setValueSilently(*player, true);
        singleRelationship(*player, "preview_track_group").replaceValue(*player, group.get());
        ModelObject* previewTransport = singleRelationship(*player, "preview_transport").getValue(*player);
        if (previewTransport == nullptr) {
            const SmartPtr<ModelObject> made = make("preview_transport");
            singleRelationship(*player, "preview_transport").replaceValue(*player, made.get());
            previewTransport = made.get();
        }
        mPreviewTransportId = previewTransport->getObjectId();
        ModelObject* ownTransport = singleRelationship(*previewTransport, "transport").getValue(*previewTransport);
        mOwnTransportId = ownTransport->getObjectId();
        mPlayerId = player->getObjectId();
        const SmartPtr<ModelObject> settings = make("per_user_engine_settings");
        memberOf<orrery::core::OneToManyRelationshipDefinition>(*settings, "file_preview_players")
            .insertItem(*settings, player.get(), 0);
        memberOf<orrery::core::OneToManyRelationshipDefinition>(*document, "per_user_engine_settings")
            .insertItem(*document, settings.get(), 0);

        // The preview track's own signal goes to the device.
        ModelObject& postFader = *singleRelationship(*track, "post_fader_source").getValue(*track);
        frontend::internal::setEnumMember(postFader, "audio_bus_type", "stereo");
        memberOf<orrery::core::OneToManyRelationshipDefinition>(*destination, "sources")
            .insertItem(*destination, &postFader, 0);
        // Far longer than every render together.
        process_test::insertAudioClip(*mModel, *document, *track, {file}, 0.0, 4096.0, nextId);
        return document;
    }

    void store(std::int32_t objectId, const char* className, const char* member, bool value)
    {
        const std::int32_t memberId =
            mModel->getClass(base::core::String("kestrel_core.") + className)
                ->getMember(base::core::String(member))
                ->getId();
        mProject->send(*frontend::RecordBuilder("bool_value_change_request")
                            .set("object_id", objectId)
                            .set("property_id", memberId)
                            .set("value", value)
                            .build());
    }

    /// A test render of at least four beats of the document's transport, which plays on between renders at the
    /// device's pace; the left output's last second.
    std::vector<float> renderLastSecond(const std::string& name)
    {
        // The transport is at most where the last render left it plus what it played since, at two beats a second.
        mEnd += 2.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - mRendered).count() + 5.0;
        const std::string file = (mDirectory / (name + ".wav")).string();
        mProject->send(
            *frontend::RecordBuilder("invoke_operation_request")
                 .set("object_id", 1)
                 .set("operation_id", core::KestrelDocumentClass::AskEngineToRenderForTestOperationDefinition::ID)
                 .add("arguments", frontend::RecordBuilder("string_protocol_value").set("value", file.c_str()).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", 0.0).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", mEnd).build())
                 .build());
        const std::string finished = "invoke_operation_request 1." +
            std::to_string(core::KestrelDocumentClass::EngineFinishedTestRenderingOperationDefinition::ID) + "()";
        EXPECT_TRUE(anyContains(linesUntil(*mProject, finished, PATIENCE), finished)) << mHarness.getErrors();
        mRendered = std::chrono::steady_clock::now();
        const std::vector<float> frames = engine::tests::readWithSndfile(file);
        const std::size_t count = frames.size() / CHANNELS;
        std::vector<float> left;
        for (std::size_t frame = count > 48000 ? count - 48000 : 0; frame < count; ++frame) {
            left.push_back(frames[frame * CHANNELS]);
        }
        EXPECT_EQ(left.size(), 48000u) << name << ": a render of at least a second";
        return left;
    }

    static double rms(const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (const float sample : samples) {
            sum += static_cast<double>(sample) * sample;
        }
        return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }

    static int crossings(const std::vector<float>& samples)
    {
        int count = 0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            count += (samples[i] < 0.0f) != (samples[i - 1] < 0.0f) ? 1 : 0;
        }
        return count;
    }

    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("preview-render-" + std::to_string(::getpid()));
    frontend::FrontEndConnection* mProject = nullptr;
    std::int32_t mPlayerId = 0;
    std::int32_t mPreviewTransportId = 0;
    std::int32_t mOwnTransportId = 0;
    double mEnd = 0.0;
    /// When the last render ended, or the project was served.
    std::chrono::steady_clock::time_point mRendered;
};

TEST_F(FilePreviewPlayerEndToEndTest, ThePreviewSoundsWhileItsTransportOrTheDocumentsPlaysAndWhileShown)
{
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::string sine = (mDirectory / "sine.wav").string();
    ASSERT_TRUE(engine::tests::run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + sine +
                                   "' synth 40 sine 441 vol 0.5"));
    sendActiveId(PROJECT_ID);
    mRendered = std::chrono::steady_clock::now();
    mProject = &serveProject(PROJECT_ID, previewDocument(sine));
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(PROJECT_ID), PATIENCE))
        << mHarness.getErrors();

    const std::vector<float> quiet = renderLastSecond("stopped-at-first");
    EXPECT_LT(rms(quiet), 1e-3) << "the preview's own transport has not started";

    store(mOwnTransportId, "transport", "is_playing", true);
    const std::vector<float> playing = renderLastSecond("playing");
    EXPECT_GT(rms(playing), 0.1) << mHarness.getErrors();
    EXPECT_NEAR(crossings(playing), 2 * HERTZ, 4) << "the sine at its pitch";

    store(mOwnTransportId, "transport", "is_playing", false);
    EXPECT_LT(rms(renderLastSecond("stopped")), 1e-3) << "stopping the transport stops the audio";

    store(mOwnTransportId, "transport", "is_playing", true);
    store(mPlayerId, "file_preview_player", "is_shown", false);
    EXPECT_LT(rms(renderLastSecond("hidden")), 1e-3) << "a hidden player is silent";

    // Shown again on the document's playing transport, its own stopped: the preview follows the document.
    store(mOwnTransportId, "transport", "is_playing", false);
    store(mPlayerId, "file_preview_player", "is_shown", true);
    store(mPreviewTransportId, "preview_transport", "use_document_transport", true);
    const std::vector<float> following = renderLastSecond("document-transport");
    EXPECT_GT(rms(following), 0.1) << mHarness.getErrors();
    EXPECT_NEAR(crossings(following), 2 * HERTZ, 4);

    closeAndExpectCleanExit(*mProject);
}

} // namespace
} // namespace kst::engine_configuration::testing
