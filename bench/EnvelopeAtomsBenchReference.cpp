/*
 * Evaluates the envelope once per group and carries level and position between groups, so each
 * group depends on the one before.
 */
#include "bench/EnvelopeAtomsBenchReference.h"

#include <cmath>

namespace bench::reference {

namespace {

float shape(float x, const Segment& segment)
{
    // g maps 0 to 0 and 1 to negated + rising = 1, so applying it twice bends the curve but keeps
    // its ends.
    const auto g = [&segment](float v) { return std::fma(v, v * segment.negated, segment.rising * v); };
    return g(g(x));
}

} // namespace

void attackThenDecay(float* out, std::size_t groups, const Segment& attack, const Segment& decay, float sustain)
{
    float level = 0.0f;
    float position = 0.0f;
    bool attacking = true;
    for (std::size_t group = 0; group < groups; ++group) {
        float value;
        if (attacking) {
            position += attack.step;
            value = shape(position, attack);
            // Overshoot is dropped: at step 0.3 the fourth group is shaped at 1.2, and decay
            // starts from 0 in the fifth.
            if (position >= 1.0f) {
                attacking = false;
                position = 0.0f;
            }
        } else {
            position += decay.step;
            value = std::fma(1.0f - sustain, shape(1.0f - position, decay), sustain);
        }
        float* frames = out + 4 * group;
        frames[0] = std::fma(0.25f, value, 0.75f * level);
        frames[1] = std::fma(0.5f, value, 0.5f * level);
        frames[2] = std::fma(0.75f, value, 0.25f * level);
        frames[3] = value;
        level = value;
    }
}

void storeConstant(float* out, float value)
{
    // out must have room for 8 floats.
    for (int k = 0; k < 8; ++k) {
        out[k] = value;
    }
}

} // namespace bench::reference
