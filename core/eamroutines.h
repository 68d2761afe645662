// The native routines of the potential, exported with C linkage and a
// trailing underscore; every argument is passed by address, as a Fortran or
// ctypes caller passes it.
#pragma once

#include <cstdint>

#include "export.h"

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

// Reads ./pot.par and rebuilds eamdblexp and cutoff_values.  A missing or
// malformed file ends the process with a diagnostic on standard error.
EAM_EXPORT void potinit_();

// Energy utot and forces fa of the configuration held in the state blocks.
// An invalid configuration or two atoms at one place end the process.
EAM_EXPORT void eamh2cu_();

// Energy u[0] and forces f[0..ndim-1] of ndim/3 atoms at r in the box; the
// last two atoms are H, all others Cu.  ndim must lie in 6..maxcoo.
EAM_EXPORT void force_eam_(const int32_t* ndim, const double* box, const double* r, double* f, double* u);

// Checks the state blocks against everything eamh2cu relies on (counts
// within the limits, every atom number reached within 1..natoms, box lengths
// finite and not negative, coordinates of the listed atoms finite).
// Returns 0 when the state is valid; otherwise 1, with a message naming the
// field, the value and the limit in msg (NUL-terminated, at most msglen bytes).
EAM_EXPORT int eam_check_state(char* msg, int msglen);

// Checks that the file at `path` is a valid parameter file, with the same
// parser that potinit uses, without touching the state blocks.  Returns 0
// when it is valid; otherwise 1 with the diagnostic in msg.
EAM_EXPORT int eam_check_potpar(const char* path, char* msg, int msglen);

// A hook called just before any fatal stop of the process, so that the host
// (the Python binding) can flush its own buffered output first.
typedef void (*eam_flush_hook_t)(void);
EAM_EXPORT void eam_set_flush_hook(eam_flush_hook_t hook);

}  // extern "C"
