// engine/atoms/SvfFilterKernels.h — the dispatch tables of the state-variable filter's process functions, one
// kernel per filter value. Every filter kind's kernel header comes in here, before the tables, so that a table is
// the same in every unit that uses it.
#pragma once

#include "engine/atoms/SvfFilterKernelTable.h"
#include "engine/atoms/SvfFilterShapedKernels.h"
#include "engine/atoms/SvfFilterTwelveDbKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kst::common_atoms {

/// The kernels of process function (layout, factor, nonlinearity), one per filter value.
template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernelTable {
    template <std::int32_t VALUE>
    static constexpr SvfFilterAtomProcessor::Kernel kernelOf() noexcept
    {
        constexpr SvfKernelChoice choice = svfKernelChoice(VALUE, LAYOUT, FACTOR, NONLINEARITY);
        return SvfKernel<choice.kind, choice.layout, choice.factor, choice.nonlinearity>::FUNCTION;
    }

    static constexpr std::array<SvfFilterAtomProcessor::Kernel, SvfFilterAtomProcessor::FILTER_VALUES> KERNELS =
        []<std::size_t... VALUES>(std::index_sequence<VALUES...>) {
            return std::array<SvfFilterAtomProcessor::Kernel, sizeof...(VALUES)>{
                kernelOf<static_cast<std::int32_t>(VALUES)>()...};
        }(std::make_index_sequence<SvfFilterAtomProcessor::FILTER_VALUES>{});

    /// Null for a value without a kernel, also for one outside the enumeration.
    static SvfFilterAtomProcessor::Kernel kernelFor(std::int32_t value) noexcept
    {
        const auto index = static_cast<std::uint32_t>(value);
        return index < KERNELS.size() ? KERNELS[index] : nullptr;
    }
};

} // namespace kst::common_atoms
