// engine/sampling/ElastiqueTimeStretchEngine.h — the worker of the élastique warp modes: it takes a ready kit
// instance from its flavour's pool in the document's instance cache (or makes one when none is ready), feeds it
// from the engine's reader in chunks of at most 512 output frames and steers the kit's stretch so that the source
// the kit consumes follows the source position the tempo asks for. Built in the engine's restart task; process
// runs in its render tasks and allocates nothing.
#pragma once

#include "engine/sampling/TimeStretchWorker.h"

#include "base/core/Object.h"

#include <cstdint>
#include <memory>

namespace platform {
class CElastiqueProV3If;
}

namespace kst::core {

class ElastiqueInstance;
class ElastiqueInstanceCache;
enum class ElastiqueFlavour : std::uint8_t;

class ElastiqueTimeStretchEngine final : public TimeStretchWorker {
public:
    /// The largest input one chunk reads: the reader's own limit.
    static constexpr std::int32_t MAX_CHUNK_INPUT = 32768;

    /// type: the kit's (0 pro, 1 élastique, 2 eco, 3 solo); an instance for one channel, or two when channels is
    /// 2. Without an instance (a type outside 0..3, or a kit that makes none) the worker plays silence.
    /// Allocates; takes a short lock (the process-wide cache).
    ElastiqueTimeStretchEngine(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                               std::int32_t type, std::int32_t envelopeOrder);
    /// Gives the instance back to the cache it came from (destroys it when there was none).
    ~ElastiqueTimeStretchEngine() override;

    /// The kit keeps its state and the drift history across events.
    void reset() override {}
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    const ElastiqueInstance* getInstance() const noexcept { return mHandle; }
    /// 32.32 source frames the tempo asked for since construction.
    std::int64_t getTotal() const noexcept { return mTotal; }

private:
    /// The step the kit is given for a chunk: 1 / (sourceStep − drift), the drift between the tempo's total and
    /// what the kit consumed, divided by 32768 and kept within half a step.
    float steeredStretch(float nominal, std::int64_t sourceStep) const;
    void runChunk(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t n, float stretch, float pitch,
                  float envelope);

    base::core::SmartPtr<ElastiqueInstanceCache> mCache;
    ElastiqueInstance* mHandle = nullptr;
    platform::CElastiqueProV3If* mInstance = nullptr;
    std::int64_t mTotal = 0;
    /// What a failed read feeds the kit: the stream's missing data is silence.
    std::unique_ptr<float[]> mSilence;
};

} // namespace kst::core
