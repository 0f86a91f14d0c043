// Whether this build runs under AddressSanitizer, whose quarantine keeps
// freed memory for a while: a process's resident memory then says nothing
// of what it holds, so checks on it are off. g++ tells with
// __SANITIZE_ADDRESS__, clang with __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VAROK_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAROK_ADDRESS_SANITIZED 1
#endif
#endif
#ifndef VAROK_ADDRESS_SANITIZED
#define VAROK_ADDRESS_SANITIZED 0
#endif

constexpr bool ADDRESS_SANITIZED = VAROK_ADDRESS_SANITIZED != 0;
