// SIMD helpers with the compiler-vector back end, the one ARM builds use.
#define TESSERA_SIMD_FORCE_VECTOR_EXT 1
#define SIMD_SUITE SimdVectorExt
#include "SimdCases.inc"
