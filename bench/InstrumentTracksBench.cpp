// N instrument tracks of the demo's synthesizer (N = 1, 8, 64) rendered offline by the engine executable, beside
// a plain loop in this benchmark that plays the same notes with a band-limited sawtooth of the same quality class:
// the classic oscillator's own step table (12 taps a step, interpolated between rows), one voice after another,
// with a linear attack and release of the demo's times, summed per block into a stereo master.
//
// The engine's figure is CPU time (user and system, of the scripted front end and the engine it starts, from
// wait4): each project is run twice, rendering its master track and not, and the render is the difference, so
// that starting the engine and loading the project count for neither; the project of the master track alone
// (N = 0) is measured the same way in each iteration and its render subtracted, which leaves the tracks' cost.
// The figures to compare are "us/voice-s", CPU microseconds per second of a sounding voice, in both suites: the
// goal is the engine's at N = 64 within 3x of the loop's. The cost of one track alone is the time of N = 1, the
// goal within 2x of a track's share of the time of N = 64; it is a small difference of two larger figures, so
// the machine's other load shows most there. Run it on a CPU or two of its own (taskset), with repetitions, and
// compare ratios of one run.
//
// Paths come from the build (INSTRUMENT_TRACKS_*; the environment's INSTRUMENT_TRACKS_ENGINE names another engine
// executable, to compare two builds in one run); a project is written once per N by the test scripts' generator,
// into the temporary directory, and removed at the end.
#include "engine/dsp/SharedConstants.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr double RENDER_SECONDS = 4.0;
constexpr double BEAT_SECONDS = 0.5;
constexpr double ATTACK_SECONDS = 0.005;
constexpr double RELEASE_SECONDS = 0.15;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

struct Note {
    int key;
    double startBeat;
    double lengthBeats;
    float velocity;
};
/// The demo's notes (scripts/demo/notes.txt).
constexpr std::array<Note, 4> NOTES{{{60, 0, 1, 0.8f}, {64, 2, 1, 0.8f}, {67, 4, 1, 0.8f}, {69, 6, 1, 0.8f}}};

/// Seconds a voice sounds per track: each note's length and its release.
double voiceSecondsPerTrack()
{
    double seconds = 0.0;
    for (const Note& note : NOTES) {
        seconds += note.lengthBeats * BEAT_SECONDS + RELEASE_SECONDS;
    }
    return seconds;
}

void countPerVoiceSecond(benchmark::State& state, double voiceSeconds)
{
    state.counters["us/voice-s"] = benchmark::Counter(
        voiceSeconds * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The engine's offline render.

/// The temporary files of this run, removed when the process ends.
struct TemporaryFiles {
    ~TemporaryFiles()
    {
        std::error_code error;
        for (const std::filesystem::path& path : paths) {
            std::filesystem::remove_all(path, error);
        }
    }
    std::vector<std::filesystem::path> paths;
};
TemporaryFiles temporaryFiles;

std::string projectFile(int tracks)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("instrument-tracks-bench-" + std::to_string(::getpid()) + "-" + std::to_string(tracks) + ".json");
    if (!std::filesystem::exists(file)) {
        temporaryFiles.paths.push_back(file);
        const std::string command = std::string("'") + INSTRUMENT_TRACKS_PYTHON + "' '" + INSTRUMENT_TRACKS_PROJECT +
                                    "' '" + file.string() + "' " + std::to_string(tracks);
        if (std::system(command.c_str()) != 0) {
            return {};
        }
    }
    return file.string();
}

/// The engine executable: the environment's INSTRUMENT_TRACKS_ENGINE, to compare another build in the same run,
/// else the build's own.
std::string engineProgram()
{
    const char* other = std::getenv("INSTRUMENT_TRACKS_ENGINE");
    return other != nullptr && *other != '\0' ? other : INSTRUMENT_TRACKS_ENGINE;
}

/// CPU seconds of one run of the front end with the engine, rendering the master track or not; -1 on failure.
double frontEndSeconds(const std::string& project, bool render)
{
    static const std::filesystem::path directory = [] {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("instrument-tracks-bench-" + std::to_string(::getpid()));
        temporaryFiles.paths.push_back(path);
        return path;
    }();
    std::filesystem::remove_all(directory);
    std::vector<std::string> arguments{INSTRUMENT_TRACKS_FRONTEND, "--engine", engineProgram(),
                                       "--configuration", INSTRUMENT_TRACKS_CONFIGURATION, "--project",
                                       "100=" + project, "--project-dir", directory.string(), "--seconds", "0"};
    if (render) {
        arguments.insert(arguments.end(), {"--render", "render.wav"});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    // The engine is the front end's child, which it waits for, so its time is counted in the front end's.
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// CPU seconds that rendering the project's master track adds to loading it; -1 on failure.
double renderSeconds(const std::string& project)
{
    const double rendering = frontEndSeconds(project, true);
    const double loading = frontEndSeconds(project, false);
    return rendering < 0.0 || loading < 0.0 ? -1.0 : rendering - loading;
}

/// The render's CPU time with the tracks less that of the master track alone, measured beside it in each
/// iteration: what the tracks cost.
void engineRender(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    const std::string project = projectFile(tracks);
    const std::string empty = projectFile(0);
    if (project.empty() || empty.empty()) {
        state.SkipWithError("the project generator failed");
        return;
    }
    double alone = 0.0;
    for (auto _ : state) {
        const double withTracks = renderSeconds(project);
        const double master = renderSeconds(empty);
        if (withTracks < 0.0 || master < 0.0) {
            state.SkipWithError("the front end or the engine failed");
            return;
        }
        alone += master;
        state.SetIterationTime(std::max(withTracks - master, 1e-6));
    }
    countPerVoiceSecond(state, tracks * voiceSecondsPerTrack());
    state.counters["master ms"] = benchmark::Counter(alone * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(engineRender)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The plain loop.

/// One voice's band-limited sawtooth: a rising ramp whose drop at each wrap is a 12-tap band-limited step from
/// the classic oscillator's table, added to a ring that the output reads ahead of.
class PlainSawVoice {
public:
    PlainSawVoice(double frequency, float level) : mIncrement(frequency / SAMPLE_RATE), mLevel(level) {}

    /// Adds frames frames of the voice from its frame start on, shaped by the envelope, to left and right.
    void render(float* left, float* right, std::uint32_t frames, std::int64_t start, std::int64_t release,
                std::int64_t end) noexcept
    {
        const float* table = engine::SharedConstants::oscillatorSincTable();
        const float attackStep = static_cast<float>(1.0 / (ATTACK_SECONDS * SAMPLE_RATE));
        const float releaseStep = static_cast<float>(1.0 / (RELEASE_SECONDS * SAMPLE_RATE));
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::int64_t frame = start + i;
            if (frame >= end) {
                return;
            }
            mPhase += mIncrement;
            if (mPhase >= 1.0) {
                mPhase -= 1.0;
                // Where between this frame and the last the wrap fell, in 1/256 rows and the fraction between.
                const double position = mPhase / mIncrement * 256.0;
                const auto row = std::min<std::uint32_t>(static_cast<std::uint32_t>(position), 255);
                const float fraction = static_cast<float>(position - row);
                const float* taps = table + row * 24;
                for (std::uint32_t k = 0; k < 12; ++k) {
                    mRing[(mRead + k) & RING_MASK] -= taps[k] + fraction * taps[12 + k];
                }
            }
            const float ramp = static_cast<float>(mPhase) - 0.5f;
            const float wave = ramp + mRing[mRead];
            mRing[mRead] = 0.0f;
            mRead = (mRead + 1) & RING_MASK;
            if (frame < release) {
                mEnvelope = std::min(1.0f, mEnvelope + attackStep);
            } else {
                mEnvelope = std::max(0.0f, mEnvelope - releaseStep);
            }
            const float out = wave * mEnvelope * mLevel;
            left[i] += out;
            right[i] += out;
        }
    }

private:
    static constexpr std::uint32_t RING_MASK = 15;
    double mPhase = 0.0;
    double mIncrement;
    float mLevel;
    float mEnvelope = 0.0f;
    std::uint32_t mRead = 0;
    float mRing[RING_MASK + 1] = {};
};

void plainLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const int tracks = static_cast<int>(state.range(0));
    const auto totalFrames = static_cast<std::int64_t>(RENDER_SECONDS * SAMPLE_RATE);
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0) / std::max(tracks, 1));
    std::vector<float> masterLeft(BLOCK), masterRight(BLOCK), trackLeft(BLOCK), trackRight(BLOCK);
    double checksum = 0.0;
    for (auto _ : state) {
        std::vector<std::vector<PlainSawVoice>> voices(static_cast<std::size_t>(tracks));
        for (auto& trackVoices : voices) {
            for (const Note& note : NOTES) {
                trackVoices.emplace_back(440.0 * std::exp2((note.key - 69) / 12.0), note.velocity);
            }
        }
        for (std::int64_t block = 0; block < totalFrames; block += BLOCK) {
            std::fill(masterLeft.begin(), masterLeft.end(), 0.0f);
            std::fill(masterRight.begin(), masterRight.end(), 0.0f);
            for (auto& trackVoices : voices) {
                std::fill(trackLeft.begin(), trackLeft.end(), 0.0f);
                std::fill(trackRight.begin(), trackRight.end(), 0.0f);
                for (std::size_t n = 0; n < NOTES.size(); ++n) {
                    const Note& note = NOTES[n];
                    const auto start = static_cast<std::int64_t>(note.startBeat * BEAT_SECONDS * SAMPLE_RATE);
                    const auto release =
                        start + static_cast<std::int64_t>(note.lengthBeats * BEAT_SECONDS * SAMPLE_RATE);
                    const auto end = release + static_cast<std::int64_t>(RELEASE_SECONDS * SAMPLE_RATE);
                    if (end <= block || start >= block + BLOCK) {
                        continue;
                    }
                    const std::int64_t first = std::max(start, block);
                    const auto offset = static_cast<std::uint32_t>(first - block);
                    trackVoices[n].render(trackLeft.data() + offset, trackRight.data() + offset, BLOCK - offset,
                                          first, release, end);
                }
                for (std::uint32_t i = 0; i < BLOCK; ++i) {
                    masterLeft[i] += gain * trackLeft[i];
                    masterRight[i] += gain * trackRight[i];
                }
            }
            checksum += masterLeft[BLOCK / 2] + masterRight[BLOCK / 3];
        }
        benchmark::DoNotOptimize(checksum);
    }
    countPerVoiceSecond(state, std::max(tracks, 1) * voiceSecondsPerTrack());
}
BENCHMARK(plainLoop)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
