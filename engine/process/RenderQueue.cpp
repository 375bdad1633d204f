#include "engine/process/RenderQueue.h"

#include "engine/process/BounceProgressCallback.h"
#include "engine/process/EngineDocumentClient.h"
#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/KestrelEngine.h"
#include "engine/process/RealtimeBounceRenderTask.h"
#include "engine/process/RenderRemovalWatch.h"

#include "engine/recording/AudioRenderingOutput.h"
#include "engine/recording/EngineEnding.h"
#include "engine/recording/StreamedDataConnection.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackOrTrackGroupNode.h"
#include "engine/transport/TransportNodes.h"

#include "engine/model/core/AudioRenderingSubTask.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/RenderingTask.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/Outport.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/node/AtomNode.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSharedMemory.h"

#include "orrery/client/Client.h"
#include "orrery/client/RemoteServerConnection.h"
#include "orrery/core/EnumValue.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/ThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace kst::core {

namespace {

void flushToFrontEnd(KestrelDocument& document)
{
    if (orrery::client::Client* client = orrery::client::Client::getClientOfObject(document)) {
        client->flushChanges(nullptr);
    }
}

/// The sample-format code of the task's "bit_depth": int16, int24 and float32, any other the renderer's default.
std::int32_t sampleFormatOf(const RenderingTask& task)
{
    const orrery::core::EnumValue* depth = task.getBitDepth();
    switch (depth == nullptr ? 0 : depth->getValue()) {
    case 0:
        return engine::WaveSampleFile::SAMPLE_FORMAT_INT16;
    case 1:
        return engine::WaveSampleFile::SAMPLE_FORMAT_INT24;
    case 2:
        return engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32;
    default:
        return engine::WaveSampleFile::SAMPLE_FORMAT_NONE;
    }
}

/// The edits made so far in this action go to the graph now, rather than at its end.
void publishEdits()
{
    if (NodeManager* manager = NodeManager::running()) {
        manager->publishEditsSoFar();
    }
}

bool isValidRange(const RenderingTask& task)
{
    const double start = task.getStartBeatTime();
    const double end = task.getEndBeatTime();
    return engine::BeatTime::fromBeatsChecked(start) && engine::BeatTime::fromBeatsChecked(end) && end >= start;
}

/// Output 0 of the node of source, of whatever kind; null when source has no node or its node no output.
const engine::Outport* findOutputZero(orrery::core::ModelObject* source)
{
    auto* object = dynamic_cast<EngineObject*>(source);
    EngineObjectNode* node = object == nullptr ? nullptr : object->getNode();
    if (dynamic_cast<TrackOrTrackGroupNode*>(node) != nullptr) {
        return node->getOutport(0);
    }
    if (auto* component = dynamic_cast<ComponentNode*>(node); component != nullptr && component->getNumOutports() > 0) {
        return component->getOutport(0);
    }
    if (auto* atom = dynamic_cast<AtomNode*>(node); atom != nullptr && atom->getNumOutports() > 0) {
        return atom->getOutport(0);
    }
    return nullptr;
}

/// Output 0 of the node of source; null when source has no node or its node no audio output.
const engine::Outport* findRenderedOutport(orrery::core::ModelObject* source)
{
    // The source comes from the document: an outport of events (a switch's, say) is no audio to render, and
    // the render reads its buffer as audio.
    return dynamic_cast<const engine::AudioOutport*>(findOutputZero(source));
}

/// A render's connection for streaming to the front end that serves the document, at the host and port of the
/// document's own connection; null when the document is not served over one.
std::unique_ptr<StreamedDataConnection> newStreamedDataConnection(KestrelDocument& document)
{
    orrery::client::Client* client = orrery::client::Client::getClientOfObject(document);
    const auto* server =
        client == nullptr ? nullptr : dynamic_cast<const orrery::client::RemoteServerConnection*>(&client->getConnection());
    if (server == nullptr) {
        return nullptr;
    }
    return std::make_unique<FrontEndStreamedDataConnection>(server->getSocket().getHost(),
                                                            server->getSocket().getPort());
}

/// The task's progress record in the front end's shared memory, or null.
void* findProgressRecord(const RenderingTask& task)
{
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(task.getEngineSharedMemoryHelper());
    if (helper == nullptr || helper->getSharedMemoryId() == EngineSharedMemoryHelper::NO_SLOT ||
        getSharedMemoryClient() == nullptr) {
        return nullptr;
    }
    return resolveSharedMemoryHandle(helper->getSharedMemoryId(), BounceProgressCallback::PROGRESS_RECORD_SIZE);
}

/// The audio sub-tasks of the task, in order, skipping empty entries.
std::vector<AudioRenderingSubTask*> audioSubTasks(const RenderingTask& task)
{
    std::vector<AudioRenderingSubTask*> subTasks;
    for (std::size_t index = 0; index < task.getSubTasksCount(); ++index) {
        if (auto* subTask = dynamic_cast<AudioRenderingSubTask*>(task.getSubTasksItem(index))) {
            subTasks.push_back(subTask);
        }
    }
    return subTasks;
}

/// What a render of the queue's tasks needs of the engine, for the length of the queue.
class RenderEngineScope {
public:
    virtual ~RenderEngineScope() = default;
    /// Why no task can render now; empty when they can.
    virtual base::core::String getRefusal() const = 0;
    /// Renders the task's range into outputs (one per audio sub-task of subTasks, in order); the outputs keep
    /// their failures.
    virtual void render(RenderingTask& task, const std::vector<AudioRenderingSubTask*>& subTasks,
                        TransportNode& transport, std::vector<std::unique_ptr<AudioRenderingOutput>>& outputs,
                        void* progressRecord) = 0;
    /// After a task rendered, before its end is reported.
    virtual void afterRender() {}
};

/// Holds the audio thread off the project while the document thread renders, and gives it back on every way out.
class OfflineEngineScope final : public RenderEngineScope {
public:
    OfflineEngineScope(KestrelEngine& engine, KestrelDocumentNode& root)
        : mEngine(engine), mRoot(root), mModeBefore(engine.getMode())
    {
        if (auto* rings = engine_configuration::HardwareControllerEventRings::getCurrent()) {
            rings->setRenderingOffline(true);
        }
        // A device that does not process would never answer the stop request.
        const engine::IoDevice* device = mEngine.findDevice();
        if (mModeBefore == engine::Engine::MODE_RUNNING && device != nullptr && device->isProcessing()) {
            mEngine.stopProcessing();
        } else {
            mEngine.exchangeMode(engine::Engine::MODE_STOPPED);
        }
        engine::MediaQueue::getInstance().setRunning(false);
        replaceAudioPool(base::core::Thread::NORMAL);
        if (NodeManager* manager = NodeManager::running()) {
            manager->setOfflineRendering(true);
        }
    }
    ~OfflineEngineScope() override
    {
        replaceAudioPool(base::core::Thread::REALTIME_AUDIO);
        const engine::IoDevice* device = mEngine.findDevice();
        engine::MediaQueue::getInstance().setRunning(device != nullptr && device->isRealtime());
        // A detached engine stays detached; any other runs again.
        mEngine.exchangeMode(mModeBefore == engine::Engine::MODE_DETACHED ? mModeBefore
                                                                          : engine::Engine::MODE_RUNNING);
        if (NodeManager* manager = NodeManager::running()) {
            manager->setOfflineRendering(false);
        }
        if (auto* rings = engine_configuration::HardwareControllerEventRings::getCurrent()) {
            rings->setRenderingOffline(false);
        }
    }
    OfflineEngineScope(const OfflineEngineScope&) = delete;
    OfflineEngineScope& operator=(const OfflineEngineScope&) = delete;

    base::core::String getRefusal() const override { return base::core::String(); }
    void render(RenderingTask& task, const std::vector<AudioRenderingSubTask*>& subTasks, TransportNode& transport,
                std::vector<std::unique_ptr<AudioRenderingOutput>>& outputs, void* progressRecord) override;

private:
    /// Applies the edits made so far in this action at once, on this thread.
    void applyEdits()
    {
        publishEdits();
        mRoot.prepareBlock();
    }
    /// One block that the render's outputs do not hear, so that the graph takes in what changed.
    void settleBlock()
    {
        mEngine.exchangeMode(engine::Engine::MODE_OFFLINE);
        mEngine.processBlock(static_cast<std::uint32_t>(
            std::min(mEngine.getInternalBlockSize(), engine::Engine::MAX_BLOCK_FRAMES)));
        mEngine.exchangeMode(engine::Engine::MODE_STOPPED);
    }
    void clearAllBuffers()
    {
        if (TrackGroupNode* group = mRoot.getRootTrackGroup()) {
            group->clearAllBuffers();
        }
    }

    void replaceAudioPool(base::core::Thread::ThreadPriority priority)
    {
        const base::core::ThreadPool* pool = mEngine.getAudioPool();
        const std::size_t threads = pool == nullptr ? 1 : pool->getThreadCount();
        mEngine.setAudioPool(nullptr);
        mEngine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", threads, priority));
    }

    KestrelEngine& mEngine;
    KestrelDocumentNode& mRoot;
    const engine::Engine::Mode mModeBefore;
};

/// The outputs of the audio sub-tasks, in order; a sub-task's first failure reaches the front end once.
std::vector<std::unique_ptr<AudioRenderingOutput>> makeOutputs(const std::vector<AudioRenderingSubTask*>& subTasks,
                                                               AudioRender& render)
{
    std::vector<std::unique_ptr<AudioRenderingOutput>> outputs;
    for (AudioRenderingSubTask* subTask : subTasks) {
        const AudioRenderingOutputSettings settings{subTask->getOutputFile(), subTask->getStreamedDataReceiverId(),
                                                    subTask->getOutputLatency(), subTask->getErrorSimulationMode()};
        auto output = std::make_unique<AudioRenderingOutput>(render, settings,
                                                             findRenderedOutport(subTask->getSourceObject()));
        output->onError = [subTask](const base::core::String& message) { subTask->errorWritingAudioFile(message); };
        outputs.push_back(std::move(output));
    }
    return outputs;
}

void OfflineEngineScope::render(RenderingTask& task, const std::vector<AudioRenderingSubTask*>&,
                                TransportNode& transport, std::vector<std::unique_ptr<AudioRenderingOutput>>& outputs,
                                void* progressRecord)
{
    std::vector<engine::OfflineRenderingTask*> tasks;
    std::vector<AudioRenderingOutput*> markedOutputs;
    for (const auto& output : outputs) {
        tasks.push_back(output.get());
        markedOutputs.push_back(output.get());
    }
    clearAllBuffers();
    settleBlock();
    applyEdits();
    BounceProgressCallback callback(task, transport, std::move(markedOutputs), progressRecord);
    mEngine.setRenderCallback(&callback);
    try {
        mEngine.renderOffline(tasks, callback, sampleFormatOf(task), task.getDither());
    } catch (const base::core::IOException& error) {
        // Each output already ended with its own failure; the render's summary adds nothing for the front end.
        base::core::System::getErrorStream()->println(base::core::String("Render failed: ") + error.getMessage());
    }
    mEngine.setRenderCallback(nullptr);
    applyEdits();
    settleBlock();
    clearAllBuffers();
}

/// Leaves the audio thread in charge: each task is bounced by the running device while the document thread
/// waits. The graph is never touched from here; edits reach it through the published batches.
class RealtimeEngineScope final : public RenderEngineScope {
public:
    RealtimeEngineScope(KestrelEngine& engine, KestrelDocument& document) : mEngine(engine), mDocument(document) {}

    /// A bounce waits for the device's callbacks, so without them it would never end.
    base::core::String getRefusal() const override
    {
        const engine::IoDevice* device = mEngine.findDevice();
        if (mEngine.getMode() != engine::Engine::MODE_RUNNING || device == nullptr || !device->isProcessing()) {
            return "No running audio device to render in real time";
        }
        return base::core::String();
    }

    void render(RenderingTask& task, const std::vector<AudioRenderingSubTask*>& subTasks, TransportNode& transport,
                std::vector<std::unique_ptr<AudioRenderingOutput>>& outputs, void* progressRecord) override
    {
        publishEdits();
        BounceProgressCallback callback(task, transport, {}, progressRecord);
        RealtimeBounceSettings settings;
        settings.callback = &callback;
        settings.document = &mDocument;
        settings.sampleFormat = sampleFormatOf(task);
        settings.dither = task.getDither();
        for (std::size_t index = 0; index < subTasks.size(); ++index) {
            if (std::optional<RealtimeBounceOutput> output = checkOutput(*subTasks[index], *outputs[index])) {
                settings.outputs.push_back(std::move(*output));
            }
        }
        // Nothing to write: every output was refused, and each refusal is already its output's failure.
        if (settings.outputs.empty()) {
            return;
        }
        mEngine.setRealtimeBounce(std::move(settings));
        mEngine.bounceRealtime();
        mEngine.finishRealtimeBounce();
    }

    /// The warp markers and the nodes' other messages of the bounce came while this action held the thread.
    void afterRender() override
    {
        if (NodeManager* manager = NodeManager::running()) {
            manager->deliverComponentMessages();
        }
    }

private:
    /// The output's file as the offline render would open it; a refusal fails the output and creates nothing.
    std::optional<RealtimeBounceOutput> checkOutput(const AudioRenderingSubTask& subTask,
                                                    AudioRenderingOutput& output) const
    {
        try {
            const auto rate = static_cast<std::int64_t>(mEngine.getContext().sampleRate);
            return RealtimeBounceOutput{output.checkedFilePath(rate), output.getOutport(), output.getOutputLatency(),
                                        subTask.getErrorSimulationMode(), &output};
        } catch (const base::core::IOException& error) {
            output.reportWriteError(error.getMessage());
            return std::nullopt;
        }
    }

    KestrelEngine& mEngine;
    KestrelDocument& mDocument;
};

/// The reason of a failed task: each failed output's file and message, and its one report to the front end.
base::core::String collectFailures(const std::vector<std::unique_ptr<AudioRenderingOutput>>& outputs,
                                   const std::vector<AudioRenderingSubTask*>& subTasks)
{
    base::core::String reason;
    for (std::size_t index = 0; index < subTasks.size(); ++index) {
        AudioRenderingOutput& output = *outputs[index];
        if (!output.hasFailed()) {
            continue;
        }
        if (!reason.isEmpty()) {
            reason = reason + "\n";
        }
        reason = reason + subTasks[index]->getOutputFile() + "\n   " + output.getErrorMessage();
        output.reportPendingError();
    }
    return reason;
}

/// The files of a render whose task the front end removed: nobody asked for what they hold.
void removeOutputFiles(const KestrelDocument& document, const std::vector<AudioRenderingSubTask*>& subTasks)
{
    for (const AudioRenderingSubTask* subTask : subTasks) {
        if (subTask->getStreamedDataReceiverId() != 0) {
            continue;
        }
        try {
            const base::core::String path =
                AudioRenderingOutput::resolveOutputPath(subTask->getOutputFile(), document.getProjectDirPath());
            std::remove(path.toUtf8().c_str());
        } catch (const base::core::IOException&) {
            // A path that no output could open left no file.
        }
    }
}

/// One task, from "started_rendering" to "finished_rendering"; index is its place in the queue, where a removal
/// names it.
void processTask(KestrelDocument& document, RenderEngineScope& scope, RenderingTask& task, std::size_t index,
                 TransportNode* transport)
{
    RenderRemovalWatch& removal = RenderRemovalWatch::instance();
    removal.arm(document.getObjectId(), static_cast<std::int32_t>(index));
    task.startedRendering();
    flushToFrontEnd(document);
    void* const progressRecord = findProgressRecord(task);
    const bool cancelled = BounceProgressCallback::isCancelled(progressRecord);
    base::core::String reason;
    bool failed = false;
    if (!cancelled) {
        if (const base::core::String refusal = scope.getRefusal(); !refusal.isEmpty()) {
            failed = true;
            reason = refusal;
        } else if (!isValidRange(task)) {
            failed = true;
            reason = "Invalid render range";
        } else if (transport == nullptr) {
            failed = true;
            reason = "No transport to render";
        } else {
            // Opened by the first streaming output; gone with the render whichever way it ends.
            const std::unique_ptr<StreamedDataConnection> connection = newStreamedDataConnection(document);
            AudioRender render(task.getEndBeatTime() - task.getStartBeatTime());
            render.setStreamedDataConnection(connection.get());
            render.setProjectDirectory(document.getProjectDirPath());
            render.onClosingMarker = [&task](double beats, double seconds) { task.addWarpMarker(beats, seconds); };
            // Each output pairs with the sub-task at its index from here to the reason.
            const std::vector<AudioRenderingSubTask*> subTasks = audioSubTasks(task);
            std::vector<std::unique_ptr<AudioRenderingOutput>> outputs = makeOutputs(subTasks, render);
            scope.render(task, subTasks, *transport, outputs, progressRecord);
            reason = collectFailures(outputs, subTasks);
            failed = render.getFailedCount() > 0;
            scope.afterRender();
            if (removal.isRemoved()) {
                outputs.clear();
                removeOutputFiles(document, subTasks);
                failed = true;
                reason = removal.isProjectGone() ? "The project was closed" : "Removed from the render queue";
            }
        }
    }
    removal.disarm();
    task.finishedRendering(!failed && !BounceProgressCallback::isCancelled(progressRecord), reason);
    flushToFrontEnd(document);
}

/// The queue's entry at index when it is a task not finished yet; null otherwise.
RenderingTask* pendingTaskAt(const KestrelDocument& document, std::size_t index)
{
    auto* task = dynamic_cast<RenderingTask*>(document.getQueuedRenderingTasksItem(index));
    return task != nullptr && !task->isFinished() ? task : nullptr;
}

std::vector<RenderingTask*> pendingTasks(const KestrelDocument& document)
{
    std::vector<RenderingTask*> pending;
    for (std::size_t index = 0; index < document.getQueuedRenderingTasksCount(); ++index) {
        if (RenderingTask* task = pendingTaskAt(document, index)) {
            pending.push_back(task);
        }
    }
    return pending;
}

/// Entry by entry as the list stands at each turn.
void processPendingTasks(KestrelDocument& document, RenderEngineScope& scope, TransportNode* transport)
{
    // Once the engine ends or the project goes, the tasks left would only open files that nobody reads.
    const RenderRemovalWatch& removal = RenderRemovalWatch::instance();
    for (std::size_t index = 0; index < document.getQueuedRenderingTasksCount() && !EngineEnding::hasBegun() &&
                                !removal.isProjectGone();
         ++index) {
        if (RenderingTask* task = pendingTaskAt(document, index)) {
            processTask(document, scope, *task, index, transport);
        }
    }
}

} // namespace

void processRenderQueue(KestrelDocument& document)
{
    const std::vector<RenderingTask*> pending = pendingTasks(document);
    if (pending.empty()) {
        return;
    }
    auto* engine = dynamic_cast<KestrelEngine*>(engine::Engine::getCurrent());
    auto* root = dynamic_cast<KestrelDocumentNode*>(document.getNode());
    if (engine == nullptr || engine->getDocument() != &document || root == nullptr) {
        base::core::System::getErrorStream()->println("The render queue is not processed: the project has no engine");
        return;
    }
    // One task that must be heard while it renders makes the whole queue render in real time.
    const bool realTime =
        std::any_of(pending.begin(), pending.end(), [](const RenderingTask* task) { return task->getRealTime(); });
    TransportNode* const transport = root->getTransportNode();
    document.setIsProcessingRenderingQueueAndReport(true);
    // Counted before the queue looks at the ending, so the process's end either waits for the files or finds
    // the queue stopped before it opened any.
    const EngineEnding::RenderScope rendering;
    // A render job's project has no configuration that could make another project active.
    auto* client = dynamic_cast<EngineDocumentClient*>(orrery::client::Client::getClientOfObject(document));
    RenderRemovalWatch::instance().beginQueue(client != nullptr ? client->getDocumentId() : 0);
    if (realTime) {
        RealtimeEngineScope scope(*engine, document);
        processPendingTasks(document, scope, transport);
    } else {
        OfflineEngineScope scope(*engine, *root);
        processPendingTasks(document, scope, transport);
    }
    RenderRemovalWatch::instance().endQueue();
    document.setIsProcessingRenderingQueueAndReport(false);
}

void installRenderQueue() noexcept
{
    KestrelDocument::setRenderQueueHandler(processRenderQueue);
}

} // namespace kst::core
