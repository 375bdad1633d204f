// engine/process/KestrelEngine.h — the engine of one project: the graph engine specialised for the project
// document. It owns the project's node manager, attaches itself to the open audio device, keeps the 15 ms display
// ticks that meters and status reports follow, and carries the busy report that the document node shows. On a
// device with a transport of its own (JACK) it hands that device the project's transport to follow and lead. The
// project client builds one when its login succeeds and destroys it with the client.
#pragma once

#include "engine/audio_io/JackTransport.h"
#include "engine/graph/Engine.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kst::core {

class BounceProgressCallback;
class KestrelDocument;
class KestrelDocumentNode;
class NodeManager;
class RealtimeBounceRenderTask;
struct RealtimeBounceSettings;
class TransportNode;

class KestrelEngine final : public engine::Engine, public preferences::JackTransportHost {
public:
    /// Display ticks the busy report stays on after the last markBusy (about 0.75 s).
    static constexpr std::int32_t BUSY_TICKS = 50;

    /// Frames of one 15 ms display tick at the rate, truncated; the factor is the single-precision 0.015, so
    /// 48 kHz gives 719, not 720.
    static std::int32_t getFramesPerDisplayTick(double sampleRate) noexcept;

    /// A detached engine on the open device for the document (not owned; it must outlive the engine). Becomes
    /// the current engine; the first one of the process builds the processor tables.
    KestrelEngine(base::core::SmartPtr<engine::IoDevice> device, KestrelDocument* document);
    /// Detaches from the device first, then destroys the node manager.
    ~KestrelEngine() override;

    /// The project's node manager; set once, before init.
    void setNodeManager(std::unique_ptr<NodeManager> nodeManager);
    NodeManager* getNodeManager() const noexcept { return mNodeManager.get(); }
    KestrelDocument* getDocument() const noexcept { return mDocument; }

    /// Prepares the engine for the device, makes the document's node its root, attaches it and runs it in real
    /// time; sets the engine-attached flag, then tells the front end "engine_connected". Object-manager thread,
    /// inside the action that initialises the project after login.
    void init() override;
    /// Stops processing and unlinks the engine from the device: mode 0 first, so that the configuration's tick
    /// takes over the audio-block signals at once, then the flag, then the device's slot. Idempotent.
    void detach() noexcept;

    /// The transport's 32.32 beat position at the start of the current block; 0 without a transport. On the
    /// thread that processes the graph.
    std::int64_t getPlayPosition() const noexcept;
    /// The callback of the offline render about to run, which moves the transport for it; null after it. Not
    /// owned. Document thread.
    void setRenderCallback(BounceProgressCallback* callback) noexcept { mRenderCallback = callback; }
    /// Records the realtime bounce that the next bounceRealtime runs: its task is made from settings then.
    /// Document thread.
    void setRealtimeBounce(RealtimeBounceSettings settings);
    /// Waits until every file of the last realtime bounce is written, then destroys its task. Document thread,
    /// after bounceRealtime.
    void finishRealtimeBounce();
    /// Keeps the busy report on for the next BUSY_TICKS display ticks. Thread-safe: yes. Realtime-safe: yes.
    void markBusy() noexcept;
    /// Read by the document node for its status block. Thread-safe: yes. Realtime-safe: yes.
    bool isBusy() const noexcept { return mBusyTicks.load(std::memory_order_relaxed) > 0; }
    /// Whether the busy report was on when the current block's display tick began, before the tick counted it
    /// down: what the status block shows, so that a markBusy shows for BUSY_TICKS ticks. Audio thread.
    bool wasBusyAtDisplayTick() const noexcept { return mBusyAtTick; }

    // The project's transport as a device with a transport of its own drives it: on the device's audio thread,
    // under its engine-slot lock, while the engine is attached. None allocates, locks or waits; none touches the
    // transport while the document thread owns the graph.

    /// The transport's position, tempo and time signature at the start of the current block.
    bool getBlockPosition(preferences::MusicalPosition& position) const override;
    /// The transport node's STARTING_MESSAGE to its object.
    void transportStarting() override;
    /// The transport node's own play and stop.
    void startTransport() override;
    void stopTransport() override;

    /// The plug-in manager's hang check, run as an action of the project's object manager, so that its reports
    /// reach the front end; false without one.
    bool checkForHungPlugins(std::int64_t nowMs) override;
    /// The same for the end of the hang.
    void reportPluginsNoLongerHung() override;

protected:
    /// Audio thread, once per block: host time, the display tick and its busy count-down, the block count.
    void updateHostTime() override;
    /// The task of the bounce that setRealtimeBounce recorded; null without one.
    std::unique_ptr<engine::RealtimeRenderTask> createRealtimeRenderTask() override;
    /// The render callback's transport steps, or the realtime bounce's start; nothing without either.
    void positionTransportForRender() override;
    void startTransportForRender() override;
    void restoreTransportAfterRender() override;

private:
    /// Posts the device's rate, the engine's block size and the device's kind and texts to the plug-in host, and
    /// gives them to the plug-in manager for the host processes it starts.
    void tellPluginHost() const;
    /// The engine base's bounce task: this engine makes no other kind.
    RealtimeBounceRenderTask* realtimeBounce() const noexcept;
    void countBusyTick() noexcept;
    /// The transport node while the audio thread runs the graph; null before init, without a transport node, and
    /// while the document thread owns the graph (stopped, or rendering offline).
    TransportNode* transportNode() const noexcept;

    std::unique_ptr<NodeManager> mNodeManager;
    KestrelDocument* const mDocument;
    /// The document's node, which init makes the root; null before.
    KestrelDocumentNode* mDocumentNode = nullptr;
    /// The signature of the last position getBlockPosition answered, which the position points at; written by
    /// that call only, under the same lock.
    mutable preferences::TimeSignaturePosition mBlockSignature;
    BounceProgressCallback* mRenderCallback = nullptr;
    /// What the next realtime bounce renders; taken by createRealtimeRenderTask.
    std::unique_ptr<RealtimeBounceSettings> mBounceSettings;
    /// Audio thread only while processing.
    std::int32_t mFramesToNextTick = 0;
    bool mBusyAtTick = false;
    // Written by markBusy on any thread and counted down by the audio thread; the value alone is the message.
    std::atomic<std::int32_t> mBusyTicks{0};
};

} // namespace kst::core
