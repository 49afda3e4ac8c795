// SIMD helpers with the portable scalar back end.
#define TESSERA_SIMD_FORCE_SCALAR 1
#define SIMD_SUITE SimdScalar
#include "SimdCases.inc"
