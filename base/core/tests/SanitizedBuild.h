// base/core/tests/SanitizedBuild.h — whether the test runs in a sanitizer build (AddressSanitizer,
// ThreadSanitizer or MemorySanitizer, under g++ or clang), where code runs many times slower and a test may do
// less of the same work.
#pragma once

namespace base::core::tests {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool SANITIZED_BUILD = true;
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif

} // namespace base::core::tests
