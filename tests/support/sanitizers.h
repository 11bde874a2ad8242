// Which sanitizer a test binary (and the programs beside it) was built with, for the tests whose
// limits a sanitizer's runtime cannot live under.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TWIST_SANITIZER_SHADOW 1
#endif
#if __has_feature(thread_sanitizer)
#define TWIST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TWIST_SANITIZER_SHADOW 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TWIST_THREAD_SANITIZER 1
#endif

/// Whether this build has a sanitizer that reserves terabytes of address space
/// for its shadow memory: they cannot start under an address-space limit (ulimit -v).
constexpr bool shadowSanitizer() {
#ifdef TWIST_SANITIZER_SHADOW
  return true;
#else
  return false;
#endif
}

/// Whether this build has ThreadSanitizer, whose runtime dies by SIGBUS under a
/// file size limit (ulimit -f).
constexpr bool threadSanitizer() {
#ifdef TWIST_THREAD_SANITIZER
  return true;
#else
  return false;
#endif
}
