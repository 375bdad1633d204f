// platform/ipp/IppFftPlan.h — the inside of an IppsFFTSpec_R_32f, shared by the packed and the CCS transforms.
// Private to platform/ipp; the KISS FFT states are its own.
#pragma once

struct kiss_fftr_state;

struct IppsFFTSpec_R_32f {
    int length;
    float forwardScale;
    float inverseScale;
    kiss_fftr_state* forward;
    kiss_fftr_state* inverse;
};

constexpr int IPP_FFT_MAX_ORDER = 24;

/// The two scales of a scaling flag for length N; false for an unknown flag.
bool ippFftScalesOfFlag(int flag, int length, float& forwardScale, float& inverseScale) noexcept;
