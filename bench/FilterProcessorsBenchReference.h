// bench/FilterProcessorsBenchReference.h — plain loops of the same math as the filter processors, the yardstick
// of FilterProcessorsBench: compiled at -O3 with AVX2 and FMA in a translation unit of their own, over plain
// interleaved arrays with their state in plain structs. The unit also builds the vector exponential's AVX2 run
// from its lane operations, for the comparison with its scalar twin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::reference {

/// g, k and a per frame from the pitch and resonance, in their closed form with expf.
void ladderCoefficients(const float* pitch, const float* resonance, float* g, float* k, float* a, std::size_t frames,
                        float inverseRate);
/// The ladder's recurrence and mix per frame and channel, the coefficients computed per frame as above from a
/// per-frame pitch and a constant resonance; state holds s1, s2, s3, s4, p4 per channel (5 × channels floats).
void multimode(const float* in, float* out, std::size_t frames, std::size_t channels, const float* pitch,
               float resonance, const float* mix, float inverseRate, float* state);
/// Sections y = a(x − y1) + x1 on four lanes, chain A on lanes 0 and 1, B on 2 and 3; state per section: y1
/// and x1 of each lane (8 floats), coefficients per section and lane (4 floats).
void decimateStereo(const float* in, float* out, std::size_t outFrames, const float* coefficients,
                    std::size_t sections, float* state, float* previous);
void interpolateStereo(const float* in, float* out, std::size_t inFrames, const float* coefficients,
                       std::size_t sections, float* state);
/// Adds each impulse's 16 taps (row of its phase in table, 32 floats a row) into out from its frame on.
void impulses(float* out, std::size_t frames, const std::int32_t* times, const float* amplitudes,
              std::size_t count, const float* table);
/// The vector exponential's AVX2 run over count values.
void exponentialsAvx2(const float* in, float* out, std::size_t count);

} // namespace bench::reference
