// platform/ipp/IppMath.h — the element-wise math calls of the engine, by their IPP names. Thread-safe.
#pragma once

#include "platform/ipp/IppTypes.h"

/// destination[i] = the cube root of source[i] for i below length: the engine's vector cube root (relative
/// error below 1.5e-7; ±0 and ±∞ kept, NaN gives NaN), on AVX2 when the processor has it, with the same bits
/// either way. The arrays may be the same but must not overlap otherwise. A null pointer gives
/// ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsCubrt_32f(const Ipp32f* source, Ipp32f* destination, int length);

/// destination[i] = e^source[i] for i below length, accurate to at least 21 bits (relative error below 2^−21
/// wherever the result is a normal float): +∞ above about 88.72, results below the smallest normal float
/// rounded gradually to 0, NaN for NaN. On AVX2 when the processor has it, with the same bits either way. The
/// arrays may be the same but must not overlap otherwise. A null pointer gives ippStsNullPtrErr, a length below 1
/// ippStsSizeErr; nothing is written then.
IppStatus ippsExp_32f_A21(const Ipp32f* source, Ipp32f* destination, int length);
/// The exponential at the 11-bit accuracy level: the same results as ippsExp_32f_A21, which meets it.
IppStatus ippsExp_32f_A11(const Ipp32f* source, Ipp32f* destination, int length);
/// destination[i] = the tangent of source[i] (radians) for i below length, relative error below 2^−21 for
/// arguments up to a few thousand in magnitude (beyond the 11-bit level the name promises): NaN for NaN and ±∞.
/// On AVX2 when the processor has it, with the same bits either way. The arrays may be the same but must not
/// overlap otherwise. A null pointer gives ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written
/// then.
IppStatus ippsTan_32f_A11(const Ipp32f* source, Ipp32f* destination, int length);
/// destination[i] = the sine of source[i] (radians) for i below length, accurate to 21 bits for arguments up to
/// 10^4 in magnitude (relative error below 2^−21, absolute below 2^−21 near the zeros): NaN for NaN and ±∞. On
/// AVX2 when the processor has it, with the same bits either way. The arrays may be the same but must not overlap
/// otherwise. A null pointer gives ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsSin_32f_A21(const Ipp32f* source, Ipp32f* destination, int length);

/// destination[i] = the natural logarithm of source[i] for i below length, accurate to at least 21 bits
/// (subnormal arguments included): +∞ for +∞, −∞ for ±0, NaN for NaN and negative arguments. On AVX2 when the
/// processor has it, with the same bits either way. The arrays may be the same but must not overlap otherwise.
/// A null pointer gives ippStsNullPtrErr, a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsLn_32f_A21(const Ipp32f* source, Ipp32f* destination, int length);
/// The common (base-10) logarithm, with the accuracy, edges and arguments of ippsLn_32f_A21.
IppStatus ippsLog10_32f_A21(const Ipp32f* source, Ipp32f* destination, int length);
/// destination[i] = the cosine of source[i] (radians) for i below length, to double precision (53 bits): NaN for
/// NaN and ±∞. The arrays may be the same but must not overlap otherwise. A null pointer gives ippStsNullPtrErr,
/// a length below 1 ippStsSizeErr; nothing is written then.
IppStatus ippsCos_64f_A53(const Ipp64f* source, Ipp64f* destination, int length);
