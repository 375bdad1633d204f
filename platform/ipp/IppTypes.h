// platform/ipp/IppTypes.h — the scalar types and status codes that the IPP-style calls share.
#pragma once

#include <cstdint>

using Ipp32f = float;
using Ipp64f = double;
using Ipp32u = std::uint32_t;
using Ipp64u = std::uint64_t;

/// The status of the IPP-style calls: 0 for success, negative for a refused argument or a failed allocation;
/// nothing is written when a call refuses.
using IppStatus = int;
constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsMemAllocErr = -9;
constexpr IppStatus ippStsFftOrderErr = -15;
constexpr IppStatus ippStsFftFlagErr = -16;
