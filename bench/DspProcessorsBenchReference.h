// bench/DspProcessorsBenchReference.h — plain loops of the same math as the DSP processors, the yardstick of
// DspProcessorsBench: compiled at -O3 in a translation unit of their own, over plain interleaved arrays with
// their state in plain structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::reference {

/// Transposed direct form II in double precision; coefficients a1, a2, b0, b1, b2; state s1, s2 per channel.
void biquad(const float* in, float* out, std::size_t frames, std::size_t channels, const double* coefficients,
            double* state1, double* state2);
/// The rotator; cosState, sinState, rotation per channel.
void quadrature(const float* in, float* cosOut, float* sinOut, std::size_t frames, std::size_t channels,
                double* cosState, double* sinState, double rotationCos, double rotationSin);
/// The half-band filter as written out: four lanes in a work buffer, each section over the whole block, then
/// the two chains' half sum. work holds frames × 4 floats; state holds 6 × 4 × 4 floats, previous 4.
void halfBand(float* stereo, std::size_t frames, float* work, const float* coefficients, float* state,
              float* previous);
/// value += increment, written per frame.
void ramp(float* out, std::size_t frames, float& value, float increment);
/// Each band's valid part of the linear convolution: outputs = frames − taps + 1 per band.
void directConvolution(const float* input, std::size_t frames, const float* responses, std::size_t taps,
                       std::size_t bands, float* const* outputs);

} // namespace bench::reference
