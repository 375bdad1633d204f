// The arithmetic of AudioBuffer runs through the kernel table: the AVX2 build or its scalar twin.
#include "engine/dsp/AudioBuffer.h"

#include "engine/dsp/internal/KernelTable.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

// Out of line and cold, so that the operations that can raise it save no registers for it on their way to the
// kernel. One instance, and so one assertion site, per operation.
template <int OPERATION>
[[gnu::cold, gnu::noinline]] void powerNotImplemented()
{
    // The condition is a constant false, so the assertion fails whenever control gets here.
    BASE_ASSERT(false, "Not implemented");
}

// Shared guard of powerOf and powerOfTo: only 2, 3 and 4 pass. Powers 0 and 1 are refused just as
// 5 is, although their results would be trivial.
bool isImplementedPower(std::uint32_t power)
{
    return power >= 2 && power <= 4;
}

} // namespace

using kernels::table;

// Passes the buffer itself as the kernel's first argument and the count as its last, the layout
// every forwarder here follows. table() is asked on each call, so no forwarder keeps a kernel
// pointer of its own.
void AudioBuffer::multiply(float factor, std::uint32_t count) noexcept
{
    table().multiply(*this, factor, count);
}

void AudioBuffer::add(float value, std::uint32_t count) noexcept
{
    table().add(*this, value, count);
}

void AudioBuffer::max(float value, std::uint32_t count) noexcept
{
    table().max(*this, value, count);
}

void AudioBuffer::min(float value, std::uint32_t count) noexcept
{
    table().min(*this, value, count);
}

// low goes before high; both are plain floats, so a swapped pair would compile unnoticed.
void AudioBuffer::clamp(float low, float high, std::uint32_t count) noexcept
{
    table().clamp(*this, low, high, count);
}

void AudioBuffer::multiplyAdd(float scale, float offset, std::uint32_t count) noexcept
{
    table().multiplyAdd(*this, scale, offset, count);
}

void AudioBuffer::reciprocal(std::uint32_t count) noexcept
{
    table().reciprocal(*this, count);
}

void AudioBuffer::reciprocalSqrt(std::uint32_t count) noexcept
{
    table().reciprocalSqrt(*this, count);
}

// One argument value selects the operation here and may have no kernel, so the power is tested
// first and the method is not declared noexcept.
void AudioBuffer::powerOf(std::uint32_t power, std::uint32_t count)
{
    // Tested before table() is asked, so with a power such as 5 no kernel runs and the samples
    // stay as they were.
    if (!isImplementedPower(power)) {
        return powerNotImplemented<0>();
    }
    table().powerOf(*this, power, count);
}

void AudioBuffer::amplitudeToDecibels(std::uint32_t count) noexcept
{
    table().amplitudeToDecibels(*this, count);
}

// The overload with a float goes to addValueTo, because the table's addTo entry takes two source
// buffers. Keep overload and entry paired when editing.
void AudioBuffer::addTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    table().addValueTo(*this, source, value, count);
}

void AudioBuffer::multiplyTo(const AudioBuffer& source, float factor, std::uint32_t count) noexcept
{
    table().multiplyValueTo(*this, source, factor, count);
}

// Has the same argument list as subtractFromTo, so only the entry's name tells the two apart.
void AudioBuffer::subtractTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    table().subtractTo(*this, source, value, count);
}

void AudioBuffer::subtractFromTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    table().subtractFromTo(*this, source, value, count);
}

void AudioBuffer::reciprocalTo(const AudioBuffer& source, std::uint32_t count) noexcept
{
    table().reciprocalTo(*this, source, count);
}

void AudioBuffer::maxWithTenthTo(const AudioBuffer& source, std::uint32_t count) noexcept
{
    table().maxWithTenthTo(*this, source, count);
}

void AudioBuffer::powerOfTo(const AudioBuffer& source, std::uint32_t power, std::uint32_t count)
{
    // The same range test as in powerOf, made before source or destination is handed on.
    if (!isImplementedPower(power)) {
        return powerNotImplemented<1>();
    }
    table().powerOfTo(*this, source, power, count);
}

// The overload with a second buffer uses addBuffer, as the table's add is the float form; multiply
// and min follow the same pattern.
void AudioBuffer::add(const AudioBuffer& other, std::uint32_t count) noexcept
{
    table().addBuffer(*this, other, count);
}

void AudioBuffer::multiply(const AudioBuffer& other, std::uint32_t count) noexcept
{
    table().multiplyBuffer(*this, other, count);
}

void AudioBuffer::min(const AudioBuffer& other, std::uint32_t count) noexcept
{
    table().minBuffer(*this, other, count);
}

void AudioBuffer::addTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    table().addTo(*this, a, b, count);
}

void AudioBuffer::multiplyTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    table().multiplyTo(*this, a, b, count);
}

void AudioBuffer::addTwiceTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    table().addTwiceTo(*this, a, b, count);
}

void AudioBuffer::addProduct(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    table().addProduct(*this, a, b, count);
}

// The three source buffers share one type, so input, base and scale are matched to the kernel by
// position alone.
void AudioBuffer::cubeRootMultiplyAddTo(const AudioBuffer& input, const AudioBuffer& base, const AudioBuffer& scale,
                                        float amount, std::uint32_t count) noexcept
{
    table().cubeRootMultiplyAddTo(*this, input, base, scale, amount, count);
}

void AudioBuffer::crossfadeFrom(const AudioBuffer& other, const AudioBuffer& position, std::uint32_t count) noexcept
{
    table().crossfadeFrom(*this, other, position, count);
}

} // namespace engine
