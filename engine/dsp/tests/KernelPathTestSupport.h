// engine/dsp/tests/KernelPathTestSupport.h — runs a test on each build of the vector kernels: the AVX2 build
// (skipped on a processor without it) and its scalar twin, forced for the test's duration.
#pragma once

#include "engine/dsp/VectorKernels.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::tests {

class KernelPathTest : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override
    {
        if (GetParam() == KernelPath::AVX2 && activeKernelPath() != KernelPath::AVX2) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
        forceScalarKernels(GetParam() == KernelPath::SCALAR);
    }
    void TearDown() override { forceScalarKernels(false); }
};

inline std::string kernelPathName(const ::testing::TestParamInfo<KernelPath>& info)
{
    return info.param == KernelPath::AVX2 ? "Avx2" : "Scalar";
}

#define ENGINE_INSTANTIATE_KERNEL_PATHS(suite)                                                                    \
    INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::Values(::engine::KernelPath::AVX2,                          \
                                                             ::engine::KernelPath::SCALAR),                       \
                             ::engine::tests::kernelPathName)

} // namespace engine::tests
