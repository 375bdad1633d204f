// The élastique worker's 1024 frames at stretch 1.5 against the same kit type called directly in the same
// 512-frame chunks with the same settings, its output written to a ring the same way; goal within 1.1 times the
// direct calls, the worker adding only its steering, clamps, reads and control-word switches.
#include "engine/node/ElastiqueKitFactory.h"
#include "engine/sampling/ElastiqueTimeStretchEngine.h"
#include "engine/sampling/TimeStretchWorker.h"
#include "platform/elastique/CElastiqueProV3If.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t FRAMES = 1024;
constexpr std::int32_t CHUNK = 512;
constexpr float RATE = 48000.0f;
// 1 / 1.5 source frames per output frame, in 32.32.
constexpr std::int64_t STEP = (std::int64_t{1} << 32) * 2 / 3;

/// A second of a chord, read round and round.
class LoopReader final : public kst::core::TimeStretchReader {
public:
    LoopReader() : mSource(2 * 48000 + kst::core::ElastiqueTimeStretchEngine::MAX_CHUNK_INPUT)
    {
        for (std::size_t i = 0; i < mSource.size(); ++i) {
            mSource[i] = 0.2f * std::sin(0.0577f * static_cast<float>(i)) + 0.1f * std::sin(0.0131f * static_cast<float>(i));
        }
    }
    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        left = right = mSource.data() + mPosition;
        mPosition = (mPosition + frames) % 48000;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t, std::int32_t) override { return INT64_MAX; }
    void skip(std::int64_t frames) override { mPosition = (mPosition + frames) % 48000; }

private:
    std::vector<float> mSource;
    std::int64_t mPosition = 0;
};

struct Ring {
    std::vector<float> floats = std::vector<float>(16384);
    kst::core::TimeStretchOutput output{16384, 0, floats.data()};
};

void worker(benchmark::State& state)
{
    kst::core::ElastiqueKitFactory kits(RATE);
    kst::core::installElastiqueInstanceFactory(&kits);
    kst::core::ElastiqueTimeStretchEngine engine(2, 48000, 48000, static_cast<std::int32_t>(state.range(0)), 128);
    LoopReader reader;
    Ring ring;
    for (auto _ : state) {
        engine.process(reader, ring.output, FRAMES, STEP, 0, 1.0f, 0.0f);
        benchmark::DoNotOptimize(ring.floats.data());
    }
    kst::core::installElastiqueInstanceFactory(nullptr);
}
BENCHMARK(worker)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void directKit(benchmark::State& state)
{
    platform::CElastiqueProV3If* kit = platform::CElastiqueProV3If::create(CHUNK, 2, static_cast<std::int32_t>(state.range(0)), RATE);
    kit->initialMode(0);
    LoopReader reader;
    Ring ring;
    float left[1024];
    float right[1024];
    for (auto _ : state) {
        for (std::int32_t done = 0; done < FRAMES; done += CHUNK) {
            float pitch = 1.0f;
            kit->setStretchPitch(1.5f, pitch, false);
            kit->setEnvelopeFactor(1.0f);
            const std::int32_t need = kit->framesNeeded(CHUNK);
            const float* in[2] = {nullptr, nullptr};
            reader.read(need, in[0], in[1]);
            float* out[2] = {left, right};
            if (kit->process(in, need, out) == 0) {
                ring.output.writeFrames(CHUNK, left, right);
            }
        }
        benchmark::DoNotOptimize(ring.floats.data());
    }
    platform::CElastiqueProV3If::destroy(kit);
}
BENCHMARK(directKit)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

} // namespace
