// engine/devices/DeviceChainMixerModule.h — the strip of a nested device chain: a mixer strip with three audio
// taps, the pre-fader, post-fader and delayed post-fader sources, whose nodes its node builds inside itself. Those
// nodes go with the strip's node, never on their own: once they are built, the three sources they were built for
// stay alive here, also after the front end set others, until the strip goes, so that no source queues the
// deletion of a node that lives inside another.
//
// The strip's mute joins the mute of the track that holds it: once its node is made, a BindToTrackRunnable runs at
// the end of the document action and, when the track and its strip have nodes by then, tells the node which mute
// to follow. Outside a track, or without the track's nodes, the strip follows its own mute only. A strip that
// leaves its track lets go of the track's mute in the same action, as the track (and its strip's node) may go
// before the strip; entering another track, it is bound to that one's.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceChainMixerModuleBase.h"

#include "base/core/Object.h"
#include "base/core/Runnable.h"

namespace kst::core {

class DeviceChainMixerModule : public DeviceChainMixerModuleBase {
public:
    using DeviceChainMixerModuleBase::DeviceChainMixerModuleBase;

    /// A DeviceChainMixerModuleNode holding the nodes of the current three sources, each of which becomes its
    /// source's node; a source that is missing or has a node already keeps what it has.
    EngineObjectNode* instantiateNode() override;

    /// The nearest owner of the strip that is a track; null outside any.
    orrery::core::ModelObject* findEnclosingTrack() const;

    /// With a node, entering a track binds the strip to that track's mute (at the end of the running action,
    /// at once outside one), and leaving a track lets go of its mute (message 3 without a track strip).
    void attachedToObserver(orrery::core::ModelObject* observer) override;
    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override;

private:
    base::core::SmartPtr<orrery::core::ModelObject> mNodePreFader;
    base::core::SmartPtr<orrery::core::ModelObject> mNodePostFader;
    base::core::SmartPtr<orrery::core::ModelObject> mNodePostFaderDelayed;
};

/// Binds a chain's strip to the mute of its track, once, at the end of the action that made the strip's node or
/// brought the strip into the track. It holds both objects (the track may be none) until it is run or dropped.
/// Document thread.
class BindToTrackRunnable final : public base::core::Runnable {
public:
    BindToTrackRunnable(DeviceChainMixerModule* mixer, orrery::core::ModelObject* track);

    /// When the strip, the track and the track's strip have nodes and the strip still lies in the track: message
    /// 3 to the strip's node with the track strip's node, so that the audio thread connects it. Nothing otherwise.
    void run() override;

private:
    base::core::SmartPtr<DeviceChainMixerModule> mMixer;
    base::core::SmartPtr<orrery::core::ModelObject> mTrack;
};

} // namespace kst::core
