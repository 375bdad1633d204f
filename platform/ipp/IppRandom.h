// platform/ipp/IppRandom.h — the uniform random generator that the engine calls by its IPP name. Each call
// advances the caller's 32-bit state, which the caller keeps (one process-wide state for the dither); the
// sequence is our own, so it is not bit-identical to Intel's. Thread-safe as far as each state is used by one
// thread at a time.
#pragma once

#include "platform/ipp/IppTypes.h"

/// Fills destination[0 .. length) with values uniformly distributed in [low, high] and advances *state.
/// A null pointer gives ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsRandUniform_Direct_32f(float* destination, int length, float low, float high, unsigned int* state);
