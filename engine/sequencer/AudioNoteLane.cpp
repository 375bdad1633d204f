#include "engine/sequencer/AudioNoteLane.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/node/ProcessSettings.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/processors/MusicalTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/NoteEvent.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <cmath>
#include <numbers>

namespace kst::core {

namespace {

constexpr std::int64_t ONE_BEAT = std::int64_t{1} << 32;
constexpr double INVERSE_ONE_BEAT = 1.0 / 4294967296.0;
constexpr std::uint32_t KEYS = engine::ActiveNoteSet::KEYS;

using enum PlaybackEvent::Kind;

/// What an expression type of the events becomes: its note-event kind and the range within which a value found
/// at the position is worth chasing.
struct ExpressionType {
    std::int32_t kind;
    float chaseLow;
    float chaseHigh;
};

constexpr ExpressionType EXPRESSION_TYPES[] = {
    {engine::NoteEvent::TUNING_EXPRESSION, -24.0f, 24.0f}, {engine::NoteEvent::GAIN_EXPRESSION, 0.0f, 2.0f},
    {engine::NoteEvent::PAN_EXPRESSION, -1.0f, 1.0f},      {engine::NoteEvent::TIMBRE_EXPRESSION, -1.0f, 1.0f},
    {engine::NoteEvent::PRESSURE_EXPRESSION, 0.0f, 1.0f},  {10, 0.0f, 1.0f},
    {12, -24.0f, 24.0f},
};
constexpr std::uint32_t EXPRESSION_TYPE_COUNT = std::size(EXPRESSION_TYPES);

/// The events hold bytes as the front end wrote them: an event is used only when the channel and key (notes) or
/// the player (audio) it names can serve as an index.
bool isUsable(const PlaybackEvent& event) noexcept
{
    switch (event.kind) {
    case NOTE_ON:
    case NOTE_OFF:
    case EXPRESSION: return event.channel < engine::ActiveNoteSet::CHANNELS && event.key < KEYS;
    case AUDIO_START:
    case AUDIO_STOP:
    case AUDIO_POSITION:
    case AUDIO_INTEGER_PARAMETER: return event.key < 2;
    default: return true;
    }
}

double tempoIncrement(const engine::Context& context) noexcept
{
    if (!context.playing || context.tempo == nullptr || context.sampleRate <= 0.0) {
        return 0.0;
    }
    return context.tempo[0] / 60.0 / context.sampleRate * static_cast<double>(ONE_BEAT);
}

/// The play position at time (24.8 within the block).
std::int64_t beatAtTime(const engine::Context& context, std::int32_t time) noexcept
{
    const std::int64_t sample = std::max(time, 0) >> 8;
    const engine::BeatTime* table = context.beatTables[0];
    if (table != nullptr && context.beatTableFrames != 0) {
        const std::int64_t index = std::min<std::int64_t>(sample >> context.oversamplingShift,
                                                          context.beatTableFrames - 1);
        return table[index].getRaw();
    }
    // Measured from the block's first sample, as the table would be.
    return context.beatPositions[0].getRaw() +
           static_cast<std::int64_t>(static_cast<double>(std::max(time, 0) & ~0xFF) / 256.0 * tempoIncrement(context));
}

std::int64_t songBeatAt(const engine::Context& context, std::uint32_t sample) noexcept
{
    // The song table has one entry more than the block: the position after it.
    const std::uint32_t index = std::min(sample >> context.oversamplingShift, context.beatTableFrames);
    return context.beatTables[1][index].getRaw();
}

bool hasSongTable(const engine::Context& context) noexcept
{
    return context.beatTables[1] != nullptr && context.beatTableFrames != 0;
}

/// The beats from sample a to sample b of the block.
std::int64_t beatsBetween(const engine::Context& context, std::uint32_t a, std::uint32_t b) noexcept
{
    const std::uint32_t frames = context.blockFrames;
    b = std::min(b, frames);
    if (a >= b) {
        return 0;
    }
    if (a == 0 && b == frames) {
        return context.mBeatIncrementSum;
    }
    if (hasSongTable(context)) {
        return songBeatAt(context, b) - songBeatAt(context, a);
    }
    return static_cast<std::int64_t>(static_cast<double>(b - a) * tempoIncrement(context));
}

/// The beats from sample i to the next.
std::int64_t incrementAt(const engine::Context& context, std::uint32_t i) noexcept
{
    if (context.mBeatIncrementPerSample != nullptr && context.blockFrames != 0) {
        const std::uint32_t last = (context.blockFrames - 1) >> context.oversamplingShift;
        return context.mBeatIncrementPerSample[std::min(i >> context.oversamplingShift, last)];
    }
    return static_cast<std::int64_t>(tempoIncrement(context));
}

/// The first sample of [split, to) whose song beat reaches the song beat at from plus offset; to - 1 when none
/// does. An offset of 0 or less, or a context without song beats, keeps split.
std::uint32_t findSample(const engine::Context& context, std::uint32_t split, std::uint32_t from, std::uint32_t to,
                         std::int64_t offset) noexcept
{
    if (offset <= 0 || !hasSongTable(context) || split >= to) {
        return split;
    }
    const std::int64_t target = songBeatAt(context, from) + offset;
    std::uint32_t low = split;
    std::uint32_t high = to;
    // First a guess at the split point's tempo, which is right or next to it unless the tempo changes fast.
    const std::int64_t here = songBeatAt(context, split);
    const std::int64_t step = songBeatAt(context, split + 1) - here;
    if (step > 0 && here < target) {
        // In doubles, which divide faster than 64-bit integers; a guess one off is corrected below.
        const double ahead = std::ceil(static_cast<double>(target - here) / static_cast<double>(step));
        const auto guess = static_cast<std::uint32_t>(std::min<double>(split + ahead, to - 1));
        if (songBeatAt(context, guess) >= target) {
            // A tempo that rises after the split point puts the guess late: then the search takes the whole span.
            high = guess;
            low = guess > split + 2 && songBeatAt(context, guess - 2) < target ? guess - 2 : split;
        } else {
            low = guess + 1;
        }
    }
    while (high - low > 16) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (songBeatAt(context, middle) < target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    while (low < high && songBeatAt(context, low) < target) {
        ++low;
    }
    return std::min(low, to - 1);
}

/// findSample over one range [from, to), guessing first from the tempo at from (one division per range): a
/// sample that reaches the target right after one that does not is the first, as song beats never fall within a
/// block. A guess the table does not confirm, a tempo change that moves the sample, and every case findSample
/// keeps at the split point go to findSample itself.
class SampleFinder {
public:
    SampleFinder(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept
        : mContext(context), mFrom(from), mTo(to)
    {
        if (hasSongTable(context) && context.oversamplingShift == 0 && from < to && to <= context.beatTableFrames) {
            const std::int64_t step = context.beatTables[1][from + 1].getRaw() - context.beatTables[1][from].getRaw();
            // The guess's product stays below 2^63 while the offset is at most the range at that tempo.
            if (step > 0 && step < (std::int64_t{1} << 40)) {
                mSong = context.beatTables[1];
                mOrigin = mSong[from].getRaw();
                mSamplesPerUnit = (std::uint64_t{1} << RECIPROCAL_SHIFT) / static_cast<std::uint64_t>(step);
                mSpan = static_cast<std::int64_t>(to - from) * step;
            }
        }
    }

    std::uint32_t find(std::uint32_t split, std::int64_t offset) const noexcept
    {
        if (mSong != nullptr && offset > 0 && offset <= mSpan && split < mTo) {
            // The samples before the one reaching the target, truncated, and one more: one unit short of the
            // offset, so that an event right on a sample's beat is not rounded past it. In fixed point, whose
            // product fits 64 bits over the range and whose rounding down misses only an event a hair past a
            // sample's beat.
            const auto before = static_cast<std::uint32_t>(
                (static_cast<std::uint64_t>(offset - 1) * mSamplesPerUnit) >> RECIPROCAL_SHIFT);
            const std::int64_t target = mOrigin + offset;
            const std::uint32_t guess = std::max(mFrom + before + 1, split);
            if (guess < mTo && mSong[guess].getRaw() >= target &&
                (guess == split || mSong[guess - 1].getRaw() < target)) {
                return guess;
            }
        }
        return findSample(mContext, split, mFrom, mTo, offset);
    }

private:
    const engine::Context& mContext;
    std::uint32_t mFrom;
    std::uint32_t mTo;
    static constexpr std::uint32_t RECIPROCAL_SHIFT = 40;
    const engine::BeatTime* mSong = nullptr;
    std::int64_t mOrigin = 0;
    /// 2^40 / the step at from, rounded down, and the beats of the range at that step.
    std::uint64_t mSamplesPerUnit = 0;
    std::int64_t mSpan = 0;
};

float beatsOf(std::int64_t beatTime) noexcept
{
    return static_cast<float>(static_cast<double>(beatTime) * INVERSE_ONE_BEAT);
}

/// Calls visit(channel, key) for every note of set.
template <typename Visit>
void forEachNote(const engine::ActiveNoteSet& set, Visit visit)
{
    for (std::uint32_t channel = 0; channel < engine::ActiveNoteSet::CHANNELS; ++channel) {
        for (std::uint32_t word = 0; word < KEYS / 64; ++word) {
            for (std::uint64_t bits = set.bits[channel][word]; bits != 0; bits &= bits - 1) {
                visit(channel, word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
            }
        }
    }
}

std::uint32_t settingsField(std::uint16_t settings, std::uint32_t shift, std::uint32_t mask) noexcept
{
    return (settings >> shift) & mask;
}


/// One chunk of the gain stage: the beats passed before each sample come from the song table (song set; narrow
/// when the chunk's span fits 32 bits) or, without it, are given in beats.
struct GainRun {
    const engine::BeatTime* song = nullptr;
    bool narrow = false;
    const float* beats = nullptr;
    /// Room for the line's delayed factors and the chunk's own (twice the chunk).
    float* factors = nullptr;
    AudioNoteLane::Ramp fade;
    AudioNoteLane::Ramp crossfade;
    AudioNoteLane::Ramp gain;
    std::uint32_t count = 0;
    /// The chunk's stereo frames, scaled in place.
    float* frames = nullptr;
    /// The gain delay's ring: its length (a power of two), the delay and the write position.
    float* line = nullptr;
    std::uint32_t length = 0;
    std::uint32_t delay = 0;
    std::uint32_t write = 0;
    /// The frames hold silence that nothing has written yet: they are written as 0 times the factor, the bits a
    /// cleared buffer scaled in place would get, without clearing and reading them first.
    bool silent = false;
};

[[gnu::always_inline]] inline float clampedSmoothstep(float x) noexcept
{
    // Clamped to [0, 1] on the bits: non-negative floats order as their bits do as integers, and integer minimum
    // and maximum become vector instructions where float comparisons stay branches.
    const std::int32_t bits = std::max(std::bit_cast<std::int32_t>(x), 0);
    x = std::bit_cast<float>(std::min(bits, std::bit_cast<std::int32_t>(1.0f)));
    return x * x * __builtin_fmaf(-2.0f, x, 3.0f);
}

/// Both channels of each frame times its factor.
[[gnu::always_inline]] inline void scaleStereo(float* __restrict frames, const float* __restrict factors,
                                               std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        frames[2 * i] *= factors[i];
        frames[2 * i + 1] *= factors[i];
    }
}

/// Both channels of each frame as silence times its factor.
[[gnu::always_inline]] inline void scaleSilence(float* __restrict frames, const float* __restrict factors,
                                                std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        const float scaled = 0.0f * factors[i];
        frames[2 * i] = scaled;
        frames[2 * i + 1] = scaled;
    }
}

/// The factors of the chunk (each ramp as its value plus slope times the beats passed) and the frames scaled by
/// them through the delay: a step writes its factor, then reads the one written delay steps before, so the first
/// delay samples read the line, the rest the chunk's own factors. Plain loops, which the compiler makes vector
/// code of; built twice below, as the envelopes' loops are, the operations and so the bits the same in both.
[[gnu::always_inline]] inline void runGainChunk(const GainRun& run) noexcept
{
    const std::uint32_t count = run.count;
    // The factors as the delay gives them back: the first delay ones from the line, then the chunk's own, written
    // in place after them.
    const std::uint32_t fromLine = std::min(run.delay, count);
    float* delayed = run.factors;
    float* factors = delayed + fromLine;
    const AudioNoteLane::Ramp fade = run.fade;
    const AudioNoteLane::Ramp crossfade = run.crossfade;
    const AudioNoteLane::Ramp gain = run.gain;
    const auto factorAt = [&](float beats) {
        return clampedSmoothstep(__builtin_fmaf(fade.slope, beats, fade.value)) *
               clampedSmoothstep(__builtin_fmaf(crossfade.slope, beats, crossfade.value)) * __builtin_fmaf(gain.slope, beats, gain.value);
    };
    if (run.song != nullptr && run.narrow) {
        const std::int64_t origin = run.song[0].getRaw();
        const engine::BeatTime* __restrict song = run.song;
        for (std::uint32_t i = 0; i < count; ++i) {
            factors[i] = factorAt(static_cast<float>(static_cast<std::int32_t>(song[i].getRaw() - origin)) *
                                  static_cast<float>(INVERSE_ONE_BEAT));
        }
    } else if (run.song != nullptr) {
        const std::int64_t origin = run.song[0].getRaw();
        for (std::uint32_t i = 0; i < count; ++i) {
            factors[i] = factorAt(beatsOf(run.song[i].getRaw() - origin));
        }
    } else {
        const float* __restrict beats = run.beats;
        for (std::uint32_t i = 0; i < count; ++i) {
            factors[i] = factorAt(beats[i]);
        }
    }

    // The ring in at most two runs each way, where it wraps; read before it is written.
    float* line = run.line;
    const std::uint32_t mask = run.length - 1;
    const std::uint32_t readStart = (run.write - run.delay) & mask;
    const std::uint32_t readFirst = std::min(fromLine, run.length - readStart);
    std::memcpy(delayed, line + readStart, readFirst * sizeof(float));
    std::memcpy(delayed + readFirst, line, (fromLine - readFirst) * sizeof(float));
    const std::uint32_t kept = std::min(count, run.length);
    const std::uint32_t writeStart = (run.write + count - kept) & mask;
    const std::uint32_t writeFirst = std::min(kept, run.length - writeStart);
    std::memcpy(line + writeStart, factors + count - kept, writeFirst * sizeof(float));
    std::memcpy(line, factors + count - kept + writeFirst, (kept - writeFirst) * sizeof(float));

    if (run.silent) {
        scaleSilence(run.frames, delayed, count);
    } else {
        scaleStereo(run.frames, delayed, count);
    }
}

[[gnu::target("avx2,fma")]] void runGainChunkFused(const GainRun& run) noexcept
{
    runGainChunk(run);
}

void runGainChunkPortable(const GainRun& run) noexcept
{
    runGainChunk(run);
}

} // namespace

std::int64_t AudioNoteLane::positionAt(const engine::Context& context, std::int32_t time) noexcept
{
    return beatAtTime(context, time);
}

std::int64_t AudioNoteLane::beatsAcross(const engine::Context& context, std::uint32_t a, std::uint32_t b) noexcept
{
    return beatsBetween(context, a, b);
}

std::uint32_t AudioNoteLane::sampleReaching(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                                            std::int64_t beats) noexcept
{
    return findSample(context, from, from, to, beats);
}

AudioNoteLane::AudioNoteLane(std::uint32_t blockFrames)
    : mNoteOutport(std::make_unique<engine::EventBuffer<engine::NoteEvent>>(NOTE_CAPACITY)),
      mAudioOutport(blockFrames, 2), mGainDelay(makeGainDelay(0)),
      mFusedGain(engine::activeKernelPath() == engine::KernelPath::AVX2)
{
}

AudioNoteLane::~AudioNoteLane() = default;

std::unique_ptr<engine::SampleDelay> AudioNoteLane::makeGainDelay(std::int32_t samples)
{
    // Above the delay, not just at it: a step writes before it reads, so a line of the delay's own length would
    // give the value just written.
    const auto length = std::max<std::uint32_t>(std::bit_ceil(static_cast<std::uint32_t>(std::max(samples, 0)) + 1),
                                                16);
    const engine::Engine* current = engine::Engine::getCurrent();
    const auto block = static_cast<std::uint32_t>(current != nullptr ? std::max(current->getInternalBlockSize(), 1) : 1);
    const auto lookAhead = static_cast<std::uint32_t>(std::max(samples, 0));
    if (lookAhead != 0 && BackgroundProcessingTimeStretchEngine::clampLookAhead(lookAhead, block) != lookAhead) {
        // The players keep their ring in bounds with the nearest look-ahead they can serve; the gain stays delayed
        // as asked.
        base::core::System::getErrorStream()->println(
            base::core::String("An audio playback latency of ") + base::core::String::valueOf(samples) +
            " frames is outside what the audio players serve (" + base::core::String::valueOf(static_cast<int>(block)) +
            " to " + base::core::String::valueOf(static_cast<int>(BackgroundProcessingTimeStretchEngine::MAX_LOOK_AHEAD)) +
            " frames)");
    }
    auto line = std::make_unique<engine::SampleDelay>(1, length);
    line->setDelayTime(static_cast<std::uint32_t>(std::max(samples, 0)));
    return line;
}

bool AudioNoteLane::setDelay(std::int32_t samples, std::unique_ptr<engine::SampleDelay>& line) noexcept
{
    if (samples < 0 || line == nullptr || line->getChannels() != 1 ||
        static_cast<std::uint32_t>(samples) >= line->getLength() ||
        line->getDelayTime() != static_cast<std::uint32_t>(samples)) {
        return false;
    }
    for (AudioPlayerProcessor& player : mPlayers) {
        player.getEngine().setLookAhead(static_cast<std::uint32_t>(samples));
    }
    mDelay = samples;
    mGainDelay.swap(line);
    return true;
}

void AudioNoteLane::loadClip(const NoteClipContentTimelineNode* content, bool instrumentClip,
                             GainEventsSource gain) noexcept
{
    mContentNode = content;
    mIsInstrumentClip = content != nullptr && instrumentClip;
    mIsAudioClip = content != nullptr && !instrumentClip;
    mEvents = content != nullptr ? &content->getPlaybackEvents() : nullptr;
    mEventsVersion = content != nullptr ? content->getPlaybackEventsVersion() : 0;
    mHasGainTimeline = content != nullptr && gain.events != nullptr;
    mGainEvents = mHasGainTimeline ? gain.events : nullptr;
    mGainEventsVersion = gain.version;
}

void AudioNoteLane::clearClip() noexcept
{
    loadClip(nullptr, false, {});
}

void AudioNoteLane::dropContent() noexcept
{
    clearClip();
    mContentDropped = true;
}

void AudioNoteLane::beginBlock(const engine::Context& context, GainEventsSource currentGain) noexcept
{
    mNoteOutport.getBuffer()->clear();
    if (mContentDropped) {
        mContentDropped = false;
        stopAll(context, 0, true);
        endExpressions(0);
    }
    if (mContentNode == nullptr) {
        return;
    }
    // The count of lists, not the list's address: a new list may sit where a freed one was.
    const bool sameEvents = mContentNode->getPlaybackEventsVersion() == mEventsVersion;
    const bool sameGain = !mHasGainTimeline ||
                          (currentGain.events == mGainEvents && currentGain.version == mGainEventsVersion);
    if (sameEvents && sameGain) {
        return;
    }
    mEvents = &mContentNode->getPlaybackEvents();
    mEventsVersion = mContentNode->getPlaybackEventsVersion();
    if (mHasGainTimeline) {
        mGainEvents = currentGain.events;
        mGainEventsVersion = currentGain.version;
        mHasGainTimeline = mGainEvents != nullptr;
    }
    stopAll(context, 0, true);
    endExpressions(0);
    locate(context, 0, beatAtTime(context, 0), mContentPosition, mGainPosition);
}

void AudioNoteLane::locate(const engine::Context& context, std::int32_t time, std::int64_t beat,
                           std::int64_t contentPosition, std::int64_t gainPosition) noexcept
{
    mContentPosition = contentPosition;
    mGainPosition = gainPosition;
    mLastEventIndex = -1;
    mChaseNotes.clear();
    std::uint32_t players = 0;
    std::int32_t playerStarts[2] = {-1, -1};
    const std::vector<PlaybackEvent>* events = mEvents != nullptr ? &mEvents->getEvents() : nullptr;
    const auto count = static_cast<std::int32_t>(events != nullptr ? events->size() : 0);
    for (std::int32_t index = 0; index < count && (*events)[index].time < contentPosition; ++index) {
        const PlaybackEvent& event = (*events)[index];
        mLastEventIndex = index;
        if (!isUsable(event)) {
            ++mSkippedEvents;
            continue;
        }
        switch (event.kind) {
        case NOTE_ON:
            mChaseNotes.add(event.channel, event.key);
            mChaseOnIndex[event.channel * KEYS + event.key] = index;
            break;
        case NOTE_OFF: mChaseNotes.remove(event.channel, event.key); break;
        case AUDIO_START:
            players |= 1u << event.key;
            playerStarts[event.key] = index;
            break;
        case AUDIO_STOP: players &= ~(1u << event.key); break;
        default: break;
        }
    }
    if (mHasGainTimeline) {
        mLastGainEventIndex = -1;
        const auto gainCount = static_cast<std::int32_t>(mGainEvents->size());
        for (std::int32_t index = 0; index < gainCount && (*mGainEvents)[index].time < gainPosition; ++index) {
            const PlaybackEvent& event = (*mGainEvents)[index];
            mLastGainEventIndex = index;
            if (event.kind == GAIN) {
                mGain.value = event.value + event.rate * beatsOf(gainPosition - event.time);
                mGain.slope = event.rate;
            }
        }
    }
    const bool chasing = ProcessSettings::playPartialNotes.load(std::memory_order_relaxed) &&
                         (context.mHasStarted || context.mHasJumped);
    forEachNote(mChaseNotes, [&](std::uint32_t channel, std::uint32_t key) {
        if (mPending.contains(channel, key)) {
            // Still sounding from before: it goes on without a new note-on.
            mPending.remove(channel, key);
            mSoundingNotes.add(channel, key);
            mHasPending = true;
        } else if (chasing) {
            chaseNote(context, time, channel, key);
        }
    });
    for (std::uint32_t player = 0; player < 2; ++player) {
        if ((players >> player & 1u) != 0) {
            chaseAudio(context, time, playerStarts[player]);
        }
    }
    flushPending(context);
    mContentPosition += beatAtTime(context, time) - beat;
}

void AudioNoteLane::chaseNote(const engine::Context& context, std::int32_t time, std::uint32_t channel,
                              std::uint32_t key)
{
    const std::vector<PlaybackEvent>& events = mEvents->getEvents();
    const std::int32_t onIndex = mChaseOnIndex[channel * KEYS + key];
    const PlaybackEvent& on = events[static_cast<std::size_t>(onIndex)];
    std::int64_t end = INT64_MAX;
    for (std::size_t index = static_cast<std::size_t>(std::max(mLastEventIndex, 0)); index < events.size(); ++index) {
        const PlaybackEvent& event = events[index];
        if (event.kind == NOTE_OFF && event.channel == channel && event.key == key) {
            end = event.time;
            break;
        }
    }
    // In 128 bits: an open end less a negative start does not fit 64.
    const auto length = static_cast<__int128>(end) - on.time;
    const auto remaining = static_cast<__int128>(end) - mContentPosition;
    if (length < ONE_BEAT / 2 || remaining < ONE_BEAT / 4) {
        return;
    }
    startNote(context, time, on);
    for (std::int32_t index = onIndex + 1; index <= mLastEventIndex; ++index) {
        const PlaybackEvent& event = events[static_cast<std::size_t>(index)];
        if (event.kind != EXPRESSION || event.channel != channel || event.key != key ||
            event.expression >= EXPRESSION_TYPE_COUNT) {
            continue;
        }
        const ExpressionType& type = EXPRESSION_TYPES[event.expression];
        const float value = event.value + event.rate * beatsOf(mContentPosition - event.time);
        if (!(value >= type.chaseLow && value <= type.chaseHigh) || !mSoundingNotes.contains(channel, key)) {
            continue;
        }
        const std::int32_t slot = findExpressionSlot(static_cast<std::int32_t>(channel),
                                                     static_cast<std::int32_t>(key), type.kind);
        if (slot < 0) {
            ++mDroppedExpressions;
            continue;
        }
        startExpression(context, slot, time, static_cast<std::int32_t>(channel), static_cast<std::int32_t>(key),
                        value, event.rate, type.kind);
    }
}

void AudioNoteLane::processRange(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept
{
    engine::AudioBuffer* buffer = mAudioOutport.getBuffer();
    if (context.mHasStopped && buffer != nullptr) {
        buffer->setConstant(0.0f);
    }
    if (mEvents == nullptr) {
        if (from == 0 && to == context.blockFrames && mActivePlayers == 0) {
            if (buffer != nullptr) {
                buffer->setConstant(0.0f);
            }
            mAudioWritten = false;
        } else {
            renderAudio(context, from, to);
        }
        return;
    }
    if (!context.playing || from >= to) {
        // Nothing of this block's audio was written: the chain must not mix what an earlier block left.
        if (from == 0) {
            mAudioWritten = false;
        }
        return;
    }
    if (from == 0 && mIsPrimary) {
        publishPlayPosition(beatsOf(mContentPosition));
    }
    const std::int64_t end = mContentPosition + beatsBetween(context, from, to);
    // The last sample's own position belongs to the range: an event exactly there plays at that sample.
    const std::int64_t windowEnd = mContentPosition + beatsBetween(context, from, to - 1);
    const bool groove = mContentNode->getShuffle();
    const double shuffle = context.mGrooveShuffleRate;
    const double amount = context.mGrooveShuffleAmount * 0.125 * static_cast<double>(ONE_BEAT);
    const std::vector<PlaybackEvent>& events = mEvents->getEvents();
    // The sample of the last event (none falls before it) and the first sample not yet rendered. A note leaves the
    // players, the gain stage and the expression ramps as they are: while none of them runs, the audio before a
    // note is rendered with the audio after it, in one pass.
    const SampleFinder finder(context, from, to);
    std::uint32_t split = from;
    std::uint32_t rendered = from;
    // In locals, as the note records' stores could reach the members as far as the compiler knows: the events, the
    // position (nothing in the loop moves it) and whether the audio may wait, which only rendering and events
    // other than notes change.
    const PlaybackEvent* const data = events.data();
    const std::size_t count = events.size();
    const std::int64_t position = mContentPosition;
    const auto quiet = [this] { return mActivePlayers == 0 && !mIsAudioClip && mExpressionSlotCount == 0; };
    bool audioWaits = quiet();
    auto index = static_cast<std::size_t>(mLastEventIndex + 1);
    for (; index < count; ++index) {
        const PlaybackEvent& event = data[index];
        std::int64_t time = event.time;
        if (time == INT64_MAX) {
            break;
        }
        if (groove) {
            const double fraction = static_cast<double>(time & 0xFFFFFFFF) * INVERSE_ONE_BEAT;
            time += static_cast<std::int64_t>((0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * fraction * shuffle)) *
                                              amount);
        }
        if (time > windowEnd) {
            break;
        }
        const std::uint32_t sample = finder.find(split, time - position);
        split = sample;
        const bool note = (event.kind == NOTE_ON || event.kind == NOTE_OFF) &&
                          event.channel < engine::ActiveNoteSet::CHANNELS && event.key < KEYS;
        if (note && audioWaits) [[likely]] {
            handleNote(context, static_cast<std::int32_t>(sample << 8), event);
            continue;
        }
        mLastEventIndex = static_cast<std::int32_t>(index) - 1;
        renderAudio(context, rendered, sample);
        rendered = sample;
        if (note) {
            handleNote(context, static_cast<std::int32_t>(sample << 8), event);
        } else {
            handleEvent(context, static_cast<std::int32_t>(sample << 8), event);
        }
        audioWaits = quiet();
    }
    mLastEventIndex = static_cast<std::int32_t>(index) - 1;
    renderAudio(context, rendered, to);
    mContentPosition = end;
}

void AudioNoteLane::handleEvent(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept
{
    if (!isUsable(event)) {
        ++mSkippedEvents;
        return;
    }
    switch (event.kind) {
    case NOTE_ON:
    case NOTE_OFF: handleNote(context, time, event); break;
    case EXPRESSION: handleExpression(context, time, event); break;
    case AUDIO_START: startAudio(context, event.key, event); break;
    case AUDIO_STOP: stopPlayer(context, event.key); break;
    case AUDIO_POSITION:
        if ((mActivePlayers >> event.key & 1u) != 0) {
            setAudioPosition(context, time, event);
        }
        break;
    case GAIN: mGain = {event.value, event.rate}; break;
    default: break;
    }
}

[[gnu::always_inline]] inline void AudioNoteLane::handleNote(const engine::Context& context, std::int32_t time,
                                                              const PlaybackEvent& event) noexcept
{
    if (event.kind == NOTE_ON) {
        startNote(context, time, event);
    } else if (mSoundingNotes.contains(event.channel, event.key)) {
        emit(time, engine::NoteEvent::NOTE_OFF, event.channel, event.key, event.value);
        mSoundingNotes.remove(event.channel, event.key);
        if (mExpressionSlotCount != 0) {
            freeExpressionSlots(event.channel, event.key);
        }
    }
}

void AudioNoteLane::handleExpression(const engine::Context& context, std::int32_t time,
                                     const PlaybackEvent& event) noexcept
{
    if (event.expression >= EXPRESSION_TYPE_COUNT) {
        return;
    }
    const std::int32_t kind = EXPRESSION_TYPES[event.expression].kind;
    if (mSoundingNotes.contains(event.channel, event.key)) {
        const std::int32_t slot = findExpressionSlot(event.channel, event.key, kind);
        if (slot >= 0) {
            startExpression(context, slot, time, event.channel, event.key, event.value, event.rate, kind);
        } else {
            // The note keeps playing without it.
            ++mDroppedExpressions;
        }
    }
    if (event.key < 2 && (mActivePlayers >> event.key & 1u) != 0) {
        setPlayerRamp(mPlayers[event.key].getEngine(), kind, event.value, event.rate);
    }
}

bool AudioNoteLane::setPlayerRamp(BackgroundProcessingTimeStretchEngine& engine, std::int32_t kind, float value,
                                  float slope) noexcept
{
    switch (kind) {
    case 2: engine.setTranspose(value, slope); return true;
    case 3: engine.setGain(value, slope); return true;
    case 4: engine.setPan(value, slope); return true;
    case 10: engine.setVolume(value, slope); return true;
    case 12: engine.setFormant(value, slope); return true;
    default: return false;
    }
}

void AudioNoteLane::setAudioPosition(const engine::Context& context, std::int32_t time,
                                     const PlaybackEvent& event) noexcept
{
    AudioPlayerProcessor& player = mPlayers[event.key];
    BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
    if (player.warpMode != 0) {
        // Seconds of the file, and seconds of it per song beat from here on.
        player.position = event.value;
        player.secondsPerBeat = event.rate;
        engine.setPosition(event.value, event.rate);
        return;
    }
    const std::int64_t now = beatAtTime(context, time);
    const double seconds = engine::TempoMap(context).beatTimeToSeconds(
        engine::BeatTime::fromRaw(now - static_cast<std::int64_t>(static_cast<double>(event.rate) * ONE_BEAT)),
        engine::BeatTime::fromRaw(now));
    player.position = event.value + seconds;
    engine.setPosition(player.position, 0.0);
}

[[gnu::always_inline]] inline void AudioNoteLane::startNote(const engine::Context& context, std::int32_t time,
                                                             const PlaybackEvent& event) noexcept
{
    const std::uint32_t channel = event.channel;
    const std::uint32_t key = event.key;
    // Nothing is pending while the flag is down.
    const bool continues = mHasPending && mPending.contains(channel, key);
    if (continues) {
        mPending.remove(channel, key);
    } else {
        if (mSoundingNotes.contains(channel, key)) {
            emit(time, engine::NoteEvent::NOTE_OFF, channel, key, RELEASE_VELOCITY);
        }
        float accent = 0.0f;
        if (context.mGrooveAccentPerSample != nullptr && context.blockFrames != 0) {
            const std::uint32_t sample = static_cast<std::uint32_t>(std::max(time, 0) >> 8) >> context.oversamplingShift;
            const std::uint32_t last = (context.blockFrames - 1) >> context.oversamplingShift;
            accent = static_cast<float>(mContentNode->getAccent()) *
                     context.mGrooveAccentPerSample[std::min(sample, last)];
        }
        emit(time, engine::NoteEvent::NOTE_ON, channel, key, std::clamp(event.value + accent, 0.0f, 1.0f));
    }
    mSoundingNotes.add(channel, key);
}

void AudioNoteLane::stopAll(const engine::Context& context, std::int32_t time, bool deferPlayerStop) noexcept
{
    forEachNote(mSoundingNotes, [&](std::uint32_t channel, std::uint32_t key) {
        mPending.add(channel, key);
        mPendingTimes[channel * KEYS + key] = time;
        mHasPending = true;
    });
    mSoundingNotes.clear();
    for (std::uint32_t player = 0; player < 2; ++player) {
        if ((mActivePlayers >> player & 1u) == 0) {
            continue;
        }
        if (deferPlayerStop) {
            mDeferredSegments[player] = mPlayers[player].sample;
            mHasPending = true;
        } else {
            stopPlayer(context, player);
        }
    }
}

void AudioNoteLane::flushPending(const engine::Context& context) noexcept
{
    if (!mHasPending) {
        return;
    }
    forEachNote(mPending, [&](std::uint32_t channel, std::uint32_t key) {
        emit(mPendingTimes[channel * KEYS + key], engine::NoteEvent::NOTE_OFF, channel, key, RELEASE_VELOCITY);
        mSoundingNotes.remove(channel, key);
    });
    mPending.clear();
    for (std::uint32_t player = 0; player < 2; ++player) {
        if (mDeferredSegments[player] != nullptr) {
            stopPlayer(context, player);
        }
    }
    mHasPending = false;
}

void AudioNoteLane::stopPlayer(const engine::Context& context, std::uint32_t player) noexcept
{
    mPlayers[player].getEngine().stop(context);
    mPlayers[player].sample = nullptr;
    mDeferredSegments[player] = nullptr;
}

std::int32_t AudioNoteLane::findExpressionSlot(std::int32_t channel, std::int32_t key, std::int32_t kind) noexcept
{
    std::int32_t free = -1;
    for (std::int32_t index = 0; index < EXPRESSION_SLOTS; ++index) {
        const ExpressionSlot& slot = mExpressionSlots[static_cast<std::size_t>(index)];
        if (slot.channel == channel && slot.key == key && slot.kind == kind) {
            return index;
        }
        if (free < 0 && slot.key == -1) {
            free = index;
        }
    }
    if (free >= mExpressionSlotCount) {
        mExpressionSlotCount = free + 1;
    }
    return free;
}

void AudioNoteLane::freeExpressionSlots(std::int32_t channel, std::int32_t key) noexcept
{
    // An ended note's expressions would otherwise ramp on and hold their slots until the clip stops.
    for (std::int32_t index = 0; index < mExpressionSlotCount; ++index) {
        ExpressionSlot& slot = mExpressionSlots[static_cast<std::size_t>(index)];
        if (slot.channel == channel && slot.key == key) {
            slot = ExpressionSlot{};
        }
    }
}

void AudioNoteLane::startExpression(const engine::Context& context, std::int32_t slot, std::int32_t time,
                                    std::int32_t channel, std::int32_t key, float value, float slope,
                                    std::int32_t kind) noexcept
{
    ExpressionSlot& expression = mExpressionSlots[static_cast<std::size_t>(slot)];
    expression = {channel, key, kind, value, slope, 0};
    emit(time, kind, static_cast<std::uint32_t>(channel), static_cast<std::uint32_t>(key),
         engine::NoteEvent::clampExpressionValue(kind, value));
    emitExpressionRamp(context, expression, time);
    if (slope == 0.0f) {
        expression = ExpressionSlot{};
    }
}

void AudioNoteLane::emitExpressionRamp(const engine::Context& context, ExpressionSlot& slot,
                                       std::int32_t time) noexcept
{
    float target = slot.value;
    std::int32_t ramp = 0;
    if (slot.slope != 0.0f) {
        const auto sample = static_cast<std::uint32_t>(std::max(time, 0) >> 8);
        target += slot.slope * 128.0f * beatsOf(incrementAt(context, sample));
        ramp = 128;
    }
    emit(time, slot.kind, static_cast<std::uint32_t>(slot.channel), static_cast<std::uint32_t>(slot.key),
         engine::NoteEvent::clampExpressionValue(slot.kind, target), ramp);
    slot.samplesToNextStep = ramp;
}

void AudioNoteLane::endExpression(std::int32_t slot, std::int32_t time) noexcept
{
    ExpressionSlot& expression = mExpressionSlots[static_cast<std::size_t>(slot)];
    if (expression.key < 0) {
        return;
    }
    emit(time, expression.kind, static_cast<std::uint32_t>(expression.channel),
         static_cast<std::uint32_t>(expression.key),
         engine::NoteEvent::clampExpressionValue(expression.kind, expression.value));
    expression = ExpressionSlot{};
}

void AudioNoteLane::endExpressions(std::int32_t time) noexcept
{
    for (std::int32_t slot = 0; slot < mExpressionSlotCount; ++slot) {
        endExpression(slot, time);
    }
    mExpressionSlotCount = 0;
}

void AudioNoteLane::runExpressionRamps(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept
{
    std::int32_t last = -1;
    bool ramping = false;
    for (std::int32_t index = 0; index < mExpressionSlotCount; ++index) {
        const ExpressionSlot& slot = mExpressionSlots[static_cast<std::size_t>(index)];
        if (slot.key >= 0) {
            last = index;
            ramping = ramping || slot.slope != 0.0f;
        }
    }
    mExpressionSlotCount = last + 1;
    // Sample by sample across the slots, so that the steps go out in time order.
    for (std::uint32_t i = from; ramping && i < to; ++i) {
        const float beats = beatsOf(incrementAt(context, i));
        for (std::int32_t index = 0; index < mExpressionSlotCount; ++index) {
            ExpressionSlot& slot = mExpressionSlots[static_cast<std::size_t>(index)];
            if (slot.key < 0 || slot.slope == 0.0f) {
                continue;
            }
            if (slot.samplesToNextStep == 0) {
                emitExpressionRamp(context, slot, static_cast<std::int32_t>(i << 8));
            }
            slot.value += slot.slope * beats;
            --slot.samplesToNextStep;
        }
    }
}

namespace {

/// The onsets of an "onset_event_timeline" node: its events' times, which hold seconds.
std::int64_t onsetTimeAt(const void* source, std::uint32_t index) noexcept
{
    const auto& events = static_cast<const EventTimelineNode*>(source)->getEvents();
    const auto* event = dynamic_cast<const EventNode*>(events.at(index));
    return event != nullptr ? event->getTime().getRaw() : 0;
}

OnsetTimes onsetsOf(const PlaybackEvent& event) noexcept
{
    const auto* timeline = dynamic_cast<const EventTimelineNode*>(event.getOnsetTimelineNode());
    if (timeline == nullptr) {
        return {};
    }
    return {timeline, static_cast<std::uint32_t>(timeline->getEvents().size()), onsetTimeAt};
}

} // namespace

void AudioNoteLane::startAudio(const engine::Context& context, std::uint32_t player,
                               const PlaybackEvent& event) noexcept
{
    if (mDeferredSegments[player] != nullptr) {
        stopPlayer(context, player);
    }
    engine::SampleMediaItem* sample = event.getMediaItem();
    engine::SampleStream* stream = sample != nullptr ? sample->getStream() : nullptr;
    if (stream == nullptr) {
        return;
    }
    const std::uint16_t settings = event.flags;
    AudioPlayerProcessor& processor = mPlayers[player];
    processor.warpMode = static_cast<std::int32_t>(settingsField(settings, 8, 0xF));
    processor.grainSize = static_cast<std::int32_t>(settingsField(settings, 4, 0x3));
    processor.transientMode = static_cast<std::int32_t>(settingsField(settings, 6, 0x3));
    processor.sliceGrid = static_cast<std::int32_t>(settingsField(settings, 12, 0xF));
    processor.reverse = (settings & 1u) != 0;
    processor.onsetGrainsOnly = settingsField(settings, 1, 1) != 0;
    processor.relativeFormant = settingsField(settings, 2, 1) != 0;
    const bool raw = processor.warpMode == 0;
    // A raw start gives its offset in the file and plays it a second per second; the other modes take their
    // position and pace from the position events.
    const double offset = raw ? event.value : 0.0;
    processor.position = offset;
    processor.secondsPerBeat = raw ? (processor.reverse ? -context.secondsPerBeat : context.secondsPerBeat) : 0.0;
    BackgroundProcessingTimeStretchEngine& engine = processor.getEngine();
    engine.setWarpMode(processor.warpMode, processor.grainSize);
    // Without an end of its own a raw event plays to the sample's end in its direction.
    const float rate = stream->getSampleRate();
    const float endSeconds = processor.reverse || !(rate > 0.0f) ? 0.0f : static_cast<float>(stream->getLength()) / rate;
    engine.setSample(stream, processor.reverse, endSeconds, 0.0f);
    engine.setSliceSettings(onsetsOf(event), processor.transientMode, processor.sliceGrid, processor.onsetGrainsOnly);
    engine.setRelativeFormant(processor.relativeFormant);
    engine.setVolume(1.0f, 0.0f);
    engine.setGain(1.0f, 0.0f);
    engine.setPan(0.0f, 0.0f);
    engine.setPosition(offset, 0.0);
    if (!engine.isPlaying() || engine.getSample() != stream) {
        // The engine refused the stream (its rate is not usable).
        return;
    }
    processor.sample = stream;
    mActivePlayers |= 1u << player;
}

void AudioNoteLane::chaseAudio(const engine::Context& context, std::int32_t time, std::int32_t startIndex) noexcept
{
    const std::vector<PlaybackEvent>& events = mEvents->getEvents();
    const PlaybackEvent& start = events[static_cast<std::size_t>(startIndex)];
    const std::uint32_t player = start.key;
    const std::uint16_t settings = start.flags;
    const std::uint32_t positionedBits = settingsField(settings, 8, 0xF);
    const PlaybackEvent* last = nullptr;
    for (std::int32_t index = startIndex + 1; index <= mLastEventIndex; ++index) {
        const PlaybackEvent& event = events[static_cast<std::size_t>(index)];
        if (event.kind == AUDIO_POSITION && event.key == player) {
            last = &event;
        }
    }
    const bool reverse = (settings & 1u) != 0;
    double position = 0.0;
    double speed = 0.0;
    if (positionedBits != 0) {
        if (last != nullptr) {
            position = last->value + last->rate * beatsOf(mContentPosition - last->time);
            speed = last->rate;
        }
    } else {
        // The seconds that passed since the start or the last position, at the tempo of the beats they took.
        const PlaybackEvent& from = last != nullptr ? *last : start;
        const double slope = last != nullptr ? last->rate : 0.0;
        const std::int64_t now = beatAtTime(context, time);
        const double seconds = engine::TempoMap(context).beatTimeToSeconds(
            engine::BeatTime::fromRaw(now + from.time - mContentPosition -
                                      static_cast<std::int64_t>(slope * static_cast<double>(ONE_BEAT))),
            engine::BeatTime::fromRaw(now));
        position = from.value + (reverse ? -seconds : seconds);
    }
    AudioPlayerProcessor& processor = mPlayers[player];
    const engine::SampleMediaItem* item = start.getMediaItem();
    const bool continues =
        mDeferredSegments[player] != nullptr && item != nullptr && mDeferredSegments[player] == item->getStream() &&
        processor.warpMode == static_cast<std::int32_t>(positionedBits) &&
        processor.grainSize == static_cast<std::int32_t>(settingsField(settings, 4, 0x3)) &&
        processor.transientMode == static_cast<std::int32_t>(settingsField(settings, 6, 0x3)) &&
        processor.sliceGrid == static_cast<std::int32_t>(settingsField(settings, 12, 0xF)) &&
        processor.onsetGrainsOnly == (settingsField(settings, 1, 1) != 0) &&
        processor.relativeFormant == (settingsField(settings, 2, 1) != 0) && processor.reverse == reverse &&
        std::fabs(position - processor.position) <= 0.001;
    BackgroundProcessingTimeStretchEngine& engine = processor.getEngine();
    if (continues) {
        mDeferredSegments[player] = nullptr;
    } else {
        stopPlayer(context, player);
        startAudio(context, player, start);
        if ((mActivePlayers >> player & 1u) == 0) {
            return;
        }
        engine.setPosition(position, positionedBits != 0 ? speed : 0.0);
        processor.position = position;
        if (positionedBits != 0) {
            processor.secondsPerBeat = speed;
        }
    }
    for (std::int32_t index = startIndex + 1; index <= mLastEventIndex; ++index) {
        const PlaybackEvent& event = events[static_cast<std::size_t>(index)];
        if (event.key == player && event.kind == EXPRESSION && event.expression < EXPRESSION_TYPE_COUNT) {
            setPlayerRamp(engine, EXPRESSION_TYPES[event.expression].kind,
                          event.value + event.rate * beatsOf(mContentPosition - event.time), event.rate);
        }
    }
}

void AudioNoteLane::renderAudio(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept
{
    engine::AudioBuffer* buffer = mAudioOutport.getBuffer();
    if (from == 0) {
        mAudioWritten = false;
    }
    to = std::min(to, buffer != nullptr ? static_cast<std::uint32_t>(buffer->getCapacity()) : 0u);
    if (from >= to) {
        return;
    }
    const bool anyActive = mActivePlayers != 0;
    // No player writes and one gain stage covers the range: it writes the scaled silence itself.
    const bool scalesSilence = !anyActive && mIsAudioClip && !mHasGainTimeline;
    if (!anyActive && !mIsAudioClip && (from == 0 || buffer->isConstant())) {
        // Nothing writes or scales the buffer: silence stays constant, as a later player start expects it.
        buffer->setConstant(0.0f);
    } else {
        float* frames = buffer->getSamples();
        if (buffer->isConstant()) {
            std::fill(frames, frames + 2 * from, 0.0f);
        }
        if (!scalesSilence) {
            std::fill(frames + 2 * from, frames + 2 * to, 0.0f);
        }
        buffer->setStride(2);
    }
    for (std::uint32_t player = 0; player < 2; ++player) {
        if ((mActivePlayers >> player & 1u) == 0) {
            continue;
        }
        const BackgroundProcessingTimeStretchEngine& engine = mPlayers[player].getEngine();
        if (engine.isActive()) {
            mAudioWritten = true;
            mPlayers[player].process(context, from, to, buffer->getSamples());
        }
        if (!engine.isActive()) {
            mActivePlayers &= ~(1u << player);
        }
    }
    if (anyActive || mIsAudioClip) {
        std::uint32_t split = from;
        if (mHasGainTimeline) {
            const SampleFinder finder(context, from, to);
            const std::int64_t windowEnd = mGainPosition + beatsBetween(context, from, to - 1);
            for (auto index = static_cast<std::size_t>(mLastGainEventIndex + 1); index < mGainEvents->size();
                 ++index) {
                const PlaybackEvent& event = (*mGainEvents)[index];
                if (event.time > windowEnd) {
                    break;
                }
                const std::uint32_t sample = finder.find(split, event.time - mGainPosition);
                applyGain(context, split, sample);
                handleEvent(context, static_cast<std::int32_t>(sample << 8), event);
                mLastGainEventIndex = static_cast<std::int32_t>(index);
                split = sample;
            }
        }
        applyGain(context, split, to, scalesSilence);
        mGainPosition += beatsBetween(context, from, to);
    }
    if (mIsInstrumentClip) {
        runExpressionRamps(context, from, to);
    }
}

void AudioNoteLane::applyGain(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                              bool silent) noexcept
{
    for (std::uint32_t first = from; first < to; first += GAIN_CHUNK) {
        applyGainChunk(context, first, std::min(to, first + GAIN_CHUNK), silent);
    }
}

void AudioNoteLane::applyGainChunk(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                                   bool silent) noexcept
{
    const std::uint32_t count = to - from;
    GainRun run{};
    run.silent = silent;
    run.count = count;
    run.fade = mFade;
    run.crossfade = mCrossfade;
    run.gain = mGain;
    run.beats = mGainScratch.beats;
    run.factors = mGainScratch.factors;
    run.frames = mAudioOutport.getBuffer()->getSamples() + 2 * from;
    run.line = mGainDelay->getSamples();
    run.length = mGainDelay->getLength();
    run.delay = mGainDelay->getDelayTime();
    run.write = mGainDelay->getWritePosition();
    float passed = 0.0f;
    if (hasSongTable(context) && context.oversamplingShift == 0 && to <= context.beatTableFrames) {
        const engine::BeatTime* song = context.beatTables[1] + from;
        run.song = song;
        const std::int64_t span = song[count].getRaw() - song[0].getRaw();
        // A chunk's beats fit 32 bits below some thousand beats per minute: a conversion vectors can make.
        run.narrow = span < INT32_MAX;
        passed = run.narrow ? static_cast<float>(static_cast<std::int32_t>(span)) * static_cast<float>(INVERSE_ONE_BEAT)
                            : beatsOf(span);
    } else {
        std::int64_t sum = 0;
        for (std::uint32_t i = 0; i <= count; ++i) {
            mGainScratch.beats[i] = beatsOf(sum);
            sum += i < count ? incrementAt(context, from + i) : 0;
        }
        passed = mGainScratch.beats[count];
    }
    if (mFusedGain) {
        runGainChunkFused(run);
    } else {
        runGainChunkPortable(run);
    }
    mFade.value += mFade.slope * passed;
    mCrossfade.value += mCrossfade.slope * passed;
    mGain.value += mGain.slope * passed;
    if (mFade.value >= 1.0f && mFade.slope > 0.0f) {
        mFade = Ramp{};
    }
    mGainDelay->setWritePosition((run.write + count) & (run.length - 1));
}

void AudioNoteLane::publishPlayPosition(float beats) const noexcept
{
    if (mContentNode == nullptr) {
        return;
    }
    const auto* helper = dynamic_cast<const EngineSharedMemoryHelperNode*>(mContentNode->getSharedMemoryHelperNode());
    void* slot = helper != nullptr ? helper->getSlotAddress() : nullptr;
    if (slot != nullptr) {
        *static_cast<float*>(slot) = beats;
    }
}

[[gnu::always_inline]] inline void AudioNoteLane::emit(std::int32_t time, std::int32_t kind, std::uint32_t channel,
                                                        std::uint32_t key, float value, std::int32_t ramp) noexcept
{
    // A full buffer drops and counts the record: the audio thread makes no room.
    mNoteOutport.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(
        time, kind, static_cast<std::int32_t>(channel & 15), static_cast<std::int32_t>(key & 127), value, ramp));
}

} // namespace kst::core
