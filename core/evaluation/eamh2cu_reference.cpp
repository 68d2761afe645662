// Energy and forces of the configuration in the state blocks, in its plain
// form: every listed pair visited twice, geometry recomputed in each sweep.
// Kept as the reference that the fast evaluation reproduces bit for bit, and
// exported as eam_reference_eamh2cu (entry_points.cpp) for tests and
// benchmarks.
//
// Model: classical Cu atoms, and H atoms each represented by P = nimrp*nimpo
// images at consecutive atom numbers.  An H image interacts with every Cu
// atom and with the images of the same index of the other H atoms; every
// energy term that involves an H image, and the density an H image gives a
// Cu atom, carries the weight fact = 1/P.
//
//   rho(Cu i)  = sum_j f_Cu(r_ij) + fact sum_{m,h} f_H(r_i,hm)
//   rho(h_m)   = sum_i f_Cu(r_i,hm) + sum_{h'} f_H(r_hm,h'm)
//   utot = sum_{i<j} phi_CuCu + fact sum_m [sum_{i,h} phi_HCu + sum_{h<h'} phi_HH]
//        + sum_i F_Cu(rho_i) + fact sum_{m,h} F_H(rho_hm)
//
// Forces are minus the gradient: with dr = r_j - r_i and every function
// returning (1/r) d/dr, a term g(r) contributes g'(r)/r * dr to atom i and
// the opposite to atom j.
//
// Compiled a second time with the virial (with_virial), for the states whose
// loop structure the fast evaluation's storage cannot hold: the virial of
// each pair term is added where the term is formed, the pair derivative in
// the first sweep and the embedding derivatives in the second (virial_sum.h).
// Energy and forces are formed the same way in both.
#include <cmath>

#include "evaluation/evaluation.h"
#include "evaluation/virial_sum.h"
#include "potential/coefficients.h"
#include "potential/potential_functions.h"
#include "state/combig.h"
#include "state/comparam.h"

using namespace eam_functions;

namespace {

// Minimum-image separation dr = r_j - r_i (atom numbers 1-based) and its
// squared length.  A component longer than half the box is moved one box
// length towards zero, once: the box is assumed to be at least twice the
// cutoff, so one shift finds the nearest image within the cutoff.  A box
// length of 0 leaves the component alone (open axis).
inline double pair_geometry(const eam_block& e, int i, int j, double dr[3]) {
    double sum2 = 0.0;
    for (int ixyz = 0; ixyz < 3; ++ixyz) {
        double d = e.ra[3 * (j - 1) + ixyz] - e.ra[3 * (i - 1) + ixyz];
        const double ad = std::fabs(d);
        if (ad > 0.5 * e.pl[ixyz]) d = d * (1.0 - e.pl[ixyz] / ad);
        dr[ixyz] = d;
        sum2 = sum2 + d * d;
    }
    return sum2;
}

// The five pair and density functions with the coefficients of this call.
struct Params {
    Coefficients c;
    void phi_cucu(double r, double* v, double* d) const { pair(r, c.phi_cucu, v, d); }
    void phi_hcu(double r, double* v, double* d) const { pair(r, c.phi_hcu, v, d); }
    void phi_hh(double r, double* v, double* d) const { pair(r, c.phi_hh, v, d); }
    void rho_cu(double r, double* v, double* d, int indic) const { density(r, c.rho_cu, v, d, indic); }
    void rho_h(double r, double* v, double* d, int indic) const { density(r, c.rho_h, v, d, indic); }
};

// The evaluation; with the virial, its six sums into vir (not used without).
// Returns at the first pair at one place, in visiting order, with utot and
// fa incomplete.
template <bool with_virial>
Collision evaluate([[maybe_unused]] VirialSum* vir) {
    eam_block& e = eam_;
    const counters_block& cnt = counters_;
    const Params fn{coefficients(eamdblexp_, cutoff_values_)};
    const double rcut2 = eamdblexp_.rcut2;

    // rho: density at each atom; dfdrho: dF/drho times the atom's weight.
    double rho[maxatoms];
    double dfdrho[maxatoms];

    // --- Reset.
    e.utot = 0.0;
    for (int k = 0; k < e.ncoo; ++k) e.fa[k] = 0.0;
    const int np = e.nimrp * e.nimpo;  // images per H atom
    const double fact = 1.0 / static_cast<double>(np);
    double phi = 0.0;
    for (int k = 0; k < e.natoms; ++k) rho[k] = 0.0;

    const int ncucl = cnt.ncucl;
    const int nh = cnt.nh;
    // No image loops without H atoms: an unused image count then costs nothing.
    const int mloop = nh > 0 ? np : 0;
    const int32_t* hentry = e.iatclass + ncucl + cnt.ncuq;  // first image of each H atom
    double dr[3];
    [[maybe_unused]] VirialSum vsum;  // the virial's sums (with_virial only)

    // --- First sweep: pair energies, pair forces, densities.
    for (int k = 0; k < ncucl; ++k) {
        const int i = e.iatclass[k];
        // Cu-Cu: phi += phi(r); both atoms get f_Cu(r).
        for (int l = k + 1; l < ncucl; ++l) {
            const int j = e.iatclass[l];
            const double sum2 = pair_geometry(e, i, j, dr);
            if (sum2 <= 0.0) return Collision{i, j};
            if (!(sum2 < rcut2)) continue;
            const double rij = std::sqrt(sum2);
            double phiij, dphiijdr_r, rhoij, unused = 0.0;
            fn.phi_cucu(rij, &phiij, &dphiijdr_r);
            fn.rho_cu(rij, &rhoij, &unused, 0);
            phi = phi + phiij;
            rho[i - 1] = rho[i - 1] + rhoij;
            rho[j - 1] = rho[j - 1] + rhoij;
            for (int ixyz = 0; ixyz < 3; ++ixyz) {
                const double f_phi = dr[ixyz] * dphiijdr_r;
                e.fa[3 * (i - 1) + ixyz] = e.fa[3 * (i - 1) + ixyz] + f_phi;
                e.fa[3 * (j - 1) + ixyz] = e.fa[3 * (j - 1) + ixyz] - f_phi;
            }
            if constexpr (with_virial) vsum.add(dphiijdr_r, dr[0], dr[1], dr[2]);
        }
        // Cu-H image: weighted pair term; the Cu atom gets fact f_H(r), the
        // image gets the full f_Cu(r).
        for (int m = 0; m < mloop; ++m) {
            for (int h = 0; h < nh; ++h) {
                const int j = hentry[h] + m;
                const double sum2 = pair_geometry(e, i, j, dr);
                if (sum2 <= 0.0) return Collision{i, j};
                if (!(sum2 < rcut2)) continue;
                const double rij = std::sqrt(sum2);
                double phiij, dphiijdr_r, rhoij, rhoji, unused = 0.0;
                fn.phi_hcu(rij, &phiij, &dphiijdr_r);
                fn.rho_h(rij, &rhoij, &unused, 0);
                fn.rho_cu(rij, &rhoji, &unused, 0);
                phi = phi + fact * phiij;
                rho[i - 1] = rho[i - 1] + fact * rhoij;
                rho[j - 1] = rho[j - 1] + rhoji;
                for (int ixyz = 0; ixyz < 3; ++ixyz) {
                    const double f_phi = fact * dphiijdr_r * dr[ixyz];
                    e.fa[3 * (i - 1) + ixyz] = e.fa[3 * (i - 1) + ixyz] + f_phi;
                    e.fa[3 * (j - 1) + ixyz] = e.fa[3 * (j - 1) + ixyz] - f_phi;
                }
                // The weighted pair derivative, as in f_phi.
                if constexpr (with_virial) vsum.add(fact * dphiijdr_r, dr[0], dr[1], dr[2]);
            }
        }
    }
    // H-H: images of the same index only; weighted pair term, full densities.
    for (int m = 0; m < mloop; ++m) {
        for (int h = 0; h < nh; ++h) {
            const int i = hentry[h] + m;
            for (int hp = h + 1; hp < nh; ++hp) {
                const int j = hentry[hp] + m;
                const double sum2 = pair_geometry(e, i, j, dr);
                if (sum2 <= 0.0) return Collision{i, j};
                if (!(sum2 < rcut2)) continue;
                const double rij = std::sqrt(sum2);
                double phiij, dphiijdr_r, rhoij, unused = 0.0;
                fn.phi_hh(rij, &phiij, &dphiijdr_r);
                fn.rho_h(rij, &rhoij, &unused, 0);
                phi = phi + fact * phiij;
                rho[i - 1] = rho[i - 1] + rhoij;
                rho[j - 1] = rho[j - 1] + rhoij;
                for (int ixyz = 0; ixyz < 3; ++ixyz) {
                    const double f_phi = fact * dphiijdr_r * dr[ixyz];
                    e.fa[3 * (i - 1) + ixyz] = e.fa[3 * (i - 1) + ixyz] + f_phi;
                    e.fa[3 * (j - 1) + ixyz] = e.fa[3 * (j - 1) + ixyz] - f_phi;
                }
                // The weighted pair derivative, as in f_phi.
                if constexpr (with_virial) vsum.add(fact * dphiijdr_r, dr[0], dr[1], dr[2]);
            }
        }
    }

    // --- Embedding energies and their weighted derivatives.
    const double embed = eam_embedding_step(rho, dfdrho, mloop, fact);

    // --- Second sweep: embedding forces.  For a pair, the energy
    // F_i(rho_i) + F_j(rho_j) changes with r through rho_i (density of j's
    // kind) and rho_j (density of i's kind):
    //   force on i = [F'_i f'_j(r)/r + F'_j f'_i(r)/r] dr, opposite on j.
    auto add_embedding_force = [&](int i, int j, double drhoij_r, double drhoji_r) {
        for (int ixyz = 0; ixyz < 3; ++ixyz) {
            const double f_rhoij = dfdrho[i - 1] * drhoij_r * dr[ixyz];
            const double f_rhoji = dfdrho[j - 1] * drhoji_r * dr[ixyz];
            e.fa[3 * (i - 1) + ixyz] = (e.fa[3 * (i - 1) + ixyz] + f_rhoij) + f_rhoji;
            e.fa[3 * (j - 1) + ixyz] = (e.fa[3 * (j - 1) + ixyz] - f_rhoij) - f_rhoji;
        }
        if constexpr (with_virial)
            vsum.add(dfdrho[i - 1] * drhoij_r + dfdrho[j - 1] * drhoji_r, dr[0], dr[1], dr[2]);
    };
    for (int k = 0; k < ncucl; ++k) {
        const int i = e.iatclass[k];
        for (int l = k + 1; l < ncucl; ++l) {
            const int j = e.iatclass[l];
            const double sum2 = pair_geometry(e, i, j, dr);
            if (!(sum2 < rcut2)) continue;
            const double rij = std::sqrt(sum2);
            double value, drho_r;
            fn.rho_cu(rij, &value, &drho_r, 1);
            add_embedding_force(i, j, drho_r, drho_r);
        }
        for (int m = 0; m < mloop; ++m) {
            for (int h = 0; h < nh; ++h) {
                const int j = hentry[h] + m;
                const double sum2 = pair_geometry(e, i, j, dr);
                if (!(sum2 < rcut2)) continue;
                const double rij = std::sqrt(sum2);
                double value, drhoh_r, drhocu_r;
                fn.rho_h(rij, &value, &drhoh_r, 1);
                fn.rho_cu(rij, &value, &drhocu_r, 1);
                // The H image's density at the Cu atom carries the weight.
                add_embedding_force(i, j, fact * drhoh_r, drhocu_r);
            }
        }
    }
    for (int m = 0; m < mloop; ++m) {
        for (int h = 0; h < nh; ++h) {
            const int i = hentry[h] + m;
            for (int hp = h + 1; hp < nh; ++hp) {
                const int j = hentry[hp] + m;
                const double sum2 = pair_geometry(e, i, j, dr);
                if (!(sum2 < rcut2)) continue;
                const double rij = std::sqrt(sum2);
                double value, drho_r;
                fn.rho_h(rij, &value, &drho_r, 1);
                add_embedding_force(i, j, drho_r, drho_r);
            }
        }
    }

    // --- Total.
    e.utot = embed + phi;
    if constexpr (with_virial) *vir = vsum;
    return Collision{};
}

}  // namespace

Collision eam_evaluate_reference() { return evaluate<false>(nullptr); }

Collision eam_evaluate_reference_virial(double* virial) {
    VirialSum vir;
    const Collision hit = evaluate<true>(&vir);
    if (!hit.found()) vir.write(virial);
    return hit;
}
