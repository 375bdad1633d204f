// platform/ipp/IppStatus.h — the status that the IPP-style calls return: 0 for success, negative for a refused
// argument or a failed allocation; nothing is written when a call refuses.
#pragma once

using IppStatus = int;
constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsMemAllocErr = -9;
constexpr IppStatus ippStsFftOrderErr = -15;
constexpr IppStatus ippStsFftFlagErr = -16;
