// The exponential of the potential offered to native callers, for the tests
// and the accuracy check (bench/check_exp.py): its scalar form and its vector
// form with the kernels in use, both on the argument as the potential's
// functions form it, -(r * alpha).
#include "evaluation/exp_check.h"

#include "evaluation/fast_kernels.h"
#include "potential/exponential.h"

extern "C" void eam_exp_scalar(int n, const double* r, double alpha, double* y) {
    for (int k = 0; k < n; ++k) y[k] = eam_exp::exp(-(r[k] * alpha));
}

extern "C" void eam_exp_vector(int n, const double* r, double alpha, double* y) {
    if (n > 0) eam_fast::selected_kernels().exp(n, r, alpha, y);
}
