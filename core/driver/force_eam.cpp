// force_eam: energy and forces of one configuration given as a flat
// coordinate vector.  The last two atoms are H atoms with one image each, all
// others classical Cu; pot.par is read again on every call.
#include <cstdio>

#include "state/combig.h"
#include "state/comparam.h"
#include "driver/force_eam.h"
#include "parameter_file/potinit.h"
#include "evaluation/entry_points.h"
#include "stop/process_stop.h"

extern "C" void force_eam_(const int32_t* ndim, const double* box, const double* r, double* f, double* u) {
    const int32_t n = *ndim;
    // Two H atoms at least, and no more coordinates than ra holds.  Refused
    // before any block is touched.
    if (n < 6 || n > maxcoo) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "eam: force_eam: ndim = %d is outside 6..%d (two H atoms at least, at most %d atoms)", n, maxcoo,
                      maxatoms);
        eam_fatal_error(eam_exit_invalid, line);
    }
    eam_block& e = eam_;
    const int32_t natoms = n / 3;

    counters_.nh = 2;
    counters_.ncucl = natoms - 2;
    counters_.ncuq = 0;
    e.nimpo = 1;
    e.nimrp = 1;
    e.ncoo = n;
    e.natoms = natoms;
    for (int ax = 0; ax < 3; ++ax) e.pl[ax] = box[ax];
    for (int32_t i = 0; i < natoms; ++i) e.iatclass[i] = i + 1;
    potinit_();
    for (int32_t k = 0; k < n; ++k) e.ra[k] = r[k];

    eam_evaluate_or_stop("force_eam");
    u[0] = e.utot;
    for (int32_t k = 0; k < n; ++k) f[k] = e.fa[k];
}
