// engine/graph/OutportConverter.h — adapters that feed a consumer from an outport of another oversampling rate
// or channel layout. An audio converter chains small processors (halvings of the rate, a channel conversion,
// doublings of the rate), each run in the context of its own rate; an event converter copies the event stream
// with its times rescaled to the consumer's rate. The converter's outport 0 is the last stage's output. A
// converter whose only stage runs at the engine's rate hands out that stage's process function, so it costs
// nothing per block. The node layer builds, caches and owns them: built with the module that uses them, off the
// audio thread, and kept across relinks, where a replaced source outport of the same format only feeds the first
// stage anew; they run on the audio thread like every processable.
#pragma once

#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

/// Makes the processors that converters chain. The node layer passes the engine's resamplers, channel converter
/// and event resampler; any set of processors with one inport and one outport of the layout's codes serves.
class ConverterProcessorFactory {
public:
    virtual ~ConverterProcessorFactory() = default;

    /// Runs at the layout's shift and writes the rate one shift below; polyphase selects the filtered kind.
    virtual std::unique_ptr<Processor> createDownsampler(const ProcessorPortLayout& layout,
                                                         bool polyphase) const = 0;
    /// Converts from the layout's inport code to its outport code at one rate.
    virtual std::unique_ptr<Processor> createChannelConverter(const ProcessorPortLayout& layout) const = 0;
    /// Runs at the layout's shift and reads the rate one shift below; polyphase selects the filtered kind.
    virtual std::unique_ptr<Processor> createUpsampler(const ProcessorPortLayout& layout, bool polyphase) const = 0;
    /// Copies an event stream, multiplying its times by 2^shiftDifference.
    virtual std::unique_ptr<Processor> createEventResampler(const ProcessorPortLayout& layout,
                                                            std::int32_t shiftDifference) const = 0;
};

class OutportConverter : public Processable {
public:
    /// The outport whose data is converted; not owned, it must outlive the converter.
    Outport* getSource() const noexcept { return mSource; }
    bool isEvent() const noexcept { return mIsEvent; }
    /// Feeds the first stage from another outport of the same type, rate and channels (one that replaced the
    /// source), so that the converter serves on without being built again.
    void setSource(Outport* source);

    void start() override { setStarted(true); }
    void stop() override { setStarted(false); }

protected:
    OutportConverter(Outport* source, bool isEvent) noexcept;

    /// The stage that reads the source; null while there is none.
    virtual Processor* getFirstStage() const noexcept = 0;

    /// Feeds the processor's inport 0 from input and makes this converter its owner, which chooses its
    /// process function; a later change of that choice reaches this converter.
    void adopt(Processor& processor, const Outport* input);

private:
    Outport* mSource;
    bool mIsEvent;
};

class AudioOutportConverter final : public OutportConverter {
public:
    explicit AudioOutportConverter(Outport* source) noexcept : OutportConverter(source, false) {}
    ~AudioOutportConverter() override;

    /// Appends a stage that runs in the context of the given shift, fed by the previous stage's outport 0 or,
    /// for the first stage, by the source.
    void append(std::unique_ptr<Processor> processor, std::uint32_t shift);

    std::uint32_t getStageCount() const noexcept { return static_cast<std::uint32_t>(mProcessors.size()); }
    Processor* getStage(std::uint32_t index) const noexcept { return mProcessors[index].get(); }
    std::uint32_t getStageShift(std::uint32_t index) const noexcept { return mShifts[index]; }

    /// Index 0: the last stage's outport 0 (std::out_of_range without stages); other indices: null.
    Outport* getOutport(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

protected:
    Processor* getFirstStage() const noexcept override
    {
        return mProcessors.empty() ? nullptr : mProcessors.front().get();
    }

private:
    void process(const Context* context);

    std::vector<std::unique_ptr<Processor>> mProcessors;
    std::vector<std::uint32_t> mShifts;
};

class EventOutportConverter final : public OutportConverter {
public:
    EventOutportConverter(Outport* source, std::unique_ptr<Processor> resampler);

    Processor* getResampler() const noexcept { return mResampler.get(); }

    /// Index 0: the resampler's outport 0; other indices: null.
    Outport* getOutport(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

protected:
    Processor* getFirstStage() const noexcept override { return mResampler.get(); }

private:
    std::unique_ptr<Processor> mResampler;
};

/// The converter from a source outport (port type code sourceCode at sourceShift) to a consumer (consumerCode
/// at consumerShift), with its process function chosen; null when the consumer has no port
/// (NO_CONSUMER_PORT_CODE). Audio stages: one halving per shift from the source's down to the consumer's, then
/// a channel conversion when the codes differ, then one doubling per shift up to the consumer's. An event code on
/// one side and an audio code on the other end the process. Throws what the factory throws.
std::unique_ptr<OutportConverter> createOutportConverter(const ConverterProcessorFactory& factory, Outport* source,
                                                         std::int32_t sourceCode, std::uint32_t sourceShift,
                                                         std::int32_t consumerCode, std::uint32_t consumerShift,
                                                         bool polyphase);

} // namespace engine
