// engine/track/TrackNode.h — the node of a track. It runs while the track and every enclosing group are active.
// So far it sums its input ("input_summation_point") into its strip ("mixer"), switches the strip active while
// audio is present, offers the strip's input, its output and its delayed output through the track's pre-fader,
// post-fader and delayed post-fader sources, and publishes its launcher state through "track_feedback" last in
// its block. Its outport 0 is a proxy onto the strip's delayed output (the shared silent stereo outport while
// there is no strip), so that readers connected early follow the strip; 1 and 2 are the strip's.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/track/TrackOrTrackGroupNode.h"

#include "engine/node/TrackNodeLink.h"

#include "engine/graph/Outport.h"

#include "base/core/MersenneTwister.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class AudioDestinationNode;
class SelectableAudioSourceNode;
class TrackFeedbackNode;
class TrackMixerModuleNode;

class TrackNode : public TrackOrTrackGroupNode, public TrackNodeLink {
public:
    /// Audio at or below this magnitude is silence: the strip rests.
    static constexpr float SILENCE = 1.1920929e-7f;

    /// The node of object, a track. Its random generator is seeded from one value of the process's rand.
    explicit TrackNode(EngineObject& object);
    /// Deletes the nodes it holds, unless their objects queued their deletion.
    ~TrackNode() override;

    KestrelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }

    /// Takes the strip, the feedback and the three audio sources' nodes and points the sources at the strip.
    /// Document thread.
    void refresh() override;
    /// Takes the input summation's node and feeds the strip from it. Document thread.
    void initialize() override;
    /// Stores the project's root node; the strip's mute rule reads the document's "solo_as_cue" from then on,
    /// and the plain rule without a root node. Allocates nothing.
    void setDocumentNode(KestrelDocumentNode* documentNode) override;
    /// The track recorder's step; nothing is recorded yet.
    void processRecording(const engine::Context* context) override;
    /// None: the track records nothing yet.
    AutomationRecorder* getAutomationRecorder() noexcept override { return nullptr; }
    /// Stores it and chooses the process function again, telling the owner when it changed.
    void setParentIsActive(bool parentActive) override;
    /// 0 the proxy onto the strip's delayed output; 1 and 2 the strip's outports of that index (the proxy while
    /// there is no strip); null for any other index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// A track runs while it and its enclosing groups are active; otherwise it has no process function.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The input summation; the strip, active while the input carries audio; the feedback.
    void process(const engine::Context* context);

    /// The generator of the launcher's random follow actions. Audio thread only, once the node is published.
    base::core::MersenneTwister& getRandomGenerator() noexcept { return mRandom; }

    /// Null until refresh, or when the track's members make no such node.
    TrackMixerModuleNode* getMixerNode() const noexcept { return mMixer; }
    TrackFeedbackNode* getFeedbackNode() const noexcept { return mFeedback; }
    /// Null until initialize, or when "input_summation_point" makes no destination node.
    AudioDestinationNode* getInputSummationNode() const noexcept { return mInputSummation; }

private:
    KestrelDocumentNode* mDocumentNode = nullptr;
    engine::ProxyAudioOutport mOutput;
    base::core::MersenneTwister mRandom;
    TrackMixerModuleNode* mMixer = nullptr;
    TrackFeedbackNode* mFeedback = nullptr;
    AudioDestinationNode* mInputSummation = nullptr;
    SelectableAudioSourceNode* mPreFaderSource = nullptr;
    SelectableAudioSourceNode* mPostFaderSource = nullptr;
    SelectableAudioSourceNode* mDelayedPostFaderSource = nullptr;
};

} // namespace kst::core
