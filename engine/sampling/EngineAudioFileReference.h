// engine/sampling/EngineAudioFileReference.h — an audio file that the project names: once read it holds the
// file's media-cache item, so the file stays known to the cache while the document names it. Clips' playback lists
// bind the item, so the playback handler hears when the reference leaves its document. Document thread.
#pragma once

#include "engine/model/core/EngineAudioFileReferenceBase.h"
#include "engine/model/core/PlaybackEventsHandler.h"

#include "engine/sampling/MediaReferrer.h"

namespace kst::core {

class EngineAudioFileReference : public EngineAudioFileReferenceBase {
public:
    using EngineAudioFileReferenceBase::EngineAudioFileReferenceBase;

    /// Binds to the item of "local_playback_path"; an empty path gives up the one held.
    void onRead() override { mReferrer.bind(getLocalPlaybackPath()); }

    const MediaReferrer& getReferrer() const noexcept { return mReferrer; }

    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override
    {
        EngineAudioFileReferenceBase::detachedFromObserver(observer, deleted);
        if (PlaybackEventsHandler* handler = PlaybackEventsHandler::installed()) {
            handler->bindingTargetLeaving(*this);
        }
    }

private:
    MediaReferrer mReferrer;
};

} // namespace kst::core
