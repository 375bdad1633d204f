// platform/ipp/IppMath.h — the element-wise math calls of the engine, by their IPP names. Thread-safe.
#pragma once

#include "platform/ipp/IppTypes.h"

/// destination[i] = the cube root of source[i] for i below length: the engine's vector cube root (relative
/// error below 1.5e-7; ±0 and ±∞ kept, NaN gives NaN), on AVX2 when the processor has it, with the same bits
/// either way. The arrays may be the same but must not overlap otherwise. A null pointer gives
/// ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsCubrt_32f(const Ipp32f* source, Ipp32f* destination, int length);
