// engine/dsp/tests/AudioBufferTestSupport.h — owning handles for test buffers, a one-value vector cube root, a
// recorder for the assertions the buffer operations raise, a reader of frame values that follows the stride
// rule, and uniform random floats for the sweeps.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"

#include "base/core/Assert.h"
#include "base/core/StdStringOutputStream.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace engine::tests {

struct FreeBuffer {
    void operator()(AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<AudioBuffer, FreeBuffer>;

inline BufferPtr allocateBuffer(std::uint32_t frames, std::uint32_t channels)
{
    return BufferPtr(AudioBuffer::allocate(frames, channels));
}

/// Channel c of frame f, for constant and per-sample buffers alike.
inline float frameValue(const AudioBuffer& buffer, std::size_t frame, std::size_t channel)
{
    return buffer.getSamples()[channel + static_cast<std::size_t>(buffer.getStride()) * frame];
}

/// The vector cube root of one value, as the kernels take it per lane.
inline float vectorRoot(float value)
{
    std::array<float, 8> values{};
    values.fill(value);
    std::array<float, 8> roots{};
    vectorCubeRoot8(values.data(), roots.data());
    return roots[0];
}

/// The draw of std::uniform_real_distribution<float>(low, high) from a 32-bit engine, made as the standard
/// library makes it, without the long-double logarithm that the library takes at every draw where a sanitizer
/// build does not fold it (a third of a sweep's time there).
inline float uniformFloat(std::mt19937& random, float low, float high)
{
    float canonical = static_cast<float>(random()) * 0x1p-32f;
    if (canonical >= 1.0f) {
        canonical = std::nextafter(1.0f, 0.0f);
    }
    return canonical * (high - low) + low;
}

/// Routes assertion failures into lines() while alive, so the handler returns instead of aborting.
class AssertionRecorder {
public:
    AssertionRecorder() { base::core::assertionListener = new base::core::StdStringOutputStream(mLines); }
    ~AssertionRecorder() { base::core::assertionListener = mPrevious; }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    const std::string& lines() const { return mLines; }

private:
    const base::core::SmartPtr<base::core::OutputStream> mPrevious = base::core::assertionListener;
    std::string mLines;
};

} // namespace engine::tests
