#pragma once
// The small vocabulary of vector registers that the distance kernels and the centre sums
// share: GCC vector types of two or four doubles, lane masks of the same widths, and
// unaligned loads. Lanes are independent: a kernel puts the sums of different objects
// or centres side by side, never the terms of one sum.
#include <cstdint>
#include <cstring>

namespace darvolune::simd {

using Double4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));  // per lane all ones or zero
using Bytes4 = unsigned char __attribute__((vector_size(4)));
using Double2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

// The vector at p, which need not be aligned.
template <class V, class T>
[[gnu::always_inline]] inline V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// v where keep is all ones, +0.0 elsewhere (a term that adds +0.0 leaves a sum of
// squares, never -0.0, unchanged).
[[gnu::always_inline]] inline Double4 keep(Double4 v, Mask4 keep) {
    return reinterpret_cast<Double4>(reinterpret_cast<Mask4>(v) & keep);
}
[[gnu::always_inline]] inline Double2 keep(Double2 v, Mask2 keep) {
    return reinterpret_cast<Double2>(reinterpret_cast<Mask2>(v) & keep);
}

// The correctly rounded square roots of both lanes (the instruction, without the
// library's error handling for a negative value: its lane is not a number).
[[gnu::always_inline]] inline Double2 sqrt(Double2 v) { return __builtin_ia32_sqrtpd(v); }

// All ones in the lanes whose mask byte is non-zero (present), zero elsewhere.
[[gnu::always_inline]] inline Mask4 presentLanes(Bytes4 mask) { return __builtin_convertvector(mask, Mask4) != 0; }

}  // namespace darvolune::simd
