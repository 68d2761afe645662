// The energy-and-force evaluations of the configuration in the state blocks,
// below the exported entry points (entry_points.h): each assumes a state that
// eam_check_state accepted, never ends the process, and returns what it met.
#pragma once

#include <cstdint>

// What an evaluation met: nothing (i = j = 0), or two atoms at one place --
// the first listed pair, in visiting order, whose squared minimum-image
// separation is not above 0, with the two atom numbers (1-based) in the
// order the collision report prints them.  After a collision utot and fa
// are incomplete; the entry points turn it into the collision stop, the
// companion into an exception.
struct Collision {
    int32_t i = 0, j = 0;
    bool found() const { return i != 0; }
};

// The evaluation behind eamh2cu_ and force_eam_ (the fast one).
Collision eam_evaluate();

// The straightforward two-sweep evaluation (eamh2cu_reference.cpp): the
// geometry of every listed pair is computed in both sweeps.  Kept as the
// reference that the fast evaluation must reproduce bit for bit.
Collision eam_evaluate_reference();

// The fast evaluation (eamh2cu_fast.cpp): the same results as
// eam_evaluate_reference, bit for bit: the same pairs, the same collision,
// every sum formed in the same order from the same terms.
Collision eam_evaluate_fast();

// The same evaluations with the virial of the pair forces as well (its
// definition: entry_points.h); each writes the 9 entries of `virial` at the
// end of a complete evaluation, and leaves them alone after a collision.
// Energy and forces are those of the plain evaluation, bit for bit.  The
// fast one takes every state; the reference one serves it for the states
// beyond the fast evaluation's storage, as eam_evaluate_reference serves
// eam_evaluate_fast.
Collision eam_evaluate_fast_virial(double* virial);
Collision eam_evaluate_reference_virial(double* virial);

// The embedding step shared by both evaluations (embedding.cpp): energies of
// all atoms that take part (Cu, then the H images, mloop image indices),
// summed in that order; writes dfdrho[atom - 1] = weight * dF/drho.  Returns
// the sum, weighted by fact for the images.
double eam_embedding_step(const double* rho, double* dfdrho, int mloop, double fact);
