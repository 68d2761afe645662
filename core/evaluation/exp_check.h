// The exponential of the potential (potential/exponential.h), exported.
#pragma once

#include "export.h"

extern "C" {

// y[k] = exp(-(r[k] * alpha)) for k in [0, n), the argument formed as the
// pair and density functions form it, through the scalar form.  With
// alpha = -1 this is exp(r[k]) for every number (both negations are exact).
EAM_EXPORT void eam_exp_scalar(int n, const double* r, double alpha, double* y);

// The same through the vector form, with the kernels eam_select_kernels
// chose.  Both give the same bits for every argument.
EAM_EXPORT void eam_exp_vector(int n, const double* r, double alpha, double* y);

}  // extern "C"
