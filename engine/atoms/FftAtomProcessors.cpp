/*
 * Turns audio into a stream of windowed spectra and such a stream back into audio, a block at a
 * time. The forward side gathers samples in one frame buffer across blocks, and each full frame is
 * windowed, transformed into the next ring slot and announced by a record that points at that
 * slot. The inverse side plays the current frame until a record's time, then swaps in the newly
 * transformed frame with the unread rest of the old one added. Both need configure() to have
 * succeeded first, since process() uses the plan, window and buffers unchecked.
 */
#include "engine/atoms/FftAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/WindowTable.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "platform/ipp/IppFftCcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kst::common_atoms {

namespace {

using engine::SpectrumEvent;
using engine::WindowTable;

/// Most records an event buffer holds.
constexpr std::int32_t MAX_EVENT_CAPACITY = 65535;

// Zeroed memory for count floats. The upper bound keeps the size in bytes within an int: 536870911
// floats at most. The zeros matter to the inverse processor, which plays its first frame slot
// before any spectrum has arrived.
std::unique_ptr<float, IppRelease> allocateFloats(std::int64_t count)
{
    if (count < 1 || count > INT32_MAX / static_cast<std::int64_t>(sizeof(float))) {
        throw std::bad_alloc();
    }
    std::unique_ptr<float, IppRelease> block(ippsMalloc_32f(static_cast<int>(count)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(block.get(), 0, static_cast<std::size_t>(count) * sizeof(float));
    return block;
}

std::unique_ptr<std::uint8_t, IppRelease> allocateBytes(int count)
{
    std::unique_ptr<std::uint8_t, IppRelease> block(ippsMalloc_8u(count));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

/// The table's entry, or the one held when the message names no entry.
const float* windowOrKept(const float* kept, const engine::Arguments* arguments, std::int32_t order) noexcept
{
    // The message carries the window value first and the flag second, the reverse of getWindow's
    // parameters. Keeping the old pointer means a bad message never leaves the processor without a
    // window.
    if (arguments == nullptr || arguments->getCount() < 2) {
        return kept;
    }
    const float* entry = WindowTable::get().getWindow(arguments->getBool(1), arguments->getInt32(0), order);
    return entry != nullptr ? entry : kept;
}

const float* windowOf(const SpectralSettings& settings)
{
    const float* entry = WindowTable::get().getWindow(settings.squareRoot, settings.window, settings.order);
    // A window value outside the table is rectangular rather than no window at all.
    return entry != nullptr ? entry : WindowTable::get().getWindow(false, 0, settings.order);
}

} // namespace

void IppRelease::operator()(void* block) const noexcept
{
    ippsFree(block);
}

SpectralPlan::SpectralPlan(std::int32_t order)
{
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, &specSize, &initSize, &workSize) !=
        ippStsNoErr) {
        throw std::bad_alloc();
    }
    // mSpec points into this memory, so both must live equally long. The init buffer serves only
    // the call below and goes when the constructor ends.
    mSpecMemory = allocateBytes(specSize);
    mWork = allocateBytes(workSize);
    const std::unique_ptr<std::uint8_t, IppRelease> init = allocateBytes(initSize);
    if (ippsFFTInit_R_32f(&mSpec, order, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, mSpecMemory.get(), init.get()) !=
        ippStsNoErr) {
        throw std::bad_alloc();
    }
}

// Writes N + 2 floats, bins 0 to N/2. Both directions share mWork, so although the methods are
// const, one plan cannot run two transforms at once.
void SpectralPlan::forward(const float* samples, float* bins) const noexcept
{
    ippsFFTFwd_RToCCS_32f(samples, bins, mSpec, mWork.get());
}

// Reads only bins 0 to N/2, so the mirrored upper half of a full spectrum is ignored. No scaling
// is applied here, as the forward transform has already divided by N.
void SpectralPlan::inverse(const float* bins, float* samples) const noexcept
{
    ippsFFTInv_CCSToR_32f(bins, samples, mSpec, mWork.get());
}

// --- forward -------------------------------------------------------------------------------------------------

FftAtomProcessor::FftAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(engine::createEventBuffer(SpectrumEvent::PORT_CODE, 32)),
      mBlockFrames(getBlockFrames(layout.oversamplingShift))
{
}

FftAtomProcessor::~FftAtomProcessor() = default;

std::int32_t FftAtomProcessor::keepOf(double overlap, std::int32_t n) noexcept
{
    // NaN is caught first because std::clamp would pass it through to the integer cast.
    const double clamped = std::isnan(overlap) ? 0.0 : std::clamp(overlap, 0.0, MAX_OVERLAP);
    // Truncates, so 0.9 of 1024 keeps 921 and 0.9 of 4 keeps 3. The cap of n − 1 guarantees a hop
    // of at least one sample, without which process() would never advance.
    return std::clamp(static_cast<std::int32_t>(clamped * n), 0, std::max(n - 1, 0));
}

std::int32_t FftAtomProcessor::ringSizeOf(std::int32_t order, std::uint32_t blockFrames) noexcept
{
    const std::int32_t n = std::int32_t{1} << order;
    const std::int64_t hop = n - keepOf(MAX_OVERLAP, n);
    // The rounded-up quotient is the most frames one block can complete. The extra slot spares the
    // last spectrum of the previous block. With N = 1024 the smallest hop is 103, so a block of 64
    // frames gives 1 + 1 = 2. The cap below keeps the result within the 16 bits configure() passes
    // to reserve().
    const std::int64_t frames = (std::int64_t{blockFrames} + hop - 1) / hop + 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(frames, MAX_EVENT_CAPACITY));
}

void FftAtomProcessor::configure(const SpectralSettings& settings)
{
    // Leaving mPlan null is what marks the processor as unconfigured for chooseProcessFunc() and
    // handleMessage().
    if (!WindowTable::coversOrder(settings.order)) {
        return;
    }
    const std::int32_t n = std::int32_t{1} << settings.order;
    const std::int32_t ringSize = ringSizeOf(settings.order, mBlockFrames);
    auto plan = std::make_unique<SpectralPlan>(settings.order);
    // A slot holds N complex bins, 2N floats, and two floats to spare. The plan is stored only
    // after the allocations, so a throw on first use leaves mPlan null.
    mRing = allocateFloats(std::int64_t{ringSize} * (2 * n + 2));
    mFrame = allocateFloats(n);
    mScratch = allocateFloats(n);
    mOutput.getBuffer()->reserve(static_cast<std::uint16_t>(ringSize));
    mPlan = std::move(plan);
    mOrder = settings.order;
    mN = n;
    mRingSize = ringSize;
    mKeep = keepOf(settings.overlap, n);
    mWindow = windowOf(settings);
}

engine::Inport* FftAtomProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mInput : nullptr;
}

engine::Outport* FftAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc FftAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mPlan == nullptr || mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &FftAtomProcessor::process);
}

void FftAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (mPlan == nullptr || arguments == nullptr) {
        return;
    }
    if (messageId == WINDOW_MESSAGE) {
        mWindow = windowOrKept(mWindow, arguments, mOrder);
    } else if (messageId == OVERLAP_MESSAGE && arguments->getCount() >= 1) {
        // Takes effect when the next frame is emitted; the samples already gathered stay. The ring
        // needs no resizing because it was sized for the largest overlap.
        mKeep = keepOf(arguments->getDouble(0), mN);
    }
}

void FftAtomProcessor::emitSpectrum(std::uint32_t position) noexcept
{
    float* spectrum = mRing.get() + static_cast<std::size_t>(mNextSpectrum) * static_cast<std::size_t>(2 * mN + 2);
    mNextSpectrum = mNextSpectrum + 1 == mRingSize ? 0 : mNextSpectrum + 1;
    // The product goes to the scratch buffer so that mFrame keeps the unwindowed samples: the kept
    // ones get a different part of the window in the next frame.
    ippsMul_32f(mFrame.get(), mWindow, mScratch.get(), mN);
    mPlan->forward(mScratch.get(), spectrum);
    // Fills in the upper half as conjugates of the lower, in place. For N = 4 the transform wrote
    // bins 0 to 2, and this adds bin 3 from bin 1.
    ippsConjCcs_32fc_I(reinterpret_cast<Ipp32fc*>(spectrum), mN);
    // A full event buffer drops the record, but the frame still advances below, so later frames
    // keep their timing. The time has 8 fractional bits: position 10 becomes 2560.
    if (void* record = mOutput.getBuffer()->appendRecord()) {
        const SpectrumEvent event = SpectrumEvent::make(static_cast<std::int32_t>(position << 8), spectrum, mN);
        std::memcpy(record, &event, sizeof event);
    }
    // The last mKeep samples become the start of the next frame. Source and destination overlap
    // once more than half is kept, hence memmove.
    std::memmove(mFrame.get(), mFrame.get() + (mN - mKeep), static_cast<std::size_t>(mKeep) * sizeof(float));
    mFill = mKeep;
}

void FftAtomProcessor::process(const engine::Context* context)
{
    mOutput.getBuffer()->clear();
    const std::uint32_t frames = context->blockFrames;
    const engine::AudioBuffer* input = mInput.getBuffer();
    const float* samples = input != nullptr ? input->getSamples() : nullptr;
    const std::int32_t stride = input != nullptr ? input->getStride() : 0;
    std::uint32_t position = 0;
    while (position < frames) {
        // Checked before filling, so a frame completed by the block's last sample goes out at
        // position 0 of the next block and its time stays inside a block. It also ensures there is
        // room for at least one sample below.
        if (mFill == mN) {
            emitSpectrum(position);
        }
        const std::uint32_t count = std::min(static_cast<std::uint32_t>(mN - mFill), frames - position);
        float* target = mFrame.get() + mFill;
        // Without input, silence is framed, so spectra keep coming at the same rate. A stride of 0
        // means one value stands for the whole block.
        if (samples == nullptr) {
            std::fill(target, target + count, 0.0f);
        } else if (stride == 0) {
            std::fill(target, target + count, samples[0]);
        } else if (stride == 1) {
            std::memcpy(target, samples + position, count * sizeof(float));
        } else {
            for (std::uint32_t k = 0; k < count; ++k) {
                target[k] = samples[static_cast<std::size_t>(position + k) * static_cast<std::size_t>(stride)];
            }
        }
        mFill += static_cast<std::int32_t>(count);
        position += count;
    }
}

// --- inverse -------------------------------------------------------------------------------------------------

IfftAtomProcessor::IfftAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), [&layout] {
          // Codes 0 to 3 give 1, 2, 4 or 8 channels; other codes, or no outport code, give one.
          const std::int32_t code = layout.outportCodes.empty() ? 0 : layout.outportCodes[0];
          return code >= 0 && code <= 3 ? 1u << code : 1u;
      }())
{
}

IfftAtomProcessor::~IfftAtomProcessor() = default;

void IfftAtomProcessor::configure(const SpectralSettings& settings)
{
    if (!WindowTable::coversOrder(settings.order)) {
        return;
    }
    const std::int32_t n = std::int32_t{1} << settings.order;
    auto plan = std::make_unique<SpectralPlan>(settings.order);
    mFrames = allocateFloats(2 * std::int64_t{n});
    mPlan = std::move(plan);
    mOrder = settings.order;
    mN = n;
    mWindow = windowOf(settings);
}

engine::Inport* IfftAtomProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mInput : nullptr;
}

engine::Outport* IfftAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc IfftAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mPlan == nullptr || mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &IfftAtomProcessor::process);
}

void IfftAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (mPlan != nullptr && messageId == WINDOW_MESSAGE) {
        mWindow = windowOrKept(mWindow, arguments, mOrder);
    }
}

void IfftAtomProcessor::writeOutput(float* samples, std::int32_t channels, std::int32_t from, std::int32_t to) noexcept
{
    const float* frame = mFrames.get() + static_cast<std::size_t>(mCurrent) * static_cast<std::size_t>(mN);
    // Limits reading to what is left of the frame, so mRead never passes mN however long the gap
    // to the next spectrum is.
    const std::int32_t copied = std::min(to - from, mN - mRead);
    for (std::int32_t k = 0; k < to - from; ++k) {
        const float value = k < copied ? frame[mRead + k] : 0.0f;
        float* out = samples + static_cast<std::size_t>(from + k) * static_cast<std::size_t>(channels);
        for (std::int32_t c = 0; c < channels; ++c) {
            out[c] = value;
        }
    }
    mRead += copied;
}

void IfftAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const auto frames = static_cast<std::int32_t>(context->blockFrames);
    const std::int32_t channels = output.getChannelCount();
    float* samples = output.getSamples();
    const engine::EventBufferBase* events = mInput.getBuffer();
    const std::int32_t count = events != nullptr ? events->getCount() : 0;
    std::int32_t written = 0;
    for (std::int32_t index = 0; index < count; ++index) {
        SpectrumEvent event;
        std::memcpy(&event, events->getRecord(static_cast<std::uint32_t>(index)), sizeof event);
        const float* spectrum = event.getSpectrum();
        // Times before the block, out of order or past its end, and spectra of another size, are not this
        // block's frames of this size.
        if (event.time < 0 || (event.time >> 8) < written || (event.time >> 8) >= frames || event.binCount != mN ||
            spectrum == nullptr) {
            continue;
        }
        const std::int32_t at = event.time >> 8;
        // The old frame must be played up to this time first, since the overlap-add below takes
        // only what is still unread. Two records at the same frame write nothing in between, and
        // their frames are summed.
        writeOutput(samples, channels, written, at);
        written = at;
        const std::int32_t next = 1 - mCurrent;
        float* previous = mFrames.get() + static_cast<std::size_t>(mCurrent) * static_cast<std::size_t>(mN);
        float* frame = mFrames.get() + static_cast<std::size_t>(next) * static_cast<std::size_t>(mN);
        mPlan->inverse(spectrum, frame);
        ippsMul_32f_I(mWindow, frame, mN);
        // With N = 1024 and 512 samples read, old samples 512 to 1023 are added to new samples 0
        // to 511. The old frame already contains the tails of those before it, so two slots
        // suffice for any number of overlapping frames.
        if (mRead < mN) {
            ippsAdd_32f_I(previous + mRead, frame, mN - mRead);
        }
        mCurrent = next;
        mRead = 0;
    }
    // Plays on to the end of the block; without records this covers the whole block.
    writeOutput(samples, channels, written, frames);
    // The samples are interleaved, so one frame is as many floats as there are channels.
    output.setStride(channels);
}

} // namespace kst::common_atoms
