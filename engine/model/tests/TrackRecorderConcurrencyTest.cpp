// A track recorder's file writers report from the writer thread while the document deletes the recorder and the
// client flushes what the recorder sends: two recorders, one with a node (kept until its node is taken back) and
// one without (deleted at once), each with a writer that two audio threads drive through failing and succeeding
// files. No report reaches a recorder after it went (ASan), the reports and the deletion meet only under the
// reports' lock and through the object manager's queue (TSan), and the front end hears the kept recorder last.
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/recording/TrackRecorder.h"
#include "engine/recording/TrackRecorderSampleBackgroundWriter.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/node/DocumentSettings.h"

#include "orrery/client/tests/RecordLines.h"

#include "base/core/Semaphore.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using Writer = core::TrackRecorderSampleBackgroundWriter;

constexpr std::int32_t RECORDERS_HOLDER_ID = 1;
constexpr std::int32_t WITH_NODE = 10;
constexpr std::int32_t WITHOUT_NODE = 11;
constexpr std::int32_t KEPT = 12;
/// Files the writers write between two rounds of the document's work, at least.
constexpr int FILES_PER_ROUND = 10;
constexpr std::uint32_t FILE_FRAMES = 512;

SmartPtr<FamilyHolder> newRecordersDocument(orrery::core::Model& model)
{
    return newHolderOf(model, RECORDERS_HOLDER_ID,
                       {{"track_recorder", WITH_NODE}, {"track_recorder", WITHOUT_NODE}, {"track_recorder", KEPT}},
                       [](orrery::core::ModelObject&) {});
}

class TrackRecorderConcurrencyTest : public RecordedNodesTest {
protected:
    TrackRecorderConcurrencyTest()
        : RecordedNodesTest(&newRecordersDocument, RECORDERS_HOLDER_ID),
          mPreviousProjectDirectory(core::gCurrentProjectDirPath.load())
    {
    }
    ~TrackRecorderConcurrencyTest() override { core::gCurrentProjectDirPath.store(mPreviousProjectDirectory); }

    void SetUp() override
    {
        RecordedNodesTest::SetUp();
        // After the login, at which the document published its own.
        core::gCurrentProjectDirPath.store(base::core::String(mProject.native().c_str()));
    }

    core::TrackRecorder& recorder(std::int32_t id) const { return object<core::TrackRecorder>(id); }

    /// A recording's start and stop, each flushing the recorder's buffer, on the document thread.
    void postRecording(std::int32_t id, double beats)
    {
        mSession.postToDocumentThread([this, id, beats] {
            auto* found = dynamic_cast<core::TrackRecorder*>(mSession.client->getObjectById(id));
            if (found == nullptr) {
                return;
            }
            for (const std::uint32_t message : {0u, 1u}) {
                engine::Arguments arguments;
                arguments.addBeatTime(engine::BeatTime::fromBeats(beats));
                found->handleNodeMessage(message, &arguments);
            }
        });
    }

    base::core::tests::TemporaryDirectory mProject;

private:
    const base::core::String mPreviousProjectDirectory;
};

/// Files as an audio thread writes them, every other one failing, until stop is set.
/// Writes files until stop, while fewer than budget files of both writers have been written: unbounded, two
/// writers on a slow machine outran the rounds by a million files, whose reports the test then had to read.
void writeFiles(Writer& writer, const char* baseName, const std::atomic<bool>& stop, std::atomic<int>& written,
                const std::atomic<int>& budget)
{
    std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> input(engine::AudioBuffer::allocate(FILE_FRAMES, 1),
                                                                      &std::free);
    input->setStride(1);
    for (std::uint32_t frame = 0; frame < FILE_FRAMES; ++frame) {
        input->getSamples()[frame] = 0.25f;
    }
    for (int file = 1; !stop.load(); ++file) {
        while (written.load() >= budget.load() && !stop.load()) {
            std::this_thread::yield();
        }
        if (stop.load()) {
            break;
        }
        writer.setSimulatedFailure(file % 2 == 0 ? Writer::WRITING : Writer::NO_FAILURE);
        writer.setFormat(1, engine::WaveSampleFile::SAMPLE_FORMAT_INT24, 48000);
        writer.postOpenRecording(baseName, file, file);
        writer.write(*input, 0, FILE_FRAMES);
        writer.flushBuffer();
        writer.setFinalWarpMarkerBeats(1.0);
        writer.postClose();
        // Each file's reports before the next: the writer thread keeps up, and files go on during the deletion.
        base::core::Semaphore done;
        writer.postBarrier(done);
        done.wait();
        written.fetch_add(1);
    }
}

/// Waits until written has reached count.
void waitForFiles(const std::atomic<int>& written, int count)
{
    while (written.load() < count) {
        std::this_thread::yield();
    }
}

TEST_F(TrackRecorderConcurrencyTest, ReportsRacingTheRecordersDeletionNeverReachAGoneRecorder)
{
    createNodes({WITH_NODE});
    std::array<std::unique_ptr<Writer>, 2> writers;
    mSession.onDocumentThread([&] {
        writers[0] = std::make_unique<Writer>(recorder(WITH_NODE));
        writers[1] = std::make_unique<Writer>(recorder(WITHOUT_NODE));
    });
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // A round ahead of the one waited for, so that files go on while the test thread posts and removes.
    std::atomic<int> budget{2 * FILES_PER_ROUND};
    std::vector<std::thread> audioThreads;
    audioThreads.emplace_back([&] { writeFiles(*writers[0], "kept until its node goes", stop, written, budget); });
    audioThreads.emplace_back([&] { writeFiles(*writers[1], "deleted at once", stop, written, budget); });
    for (int round = 0; round < 8; ++round) {
        waitForFiles(written, (round + 1) * FILES_PER_ROUND);
        budget.store((round + 3) * FILES_PER_ROUND);
        for (const std::int32_t id : {WITH_NODE, WITHOUT_NODE, KEPT}) {
            postRecording(id, round);
        }
        if (round == 3) {
            // Both leave the list, while their writers go on reporting.
            sendAndServe(*removal(RECORDERS_HOLDER_ID, FamilyHolderClass::ObjectsRelationshipDefinition::ID, 0));
            sendAndServe(*removal(RECORDERS_HOLDER_ID, FamilyHolderClass::ObjectsRelationshipDefinition::ID, 0));
        }
    }
    stop.store(true);
    for (std::thread& thread : audioThreads) {
        thread.join();
    }
    // The reports posted before the writers finished have run once this action has.
    mSession.onDocumentThread([&] { recorder(KEPT).stopUndoableRecording(); });
    using Class = core::TrackRecorderClass;
    const std::string last = "invoke_operation_request " + std::to_string(KEPT) + "." +
                             std::to_string(Class::StopUndoableRecordingOperationDefinition::ID) + "()";
    const std::string finished = "." + std::to_string(Class::FinishedWritingAudioFileOperationDefinition::ID) + "(";
    int reports = 0;
    bool heardLast = false;
    while (!heardLast) {
        const SmartPtr<orrery::core::ModelObject> received = mSession.receive();
        ASSERT_TRUE(received);
        std::vector<std::string> lines;
        orrery::client::testing::appendLines(*received, lines);
        for (const std::string& line : lines) {
            heardLast = heardLast || line == last || line == orrery::client::testing::ITEM + last;
            reports += line.find(finished) != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_LE(reports, written.load());
    // The writers go before the recorder that waits for its node: their last tasks ran, so nothing reports.
    for (auto& writer : writers) {
        writer.reset();
    }
}

} // namespace
} // namespace kst::model_test
