#pragma once

// VEXLIN_UNDER_ASAN is defined when this is built with AddressSanitizer, whose allocator then
// stands in for glibc's (GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define VEXLIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLIN_UNDER_ASAN 1
#endif
#endif
