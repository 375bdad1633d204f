// engine/sampling/internal/RealFft.h — one KISS FFT real transform of an even size, forward (size samples to
// size / 2 + 1 bins) or inverse (the bins to size samples, unnormalised). Planned when wavetable data is built;
// one thread at a time. Private to the module: only its sources see KISS FFT.
#pragma once

#include <kiss_fftr.h>

#include <memory>
#include <new>

namespace kst::core::internal {

class RealFft {
public:
    /// std::bad_alloc when the plan cannot be made.
    RealFft(int size, bool inverse) : mPlan(kiss_fftr_alloc(size, inverse ? 1 : 0, nullptr, nullptr))
    {
        if (!mPlan) {
            throw std::bad_alloc();
        }
    }

    void forward(const float* samples, kiss_fft_cpx* bins) const noexcept { kiss_fftr(mPlan.get(), samples, bins); }
    void inverse(const kiss_fft_cpx* bins, float* samples) const noexcept { kiss_fftri(mPlan.get(), bins, samples); }

private:
    struct Free {
        void operator()(kiss_fftr_state* plan) const noexcept { kiss_fftr_free(plan); }
    };
    std::unique_ptr<kiss_fftr_state, Free> mPlan;
};

} // namespace kst::core::internal
