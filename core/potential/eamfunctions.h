// The seven exported functions of the potential (eamfunctions.cpp): C
// linkage, a trailing underscore, every argument by address.  Coefficients
// come from eamdblexp, value shifts from cutoff_values (coefficients.h says
// which field feeds which function).
#pragma once

#include <cstdint>

#include "export.h"
#include "state/state_blocks.h"

extern "C" {

// Pair functions phi(r) = D_a exp(-alpha_a r) + D_b exp(-alpha_b r) - phi(rcut).
// phiij receives the shifted value, dphidroverr (1/r) dphi/dr of the unshifted
// function.
EAM_EXPORT void eamphicucu_(const double* r, double* phiij, double* dphidroverr);
EAM_EXPORT void eamphihcu_(const double* r, double* phiij, double* dphidroverr);
EAM_EXPORT void eamphihh_(const double* r, double* phiij, double* dphidroverr);

// Densities f(r) = s r^n (exp(-beta_a r) + gamma exp(-beta_b r)) - f(rcut).
// drhodroverr is written only when *indic != 0.
EAM_EXPORT void eamrhocu_(const double* r, double* rho, double* drhodroverr, const int32_t* indic);
EAM_EXPORT void eamrhoh_(const double* r, double* rho, double* drhodroverr, const int32_t* indic);

// Embedding polynomials F(rho) = sum_k c_k rho^k (no constant term).
EAM_EXPORT void eamfcu_(const double* rhotot, double* embede, double* dfdrho);
EAM_EXPORT void eamfh_(const double* rhotot, double* embede, double* dfdrho);

// The companion's tabulation, in one call: writes the parameter blocks from
// the images, then gives out[k] = the value of the routine `name` (one of
// the seven above, e.g. "eamrhocu_"; densities without their derivative) at
// x[k], k = 0..n-1, called as any caller calls it.  Returns 0, or -1 for an
// unknown name (nothing written then).
EAM_EXPORT int eam_tabulate(const eamdblexp_block* params, const cutoff_values_block* shifts, const char* name,
                            const double* x, int n, double* out);

}  // extern "C"
