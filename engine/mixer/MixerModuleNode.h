// engine/mixer/MixerModuleNode.h — the node of a mixer strip, the channel strip at the end of a track or a device
// chain: volume and pan (the mixer processor), the meter of the post-fader signal, a mute that combines the mute
// button, solo and solo in place into one signal, an output-alignment delay, and the sends, which it feeds and runs
// after its own chain. The track's and the device chain's strips derive from it.
//
// Ports: inport 0 the strip's input (pre-fader); outport 0 the post-fader, post-mute signal after the delay,
// outport 1 the same before the delay, outport 2 the mute state as boolean events (true: muted).
//
// The processors are members; the value nodes and the meter are the nodes of the strip's atoms, held (and deleted
// with the strip unless their objects queued their deletion). Document thread while built (construction, refresh,
// initialize); audio thread once in the graph (messages, list edits, setActive, processing).
#pragma once

#include "engine/model/core/DelayMessageMaker.h"

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/SendMuteSourceHolder.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/MixerModuleProcessor.h"
#include "engine/processors/MuteProcessor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
struct Context;
class Outport;
} // namespace engine

namespace kst::core {

class MixerModule;
class SendModuleNode;

class MixerModuleNode : public ComponentNodeWithChildren, public SendMuteSourceHolder, public DelayMessageMaker {
public:
    /// One int32: the output-alignment delay in frames (a record built by makeDelayMessage carries its line).
    static constexpr std::uint32_t DELAY_MESSAGE = 0;
    /// One bool: "solo".
    static constexpr std::uint32_t SOLO_MESSAGE = 1;
    /// One bool: "muted_by_solo_in_place".
    static constexpr std::uint32_t SOLO_IN_PLACE_MESSAGE = 2;

    /// The sends, in the order of "sends".
    static constexpr std::uint32_t SENDS_CHILD_LIST = 0;

    static constexpr std::uint32_t INPUT_INPORT = 0;
    static constexpr std::uint32_t DELAYED_OUTPORT = 0;
    static constexpr std::uint32_t UNDELAYED_OUTPORT = 1;
    static constexpr std::uint32_t MUTE_STATE_OUTPORT = 2;

    /// Muted when not soloed and either muted or muted by another strip's solo in place: a = the mute button,
    /// b = solo, c = solo in place.
    static constexpr const char* MUTE_EXPRESSION = "!b&(a|c)";

    /// Builds the processors and takes the nodes of "volume", "pan", "mute" and "vu_meter", each made on first
    /// use; the solo processors start from the model's values. Document thread. Throws std::bad_alloc.
    explicit MixerModuleNode(MixerModule& module);
    /// Deletes the sends still listed and the held nodes, unless their objects queued their deletion.
    ~MixerModuleNode() override;

    // Engine node.
    /// DELAYED_OUTPORT, UNDELAYED_OUTPORT or MUTE_STATE_OUTPORT; null for any other index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// INPUT_INPORT feeds the mixer processor and every send's pre-fader tap; other indexes are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Wires the strip, builds the mute expression and lists the nodes of "sends". Document thread.
    void refresh() override;
    /// The three messages above; other ids are the component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Starts the meter and every send; the value nodes are started by setActive.
    void start() override;
    /// Stops the meter (its published level cleared) and every send.
    void stop() override;
    /// A child's choice changed: chooses again and tells the owner when the own choice changed.
    void updateProcessFunc(engine::Processable* child) override;
    /// processf while active, or while the meter, the delay, a value node or a send has work; else none.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Takes the settings node, then initialises the sends and the value nodes. Document thread.
    void initialize() override;
    /// The meter's.
    void clearAllBuffers() override;
    /// SENDS_CHILD_LIST: the sends; null for any other list.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override;
    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 3; }

    /// The processable whose outport 0 carries the strip's raw mute button, which the sends follow and the send
    /// sources of other buses read: here the mute node.
    engine::Processable* getSendMuteSource() override;
    /// Builds "!b&(a|c)" over the mute source (getSendMuteSource), solo and solo in place, replacing (and
    /// deleting) any expression built before, and makes it the mute's control. Document thread. Throws
    /// std::bad_alloc.
    virtual void connectMuteExpression();

    /// The owner's activity for the block: starts or stops the volume and pan nodes, lets the delay drain and the
    /// meter rest while inactive, and passes it to every send. A strip that turns inactive still runs that block,
    /// so that its outports carry its silence, not the last block that had audio. Audio thread.
    void setActive(bool active);
    bool isActive() const noexcept { return mActive; }

    /// The strip's block, each part only when it has a process function: volume and pan (while active), mute
    /// node, solo processors, mixer, meter, auxiliary processor, mute expression, mute, delay, then every send.
    void processf(const engine::Context* context);

    /// Message 0 for a delay in frames, its line built here; a negative delay counts as none. Off the audio
    /// thread. Throws base::core::RuntimeException beyond FixedDelayProcessor::MAX_DELAY, std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeDelayMessage(std::int32_t frames) const override;

    std::size_t getSendCount() const noexcept { return mSends.size(); }
    SendModuleNode* getSend(std::size_t index) const noexcept;
    /// Sends refused because the list was full.
    std::uint64_t getRefusedSendCount() const noexcept { return mRefusedSends; }
    /// The outport connected to inport 0; null while none is.
    const engine::Outport* getPreFaderSource() const noexcept { return mPreFaderSource; }

    engine::MixerModuleProcessor& getMixerProcessor() noexcept { return mMixer; }
    engine::MuteProcessor& getMuteProcessor() noexcept { return mMute; }
    engine::FixedDelayProcessor& getDelayProcessor() noexcept { return mDelay; }
    engine::BoolAttributeProcessor& getSoloProcessor() noexcept { return mSolo; }
    engine::BoolAttributeProcessor& getSoloInPlaceProcessor() noexcept { return mSoloInPlace; }
    /// Null until connectMuteExpression.
    engine::BoolExpressionProcessor* getMuteExpression() const noexcept { return mMuteExpression.get(); }
    /// Filled only by a subclass; null otherwise.
    engine::Processable* getAuxiliaryProcessor() const noexcept { return mAuxiliary.get(); }

    // The nodes of the strip's atoms; each null when its atom makes no node.
    EngineObjectNode* getVolumeNode() const noexcept { return mVolume; }
    EngineObjectNode* getPanNode() const noexcept { return mPan; }
    EngineObjectNode* getMuteNode() const noexcept { return mMuteButton; }
    EngineObjectNode* getMeterNode() const noexcept { return mMeter; }

protected:
    /// Called after inport 0 was connected; nothing here.
    virtual void onInputConnected() {}

    /// The processable that processf runs after the meter; replaces (and deletes) the one held. Document thread.
    void setAuxiliaryProcessor(std::unique_ptr<engine::Processable> processor) noexcept;
    /// Makes expression the strip's mute expression, its outport the mute's control, replacing (and deleting)
    /// the one held; the expression's own inports are the caller's to connect. Then its choice is refreshed.
    void installMuteExpression(std::unique_ptr<engine::BoolExpressionProcessor> expression);
    /// Makes expression, built before, the strip's mute expression and hands the one held back in its place:
    /// nothing is allocated or freed, so the audio thread may call it between blocks.
    void swapMuteExpression(std::unique_ptr<engine::BoolExpressionProcessor>& expression) noexcept;
    /// Whether the strip is active, runs the block it turned inactive in, or its meter, delay or a send has a
    /// process function.
    bool hasStripWork() const noexcept;

    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    /// Chooses again; when the choice changed, tells the owner.
    void rechoose();
    /// Feeds the send its three inputs and the strip's activity.
    void wireSend(SendModuleNode& send);

    engine::MixerModuleProcessor mMixer;
    engine::MuteProcessor mMute;
    engine::BoolAttributeProcessor mSolo;
    engine::BoolAttributeProcessor mSoloInPlace;
    std::unique_ptr<engine::BoolExpressionProcessor> mMuteExpression;
    std::unique_ptr<engine::Processable> mAuxiliary;
    EngineObjectNode* mVolume = nullptr;
    EngineObjectNode* mPan = nullptr;
    EngineObjectNode* mMuteButton = nullptr;
    EngineObjectNode* mMeter = nullptr;
    engine::FixedDelayProcessor mDelay;
    const engine::Outport* mPreFaderSource = nullptr;
    NodeChildContainer<SendModuleNode> mSends;
    std::uint64_t mRefusedSends = 0;
    bool mActive = false;
    /// Set when the strip turns inactive, cleared by the block that then runs.
    bool mFinishingBlock = false;
};

} // namespace kst::core
