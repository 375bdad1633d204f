#include "engine/process/KestrelEngine.h"

#include "engine/dsp/WindowTable.h"
#include "engine/graph/AudioBlockSignals.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorTables.h"
#include "engine/plugin/PluginManager.h"
#include "engine/process/ActionScope.h"
#include "engine/process/BounceProgressCallback.h"
#include "engine/process/EngineDocumentObjectManager.h"
#include "engine/process/EngineProcess.h"
#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/RealtimeBounceRenderTask.h"
#include "engine/transport/TransportNodes.h"

#include "engine/model/core/KestrelDocument.h"

#include "base/core/Assert.h"
#include "base/core/FreshPageArena.h"
#include "pluginhost/PluginHost.h"

#include <cmath>

namespace kst::core {

namespace {

// Single precision on purpose: 48 kHz then gives 719 frames a tick, the pace the front end's meters expect.
constexpr float DISPLAY_TICK_SECONDS = 0.015f;

void buildProcessWideTables()
{
    if (ProcessorTables::getCurveTable() == nullptr) {
        prepareProcessor();
        ProcessorTables::build();
    }
    // Built here so that no processor's first read builds it on the audio thread.
    engine::WindowTable::get();
}

} // namespace

std::int32_t KestrelEngine::getFramesPerDisplayTick(double sampleRate) noexcept
{
    return static_cast<std::int32_t>(sampleRate * static_cast<double>(DISPLAY_TICK_SECONDS));
}

KestrelEngine::KestrelEngine(base::core::SmartPtr<engine::IoDevice> device, KestrelDocument* document)
    : Engine(std::move(device)), mDocument(document)
{
    buildProcessWideTables();
}

KestrelEngine::~KestrelEngine()
{
    detach();
    mNodeManager.reset();
}

void KestrelEngine::setNodeManager(std::unique_ptr<NodeManager> nodeManager)
{
    mNodeManager = std::move(nodeManager);
    if (mNodeManager) {
        // A render holds the device's engine-slot lock: the thread that calls back, or the one standing in for a
        // dead one, stays out of the graph while the document thread applies what it no longer drains.
        mNodeManager->setApplier([this](NodeManager& manager) {
            getDevice().runBetweenRenders([&manager] { manager.applyPublishedBatchesRtSafe(); });
        });
    }
}

void KestrelEngine::init()
{
    Engine::init();
    if (mDocument != nullptr) {
        // The document's thousands of event buffers promise zeroed records: fresh pages give them without a byte
        // cleared or a page touched before the audio thread writes it. A block is unmapped with the last buffer
        // carved from it, which the document thread frees after the audio thread let go of its node.
        base::core::FreshPageArena pages;
        const base::core::FreshPageArena::Scope carving(pages);
        KestrelDocumentNode* root = mDocument->createNode<KestrelDocumentNode>();
        BASE_ASSERT(root != nullptr, "node != nullptr");
        root->refreshProcessFunc();
        setRoot(root);
        mDocumentNode = root;
    }
    NodeManager::setRunning(mNodeManager.get());
    // Relaxed: the configuration's tick only decides by it whether to signal the paced threads itself.
    engine::AudioBlockSignals::projectEngineAttached.store(true, std::memory_order_relaxed);
    start();
    tellPluginHost();
    if (mDocument != nullptr) {
        mDocument->engineConnected();
    }
}

void KestrelEngine::tellPluginHost() const
{
    const engine::IoDevice& device = getDevice();
    const auto sampleRate = static_cast<std::int32_t>(std::lround(device.getSampleRate()));
    const std::int32_t blockSize = getInternalBlockSize();
    const std::int32_t kind = device.getDeviceType();
    const base::core::String identifier = device.getDeviceIdentifier();
    const base::core::String name = device.getDeviceName();
    PluginManager::getInstance().setAudioSettings({device.getSampleRate(), blockSize, kind, identifier, name});
    pluginhost::runOnPluginHostMainThread([=] {
        if (pluginhost::PluginHost* host = pluginhost::PluginHost::get()) {
            host->setAudioSettings(sampleRate, blockSize, kind, identifier, name);
        }
    });
}

void KestrelEngine::detach() noexcept
{
    if (exchangeMode(MODE_DETACHED) != MODE_DETACHED) {
        // Relaxed, as in init: a late view costs the paced threads one signal.
        engine::AudioBlockSignals::projectEngineAttached.store(false, std::memory_order_relaxed);
    }
    getDevice().detachEngine(*this);
    PluginManager::getInstance().clearAudioSettings();
    if (NodeManager::running() == mNodeManager.get()) {
        NodeManager::setRunning(nullptr);
    }
}

bool KestrelEngine::checkForHungPlugins(std::int64_t nowMs)
{
    orrery::core::ObjectManager* manager = mNodeManager ? mNodeManager->getObjectManager() : nullptr;
    if (manager == nullptr) {
        return false;
    }
    const ActionScope action(*manager);
    return PluginManager::getInstance().checkForHungPlugins(nowMs);
}

void KestrelEngine::reportPluginsNoLongerHung()
{
    orrery::core::ObjectManager* manager = mNodeManager ? mNodeManager->getObjectManager() : nullptr;
    if (manager == nullptr) {
        return;
    }
    const ActionScope action(*manager);
    PluginManager::getInstance().reportPluginsNoLongerHung();
}

std::int64_t KestrelEngine::getPlayPosition() const noexcept
{
    const TransportNode* transport = mDocumentNode != nullptr ? mDocumentNode->getTransportNode() : nullptr;
    return transport != nullptr ? transport->getBlockStartBeat() : 0;
}

void KestrelEngine::markBusy() noexcept
{
    // Relaxed: the count is the whole message; the audio thread's exchange in countBusyTick is its partner.
    mBusyTicks.store(BUSY_TICKS, std::memory_order_relaxed);
}

void KestrelEngine::updateHostTime()
{
    Engine::updateHostTime();
    engine::Context& context = getMutableContext();
    context.displayTick = false;
    if (mFramesToNextTick < 1) {
        mFramesToNextTick += getFramesPerDisplayTick(context.sampleRate);
        context.displayTick = getMode() != MODE_OFFLINE;
    }
    if (context.displayTick) {
        mBusyAtTick = isBusy();
        countBusyTick();
    }
    ++context.blockCounter;
    mFramesToNextTick -= static_cast<std::int32_t>(context.blockFrames);
}

void KestrelEngine::positionTransportForRender()
{
    if (mRenderCallback != nullptr) {
        mRenderCallback->positionTransport();
    }
}

void KestrelEngine::setRealtimeBounce(RealtimeBounceSettings settings)
{
    mBounceSettings = std::make_unique<RealtimeBounceSettings>(std::move(settings));
}

std::unique_ptr<engine::RealtimeRenderTask> KestrelEngine::createRealtimeRenderTask()
{
    if (!mBounceSettings) {
        return nullptr;
    }
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(*mBounceSettings), getContext().sampleRate);
    mBounceSettings.reset();
    return task;
}

RealtimeBounceRenderTask* KestrelEngine::realtimeBounce() const noexcept
{
    return static_cast<RealtimeBounceRenderTask*>(getRealtimeRenderTask());
}

void KestrelEngine::finishRealtimeBounce()
{
    if (RealtimeBounceRenderTask* bounce = realtimeBounce()) {
        bounce->waitForWriters();
        releaseRealtimeRenderTask();
    }
}

void KestrelEngine::startTransportForRender()
{
    // The bounce's first chunk, on the audio thread.
    if (RealtimeBounceRenderTask* bounce = realtimeBounce(); bounce != nullptr && getMode() == MODE_BOUNCING) {
        bounce->start();
        return;
    }
    if (mRenderCallback != nullptr) {
        mRenderCallback->startTransport();
    }
}

void KestrelEngine::restoreTransportAfterRender()
{
    if (mRenderCallback != nullptr) {
        mRenderCallback->stopTransport();
    }
}

TransportNode* KestrelEngine::transportNode() const noexcept
{
    // A stop request leaves the graph to the audio thread until that thread's next chunk stops it.
    const Mode mode = getMode();
    const bool audioThreadRunsGraph = mode == MODE_RUNNING || mode == MODE_BOUNCING || mode == MODE_STOP_REQUESTED;
    return audioThreadRunsGraph && mDocumentNode != nullptr ? mDocumentNode->getTransportNode() : nullptr;
}

bool KestrelEngine::getBlockPosition(preferences::MusicalPosition& position) const
{
    const TransportNode* transport = transportNode();
    if (transport == nullptr || transport->getBlockFrames() == 0) {
        return false;
    }
    // The signature in force at the block's first frame.
    const engine::TimeSignature& signature = transport->getTimeSignatures()[0];
    mBlockSignature = {signature.startTime, signature.value, signature.startMeasure};
    position = {transport->getBlockStartBeat(), &mBlockSignature, transport->getTempo()};
    return true;
}

void KestrelEngine::transportStarting()
{
    if (const TransportNode* transport = transportNode()) {
        transport->announceStarting();
    }
}

void KestrelEngine::startTransport()
{
    if (TransportNode* transport = transportNode()) {
        transport->play();
    }
}

void KestrelEngine::stopTransport()
{
    if (TransportNode* transport = transportNode()) {
        transport->stop();
    }
}

void KestrelEngine::countBusyTick() noexcept
{
    std::int32_t ticks = mBusyTicks.load(std::memory_order_relaxed);
    // A markBusy between the load and the exchange wins: the exchange then fails and the count restarts at 50.
    while (ticks > 0 && !mBusyTicks.compare_exchange_weak(ticks, ticks - 1, std::memory_order_relaxed)) {
    }
}

} // namespace kst::core
