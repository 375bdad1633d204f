// engine/sampling/EngineWavetable.h — a wavetable file that the project uses: its samples once read, and the
// playback and spectral data built from them on demand, kept until the object goes. Document thread only; the
// audio thread sees only the immutable data objects that oscillators pass on.
#pragma once

#include "engine/model/core/EngineWavetableBase.h"

#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetablePartials.h"
#include "engine/sampling/WavetableData.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace kst::core {

class EngineWavetable : public EngineWavetableBase {
public:
    using EngineWavetableBase::EngineWavetableBase;
    ~EngineWavetable() override;

    /// Reads the file named by "engine_wavetable_path". A failure is one error line ("Error loading wavetable
    /// <path>: <message>") and keeps the data there was. A later change of the path does not reload.
    void onRead() override;

    const base::core::SmartPtr<WavetableData>& getData() const noexcept { return mData; }

    /// Cache slot unison × 3 + phase mode (0 to 5) of PlaybackWavetableData::create.
    base::core::SmartPtr<PlaybackWavetableData>& playbackSlot(int index) { return mPlayback[static_cast<std::size_t>(index)]; }
    /// The cache of SpectralWavetableData::create, by partial count.
    std::unordered_map<std::uint32_t, base::core::SmartPtr<SpectralWavetableData>>& spectralCache() noexcept
    {
        return mSpectral;
    }

private:
    base::core::SmartPtr<WavetableData> mData;
    std::array<base::core::SmartPtr<PlaybackWavetableData>, 2 * PlaybackWavetableData::PHASE_MODES> mPlayback;
    std::unordered_map<std::uint32_t, base::core::SmartPtr<SpectralWavetableData>> mSpectral;
};

} // namespace kst::core
