/*
 * Sends the array math calls through a table of functions, either the AVX2 build or the scalar
 * one. The table is chosen from the processor's features on the first call that passes its
 * argument checks, then kept for the life of the process. Each float call names its table entry by
 * a pointer to member, and a shared helper checks the arguments and runs it. The double cosine has
 * a different signature and so does the same checks itself.
 */
#include "platform/ipp/IppMath.h"

#include "platform/ipp/IppCore.h"
#include "platform/ipp/simd/Scalar.h"

#include "platform/ipp/internal/Cosine.h"
#include "platform/ipp/internal/MathUnitOf.h"

namespace ipp::internal {

namespace {

// Plain loop over the one-value cosine, which deals with large arguments, NaN and infinities
// itself.
void scalarCosines(const double* source, double* target, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = cosine::cosineOf(source[i]);
    }
}

} // namespace

// constinit makes the compiler build the table, so it is ready even for calls made during static
// initialisation.
constinit const MathUnit SCALAR_MATH = mathUnitOf<simd::scalar::Floats8>(&scalarCosines);

const MathUnit& mathUnit() noexcept
{
    // A function-local static is initialised once, even when several threads make the first call
    // together; the others wait for the result.
    static const MathUnit& CHOSEN = [] () -> const MathUnit& {
        // Starting from 0 means that a query which reports nothing selects the scalar table.
        Ipp64u features = 0;
        ippGetCpuFeatures(&features, nullptr);
        const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
        // Both bits must be set: the processor may have AVX2 while the operating system does not
        // save the wide registers, and AVX instructions would then fault.
        return (features & needed) == needed ? AVX2_MATH : SCALAR_MATH;
    }();
    return CHOSEN;
}

} // namespace ipp::internal

namespace {

// The length test must come before the cast to size_t, where a negative length would turn into an
// enormous count.
IppStatus runArray(ipp::internal::ArrayFunction ipp::internal::MathUnit::*function, const Ipp32f* source,
                   Ipp32f* destination, int length)
{
    if (source == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    (ipp::internal::mathUnit().*function)(source, destination, static_cast<std::size_t>(length));
    return ippStsNoErr;
}

} // namespace

IppStatus ippsCubrt_32f(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::cubeRoots, source, destination, length);
}

IppStatus ippsExp_32f_A21(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::exps, source, destination, length);
}

IppStatus ippsExp_32f_A11(const Ipp32f* source, Ipp32f* destination, int length)
{
    // Every accuracy level is served by the most accurate build: the lesser levels only promise fewer bits.
    return runArray(&ipp::internal::MathUnit::exps, source, destination, length);
}

IppStatus ippsTan_32f_A11(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::tangents, source, destination, length);
}

IppStatus ippsSin_32f_A21(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::sines, source, destination, length);
}

IppStatus ippsLn_32f_A21(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::logs, source, destination, length);
}

IppStatus ippsLog10_32f_A21(const Ipp32f* source, Ipp32f* destination, int length)
{
    return runArray(&ipp::internal::MathUnit::log10s, source, destination, length);
}

IppStatus ippsCos_64f_A53(const Ipp64f* source, Ipp64f* destination, int length)
{
    if (source == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    // The entry takes doubles, so this call cannot go through runArray.
    ipp::internal::mathUnit().cosines(source, destination, static_cast<std::size_t>(length));
    return ippStsNoErr;
}
