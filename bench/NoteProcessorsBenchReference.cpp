/*
 * Computes the yardstick results in arrays the caller owns and sizes. envelope() and voicePitch()
 * load their state into locals, run the block and store it back, so the next call picks up the
 * levels and positions; the converter loops keep nothing between calls. Stereo data is
 * interleaved, two samples per frame.
 */
#include "bench/NoteProcessorsBenchReference.h"

#include <algorithm>
#include <cmath>

namespace bench::reference {

void envelope(float* out, std::size_t frames, float attack, float decay, float sustain, float release, bool gate,
              float state[3])
{
    float y = state[0];
    float p = state[1];
    float q = state[2];
    bool decaying = false;
    // Each step writes four samples, so frames must be a multiple of 4: with 6, the second step
    // would still write samples 6 and 7.
    for (std::size_t frame = 0; frame < frames; frame += 4) {
        decaying = gate && (decaying || p > 1.0f);
        const float targetA = gate && !decaying ? 1.5f : 0.0f;
        const float targetD = decaying ? sustain : 1.5f;
        const float targetR = gate ? 1.5f : 0.0f;
        // An inactive phase gets a target that its clamp turns into zero, so for levels from 0 to
        // 1.5 at most one of the three terms moves y, without a branch.
        float e = std::min(targetD - y, 0.0f) * decay;
        e = std::fma(std::max(targetA - y, 0.0f), attack, e);
        e = std::fma(std::min(targetR - y, 0.0f), release, e);
        p = y;
        y += e;
        out[frame] = 0.75f * q + 0.25f * y;
        out[frame + 1] = 0.5f * q + 0.5f * y;
        out[frame + 2] = 0.25f * q + 0.75f * y;
        out[frame + 3] = y;
        q = y;
    }
    state[0] = y;
    state[1] = p;
    state[2] = q;
}

void voicePitch(float* pitch, float* pitchMinusKey, std::size_t voices, std::size_t frames, float* ramp,
                const float* increment, float* glide, const float* target, float step, float key)
{
    for (std::size_t voice = 0; voice < voices; ++voice) {
        float value = ramp[voice];
        float position = glide[voice];
        float* out = pitch + voice * frames;
        float* relative = pitchMinusKey + voice * frames;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            value += increment[voice];
            // Clamps the target to within one step of the position: from 59 towards 67, a step of
            // 0.5 gives 59.5, and a target nearer than a step is hit exactly.
            position = std::min(std::max(target[voice], position - step), position + step);
            out[frame] = value + position;
        }
        for (std::size_t frame = 0; frame < frames; ++frame) {
            relative[frame] = out[frame] - key;
        }
        ramp[voice] = value;
        glide[voice] = position;
    }
}

void monoToStereo(const float* in, float* out, std::size_t frames)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        out[2 * frame] = in[frame];
        out[2 * frame + 1] = in[frame];
    }
}

void stereoToMono(const float* in, float* out, std::size_t frames)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        out[frame] = (in[2 * frame] + in[2 * frame + 1]) * 0.5f;
    }
}

void downsampleStereo(const float* in, float* out, std::size_t outFrames)
{
    for (std::size_t frame = 0; frame < outFrames; ++frame) {
        // Input samples two apart belong to the same channel: output frame 1 averages in[4] with
        // in[6], then in[5] with in[7].
        out[2 * frame] = (in[4 * frame] + in[4 * frame + 2]) * 0.5f;
        out[2 * frame + 1] = (in[4 * frame + 1] + in[4 * frame + 3]) * 0.5f;
    }
}

} // namespace bench::reference
