// The spectrum analyser in the same run as its yardsticks: one frame of 4,096 samples (window, FFT, power and the
// falling peak) against a plain program doing the same with KISS FFT on the same samples (goal: within 1.2x), and a
// block of 256 frames that completes no frame against a plain copy of the same samples (goal: within 1.5x).
#include "engine/analysis/PowerDisplayNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/WindowTable.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kst::core::EngineSharedMemoryHelperNode;
using Analyser = kst::core::SpectrumAnalyserComponentNode;

// Given to the analyser and to the window table alike, so both sides weight the samples with the
// same window.
constexpr std::int32_t HANNING = 4;
constexpr std::int32_t ORDER = 12;
constexpr std::int32_t N = 1 << ORDER;
constexpr float FALL = 0.5f;

// An analyser with its input, its record and a context, ready to run. The two plain benchmarks
// build one as well, but only for its input samples.
struct AnalyserRig {
    AnalyserRig(std::int32_t order, std::uint32_t frames)
        : input(static_cast<std::uint32_t>(N), 1),
          record(8 + Analyser::recordSizeFor(kst::core::SpectrumReadoutComponentNode::MAX_ORDER)),
          helper(new EngineSharedMemoryHelperNode(nullptr)),
          node(new Analyser(nullptr, helper, order, record.size() - 8, HANNING, 0.0, FALL))
    {
        // Fills all 4,096 samples whatever the block length; frames must not exceed N, or a block
        // would read past the input.
        float* samples = input.getBuffer()->getSamples();
        for (std::int32_t i = 0; i < N; ++i) {
            samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        }
        input.getBuffer()->setStride(1);
        // The slot starts 8 bytes into the record, which is why the node is told record.size() -
        // 8. The record is sized for the largest order, so an order message needs no new memory.
        helper->setSlotAddress(record.data() + 8);
        engine::Arguments on;
        on.addBool(true);
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
        node->connectInport(0, &input);
        // Comes last, once the input is connected and publishing is on, so that the function is
        // chosen for that state.
        node->updateProcessFunc(nullptr);
        context.blockFrames = frames;
    }

    // Members are built in this order, not in that of the initialiser list: node needs the size of
    // record and the helper, so both must stay above it.
    engine::AudioOutport input;
    std::vector<unsigned char> record;
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<Analyser> node;
    engine::Context context;
};

void BM_AnalyserFrame(benchmark::State& state)
{
    // Block and frame are both 4,096 samples long, so each call completes one frame.
    AnalyserRig rig(ORDER, N);
    for (auto _ : state) {
        rig.node->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_PlainKissFrame(benchmark::State& state)
{
    AnalyserRig rig(ORDER, N);
    const float* samples = rig.input.getBuffer()->getSamples();
    const float* window = engine::WindowTable::get().getWindow(false, HANNING, ORDER);
    kiss_fftr_cfg plan = kiss_fftr_alloc(N, 0, nullptr, nullptr);
    std::vector<float> frame(N);
    std::vector<float> windowed(N);
    // A real transform of N samples gives N / 2 + 1 bins; the power loop leaves out the last one.
    std::vector<kiss_fft_cpx> bins(N / 2 + 1);
    std::vector<float> peak(N / 2);
    for (auto _ : state) {
        std::memcpy(frame.data(), samples, sizeof(float) * N);
        for (std::int32_t i = 0; i < N; ++i) {
            windowed[i] = frame[i] * window[i];
        }
        kiss_fftr(plan, windowed.data(), bins.data());
        constexpr float SCALE = 1.0f / static_cast<float>(N);
        for (std::int32_t k = 0; k < N / 2; ++k) {
            const float re = bins[k].r * SCALE;
            const float im = bins[k].i * SCALE;
            // The peak rises at once and otherwise halves each frame: 0.8 followed by silence
            // gives 0.4, then 0.2. It carries over between iterations, so the vector is made
            // outside the loop.
            peak[k] = std::max(re * re + im * im, FALL * peak[k]);
        }
        benchmark::DoNotOptimize(peak.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(plan);
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_AnalyserCollect(benchmark::State& state)
{
    // Order 16 collects 65,536 samples a frame; the frame is restarted before it completes, outside the timing.
    AnalyserRig rig(16, 256);
    std::int32_t blocks = 0;
    for (auto _ : state) {
        rig.node->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
        // 200 blocks hold 51,200 samples, short of the 65,536 that would complete a frame at block
        // 256.
        if (++blocks == 200) {
            state.PauseTiming();
            engine::Arguments other;
            // The order goes to 15 and back to 16, so the analyser is left with the order it was
            // built with.
            other.addInt32(15);
            rig.node->handleMessage(Analyser::ORDER_MESSAGE, &other);
            engine::Arguments back;
            back.addInt32(16);
            rig.node->handleMessage(Analyser::ORDER_MESSAGE, &back);
            blocks = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_PlainCopy(benchmark::State& state)
{
    AnalyserRig rig(2, 256);
    const float* samples = rig.input.getBuffer()->getSamples();
    std::vector<float> frame(65536);
    std::int32_t fill = 0;
    for (auto _ : state) {
        std::memcpy(frame.data() + fill, samples, sizeof(float) * 256);
        // The offset wraps after the same 200 blocks as the analyser's, so both write through
        // 51,200 floats; the last copy starts at 50,944.
        fill = fill + 256 == 200 * 256 ? 0 : fill + 256;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

} // namespace

BENCHMARK(BM_AnalyserFrame);
BENCHMARK(BM_PlainKissFrame);
BENCHMARK(BM_AnalyserCollect);
BENCHMARK(BM_PlainCopy);
