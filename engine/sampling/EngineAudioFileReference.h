// engine/sampling/EngineAudioFileReference.h — an audio file that the project names: once read it holds the
// file's media-cache item, so the file stays known to the cache while the document names it. Document thread.
#pragma once

#include "engine/model/core/EngineAudioFileReferenceBase.h"

#include "engine/sampling/MediaReferrer.h"

namespace kst::core {

class EngineAudioFileReference : public EngineAudioFileReferenceBase {
public:
    using EngineAudioFileReferenceBase::EngineAudioFileReferenceBase;

    /// Binds to the item of "local_playback_path"; an empty path gives up the one held.
    void onRead() override { mReferrer.bind(getLocalPlaybackPath()); }

    const MediaReferrer& getReferrer() const noexcept { return mReferrer; }

private:
    MediaReferrer mReferrer;
};

} // namespace kst::core
