// engine/graph/EventRecords.h — the fixed-size event records that event buffers carry, other than the note
// event. Every record begins with its int32 time in 1/256 frame from the start of the current block (frame =
// time >> 8) and is 8-byte aligned, so its size is a whole number of 8-byte words; the port type code of each
// record's buffer is given in EventBuffer.h. The meaning of the payloads belongs to the processors that write
// and read them.
#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace engine
