// SIMD helpers with the back end this platform uses (SSE on x86).
#define SIMD_SUITE SimdNative
#include "SimdCases.inc"
