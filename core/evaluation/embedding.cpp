// The embedding step shared by both evaluations: F(rho) of every atom that
// takes part, in class-list order, and dF/drho times the atom's weight.
#include "evaluation/evaluation.h"
#include "evaluation/visiting_order.h"
#include "potential/coefficients.h"
#include "potential/potential_functions.h"
#include "state/combig.h"
#include "state/comparam.h"

using namespace eam_functions;

double eam_embedding_step(const double* rho, double* dfdrho, int mloop, double fact) {
    const ListedAtoms l = listed_atoms(eam_, counters_);
    const CuEmbeddingCoeffs cu = f_cu_coeffs(eamdblexp_);
    const HEmbeddingCoeffs hc = f_h_coeffs(eamdblexp_);
    double embed = 0.0;
    // Classical Cu atoms: full weight.
    for (int k = 0; k < l.ncucl; ++k) {
        const int i = l.cu[k];
        double embedi, dfdrhoi;
        embed_cu(rho[i - 1], cu, &embedi, &dfdrhoi);
        embed = embed + embedi;
        dfdrho[i - 1] = dfdrhoi;
    }
    // H images: weight fact = 1/P on the energy and on its derivative.
    for (int m = 0; m < mloop; ++m) {
        for (int h = 0; h < l.nh; ++h) {
            const int i = l.image(m, h);
            double embedi, dfdrhoi;
            embed_h(rho[i - 1], hc, &embedi, &dfdrhoi);
            embed = embed + fact * embedi;
            dfdrho[i - 1] = fact * dfdrhoi;
        }
    }
    return embed;
}
