// engine/mixer/TrackMixerModuleNode.h — the strip of a track: a mixer strip whose mixer follows the track's
// crossfader assignment, and whose mute rule the track node chooses once it knows its document node: with the
// document's "solo_as_cue" stream, "(!b|d)&(a|c)" (d = solo acts as cue), so that a soloed track that is muted
// stays muted while solo is a cue; without one, the plain strip's rule. Both rules are built with the node, so
// that choosing one on the audio thread allocates and frees nothing.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/mixer/MixerModuleNode.h"

#include <memory>

namespace kst::core {

class TrackMixerModule;

class TrackMixerModuleNode final : public MixerModuleNode {
public:
    /// Muted when (not soloed, or solo is a cue) and (muted, or muted by another strip's solo in place).
    static constexpr const char* CUE_AWARE_MUTE_EXPRESSION = "(!b|d)&(a|c)";

    /// The strip's parts, then the node of "crossfade_mode", made on first use; without one the mixer takes no
    /// assignment. Document thread.
    explicit TrackMixerModuleNode(TrackMixerModule& module);
    /// Deletes the crossfade node, unless its object queued its deletion.
    ~TrackMixerModuleNode() override;

    /// The strip's refresh; then the crossfade node becomes this node's and feeds the mixer's assignment, and
    /// both rules are built, the plain one in force.
    void refresh() override;
    /// The strip's, then the crossfade node's.
    void initialize() override;
    /// processf while active, or while the meter, the delay or a send has work: value nodes alone give none.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Nothing: the rules are built by refresh and chosen by the track node.
    void connectMuteExpression() override {}
    /// With soloAsCue (the processable whose outport 0 carries "solo_as_cue"): the cue-aware rule, reading it;
    /// without: the plain rule. Either thread; allocates nothing.
    void connectMuteExpression(engine::Processable* soloAsCue) noexcept;

    /// The crossfade node, then the strip's block.
    void processTrackStrip(const engine::Context* context);

    /// Null when "crossfade_mode" makes no node.
    EngineObjectNode* getCrossfadeNode() const noexcept { return mCrossfade; }
    bool isCueAware() const noexcept { return mCueAware; }

private:
    EngineObjectNode* const mCrossfade;
    /// The rule not in force.
    std::unique_ptr<engine::BoolExpressionProcessor> mOtherRule;
    bool mCueAware = false;
};

} // namespace kst::core
