// engine/mixer/SendModuleNode.h — the node of a send: it taps its strip before the fader or after fader and pan,
// delays the tap for output alignment, scales it by its amount and mutes it, and offers the result through its
// output source, the node of "send_output", whose outport is the mute's. The strip feeds its three inports (0 the
// pre-fader signal, 1 the post-fader signal, 2 the strip's mute button), switches it active and runs it after its
// own chain.
//
// A send switched off ("is_active" false) or muted by solo fades out and then sleeps: once fully muted and silent
// its outport points at the shared silence and it chooses no process function until a message wakes it.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/model/core/DelayMessageMaker.h"

#include "engine/node/ComponentNodeWithChildren.h"

#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/FixedDelayProcessor.h"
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

class SendAudioSourceNode;
class SendModule;

class SendModuleNode final : public ComponentNodeWithChildren, public DelayMessageMaker {
public:
    /// One bool: "pre_fader_result".
    static constexpr std::uint32_t PRE_FADER_MESSAGE = 0;
    /// One int32: the output-alignment delay in frames.
    static constexpr std::uint32_t DELAY_MESSAGE = 1;
    /// One bool: "is_active".
    static constexpr std::uint32_t IS_ACTIVE_MESSAGE = 2;
    /// One bool: "is_muted_by_solo".
    static constexpr std::uint32_t MUTED_BY_SOLO_MESSAGE = 3;

    static constexpr std::uint32_t PRE_FADER_INPORT = 0;
    static constexpr std::uint32_t POST_FADER_INPORT = 1;
    static constexpr std::uint32_t MUTE_INPORT = 2;

    /// Takes the nodes of "send_amount" and "send_output" (each made on first use) and builds the processors;
    /// "is_active" as the model has it. Document thread. Throws std::bad_alloc.
    explicit SendModuleNode(SendModule& send);
    /// Deletes the held nodes, unless their objects queued their deletion.
    ~SendModuleNode() override;

    /// PRE_FADER_INPORT and POST_FADER_INPORT store the taps, MUTE_INPORT feeds the mute; then the chosen tap
    /// feeds the delay.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Wires delay → gain → mute, points the output source at the mute and takes the tap, the delay and the
    /// solo mute from the model. Document thread.
    void refresh() override;
    /// The four messages above; other ids are the component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void start() override;
    /// Stops the processors and points the output at the shared silence.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Takes the settings node, initialises the amount node and lists, in the output source, the nodes of its
    /// "track_mixers_to_mute_from" that it does not list yet. Document thread.
    void initialize() override;
    std::uint32_t getNumInports() const override { return 3; }

    /// The strip's activity. A send that turns inactive still runs that block, so that its output carries the
    /// strip's silence, not its last block of audio. Audio thread.
    void setActive(bool active);
    bool isActive() const noexcept { return mActive; }
    /// The model's "is_active" as last heard.
    bool isSwitchedOn() const noexcept { return mSwitchedOn; }
    bool isPreFader() const noexcept { return mPreFader; }
    /// Whether the mute is forced shut ("is_active" false or muted by solo).
    bool isForcedMute() const noexcept { return mMute.isForcedMute(); }

    /// The send's block: amount node (while active), delay, gain, mute; then asleep once fully muted and silent.
    void processf(const engine::Context* context);

    /// Message 1 for a delay in frames, its line built here; a negative delay counts as none. Off the audio
    /// thread. Throws base::core::RuntimeException beyond FixedDelayProcessor::MAX_DELAY, std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeDelayMessage(std::int32_t frames) const override;

    /// Null when "send_amount" makes no node.
    EngineObjectNode* getAmountNode() const noexcept { return mAmount; }
    /// Null when "send_output" makes no send source node.
    SendAudioSourceNode* getOutputSourceNode() const noexcept { return mOutputSource; }
    engine::MuteProcessor& getMuteProcessor() noexcept { return mMute; }
    engine::FixedDelayProcessor& getDelayProcessor() noexcept { return mDelay; }
    engine::MultiplicationProcessor21& getGainProcessor() noexcept { return mGain; }

protected:
    // A send keeps no child lists: edits change nothing.
    void doAddChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}

private:
    /// Fully muted and silent: nothing left to fade or hand out.
    bool isAsleep() const noexcept;
    /// The forced mute from the two switches: "is_active" false or muted by solo.
    void applyForcedMute() noexcept;
    /// Connects the chosen tap to the delay, when it is set, and refreshes the delay's choice.
    void connectTap();
    void rechoose();

    EngineObjectNode* const mAmount;
    SendAudioSourceNode* const mOutputSource;
    engine::MuteProcessor mMute;
    engine::MultiplicationProcessor21 mGain;
    engine::FixedDelayProcessor mDelay;
    const engine::Outport* mPreFaderSource = nullptr;
    const engine::Outport* mPostFaderSource = nullptr;
    bool mPreFader = false;
    bool mActive = false;
    /// Set when the send turns inactive, cleared by the block that then runs.
    bool mFinishingBlock = false;
    bool mSwitchedOn;
    bool mMutedBySolo = false;
};

} // namespace kst::core
