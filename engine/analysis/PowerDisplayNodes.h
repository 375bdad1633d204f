// engine/analysis/PowerDisplayNodes.h — the two displays that publish power spectra into their records (an int32
// counter, then the power of bins 0 .. N/2 − 1, N = 2^order): the spectrum readout squares the spectra an FFT atom
// hands it, the spectrum analyser windows overlapping frames of its audio input and transforms them itself.
//
// The order reaches the node only as a message to the audio thread, so everything is made on the document thread
// while the node is built: its record is resolved with the front end's size for it, and the analyser makes the
// frame, FFT plan and scratch (SpectrumFrameState) of every order whose values that record holds; an order
// message may also bring a state of its own, the replaced one leaving with the message. Audio thread once in the
// graph: the process functions never allocate, lock or call the system. Values are written only for orders 2 to
// 16 and only into a record resolved for all 4 + 2N bytes; the counter is stored before the values.
#pragma once

#include "engine/analysis/AnalysisNodes.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

struct IppsFFTSpec_R_32f;

namespace kst::core {

class SpectrumAnalyserComponent;
class SpectrumReadoutComponent;

/// The analyser's buffers for one FFT order: the input frame, the windowed frame, the CCS spectrum, the power and
/// the real FFT's plan (forward divided by N) with its work buffer. Built on the document thread only.
class SpectrumFrameState final : public base::core::Object {
public:
    /// Throws std::bad_alloc when memory runs out and std::invalid_argument for an order outside 2..16.
    explicit SpectrumFrameState(std::int32_t order);
    ~SpectrumFrameState() override;

    std::int32_t getOrder() const noexcept { return mOrder; }
    std::int32_t getSize() const noexcept { return 1 << mOrder; }
    float* getFrame() const noexcept { return mFrame; }
    /// The N/2 values the last analysis gave.
    const float* getPower() const noexcept { return mPower; }

    /// frame × window, forward FFT divided by N, power of bins 0 .. N/2 − 1. The frame is left as it was.
    void analyse(const float* window) noexcept;

private:
    void releaseBuffers() noexcept;

    std::int32_t mOrder;
    float* mFrame = nullptr;
    float* mWindowed = nullptr;
    float* mSpectrum = nullptr;
    float* mPower = nullptr;
    unsigned char* mPlanMemory = nullptr;
    unsigned char* mWork = nullptr;
    IppsFFTSpec_R_32f* mPlan = nullptr;
};

class SpectrumReadoutComponentNode : public SharedMemoryAnalysisAtomNode {
public:
    /// One int32: the FFT order. The analyser's may carry, second, the counted SpectrumFrameState for it.
    static constexpr std::uint32_t ORDER_MESSAGE = 2;
    static constexpr std::int32_t MIN_ORDER = 2;
    static constexpr std::int32_t MAX_ORDER = 16;
    static constexpr std::size_t VALUES_OFFSET = 4;

    static constexpr bool analysesOrder(std::int32_t order) noexcept
    {
        return order >= MIN_ORDER && order <= MAX_ORDER;
    }
    /// 4 + 2N bytes for an order that is analysed; the counter alone for any other.
    static constexpr std::size_t recordSizeFor(std::int32_t order) noexcept
    {
        return analysesOrder(order) ? VALUES_OFFSET + 2 * (std::size_t{1} << order) : VALUES_OFFSET;
    }
    /// The largest order whose values a record of size bytes holds; MIN_ORDER − 1 for none.
    static constexpr std::int32_t largestOrderFor(std::size_t size) noexcept
    {
        std::int32_t order = MIN_ORDER - 1;
        while (order < MAX_ORDER && recordSizeFor(order + 1) <= size) {
            ++order;
        }
        return order;
    }

    explicit SpectrumReadoutComponentNode(SpectrumReadoutComponent& component);
    /// Without a model: the given helper node (may be null), the order, and the bytes its record is known to have
    /// inside its chunk.
    SpectrumReadoutComponentNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                                 std::int32_t order, std::size_t resolvedSize) noexcept;

    std::int32_t getOrder() const noexcept { return mOrder; }
    std::size_t getResolvedSize() const noexcept { return mResolvedSize; }
    std::int32_t getFrameCounter() const noexcept { return mFrameCounter; }

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// Spectrum events (0x8008) on inport 0; no port beyond it.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// Inport 0 only.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

protected:
    /// The record while the order is analysed and the record was resolved for all its bytes; else null.
    void* writableRecord() const noexcept;
    /// The counter into the record, then advanced.
    void storeCounter(void* record) noexcept;
    /// After order changed, with the order message (audio thread).
    virtual void onFftOrderChanged(engine::Arguments* arguments);
    virtual bool canProcess() const noexcept;

    const engine::Outport* mInput = nullptr;
    std::int32_t mOrder = 0;

private:
    std::int32_t mFrameCounter = 0;
    std::size_t mResolvedSize = VALUES_OFFSET;
};

class SpectrumAnalyserComponentNode final : public SpectrumReadoutComponentNode {
public:
    static constexpr std::uint32_t WINDOW_MESSAGE = 3;
    static constexpr std::uint32_t OVERLAP_MESSAGE = 4;
    static constexpr std::uint32_t FALL_MESSAGE = 5;

    explicit SpectrumAnalyserComponentNode(SpectrumAnalyserComponent& component);
    /// Without a model; frame states are built for every order the resolved record holds. Document thread.
    SpectrumAnalyserComponentNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode,
                                  std::int32_t order, std::size_t resolvedSize, std::int32_t window, double overlap,
                                  float fall);

    /// The order message for order: the order and, for an analysed order, a new frame state. Document thread.
    static engine::Arguments* makeOrderMessage(std::int32_t order);
    /// Samples kept for the next frame: (int)(overlap × N) limited to 0 .. N − 1.
    static std::int32_t keptSamplesFor(double overlap, std::int32_t n) noexcept;

    std::int32_t getFill() const noexcept { return mFill; }
    std::int32_t getKeptSamples() const noexcept { return mKept; }
    const float* getWindow() const noexcept { return mWindow; }

    /// Mono audio on inport 0.
    std::uint32_t getInportKind(std::uint32_t index) const override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    /// The frame state of the order: the one the order message brought (the one it replaces leaves with the
    /// message), else the one made while the node was built; none beyond the record's room.
    void onFftOrderChanged(engine::Arguments* arguments) override;
    bool canProcess() const noexcept override;
    /// Window row, kept samples and an empty frame for the state's order.
    void takeOrder() noexcept;
    void completeFrame(void* record) noexcept;
    void makeStates();

    base::core::SmartPtr<SpectrumFrameState> mStates[MAX_ORDER + 1];
    SpectrumFrameState* mState = nullptr;
    std::int32_t mWindowFunction = 0;
    const float* mWindow = nullptr;
    double mOverlap = 0.0;
    std::int32_t mKept = 0;
    float mFall = 0.0f;
    std::int32_t mFill = 0;
};

} // namespace kst::core
