// The wide path of the exponential (exponential.h): arguments with
// |x| >= fast_limit, infinities and NaN.
#include "potential/exponential.h"

#include <cmath>

namespace eam_exp {

namespace {

// 2^n as a double, for -1022 <= n <= 1023.
double pow2(int64_t n) { return bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52); }

// The scale of the underflow side: with e >= -1078, 2^(e + K) and every
// product below stay normal.
constexpr int64_t K = 1000;

}  // namespace

double exp_wide(double x) {
    if (x != x) return x + x;  // NaN, quietened
    if (x >= 710.0) return HUGE_VAL;
    if (x < -746.0) return 0.0;
    // The reduction and the polynomial of exp_core.
    double kd = x * inv_ln2_n + shifter;
    const uint64_t ki = bit_cast<uint64_t>(kd);
    kd = kd - shifter;
    double r = x - kd * ln2_n_hi;
    r = r - kd * ln2_n_lo;
    const int64_t k = static_cast<int64_t>(kd);  // exact: |k| < 2^18
    const uint64_t j = ki & static_cast<uint64_t>(table_size - 1);
    const int64_t e = (k - static_cast<int64_t>(j)) / table_size;
    const double t = bit_cast<double>(scale_bits[j] + (j << 45));  // T_j, in [1, 2)
    const double r2 = r * r;
    const double p = r + r2 * (c2 + r * (c3 + r * (c4 + r * c5)));
    const double tl = t * (p + tail[j]);
    if (x > 0.0) {
        // 2^e T_j (1 + p + c_j): exact scaling by 2^(e-1), then one rounding,
        // to infinity where the result overflows.
        return ((t + tl) * pow2(e - 1)) * 2.0;
    }
    // Underflow side: the two terms scaled by 2^(e+K), both normal and exact.
    const double scale = pow2(e + K);
    const double a = t * scale;
    const double b = tl * scale;
    const double y = a + b;
    const double low = pow2(-1022 + K);  // the smallest normal, scaled
    if (y >= low) return y * pow2(-K);   // a normal result: exact scaling
    // A subnormal result.  low + v for v in [0, low) is rounded onto the grid
    // of the subnormals (scaled): hi = low + a with its exact error lo, then
    // the small terms, then one rounding of the sum; removing low and the
    // scale is exact.
    const double hi = low + a;
    const double lo = (low - hi) + a;
    const double rest = lo + b;
    return ((hi + rest) - low) * pow2(-K);
}

}  // namespace eam_exp
