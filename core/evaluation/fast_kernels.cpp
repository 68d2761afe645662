// The vector kernels of the fast evaluation: each body written once and
// instantiated for the baseline instruction set and for AVX2 (see
// fast_kernels.h for what each kernel computes).
#include "evaluation/fast_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluation/visiting_order.h"
#include "potential/exponential.h"
#include "potential/potential_functions.h"

#if !defined(__GNUC__)
#error "the fast evaluation is written on the GNU vector extensions (GCC or Clang)"
#endif

#if defined(__x86_64__)
#include <immintrin.h>  // declares the SSE and AVX builtins used below
#endif

// The AVX2 twin of the kernels needs GCC, which lowers the generic vector
// code of an inlined body for the target of the function it lands in.
#if defined(__x86_64__) && !defined(__clang__)
#define EAM_AVX2_TWIN 1
#else
#define EAM_AVX2_TWIN 0
#endif

#define EAM_ALWAYS_INLINE inline __attribute__((always_inline))
#define EAM_RESTRICT __restrict__

namespace eam_fast {

using eam_functions::DensityCoeffs;
using eam_functions::PairCoeffs;

namespace {

constexpr int block = kernel_block;

// ---------------------------------------------------------------------------
// Vectors.  The kernels below are written once on vectors of B bytes (GNU
// vector extensions) and instantiated for B = 16 (the baseline) and B = 32
// (AVX2); the compiler emits the instructions of the target of the function
// they are inlined into.
// ---------------------------------------------------------------------------

// The helpers that take or return 32-byte vectors are always inlined into
// AVX2 code and never called across a function boundary, so the ABI that GCC
// warns about for them (-Wpsabi) never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int B>
struct Vec;
template <>
struct Vec<16> {
    typedef float f __attribute__((vector_size(16)));
    typedef int32_t i __attribute__((vector_size(16)));
    typedef double d __attribute__((vector_size(16)));
    typedef int64_t l __attribute__((vector_size(16)));
    typedef uint64_t u __attribute__((vector_size(16)));
};
template <>
struct Vec<32> {
    typedef float f __attribute__((vector_size(32)));
    typedef int32_t i __attribute__((vector_size(32)));
    typedef double d __attribute__((vector_size(32)));
    typedef int64_t l __attribute__((vector_size(32)));
    typedef uint64_t u __attribute__((vector_size(32)));
};

template <class V>
EAM_ALWAYS_INLINE V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
EAM_ALWAYS_INLINE void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// |x|: the sign bit cleared.
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::f abs_lanes(typename Vec<B>::f x) {
    return reinterpret_cast<typename Vec<B>::f>(reinterpret_cast<typename Vec<B>::i>(x) & INT32_MAX);
}
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::d abs_lanes(typename Vec<B>::d x) {
    return reinterpret_cast<typename Vec<B>::d>(reinterpret_cast<typename Vec<B>::l>(x) & INT64_MAX);
}

// Bit l set where a > b is false in lane l (a lane that is not a number
// included).
template <int B>
EAM_ALWAYS_INLINE int not_greater_mask(typename Vec<B>::f a, typename Vec<B>::f b) {
#if defined(__x86_64__)
    if constexpr (B == 32)
        return __builtin_ia32_movmskps256(__builtin_ia32_cmpps256(a, b, _CMP_NGT_UQ));
    else
        return __builtin_ia32_movmskps(__builtin_ia32_cmpngtps(a, b));
#else
    const typename Vec<B>::i t = !(a > b);
    int mask = 0;
    for (int l = 0; l < B / 4; ++l) mask |= (t[l] & 1) << l;
    return mask;
#endif
}

// Bit l set where lane l of the comparison result t is true (all bits set).
template <int B>
EAM_ALWAYS_INLINE int true_lanes(typename Vec<B>::i t) {
#if defined(__x86_64__)
    if constexpr (B == 32)
        return __builtin_ia32_movmskps256(reinterpret_cast<typename Vec<B>::f>(t));
    else
        return __builtin_ia32_movmskps(reinterpret_cast<typename Vec<B>::f>(t));
#else
    int mask = 0;
    for (int l = 0; l < B / 4; ++l) mask |= (t[l] & 1) << l;
    return mask;
#endif
}

// Every lane set to x.
template <class V, class T>
EAM_ALWAYS_INLINE V splat(T x) {
    V v;
    for (int l = 0; l < static_cast<int>(sizeof v / sizeof x); ++l) v[l] = x;
    return v;
}

// Square root per lane, correctly rounded as std::sqrt.
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::d sqrt_lanes(typename Vec<B>::d x) {
#if defined(__x86_64__)
    if constexpr (B == 32)
        return __builtin_ia32_sqrtpd256(x);
    else
        return __builtin_ia32_sqrtpd(x);
#else
    for (int l = 0; l < B / 8; ++l) x[l] = std::sqrt(x[l]);
    return x;
#endif
}

// ---------------------------------------------------------------------------
// Screen (the bound is derived in fast_kernels.h).
// ---------------------------------------------------------------------------

// For each mask of kept lanes (bit l set: lane l kept), the kept lane
// numbers packed to the front, and how many there are.
struct LanePacking {
    alignas(32) int32_t lanes[256][8];
    int8_t count[256];
    constexpr LanePacking() : lanes{}, count{} {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int l = 0; l < 8; ++l)
                if (mask & (1 << l)) lanes[mask][n++] = l;
            count[mask] = static_cast<int8_t>(n);
        }
    }
};
constexpr LanePacking packing{};

// The screened separation along one axis, per lane: m = min(a, |a - L|)
// with a = |x - xi|, the distance to the atom or to its periodic image.
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::f axis_gap(typename Vec<B>::f x, float xi, float len) {
    const typename Vec<B>::f a = abs_lanes<B>(x - xi);
    const typename Vec<B>::f t = abs_lanes<B>(a - len);
    return a < t ? a : t;
}

// Appends to out + count the indices l + lane of the lanes set in `keep`, in
// order; returns the new count.  The store writes a whole vector, so `out`
// has spare room.
template <int B>
EAM_ALWAYS_INLINE int append_kept(int32_t* out, int count, int keep, int l) {
    // Without a branch: whether a step keeps anything follows no pattern
    // that a branch predictor could learn.
    store(out + count, load<typename Vec<B>::i>(packing.lanes[keep]) + l);
    return count + packing.count[keep];
}

// The lanes of a step whose list positions p + lane lie in [first, end), as
// a bit mask.
template <int w>
EAM_ALWAYS_INLINE int lanes_in(int p, int first, int end) {
    const int lo = first - p <= 0 ? 0 : (first - p >= w ? w : first - p);
    const int hi = end - p <= 0 ? 0 : (end - p >= w ? w : end - p);
    return ((1 << hi) - 1) & ~((1 << lo) - 1);
}

// One step of the partner-by-partner screen: the w = B / 4 partners at list
// positions p.. of the atom at (xi, yi, zi), appended (as indices counted
// from `first`) where their estimate does not exceed the limit and they lie
// in [first, end).
template <int B>
EAM_ALWAYS_INLINE int screen_step(const float* x, const float* y, const float* z, int p, int first, int end,
                                  float xi, float yi, float zi, float lx, float ly, float lz,
                                  typename Vec<B>::f limit, int32_t* out, int count) {
    using vf = typename Vec<B>::f;
    constexpr int w = B / 4;
    const vf mx = axis_gap<B>(load<vf>(x + p), xi, lx);
    const vf my = axis_gap<B>(load<vf>(y + p), yi, ly);
    const vf mz = axis_gap<B>(load<vf>(z + p), zi, lz);
    const vf est = (mx * mx + my * my) + mz * mz;
    const int valid = p >= first && p + w <= end ? (1 << w) - 1 : lanes_in<w>(p, first, end);
    // Not "est <= limit": a lane that is not a number is kept.
    return append_kept<B>(out, count, not_greater_mask<B>(est, limit) & valid, p - first);
}

// Writes to `out` the index l - first of every partner l in [first,
// first + n) of the atom at (xi, yi, zi) that may lie inside the cutoff, in
// order; returns how many.  B / 4 partners per step; the coordinate arrays
// are padded, and lanes outside [first, first + n) are dropped.  Only the
// partners in the listed blocks (ascending) are screened.
template <int B>
EAM_ALWAYS_INLINE int screen_body(const float* x, const float* y, const float* z, int first, int n, float xi,
                                  float yi, float zi, const Screen& s, const int32_t* blocks, int nblocks,
                                  int32_t* out) {
    using vf = typename Vec<B>::f;
    constexpr int w = B / 4;
    constexpr int g = screen_block;
    static_assert(g % w == 0, "a block is a whole number of steps");
    // Local copies: the stores to `out` could otherwise alias `s`.
    const float lx = s.lx, ly = s.ly, lz = s.lz;
    const vf limit = splat<vf>(s.limit);
    const int end = first + n;
    int count = 0;
    // The first listed block that reaches `first`: blocks[q] >= first / g.
    int q = 0, len = nblocks;
    while (len > 0) {
        const int half = len / 2;
        if (blocks[q + half] < first / g) {
            q += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    for (; q < nblocks; ++q) {
        const int p0 = blocks[q] * g;
        if (p0 >= end) break;
        for (int p = p0; p < p0 + g; p += w)
            count = screen_step<B>(x, y, z, p, first, end, xi, yi, zi, lx, ly, lz, limit, out, count);
    }
    return count;
}

// A lower bound, per lane, of axis_gap over the pairs of coordinates of two
// blocks: every rounded difference x_j - x_i between them lies in [dlo, dhi]
// (dlo = lo_j - hi_i, dhi = hi_j - lo_i, rounded the same way), so
// a = |x_j - x_i| is at least amin = max(dlo, -dhi, 0) and at most
// amax = max(|dlo|, |dhi|), and the rounded a - L lies between amin - L and
// amax - L, so that |a - L| is at least max(amin - L, L - amax, 0).
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::f gap_bound(typename Vec<B>::f dlo, typename Vec<B>::f dhi, float len) {
    using vf = typename Vec<B>::f;
    const vf zero = {};
    const vf ndhi = -dhi;
    vf amin = dlo > ndhi ? dlo : ndhi;
    amin = amin > zero ? amin : zero;
    const vf alo = abs_lanes<B>(dlo), ahi = abs_lanes<B>(dhi);
    const vf amax = alo > ahi ? alo : ahi;
    const vf tlo = amin - len;
    const vf nthi = -(amax - len);
    vf tmin = tlo > nthi ? tlo : nthi;
    tmin = tmin > zero ? tmin : zero;
    return amin < tmin ? amin : tmin;
}

// Writes to `out` every block b in [from, to) whose bound against block rb
// does not exceed the limit, in order; returns how many.  B / 4 blocks per
// step; the bound arrays are padded, and lanes past `to` are dropped.
template <int B>
EAM_ALWAYS_INLINE int screen_blocks_body(const Screen& s, int rb, int from, int to, int32_t* out) {
    using vf = typename Vec<B>::f;
    constexpr int w = B / 4;
    const float lx = s.lx, ly = s.ly, lz = s.lz;
    const float* lo_x = s.lo[0];
    const float* lo_y = s.lo[1];
    const float* lo_z = s.lo[2];
    const float* hi_x = s.hi[0];
    const float* hi_y = s.hi[1];
    const float* hi_z = s.hi[2];
    const float rlx = lo_x[rb], rly = lo_y[rb], rlz = lo_z[rb];
    const float rhx = hi_x[rb], rhy = hi_y[rb], rhz = hi_z[rb];
    const vf limit = splat<vf>(s.limit);
    int count = 0;
    for (int b = from; b < to; b += w) {
        const vf mx = gap_bound<B>(load<vf>(lo_x + b) - rhx, load<vf>(hi_x + b) - rlx, lx);
        const vf my = gap_bound<B>(load<vf>(lo_y + b) - rhy, load<vf>(hi_y + b) - rly, ly);
        const vf mz = gap_bound<B>(load<vf>(lo_z + b) - rhz, load<vf>(hi_z + b) - rlz, lz);
        const vf est = (mx * mx + my * my) + mz * mz;
        const int valid = to - b >= w ? (1 << w) - 1 : (1 << (to - b)) - 1;
        count = append_kept<B>(out, count, not_greater_mask<B>(est, limit) & valid, b);
    }
    return count;
}

// The coincidence search's screen (its bound is derived in coincident.cpp):
// the same steps, with a per-axis test instead of the squared estimate.
template <int B>
EAM_ALWAYS_INLINE int coincidence_screen_body(const float* x, const float* y, const float* z, int n, float xi,
                                              float yi, float zi, const CoincidenceScreen& s, int32_t* out) {
    using vf = typename Vec<B>::f;
    constexpr int w = B / 4;
    // Local copies: the stores to `out` could otherwise alias `s`.
    const float lx = s.lx, ly = s.ly, lz = s.lz;
    const vf tx = splat<vf>(s.tx), ty = splat<vf>(s.ty), tz = splat<vf>(s.tz);
    int count = 0;
    for (int l = 0; l < n; l += w) {
        const vf mx = axis_gap<B>(load<vf>(x + l), xi, lx);
        const vf my = axis_gap<B>(load<vf>(y + l), yi, ly);
        const vf mz = axis_gap<B>(load<vf>(z + l), zi, lz);
        const int valid = n - l >= w ? (1 << w) - 1 : (1 << (n - l)) - 1;
        count = append_kept<B>(out, count, true_lanes<B>((mx <= tx) & (my <= ty) & (mz <= tz)) & valid, l);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Exact geometry and square roots.
// ---------------------------------------------------------------------------

// Minimum-image shift and squared length of candidate c, in place: the
// operations of the reference (visiting_order.h).
EAM_ALWAYS_INLINE void exact_geometry_one(int c, double* dx, double* dy, double* dz, double* s2,
                                          const double* pl) {
    double* d[3] = {dx + c, dy + c, dz + c};
    double sum2 = 0.0;
    for (int ax = 0; ax < 3; ++ax) {
        const double v = ::min_image(*d[ax], pl[ax]);
        *d[ax] = v;
        sum2 = sum2 + v * v;
    }
    s2[c] = sum2;
}

// The shifted component d (1 - L/|d|) is formed in every lane and kept only
// where |d| > L/2, as the reference forms it only there; division,
// multiplication and subtraction are exact per lane.
template <int B>
EAM_ALWAYS_INLINE typename Vec<B>::d min_image(typename Vec<B>::d d, double len, double half) {
    const typename Vec<B>::d a = abs_lanes<B>(d);
    const typename Vec<B>::d shifted = d * (1.0 - len / a);
    return a > half ? shifted : d;
}

// The candidates [0, n): minimum-image separations and sum2, in place.
// Returns true when every sum2 lies in (0, rcut2): no collision, and every
// candidate inside the cutoff.
template <int B>
EAM_ALWAYS_INLINE bool exact_geometry_body(int n, double* dx, double* dy, double* dz, double* s2, const double* pl,
                                           double rcut2) {
    using vd = typename Vec<B>::d;
    using vl = typename Vec<B>::l;
    constexpr int w = B / 8;
    // Local copies: the stores below could otherwise alias `pl`.
    const double lx = pl[0], ly = pl[1], lz = pl[2];
    const double hx = 0.5 * lx, hy = 0.5 * ly, hz = 0.5 * lz;
    const vd zero = {};
    const vd cut = splat<vd>(rcut2);
    vl inside = ~vl{};
    int c = 0;
    for (; c + w <= n; c += w) {
        const vd x = min_image<B>(load<vd>(dx + c), lx, hx);
        const vd y = min_image<B>(load<vd>(dy + c), ly, hy);
        const vd z = min_image<B>(load<vd>(dz + c), lz, hz);
        const vd sum2 = ((zero + x * x) + y * y) + z * z;
        store(dx + c, x);
        store(dy + c, y);
        store(dz + c, z);
        store(s2 + c, sum2);
        inside &= (sum2 > zero) & (sum2 < cut);
    }
    bool all_inside = true;
    for (int l = 0; l < w; ++l) all_inside = all_inside && inside[l] != 0;
    for (; c < n; ++c) {
        exact_geometry_one(c, dx, dy, dz, s2, pl);
        all_inside = all_inside && s2[c] > 0.0 && s2[c] < rcut2;
    }
    return all_inside;
}

template <int B>
EAM_ALWAYS_INLINE void sqrt_body(int n, double* r) {
    using vd = typename Vec<B>::d;
    constexpr int w = B / 8;
    int p = 0;
    for (; p + w <= n; p += w) store(r + p, sqrt_lanes<B>(load<vd>(r + p)));
    for (; p < n; ++p) r[p] = std::sqrt(r[p]);
}

// ---------------------------------------------------------------------------
// Pair and density functions of a block of distances: plain loops that the
// compiler vectorises for the target of the function they are inlined into.
// ---------------------------------------------------------------------------

// Bit l set where lane l of the comparison result t is true (all bits set).
template <int B>
EAM_ALWAYS_INLINE int true_lanes_d(typename Vec<B>::l t) {
#if defined(__x86_64__)
    if constexpr (B == 32)
        return __builtin_ia32_movmskpd256(reinterpret_cast<typename Vec<B>::d>(t));
    else
        return __builtin_ia32_movmskpd(reinterpret_cast<typename Vec<B>::d>(t));
#else
    int mask = 0;
    for (int l = 0; l < B / 8; ++l) mask |= static_cast<int>(t[l] & 1) << l;
    return mask;
#endif
}

// exp(-(r * alpha)) for a block of distances: the vector form of the
// exponential (potential/exponential.h), B / 8 values per step, the same
// bits as the scalar eam_exp::exp of potential_functions.h.  Lanes outside
// the vector form's range (or not numbers) take the scalar wide path.
template <int B>
EAM_ALWAYS_INLINE void exp_block(int n, const double* EAM_RESTRICT r, double alpha, double* EAM_RESTRICT out) {
    using vd = typename Vec<B>::d;
    using vu = typename Vec<B>::u;
    constexpr int w = B / 8;
    int l = 0;
    for (; l + w <= n; l += w) {
        const vd x = -(load<vd>(r + l) * alpha);
        vd y = eam_exp::exp_core<vd, vu>(x);
        const int wide = true_lanes_d<B>(!(abs_lanes<B>(x) < eam_exp::fast_limit));
        if (__builtin_expect(wide != 0, 0))
            for (int q = 0; q < w; ++q)
                if (wide & (1 << q)) y[q] = eam_exp::exp_wide(x[q]);
        store(out + l, y);
    }
    for (; l < n; ++l) out[l] = eam_exp::exp(-(r[l] * alpha));
}

// Pair function of a block (n <= block): eam_functions::pair, lane by lane.
template <int B>
EAM_ALWAYS_INLINE void pair_block_body(int n, const double* EAM_RESTRICT r, const PairCoeffs& c,
                                       double* EAM_RESTRICT phi, double* EAM_RESTRICT dphi) {
    double ea[block], eb[block];
    exp_block<B>(n, r, c.alphaa, ea);
    exp_block<B>(n, r, c.alphab, eb);
    for (int l = 0; l < n; ++l) {
        const double term1 = c.da * ea[l];
        const double term2 = eb[l] * c.db;
        phi[l] = (term1 + term2) - c.shift;
        dphi[l] = -((c.alphab * term2 + c.alphaa * term1) / r[l]);
    }
}

// Density function of a block (n <= block), value and derivative:
// eam_functions::density with indic != 0, lane by lane.  The integer power
// r^n is formed by the same repeated squaring over the bits of |n|.
template <int B>
EAM_ALWAYS_INLINE void density_block_body(int n, const double* EAM_RESTRICT r, const DensityCoeffs& c,
                                          double* EAM_RESTRICT rhov, double* EAM_RESTRICT drho) {
    double ea[block], eb[block], y[block], b[block];
    exp_block<B>(n, r, c.betaa, ea);
    exp_block<B>(n, r, c.betab, eb);
    uint64_t k = c.n < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(c.n)) : static_cast<uint64_t>(c.n);
    const bool odd = (k & 1u) != 0;
    for (int l = 0; l < n; ++l) {
        b[l] = r[l];
        y[l] = odd ? r[l] : 1.0;
    }
    for (;;) {
        k >>= 1;
        if (k == 0) break;
        for (int l = 0; l < n; ++l) b[l] = b[l] * b[l];
        if (k & 1u)
            for (int l = 0; l < n; ++l) y[l] = y[l] * b[l];
    }
    if (c.n < 0)
        for (int l = 0; l < n; ++l) y[l] = 1.0 / y[l];
    const double fn = static_cast<double>(c.n);
    for (int l = 0; l < n; ++l) {
        const double term1 = ea[l];
        const double term2 = c.gamma * eb[l];
        const double term3 = y[l] * c.s;
        const double rho0 = (term1 + term2) * term3;
        const double rinv = 1.0 / r[l];
        drho[l] = (fn * rho0 * rinv - (c.betab * term2 + c.betaa * term1) * term3) * rinv;
        rhov[l] = rho0 - c.shift;
    }
}

// ---------------------------------------------------------------------------
// Virial sums.
// ---------------------------------------------------------------------------

// The virial of one pair into lane l of the sums.
EAM_ALWAYS_INLINE void virial_one(double (&s)[6][virial_lanes], int l, double g, double dx, double dy, double dz) {
    const double gx = g * dx, gy = g * dy, gz = g * dz;
    s[0][l] = s[0][l] + gx * dx;
    s[1][l] = s[1][l] + gx * dy;
    s[2][l] = s[2][l] + gx * dz;
    s[3][l] = s[3][l] + gy * dy;
    s[4][l] = s[4][l] + gy * dz;
    s[5][l] = s[5][l] + gz * dz;
}

// The pairs [0, n) into the lane sums, pair p into lane (first_lane + p)
// mod virial_lanes: the pairs before the first one of lane 0 one by one,
// then virial_lanes pairs per step on vectors of that many doubles with
// either instruction set (on the baseline the compiler splits each into two
// 16-byte halves, lane by lane), then the pairs after the last full step one
// by one, all with the same operations.
EAM_ALWAYS_INLINE void virial_body(int n, const double* dx, const double* dy, const double* dz, const double* dphi,
                                   const double* gemb, double w_phi, int first_lane, VirialLanes* acc) {
    constexpr int w = virial_lanes;
    typedef double vd __attribute__((vector_size(w * sizeof(double))));
    double t[6][w];
    std::memcpy(t, acc->s, sizeof t);
    int p = 0;
    for (; p < n && (first_lane + p) % w != 0; ++p)
        virial_one(t, (first_lane + p) % w, w_phi * dphi[p] + gemb[p], dx[p], dy[p], dz[p]);
    vd s[6];
    for (int c = 0; c < 6; ++c) s[c] = load<vd>(t[c]);
    for (; p + w <= n; p += w) {
        const vd x = load<vd>(dx + p), y = load<vd>(dy + p), z = load<vd>(dz + p);
        const vd g = w_phi * load<vd>(dphi + p) + load<vd>(gemb + p);
        const vd gx = g * x, gy = g * y, gz = g * z;
        s[0] = s[0] + gx * x;
        s[1] = s[1] + gx * y;
        s[2] = s[2] + gx * z;
        s[3] = s[3] + gy * y;
        s[4] = s[4] + gy * z;
        s[5] = s[5] + gz * z;
    }
    for (int c = 0; c < 6; ++c) store(t[c], s[c]);
    for (; p < n; ++p) virial_one(t, (first_lane + p) % w, w_phi * dphi[p] + gemb[p], dx[p], dy[p], dz[p]);
    std::memcpy(acc->s, t, sizeof t);
}

// ---------------------------------------------------------------------------
// The kernels, compiled for each target from the bodies above.
// ---------------------------------------------------------------------------


// The baseline instruction set: 16-byte vectors (SSE2 on x86-64).
int screen_base(const float* x, const float* y, const float* z, int first, int n, float xi, float yi, float zi,
                const Screen& s, const int32_t* blocks, int nblocks, int32_t* out) {
    return screen_body<16>(x, y, z, first, n, xi, yi, zi, s, blocks, nblocks, out);
}
int screen_blocks_base(const Screen& s, int rb, int from, int to, int32_t* out) {
    return screen_blocks_body<16>(s, rb, from, to, out);
}
int coincidence_screen_base(const float* x, const float* y, const float* z, int n, float xi, float yi, float zi,
                            const CoincidenceScreen& s, int32_t* out) {
    return coincidence_screen_body<16>(x, y, z, n, xi, yi, zi, s, out);
}
bool exact_geometry_base(int n, double* dx, double* dy, double* dz, double* s2, const double* pl, double rcut2) {
    return exact_geometry_body<16>(n, dx, dy, dz, s2, pl, rcut2);
}
void sqrt_base(int n, double* r) { sqrt_body<16>(n, r); }
void pair_block_base(int n, const double* r, const PairCoeffs& c, double* phi, double* dphi) {
    pair_block_body<16>(n, r, c, phi, dphi);
}
void density_block_base(int n, const double* r, const DensityCoeffs& c, double* rhov, double* drho) {
    density_block_body<16>(n, r, c, rhov, drho);
}
void exp_base(int n, const double* r, double alpha, double* out) { exp_block<16>(n, r, alpha, out); }
void virial_base(int n, const double* dx, const double* dy, const double* dz, const double* dphi, const double* gemb,
                 double w_phi, int first_lane, VirialLanes* acc) {
    virial_body(n, dx, dy, dz, dphi, gemb, w_phi, first_lane, acc);
}

}  // namespace

const Kernels baseline_kernels{screen_base,        screen_blocks_base,      coincidence_screen_base, exact_geometry_base,
                               sqrt_base,          pair_block_base,         density_block_base,
                               exp_base,           virial_base};

namespace {

#if EAM_AVX2_TWIN
// The same bodies on 32-byte vectors, for AVX2 (and not FMA: no contraction).
#define EAM_AVX2 __attribute__((target("avx2")))
EAM_AVX2 int screen_avx2(const float* x, const float* y, const float* z, int first, int n, float xi, float yi,
                         float zi, const Screen& s, const int32_t* blocks, int nblocks, int32_t* out) {
    return screen_body<32>(x, y, z, first, n, xi, yi, zi, s, blocks, nblocks, out);
}
EAM_AVX2 int screen_blocks_avx2(const Screen& s, int rb, int from, int to, int32_t* out) {
    return screen_blocks_body<32>(s, rb, from, to, out);
}
EAM_AVX2 int coincidence_screen_avx2(const float* x, const float* y, const float* z, int n, float xi, float yi,
                                     float zi, const CoincidenceScreen& s, int32_t* out) {
    return coincidence_screen_body<32>(x, y, z, n, xi, yi, zi, s, out);
}
EAM_AVX2 bool exact_geometry_avx2(int n, double* dx, double* dy, double* dz, double* s2, const double* pl,
                                   double rcut2) {
    return exact_geometry_body<32>(n, dx, dy, dz, s2, pl, rcut2);
}
EAM_AVX2 void sqrt_avx2(int n, double* r) { sqrt_body<32>(n, r); }
EAM_AVX2 void pair_block_avx2(int n, const double* r, const PairCoeffs& c, double* phi, double* dphi) {
    pair_block_body<32>(n, r, c, phi, dphi);
}
EAM_AVX2 void density_block_avx2(int n, const double* r, const DensityCoeffs& c, double* rhov, double* drho) {
    density_block_body<32>(n, r, c, rhov, drho);
}
EAM_AVX2 void exp_avx2(int n, const double* r, double alpha, double* out) { exp_block<32>(n, r, alpha, out); }
EAM_AVX2 void virial_avx2(int n, const double* dx, const double* dy, const double* dz, const double* dphi,
                          const double* gemb, double w_phi, int first_lane, VirialLanes* acc) {
    virial_body(n, dx, dy, dz, dphi, gemb, w_phi, first_lane, acc);
}
#undef EAM_AVX2

constexpr Kernels avx2_kernels{screen_avx2,        screen_blocks_avx2,      coincidence_screen_avx2, exact_geometry_avx2,
                               sqrt_avx2,          pair_block_avx2,         density_block_avx2,
                               exp_avx2,           virial_avx2};
#endif

}  // namespace

bool have_avx2() {
#if EAM_AVX2_TWIN
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The best kernels for this processor.
Kernels best_kernels() {
#if EAM_AVX2_TWIN
    if (have_avx2()) return avx2_kernels;
#endif
    return baseline_kernels;
}

Kernels in_use = best_kernels();

const Kernels& selected_kernels() { return in_use; }

}  // namespace eam_fast
