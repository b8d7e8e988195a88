// What the per-library benchmarks share: the shape of a library adapter and the one
// initialiser of libgcrypt.
//
// Each library under measurement is a small adapter class that owns its context (made once,
// outside the timed loop) and exposes the operation under the one name every adapter of that
// file uses (`Hash` for SHA-256; `Encrypt`, `Decrypt`, `Schedule` for Twofish). A benchmark
// body is one function template over the adapter, registered once per library under the
// name `BM_<Operation>_<Library>` that bench/ratios.py reads. An adapter whose library cannot
// do what is asked says so through `Refusal()` (null when it can), and the body skips.
#pragma once

#ifdef BENCH_HAVE_GCRYPT
#include <gcrypt.h>

// libgcrypt must be initialised once before any other call; secure memory is off because
// the benchmarks hold no secrets and it would cap the contexts that can be made.
inline void InitialiseGcrypt() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
}
#endif
