// The double-precision exponential of the potential: one algorithm, in a
// scalar form (exp) and a vector form (exp_core on GNU vectors, used by the
// fast evaluation's kernels), that give the same bits for every argument,
// with every instruction set.  Both evaluations, the exported functions and
// the cutoff shifts use it, so the results no longer depend on the platform's
// libm (glibc alone picks a different exp by processor).
//
// Algorithm.  With N = 128 and k = round(x N / ln 2), x = k ln2/N + r with
// |r| <= ln2/(2N) ~ 0.0027, and k = N e + j (0 <= j < N):
//
//   exp(x) = 2^e T_j (1 + c_j) (1 + p(r)),   p(r) = r + r^2/2! + ... + r^5/5!
//
// where T_j is 2^(j/N) rounded to a double and c_j = (2^(j/N) - T_j)/T_j,
// both from a table (exp_table.h, computed with mpmath).  The result is
// formed as s + s (p + c_j), s = 2^e T_j, with one rounding of a sum whose
// second term is below 0.003 s.
//
// Error bound, in ulps of the exact value, under rounding to nearest.  Let
// u = 2^-53.  k is formed with the shifter 1.5 * 2^52 (round to nearest
// integer), and x - k ln2_n_hi is exact: k ln2_n_hi has at most 35 + 18
// significant bits (|k| < 2^18), and it lies within a factor 2 of x when
// k != 0 (Sterbenz).  Relative to s, the errors of the second term are:
//   reduction    |r - r_exact| <= u |r| + |k| (u |ln2_n_lo| + |ln2/N - hi - lo|)
//                               < 3.0e-19 + 3e-24
//   truncation   |r|^6/720 (1 + |r|)                          < 5.6e-19
//   p(r)         evaluated from the inner term out: < 2.2 u |r|  < 6.6e-19
//   c_j          rounded to a double: <= u 2^-53, and the dropped c_j p: < 3.0e-19
//   p + c_j      one rounding, <= u (|r| + 2u)                 < 3.1e-19
//   s (p + c_j)  one rounding                                  < 3.1e-19
// together below 2.5e-18 s; the result is at least 0.997 s and an ulp of it
// at least u times it, so these are below 0.023 ulp, and the final addition
// adds half an ulp: the error is below 0.53 ulp.  (tests/test_exponential.py
// and bench/check_exp.py measure it against mpmath.)
//
// Range.  The vector form covers |x| < fast_limit, where every quantity above
// is a normal number.  Elsewhere (and for lanes that are not numbers) the
// scalar form's wide path applies the power of two in two steps: on the
// overflow side 2^(e-1) and then 2, so that the one rounding to infinity is
// that of the result; on the underflow side it adds the two terms at a scale
// 2^K where all is normal and rounds once onto the grid of the subnormals
// (adding 2^(-1022+K), whose ulp is that grid, with an exact error term), so
// subnormal results keep the bound too.  exp(x) is +inf for x >= 710 (and
// wherever the rounded result exceeds the largest double), 0 for x < -746,
// 1 for x = +-0, NaN for NaN.
//
// The bound holds under rounding to nearest; under another rounding mode the
// shifter gives a neighbouring k and the results stay within a few ulps.
// Every operation is a correctly rounded IEEE operation or exact bit
// manipulation, the build forbids contraction into fused multiply-adds, so
// the bits follow from the operation order alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "potential/exp_table.h"

namespace eam_exp {

// The vector form's range: |x| below this.
constexpr double fast_limit = 600.0;

template <class To, class From>
inline __attribute__((always_inline)) To bit_cast(const From& v) {
    static_assert(sizeof(To) == sizeof(From), "bit_cast between types of different sizes");
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

constexpr double shifter = 0x1.8p52;

// exp(x) for |x| < fast_limit.  D is double or a GNU vector of doubles, U the
// unsigned 64-bit integer type of the same shape; every lane performs the
// scalar operations in the same order.
template <class D, class U>
inline __attribute__((always_inline)) D exp_core(D x) {
    // k = round(x N / ln 2): the shifter leaves k in the low bits of kd.
    D kd = x * inv_ln2_n + shifter;
    const U ki = bit_cast<U>(kd);
    kd = kd - shifter;
    // r = x - k ln2/N in two steps, the first exact.
    D r = x - kd * ln2_n_hi;
    r = r - kd * ln2_n_lo;
    // The table entry j = k mod N and s = 2^e T_j: the shifter's bits vanish
    // from ki << 45, which is k << 45 modulo 2^64.
    const U j = ki & static_cast<uint64_t>(table_size - 1);
    const U top = ki << 45;
    U sb;
    D c;
    if constexpr (std::is_same_v<D, double>) {
        sb = scale_bits[j];
        c = tail[j];
    } else {
        constexpr int lanes = sizeof(D) / sizeof(double);
        for (int l = 0; l < lanes; ++l) {
            sb[l] = scale_bits[j[l]];
            c[l] = tail[j[l]];
        }
    }
    const D s = bit_cast<D>(sb + top);
    const D r2 = r * r;
    const D p = r + r2 * (c2 + r * (c3 + r * (c4 + r * c5)));
    return s + s * (p + c);
}

// exp(x) outside the vector form's range: the same reduction and polynomial,
// the power of two applied as described at the top.
double exp_wide(double x);

// exp(x), the scalar form.
inline double exp(double x) {
    const double ax = bit_cast<double>(bit_cast<uint64_t>(x) & 0x7fffffffffffffffu);
    if (ax < fast_limit) return exp_core<double, uint64_t>(x);
    return exp_wide(x);
}

}  // namespace eam_exp
