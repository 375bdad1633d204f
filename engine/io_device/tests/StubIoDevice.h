// engine/io_device/tests/StubIoDevice.h — a device without hardware for tests and benchmarks: it opens, starts and
// stops without doing anything, reads nothing and writes nowhere, in the format it was made with.
// A test device derives from it (or from it over another device base) and overrides only what it watches.
#pragma once

#include "engine/io_device/IoDevice.h"

#include <cstdint>
#include <utility>

namespace engine::tests {

struct StubFormat {
    bool realtime = true;
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    double sampleRate = 48000.0;
    std::int32_t bufferSize = 256;
};

template <class Base = IoDevice>
class StubIoDevice : public Base {
public:
    template <class... BaseArguments>
    explicit StubIoDevice(const StubFormat& format, BaseArguments&&... arguments)
        : Base(std::forward<BaseArguments>(arguments)...), mFormat(format)
    {
    }

    bool isRealtime() const override { return mFormat.realtime; }
    std::int32_t getInputLatency() const override { return 0; }
    std::int32_t getOutputLatency() const override { return 0; }
    void open() override {}
    void close() override {}
    void doStartProcessing() override {}
    void doStopProcessing() override {}
    std::int32_t getInputChannelCount() const override { return mFormat.inputs; }
    std::int32_t getOutputChannelCount() const override { return mFormat.outputs; }
    double getSampleRate() const override { return mFormat.sampleRate; }
    std::int32_t getBufferSize() const override { return mFormat.bufferSize; }
    void readInputs(AudioBuffer&, const std::int32_t*, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void writeOutputs(const AudioBuffer&, const std::int32_t*, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
    }

private:
    const StubFormat mFormat;
};

} // namespace engine::tests
