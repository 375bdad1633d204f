// bench/EnvelopeAtomsBenchReference.h — plain loops of the same math as the envelope atoms, the yardstick of
// EnvelopeAtomsBench: compiled at -O3 in a translation unit of their own, over plain arrays.
#pragma once

#include <cstddef>

namespace bench::reference {

/// One curved segment G(x) = (1 + c) x − c x², given as −c and 1 + c, and the position's step per group.
struct Segment {
    float step;
    float negated;
    float rising;
};

/// groups groups of 4 frames: the attack's G(G(position)) until the position reaches 1, then the decay's
/// sustain + (1 − sustain) G(G(1 − position)), each group's frames running linearly from the level before.
void attackThenDecay(float* out, std::size_t groups, const Segment& attack, const Segment& decay, float sustain);
/// The constant form of a buffer: 8 floats of the value.
void storeConstant(float* out, float value);

} // namespace bench::reference
