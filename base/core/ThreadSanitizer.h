// base/core/ThreadSanitizer.h — BASE_CORE_THREAD_SANITIZER is defined when this translation unit is built for
// ThreadSanitizer, by g++ or clang, so that code can tell ThreadSanitizer what it cannot see for itself and
// tests can scale runs that it makes many times slower.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define BASE_CORE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BASE_CORE_THREAD_SANITIZER 1
#endif
#endif
