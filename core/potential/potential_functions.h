// The analytic building blocks of the potential, inline so that the
// evaluation's inner loops can use them without a call.  The exported
// routines (eamfunctions.cpp) are thin wrappers around these.
//
// Units are those of pot.par (eV and Angstrom for the bundled set).  Pair and
// density functions return their value minus their value at rcut (the shift
// held in cutoff_values) and their radial derivative divided by r, taken from
// the unshifted function, so that a force component is one multiplication
// with a coordinate difference.  Embedding functions return F and dF/drho.
//
// The operation order below is part of the results: every product and sum is
// formed in the order written (the build disables contraction into fused
// multiply-adds).  The exponential is the library's own (exponential.h),
// whose vector form the fast evaluation uses: the same bits on every
// machine, and in both evaluations.
#pragma once

#include <cstdint>

#include "potential/exponential.h"

namespace eam_functions {

// The coefficients of one function, as coefficients.h takes them from the
// state blocks.
struct PairCoeffs {
    double da, alphaa, db, alphab;  // D_a, alpha_a, D_b, alpha_b
    double shift;                   // phi(rcut) before the shift
};
struct DensityCoeffs {
    double s, betaa, betab, gamma;  // scale s, beta_a, beta_b, gamma
    int32_t n;                      // the power of r
    double shift;                   // f(rcut) before the shift
};
struct CuEmbeddingCoeffs {
    double c[8];  // c1 .. c8
};
struct HEmbeddingCoeffs {
    double c[5];  // c1 .. c5
};

// r^n for a signed integer n, by repeated squaring over the bits of |n|:
// exact for small |n| and never through a logarithm.  n = 0 gives 1 for any r.
inline double ipow(double r, int32_t n) {
    // |n| in 64 bits, so that n = INT32_MIN has a magnitude too.
    uint64_t k = n < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
    double b = r;
    double y = (k & 1u) ? r : 1.0;
    for (;;) {
        k >>= 1;
        if (k == 0) break;
        b = b * b;
        if (k & 1u) y = y * b;
    }
    return n < 0 ? 1.0 / y : y;
}

// phi(r) = D_a exp(-alpha_a r) + D_b exp(-alpha_b r) - shift
// (1/r) dphi/dr = -(alpha_a D_a exp(-alpha_a r) + alpha_b D_b exp(-alpha_b r)) / r
inline void pair(double r, double da, double alphaa, double db, double alphab, double shift,
                 double* phiij, double* dphidroverr) {
    const double term1 = da * eam_exp::exp(-(r * alphaa));
    const double term2 = eam_exp::exp(-(r * alphab)) * db;
    *phiij = (term1 + term2) - shift;
    *dphidroverr = -((alphab * term2 + alphaa * term1) / r);
}

inline void pair(double r, const PairCoeffs& c, double* phiij, double* dphidroverr) {
    pair(r, c.da, c.alphaa, c.db, c.alphab, c.shift, phiij, dphidroverr);
}

// f(r) = s r^n (exp(-beta_a r) + gamma exp(-beta_b r)) - shift
// (1/r) df/dr = (n f0 / r - s r^n (beta_a exp(-beta_a r) + gamma beta_b exp(-beta_b r))) / r,
// with f0 the unshifted density.  The derivative is written only when indic != 0.
inline void density(double r, double s, double betaa, double betab, double gamma, int32_t n,
                    double shift, double* rho, double* drhodroverr, int32_t indic) {
    const double term1 = eam_exp::exp(-(r * betaa));
    const double term2 = gamma * eam_exp::exp(-(r * betab));
    const double term3 = ipow(r, n) * s;
    const double rho0 = (term1 + term2) * term3;
    if (indic != 0) {
        const double rinv = 1.0 / r;
        *drhodroverr = (static_cast<double>(n) * rho0 * rinv - (betab * term2 + betaa * term1) * term3) * rinv;
    }
    *rho = rho0 - shift;
}

inline void density(double r, const DensityCoeffs& c, double* rho, double* drhodroverr, int32_t indic) {
    density(r, c.s, c.betaa, c.betab, c.gamma, c.n, c.shift, rho, drhodroverr, indic);
}

// F(rho) = c1 rho + c2 rho^2 + ... + c8 rho^8, summed from the lowest power;
// dF/drho = c1 + 2 c2 rho + ... + 8 c8 rho^7, each k c_k formed first.
inline void embed_cu(double rho, const double c[8], double* embede, double* dfdrho) {
    const double r2 = rho * rho;
    const double r3 = rho * r2;
    const double r4 = rho * r3;
    const double r5 = rho * r4;
    const double r6 = rho * r5;
    const double r7 = rho * r6;
    const double r8 = rho * r7;
    *embede = rho * c[0] + r2 * c[1] + r3 * c[2] + r4 * c[3] + r5 * c[4] + r6 * c[5] + r7 * c[6] + r8 * c[7];
    *dfdrho = c[0] + (c[1] + c[1]) * rho + (3.0 * c[2]) * r2 + (4.0 * c[3]) * r3 + (5.0 * c[4]) * r4 +
              (6.0 * c[5]) * r5 + (7.0 * c[6]) * r6 + (8.0 * c[7]) * r7;
}

inline void embed_cu(double rho, const CuEmbeddingCoeffs& c, double* embede, double* dfdrho) {
    embed_cu(rho, c.c, embede, dfdrho);
}

// F(rho) = c1 rho + ... + c5 rho^5 and its derivative, as for Cu.
inline void embed_h(double rho, const double c[5], double* embede, double* dfdrho) {
    const double r2 = rho * rho;
    const double r3 = rho * r2;
    const double r4 = rho * r3;
    const double r5 = rho * r4;
    *embede = rho * c[0] + r2 * c[1] + r3 * c[2] + r4 * c[3] + r5 * c[4];
    *dfdrho = c[0] + (c[1] + c[1]) * rho + (3.0 * c[2]) * r2 + (4.0 * c[3]) * r3 + (5.0 * c[4]) * r4;
}

inline void embed_h(double rho, const HEmbeddingCoeffs& c, double* embede, double* dfdrho) {
    embed_h(rho, c.c, embede, dfdrho);
}

}  // namespace eam_functions
