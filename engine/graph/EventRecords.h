// engine/graph/EventRecords.h — the fixed-size event records that event buffers carry, other than the note
// event. Every record begins with its int32 time in 1/256 frame from the start of the current block (frame =
// time >> 8) and is 8-byte aligned, so its size is a whole number of 8-byte words; the port type code of each
// record's buffer is given in EventBuffer.h. The meaning of the payloads belongs to the processors that write
// and read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {

struct alignas(8) Event {
    std::int32_t time;
};

struct alignas(8) FloatEvent {
    std::int32_t time;
    float value;
};

template <typename T, std::size_t N>
struct alignas(8) ArrayEvent {
    std::int32_t time;
    T values[N];
};

struct alignas(8) MidiEvent {
    std::int32_t time;
    /// Status in bits 0-7, first data byte in bits 8-14, second in bits 16-22.
    std::int32_t message;
};

struct alignas(8) IntEvent {
    std::int32_t time;
    std::int32_t value;
};

struct alignas(8) NoteTriggerEvent {
    std::int32_t time;
    /// 1 on, 0 off.
    std::uint8_t gate;
    std::uint8_t key;
    /// 1 to 127.
    std::uint8_t velocity;
    std::uint8_t unisonIndex;
    std::uint8_t channel;
};

template <typename T>
struct alignas(8) InterpolatedAutomationEvent {
    std::int32_t time;
    T value;
    bool isActive;
    std::int32_t rampSamples;
};

template <typename T>
struct alignas(8) AutomationEvent {
    std::int32_t time;
    T value;
    bool isActive;
};

struct alignas(8) BoolEvent {
    std::int32_t time;
    /// 0 false, otherwise true.
    std::uint8_t value;
};

/// Biquad coefficients normalised so that a0 = 1, reached over transitionFrames frames.
struct alignas(8) BiquadEvent {
    std::int32_t time;
    std::int32_t transitionFrames;
    double a1;
    double a2;
    double b0;
    double b1;
    double b2;
};

template <typename T>
struct alignas(8) PointerEvent {
    std::int32_t time;
    T* value;
};

/// The spectral atoms' event on port code 0x8008 (a generic event of 8 payload bytes, so a 16-byte record).
/// spectrum holds binCount interleaved complex bins (real, imaginary): bins 0 .. N/2 of the forward transform
/// divided by N, then bins N/2 + 1 .. N − 1 as the conjugates of bins N/2 − 1 .. 1. It belongs to the producer
/// and is valid only within the block of the event. The bin count fills the record's last word, which an 8-byte
/// generic payload never reaches: consumers that know this record check it before reading N bins.
/// The address sits unaligned at bytes 4 to 11, where an 8-byte generic payload starts, so it is kept as bytes.
struct alignas(8) SpectrumEvent {
    static constexpr std::int32_t PORT_CODE = 0x8008;
    std::int32_t time;
    unsigned char spectrumAddress[sizeof(const float*)];
    std::int32_t binCount;

    static SpectrumEvent make(std::int32_t time, const float* spectrum, std::int32_t binCount) noexcept
    {
        SpectrumEvent event{time, {}, binCount};
        std::memcpy(event.spectrumAddress, &spectrum, sizeof spectrum);
        return event;
    }
    const float* getSpectrum() const noexcept
    {
        const float* spectrum = nullptr;
        std::memcpy(&spectrum, spectrumAddress, sizeof spectrum);
        return spectrum;
    }
};
static_assert(sizeof(SpectrumEvent) == 16 && offsetof(SpectrumEvent, spectrumAddress) == 4 &&
              offsetof(SpectrumEvent, binCount) == 12);

} // namespace engine
