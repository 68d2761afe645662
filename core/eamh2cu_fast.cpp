// Energy and forces of the configuration in the state blocks, the fast way.
//
// The model and its energy are those of eamh2cu_reference.cpp:
//
//   rho(Cu i)  = sum_j f_Cu(r_ij) + fact sum_{m,h} f_H(r_i,hm)
//   rho(h_m)   = sum_i f_Cu(r_i,hm) + sum_{h'} f_H(r_hm,h'm)
//   utot = sum_{i<j} phi_CuCu + fact sum_m [sum_{i,h} phi_HCu + sum_{h<h'} phi_HH]
//        + sum_i F_Cu(rho_i) + fact sum_{m,h} F_H(rho_hm)
//
// and so are its results, bit for bit.  What changes is how much work it takes
// to get them:
//
//   * Screening.  Of the N(N-1)/2 listed pairs only a few percent lie inside
//     the cutoff.  A vectorised pass rejects the others with a cheap estimate
//     of the minimum-image distance that needs no division (the shifted
//     component is estimated as d - sign(d) L instead of d (1 - L/|d|)), with
//     a safety margin larger than any difference between the two, so that
//     no pair that the exact test would keep, and no colliding pair, is ever
//     rejected.  Every pair that survives gets the exact geometry, with the
//     same operations as the reference, and the exact cutoff test.
//   * One geometry pass.  The separation, distance and density derivatives
//     of each pair inside the cutoff are kept from the first sweep for the
//     second, instead of being recomputed.  The density derivative formula
//     does not depend on indic, so computing it in the first sweep gives the
//     same bits as computing it in the second.  That saves two of the six
//     exponentials per pair and the whole second geometry pass.
//   * Collision first.  All pairs are screened and measured before anything
//     is accumulated, so a collision (the first colliding pair in visiting
//     order, exactly as the reference finds it) is reported before any
//     energy or force is formed.
//
// What keeps the bits: the pairs inside the cutoff are accumulated into phi,
// rho and fa in the visiting order of the reference (Cu-Cu and Cu-H per Cu
// atom, then H-H), the embedding loop is the reference's, and the second
// sweep adds to fa in the same order again; every term is formed by the same
// inline functions (potential_functions.h) with the same grouping of
// products.  Rejected pairs contribute nothing in the reference either.
//
// Work storage is static and sized from the limits; a state whose loop
// structure would list more pairs or images than that storage holds (only
// possible with hand-made class lists that repeat H images) is handed to the
// reference evaluation instead.
#include "eamh2cu_fast.h"

#include <cmath>
#include <cstdint>

#include "collision.h"
#include "combig.h"
#include "comparam.h"
#include "evaluation.h"
#include "potential_functions.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(_M_X64))
#define EAM_X86_SIMD 1
#include <immintrin.h>
#else
#define EAM_X86_SIMD 0
#endif

using namespace eam_functions;

namespace {

// Largest number of listed pairs: every pair of distinct atom numbers once.
// Any state that force_eam makes lists C(N, 2) pairs, N <= maxatoms.
constexpr int max_pairs = maxatoms * (maxatoms - 1) / 2;
// Largest number of H images (nh * P) handled here.
constexpr int max_images = 4 * maxatoms;
// Padding after the coordinate copies, so that a vector load that starts
// at the last element stays inside the array.
constexpr int pad = 8;

enum PairKind : int32_t { cucu = 0, cuh = 1, hh = 2 };

// One pair inside the cutoff.  i0, j0: atom numbers - 1 (i first in the
// visiting order); dr = r_j - r_i after the minimum-image shift; r = |dr|.
// a, b: (1/r) d/dr of the density that j's kind gives i and that i's kind
// gives j, with the image weight already applied (the reference's drhoij_r
// and drhoji_r), set in the first sweep and used in the second.
struct PairRecord {
    int32_t i0;
    int32_t j0;
    int32_t kind;
    double r;
    double dr[3];
    double a;
    double b;
};

// Coordinates of the listed atoms in visiting order, one array per axis:
// the classical Cu group in class-list order, and the H images in the order
// (image m, then H atom h) in which both sweeps visit them.
alignas(64) double cu_x[maxatoms + pad];
alignas(64) double cu_y[maxatoms + pad];
alignas(64) double cu_z[maxatoms + pad];
int32_t cu_atom[maxatoms];
alignas(64) double im_x[max_images + pad];
alignas(64) double im_y[max_images + pad];
alignas(64) double im_z[max_images + pad];
int32_t im_atom[max_images];

PairRecord pairs[max_pairs];
// Partners of one atom that survive the screening (indices into the arrays above).
int32_t candidates[max_images > maxatoms ? max_images : maxatoms];

// rho: density at each atom; dfdrho: dF/drho times the atom's weight.
double rho[maxatoms];
double dfdrho[maxatoms];

// Box data of the screening and the cutoff test.
struct Screen {
    double pl[3];    // box lengths
    double half[3];  // 0.5 * pl, the threshold of the minimum-image shift
    double limit;    // squared estimated distance above which a pair is surely outside
};

// ---------------------------------------------------------------------------
// Screening.
//
// For a component d = x_j - x_i with |d| > L/2 the evaluation uses
// d_s = d (1 - L/|d|); the screen uses d_a = d - sign(d) L.  Both approximate
// t = d - sign(d) L; with u = 2^-53 the unit roundoff, L/|d| < 2 and Sterbenz's
// lemma for the subtractions, |d_s - t| <= u L + 3u |t| and |d_a - t| <= u |t|
// (to first order in u), so |d_s - d_a| <= 4u (L + |t|) <= 4u (L + D), with D
// the largest |d| of the configuration along that axis.  Without the shift
// both are d.  The screen allows e_axis = 1e-15 (L + D) + 1e-300 per axis
// (more than twice that bound) and e = e_x + e_y + e_z in all, so
// |dr_s| >= |dr_a| - e.  A pair whose estimated squared distance exceeds
// ((R + e)^2)(1 + 1e-12), R = sqrt(max(rcut2, 1e-200)) (1 + 1e-12), therefore has
// an exact squared distance, as the reference rounds it, above rcut2 and
// above 0: it neither interacts nor collides.  The comparison is written so
// that a NaN estimate keeps the pair.
// ---------------------------------------------------------------------------

// Appends to `out` the index of every l in [begin, n) whose partner may lie
// inside the cutoff; returns the new count.  Scalar version, used for the
// tails of the vector versions and where no vector unit is known.
inline int screen_scalar(const double* x, const double* y, const double* z, int begin, int n, const double ri[3],
                         const Screen& s, int32_t* out, int count) {
    for (int l = begin; l < n; ++l) {
        double dx = x[l] - ri[0];
        double dy = y[l] - ri[1];
        double dz = z[l] - ri[2];
        if (std::fabs(dx) > s.half[0]) dx = dx - std::copysign(s.pl[0], dx);
        if (std::fabs(dy) > s.half[1]) dy = dy - std::copysign(s.pl[1], dy);
        if (std::fabs(dz) > s.half[2]) dz = dz - std::copysign(s.pl[2], dz);
        const double est = dx * dx + dy * dy + dz * dz;
        out[count] = l;
        count += !(est > s.limit);
    }
    return count;
}

#if EAM_X86_SIMD

// Two pairs per step (SSE2, part of every x86-64 processor).
int screen_sse2(const double* x, const double* y, const double* z, int n, const double ri[3], const Screen& s,
                int32_t* out) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d xi = _mm_set1_pd(ri[0]), yi = _mm_set1_pd(ri[1]), zi = _mm_set1_pd(ri[2]);
    const __m128d hx = _mm_set1_pd(s.half[0]), hy = _mm_set1_pd(s.half[1]), hz = _mm_set1_pd(s.half[2]);
    const __m128d lx = _mm_set1_pd(s.pl[0]), ly = _mm_set1_pd(s.pl[1]), lz = _mm_set1_pd(s.pl[2]);
    const __m128d limit = _mm_set1_pd(s.limit);
    int count = 0;
    int l = 0;
    for (; l + 2 <= n; l += 2) {
        __m128d dx = _mm_sub_pd(_mm_loadu_pd(x + l), xi);
        __m128d dy = _mm_sub_pd(_mm_loadu_pd(y + l), yi);
        __m128d dz = _mm_sub_pd(_mm_loadu_pd(z + l), zi);
        // d - sign(d) L where |d| > L/2.
        dx = _mm_sub_pd(dx, _mm_and_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, dx), hx), _mm_or_pd(_mm_and_pd(dx, sign), lx)));
        dy = _mm_sub_pd(dy, _mm_and_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, dy), hy), _mm_or_pd(_mm_and_pd(dy, sign), ly)));
        dz = _mm_sub_pd(dz, _mm_and_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, dz), hz), _mm_or_pd(_mm_and_pd(dz, sign), lz)));
        const __m128d est = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        const int keep = _mm_movemask_pd(_mm_cmpngt_pd(est, limit));
        out[count] = l;
        count += keep & 1;
        out[count] = l + 1;
        count += (keep >> 1) & 1;
    }
    return screen_scalar(x, y, z, l, n, ri, s, out, count);
}

// d - sign(d) L where |d| > L/2, else d; four lanes.
__attribute__((target("avx2"))) inline __m256d estimate_avx2(__m256d d, __m256d half, __m256d len) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d far = _mm256_cmp_pd(_mm256_andnot_pd(sign, d), half, _CMP_GT_OQ);
    return _mm256_sub_pd(d, _mm256_and_pd(far, _mm256_or_pd(_mm256_and_pd(d, sign), len)));
}

// Four pairs per step (AVX2), chosen at run time where the processor has it.
__attribute__((target("avx2"))) int screen_avx2(const double* x, const double* y, const double* z, int n,
                                                const double ri[3], const Screen& s, int32_t* out) {
    const __m256d xi = _mm256_set1_pd(ri[0]), yi = _mm256_set1_pd(ri[1]), zi = _mm256_set1_pd(ri[2]);
    const __m256d hx = _mm256_set1_pd(s.half[0]), hy = _mm256_set1_pd(s.half[1]), hz = _mm256_set1_pd(s.half[2]);
    const __m256d lx = _mm256_set1_pd(s.pl[0]), ly = _mm256_set1_pd(s.pl[1]), lz = _mm256_set1_pd(s.pl[2]);
    const __m256d limit = _mm256_set1_pd(s.limit);
    int count = 0;
    int l = 0;
    for (; l + 4 <= n; l += 4) {
        const __m256d dx = estimate_avx2(_mm256_sub_pd(_mm256_loadu_pd(x + l), xi), hx, lx);
        const __m256d dy = estimate_avx2(_mm256_sub_pd(_mm256_loadu_pd(y + l), yi), hy, ly);
        const __m256d dz = estimate_avx2(_mm256_sub_pd(_mm256_loadu_pd(z + l), zi), hz, lz);
        const __m256d est =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
        const int keep = _mm256_movemask_pd(_mm256_cmp_pd(est, limit, _CMP_NGT_UQ));
        // Branch-free append: surviving pairs are rare and scattered.
        out[count] = l;
        count += keep & 1;
        out[count] = l + 1;
        count += (keep >> 1) & 1;
        out[count] = l + 2;
        count += (keep >> 2) & 1;
        out[count] = l + 3;
        count += (keep >> 3) & 1;
    }
    return screen_scalar(x, y, z, l, n, ri, s, out, count);
}

using ScreenFn = int (*)(const double*, const double*, const double*, int, const double*, const Screen&, int32_t*);

ScreenFn choose_screen() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? screen_avx2 : screen_sse2;
}

const ScreenFn screen_kernel = choose_screen();

inline int screen(const double* x, const double* y, const double* z, int n, const double ri[3], const Screen& s,
                  int32_t* out) {
    return screen_kernel(x, y, z, n, ri, s, out);
}

#else

inline int screen(const double* x, const double* y, const double* z, int n, const double ri[3], const Screen& s,
                  int32_t* out) {
    return screen_scalar(x, y, z, 0, n, ri, s, out, 0);
}

#endif

// ---------------------------------------------------------------------------
// Exact geometry of one pair, operation for operation as in the reference:
// a component longer than half the box is moved one box length towards zero
// by d (1 - L/|d|), once; sum2 = ((0 + dx^2) + dy^2) + dz^2.
// ---------------------------------------------------------------------------
inline double exact_geometry(double dx, double dy, double dz, const Screen& s, double dr[3]) {
    double d[3] = {dx, dy, dz};
    double sum2 = 0.0;
    for (int ax = 0; ax < 3; ++ax) {
        double c = d[ax];
        const double ac = std::fabs(c);
        if (ac > s.half[ax]) c = c * (1.0 - s.pl[ax] / ac);
        dr[ax] = c;
        sum2 = sum2 + c * c;
    }
    return sum2;
}

// Measures the candidate partners of atom `i` (coordinates ri) and records
// those inside the cutoff; stops the process at a collision.  Partner l has
// coordinates x[l], y[l], z[l] and atom number atom[l].
inline int measure(int i, const double ri[3], const double* x, const double* y, const double* z, const int32_t* atom,
                   const int32_t* cand, int ncand, PairKind kind, const Screen& s, double rcut2, int npairs) {
    for (int c = 0; c < ncand; ++c) {
        const int l = cand[c];
        double dr[3];
        const double sum2 = exact_geometry(x[l] - ri[0], y[l] - ri[1], z[l] - ri[2], s, dr);
        const int j = atom[l];
        if (sum2 <= 0.0) collision_stop(i, j);
        if (!(sum2 < rcut2)) continue;
        PairRecord& p = pairs[npairs++];
        p.i0 = i - 1;
        p.j0 = j - 1;
        p.kind = kind;
        p.r = std::sqrt(sum2);
        p.dr[0] = dr[0];
        p.dr[1] = dr[1];
        p.dr[2] = dr[2];
    }
    return npairs;
}

// Largest |x_j - x_i| along one axis over the listed atoms: the spread of the
// coordinates.
inline double spread(const double* a, int n, const double* b, int m) {
    if (n + m == 0) return 0.0;
    double lo = n > 0 ? a[0] : b[0];
    double hi = lo;
    for (int k = 0; k < n; ++k) {
        lo = a[k] < lo ? a[k] : lo;
        hi = a[k] > hi ? a[k] : hi;
    }
    for (int k = 0; k < m; ++k) {
        lo = b[k] < lo ? b[k] : lo;
        hi = b[k] > hi ? b[k] : hi;
    }
    return hi - lo;
}

}  // namespace

void eam_evaluate_fast() {
    eam_block& e = eam_;
    const counters_block& cnt = counters_;
    const eamdblexp_block& p = eamdblexp_;
    const cutoff_values_block& cv = cutoff_values_;

    const int ncucl = cnt.ncucl;
    const int nh = cnt.nh;
    const int np = e.nimrp * e.nimpo;  // images per H atom
    const int64_t nimg = np > 0 ? static_cast<int64_t>(np) * nh : 0;
    // Pairs the two sweeps visit: Cu-Cu, Cu-H image, H-H of one image index.
    const int64_t listed = static_cast<int64_t>(ncucl) * (ncucl - 1) / 2 + static_cast<int64_t>(ncucl) * nimg +
                           (np > 0 ? static_cast<int64_t>(np) * nh * (nh - 1) / 2 : 0);
    if (listed > max_pairs || nimg > max_images) {
        eam_evaluate_reference();
        return;
    }

    // --- Reset.
    e.utot = 0.0;
    for (int k = 0; k < e.ncoo; ++k) e.fa[k] = 0.0;
    const double fact = 1.0 / static_cast<double>(np);
    double phi = 0.0;
    double embed = 0.0;
    for (int k = 0; k < e.natoms; ++k) rho[k] = 0.0;

    // --- Coordinates of the listed atoms in visiting order.
    const int32_t* hentry = e.iatclass + ncucl + cnt.ncuq;  // first image of each H atom
    for (int k = 0; k < ncucl; ++k) {
        const int32_t a = e.iatclass[k];
        cu_atom[k] = a;
        cu_x[k] = e.ra[3 * (a - 1)];
        cu_y[k] = e.ra[3 * (a - 1) + 1];
        cu_z[k] = e.ra[3 * (a - 1) + 2];
    }
    const int ni = static_cast<int>(nimg);
    for (int m = 0, k = 0; m < np; ++m) {
        for (int h = 0; h < nh; ++h, ++k) {
            const int32_t a = hentry[h] + m;
            im_atom[k] = a;
            im_x[k] = e.ra[3 * (a - 1)];
            im_y[k] = e.ra[3 * (a - 1) + 1];
            im_z[k] = e.ra[3 * (a - 1) + 2];
        }
    }

    // --- Screening bound (see above).
    Screen s;
    double margin = 0.0;
    const double* coords_cu[3] = {cu_x, cu_y, cu_z};
    const double* coords_im[3] = {im_x, im_y, im_z};
    for (int ax = 0; ax < 3; ++ax) {
        s.pl[ax] = e.pl[ax];
        s.half[ax] = 0.5 * e.pl[ax];
        margin += 1e-15 * (spread(coords_cu[ax], ncucl, coords_im[ax], ni) + s.pl[ax]) + 1e-300;
    }
    const double rcut2 = p.rcut2;
    const double reach = std::sqrt(rcut2 > 1e-200 ? rcut2 : 1e-200) * (1.0 + 1e-12) + margin;
    s.limit = reach * reach * (1.0 + 1e-12);

    // --- Geometry of every listed pair, in visiting order: screen, measure
    // the survivors exactly, stop at the first collision, keep the pairs
    // inside the cutoff.
    int npairs = 0;
    for (int k = 0; k < ncucl; ++k) {
        const double ri[3] = {cu_x[k], cu_y[k], cu_z[k]};
        const int i = cu_atom[k];
        int nc = screen(cu_x + k + 1, cu_y + k + 1, cu_z + k + 1, ncucl - k - 1, ri, s, candidates);
        npairs = measure(i, ri, cu_x + k + 1, cu_y + k + 1, cu_z + k + 1, cu_atom + k + 1, candidates, nc, cucu, s,
                         rcut2, npairs);
        nc = screen(im_x, im_y, im_z, ni, ri, s, candidates);
        npairs = measure(i, ri, im_x, im_y, im_z, im_atom, candidates, nc, cuh, s, rcut2, npairs);
    }
    for (int m = 0; m < np; ++m) {
        for (int h = 0; h < nh; ++h) {
            const int k = m * nh + h;
            const double ri[3] = {im_x[k], im_y[k], im_z[k]};
            const int nc = screen(im_x + k + 1, im_y + k + 1, im_z + k + 1, nh - h - 1, ri, s, candidates);
            npairs = measure(im_atom[k], ri, im_x + k + 1, im_y + k + 1, im_z + k + 1, im_atom + k + 1, candidates,
                             nc, hh, s, rcut2, npairs);
        }
    }

    // --- First sweep: pair energies, pair forces, densities, and the
    // density derivatives for the second sweep.  Cu-Cu: phi += phi(r), both
    // atoms get f_Cu(r).  Cu-H image: weighted pair term; the Cu atom gets
    // fact f_H(r), the image the full f_Cu(r).  H-H: weighted pair term,
    // full densities.  Pair force on i: (1/r) dphi/dr * dr, opposite on j.
    double* fa = e.fa;
    for (int n = 0; n < npairs; ++n) {
        PairRecord& q = pairs[n];
        const int i3 = 3 * q.i0;
        const int j3 = 3 * q.j0;
        double phiij, dphiijdr_r;
        if (q.kind == cucu) {
            double rhoij, drho_r;
            pair(q.r, p.dacucu, p.alphaacucu, p.dbcucu, p.alphabcucu, cv.phicutcucu, &phiij, &dphiijdr_r);
            density(q.r, p.scalecu, p.betaacu, p.betabcu, p.gammacu, p.netacu, cv.rhocutcu, &rhoij, &drho_r, 1);
            phi = phi + phiij;
            rho[q.i0] = rho[q.i0] + rhoij;
            rho[q.j0] = rho[q.j0] + rhoij;
            for (int ax = 0; ax < 3; ++ax) {
                const double f_phi = q.dr[ax] * dphiijdr_r;
                fa[i3 + ax] = fa[i3 + ax] + f_phi;
                fa[j3 + ax] = fa[j3 + ax] - f_phi;
            }
            q.a = drho_r;
            q.b = drho_r;
        } else if (q.kind == cuh) {
            double rhoij, drhoh_r, rhoji, drhocu_r;
            pair(q.r, p.dahcu, p.alphaahcu, p.dbhcu, p.alphabhcu, cv.phicuthcu, &phiij, &dphiijdr_r);
            density(q.r, p.scaleh, p.betaah, p.betabh, p.gammah, p.netah, cv.rhocuth, &rhoij, &drhoh_r, 1);
            density(q.r, p.scalecu, p.betaacu, p.betabcu, p.gammacu, p.netacu, cv.rhocutcu, &rhoji, &drhocu_r, 1);
            phi = phi + fact * phiij;
            rho[q.i0] = rho[q.i0] + fact * rhoij;
            rho[q.j0] = rho[q.j0] + rhoji;
            const double g = fact * dphiijdr_r;
            for (int ax = 0; ax < 3; ++ax) {
                const double f_phi = g * q.dr[ax];
                fa[i3 + ax] = fa[i3 + ax] + f_phi;
                fa[j3 + ax] = fa[j3 + ax] - f_phi;
            }
            // The H image's density at the Cu atom carries the weight.
            q.a = fact * drhoh_r;
            q.b = drhocu_r;
        } else {
            double rhoij, drho_r;
            pair(q.r, p.dahh, p.alphaahh, p.dbhh, p.alphabhh, cv.phicuthh, &phiij, &dphiijdr_r);
            density(q.r, p.scaleh, p.betaah, p.betabh, p.gammah, p.netah, cv.rhocuth, &rhoij, &drho_r, 1);
            phi = phi + fact * phiij;
            rho[q.i0] = rho[q.i0] + rhoij;
            rho[q.j0] = rho[q.j0] + rhoij;
            const double g = fact * dphiijdr_r;
            for (int ax = 0; ax < 3; ++ax) {
                const double f_phi = g * q.dr[ax];
                fa[i3 + ax] = fa[i3 + ax] + f_phi;
                fa[j3 + ax] = fa[j3 + ax] - f_phi;
            }
            q.a = drho_r;
            q.b = drho_r;
        }
    }

    // --- Embedding energies and their weighted derivatives.
    const double cu[8] = {p.fcu1, p.fcu2, p.fcu3, p.fcu4, p.fcu5, p.fcu6, p.fcu7, p.fcu8};
    const double hc[5] = {p.fh1, p.fh2, p.fh3, p.fh4, p.fh5};
    for (int k = 0; k < ncucl; ++k) {
        const int i = e.iatclass[k];
        double embedi, dfdrhoi;
        embed_cu(rho[i - 1], cu, &embedi, &dfdrhoi);
        embed = embed + embedi;
        dfdrho[i - 1] = dfdrhoi;
    }
    for (int m = 0; m < np; ++m) {
        for (int h = 0; h < nh; ++h) {
            const int i = hentry[h] + m;
            double embedi, dfdrhoi;
            embed_h(rho[i - 1], hc, &embedi, &dfdrhoi);
            embed = embed + fact * embedi;
            dfdrho[i - 1] = fact * dfdrhoi;
        }
    }

    // --- Second sweep: embedding forces.  For a pair, F_i(rho_i) + F_j(rho_j)
    // changes with r through rho_i (density of j's kind) and rho_j (density of
    // i's kind):
    //   force on i = [F'_i f'_j(r)/r + F'_j f'_i(r)/r] dr, opposite on j,
    // with F' already weighted and the weighted density derivatives a, b.
    for (int n = 0; n < npairs; ++n) {
        const PairRecord& q = pairs[n];
        const int i3 = 3 * q.i0;
        const int j3 = 3 * q.j0;
        const double gi = dfdrho[q.i0] * q.a;
        const double gj = dfdrho[q.j0] * q.b;
        for (int ax = 0; ax < 3; ++ax) {
            const double f_rhoij = gi * q.dr[ax];
            const double f_rhoji = gj * q.dr[ax];
            fa[i3 + ax] = (fa[i3 + ax] + f_rhoij) + f_rhoji;
            fa[j3 + ax] = (fa[j3 + ax] - f_rhoij) - f_rhoji;
        }
    }

    // --- Total.
    e.utot = embed + phi;
}
