// engine/track/TrackNode.h — the node of a track. It runs while the track and every enclosing group are active,
// and answers one outport, which stays silent until the track's mixer is built: a proxy onto the shared silent
// stereo outport, so that readers connected now follow the mixer's output once the proxy is re-pointed.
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

class TrackNode : public TrackOrTrackGroupNode, public TrackNodeLink {
public:
    /// The node of object, a track. Its random generator is seeded from one value of the process's rand.
    explicit TrackNode(EngineObject& object);

    KestrelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }

    /// Stores the project's root node.
    void setDocumentNode(KestrelDocumentNode* documentNode) override { mDocumentNode = documentNode; }
    /// The track recorder's step; nothing is recorded yet.
    void processRecording(const engine::Context* context) override;
    /// None: the track records nothing yet.
    AutomationRecorder* getAutomationRecorder() noexcept override { return nullptr; }
    /// Stores it and chooses the process function again, telling the owner when it changed.
    void setParentIsActive(bool parentActive) override;
    /// The track's output for any index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// A track runs while it and its enclosing groups are active; otherwise it has no process function.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The track has no devices yet: its processing leaves its output silent.
    void process(const engine::Context* context);

    /// The generator of the launcher's random follow actions. Audio thread only, once the node is published.
    base::core::MersenneTwister& getRandomGenerator() noexcept { return mRandom; }

private:
    KestrelDocumentNode* mDocumentNode = nullptr;
    engine::ProxyAudioOutport mOutput;
    base::core::MersenneTwister mRandom;
};

} // namespace kst::core
