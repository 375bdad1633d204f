#include "engine/process/TestRender.h"

#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/KestrelEngine.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/recording/AudioRenderingOutput.h"
#include "engine/recording/EngineEnding.h"
#include "engine/transport/TransportNodes.h"

#include "engine/model/core/KestrelDocument.h"

#include "engine/graph/BeatTime.h"
#include "engine/node/NodeManager.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <optional>

namespace kst::core {

namespace {

void logError(const base::core::String& message)
{
    base::core::System::getErrorStream()->println(base::core::String("Test render: ") + message);
}

/// What a test render drives: the project's engine on the testing device, its root node and its transport.
struct RenderTarget {
    KestrelDocumentNode& root;
    TransportNode& transport;
    preferences::DummyAudioHostApiIoDevice& device;
};

/// IOException with the reason when the document's engine cannot render a test now.
RenderTarget findTarget(KestrelDocument& document)
{
    auto* engine = dynamic_cast<KestrelEngine*>(engine::Engine::getCurrent());
    auto* root = dynamic_cast<KestrelDocumentNode*>(document.getNode());
    if (engine == nullptr || engine->getDocument() != &document || root == nullptr ||
        engine->getMode() != engine::Engine::MODE_RUNNING) {
        throw base::core::IOException("The project's engine is not running");
    }
    TransportNode* const transport = root->getTransportNode();
    if (transport == nullptr) {
        throw base::core::IOException("The project has no transport");
    }
    auto* device = dynamic_cast<preferences::DummyAudioHostApiIoDevice*>(engine->findDevice());
    if (device == nullptr || !device->getMode().testCapture) {
        throw base::core::IOException("Only the dummy \"testing\" device renders for tests");
    }
    return {*root, *transport, *device};
}

/// The edits made so far in this action reach the graph: at the audio thread's next block, or at once when
/// this thread holds the device's callbacks.
void publishEdits(KestrelDocumentNode* rootToApply)
{
    if (NodeManager* manager = NodeManager::running()) {
        manager->publishEditsSoFar();
    }
    if (rootToApply != nullptr) {
        rootToApply->prepareBlock();
    }
}

/// Callbacks until the one in which the transport passed end, or that found it stopped (it would never get
/// there), or until the engine ends: its front end gone, nobody waits for the file, and the ending needs this
/// thread, so what was rendered so far is finished as it stands. IOException when a callback renders nothing or
/// its write fails.
void renderCallbacks(preferences::DummyAudioHostApiIoDevice& device, const TransportNode& transport,
                     std::int64_t end)
{
    while (!EngineEnding::hasBegun()) {
        if (!device.renderTestCallback()) {
            throw base::core::IOException("The testing device stopped rendering the project");
        }
        if (transport.getBeatPosition() > end || !transport.isPlaying()) {
            return;
        }
    }
}

/// IOException with the reason when nothing could be rendered or the file not completed.
void captureInto(KestrelDocument& document, const base::core::String& outputFile, double endBeatTime)
{
    const std::optional<engine::BeatTime> end = engine::BeatTime::fromBeatsChecked(endBeatTime);
    if (!end) {
        throw base::core::IOException("Invalid end beat time");
    }
    const RenderTarget target = findTarget(document);
    const base::core::String path =
        AudioRenderingOutput::resolveOutputPath(outputFile, document.getProjectDirPath());
    // Counted before the first callback looks at the ending, so the process's end waits for the file.
    const EngineEnding::RenderScope rendering;
    target.device.beginTestCapture(path);
    try {
        renderCallbacks(target.device, target.transport, end->getRaw());
    } catch (const base::core::IOException& error) {
        // The file keeps what was rendered before.
        logError(error.getMessage());
    }
    // The root is this thread's until the device's callbacks go back to its clock thread.
    publishEdits(&target.root);
    target.device.endTestCapture();
}

} // namespace

void renderForTest(KestrelDocument& document, const base::core::String& outputFile, double endBeatTime)
{
    NodeManager* const manager = NodeManager::running();
    if (manager != nullptr) {
        manager->setOfflineRendering(true);
    }
    publishEdits(nullptr);
    if (!outputFile.isEmpty()) {
        try {
            captureInto(document, outputFile, endBeatTime);
        } catch (const base::core::IOException& error) {
            logError(error.getMessage());
        }
    }
    publishEdits(nullptr);
    document.engineFinishedTestRendering();
    if (manager != nullptr) {
        manager->setOfflineRendering(false);
    }
}

void installTestRender() noexcept
{
    KestrelDocument::setTestRenderHandler(renderForTest);
}

} // namespace kst::core
