// The one check of the configuration blocks against what the evaluation
// relies on.  eamh2cu indexes iatclass, ra, fa and its per-atom work arrays
// with the atom numbers it reaches, so an out-of-range count or atom number
// would read or write outside an array; a non-finite coordinate or box length
// would give a finite but meaningless energy.  Every such state is refused
// here, before anything is written; the check names the field and never ends
// the process (the entry points turn a refusal into the stop).
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "state/all_finite.h"
#include "state/combig.h"
#include "state/comparam.h"
#include "state/state_check.h"

namespace {

__attribute__((format(printf, 3, 4))) int refuse(char* msg, int msglen, const char* fmt, ...) {
    if (msg != nullptr && msglen > 0) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, static_cast<size_t>(msglen), fmt, ap);
        va_end(ap);
    }
    return 1;
}

const char axis_name[3] = {'x', 'y', 'z'};

}  // namespace

extern "C" int eam_check_state(char* msg, int msglen) {
    if (msg != nullptr && msglen > 0) msg[0] = '\0';
    const eam_block& e = eam_;
    const counters_block& c = counters_;

    if (e.natoms < 0 || e.natoms > maxatoms)
        return refuse(msg, msglen, "eam.natoms = %d is outside 0..%d (maxatoms)", e.natoms, maxatoms);
    if (e.ncoo < 0 || e.ncoo > maxcoo)
        return refuse(msg, msglen, "eam.ncoo = %d is outside 0..%d (maxcoo)", e.ncoo, maxcoo);
    if (c.ncucl < 0) return refuse(msg, msglen, "counters.ncucl = %d is negative", c.ncucl);
    if (c.ncuq < 0) return refuse(msg, msglen, "counters.ncuq = %d is negative", c.ncuq);
    if (c.nh < 0) return refuse(msg, msglen, "counters.nh = %d is negative", c.nh);
    const int64_t groups = static_cast<int64_t>(c.ncucl) + c.ncuq + c.nh;
    if (groups > maxatoms)
        return refuse(msg, msglen,
                      "counters.ncucl + ncuq + nh = %d + %d + %d = %" PRId64 " exceeds the %d entries of eam.iatclass",
                      c.ncucl, c.ncuq, c.nh, groups, maxatoms);
    const int64_t images = static_cast<int64_t>(e.nimrp) * e.nimpo;
    if (images > INT32_MAX || images < INT32_MIN)
        return refuse(msg, msglen, "eam.nimrp * nimpo = %d * %d = %" PRId64 " does not fit a 32-bit integer", e.nimrp,
                      e.nimpo, images);
    // Every H atom is represented by its images; with none, the listed H
    // atoms would silently take no part in the energy.
    if (c.nh > 0 && images < 1)
        return refuse(msg, msglen,
                      "eam.nimrp * nimpo = %d * %d = %" PRId64 " images per H atom is below 1 with counters.nh = %d H atoms listed",
                      e.nimrp, e.nimpo, images, c.nh);

    // Largest atom number reached: it fixes which coordinates are read.
    int64_t largest = 0;
    for (int k = 0; k < c.ncucl; ++k) {
        const int32_t a = e.iatclass[k];
        if (a < 1 || a > e.natoms)
            return refuse(msg, msglen, "eam.iatclass[%d] = %d (classical Cu entry %d) is outside 1..natoms = %d", k, a,
                          k + 1, e.natoms);
        if (a > largest) largest = a;
    }
    if (images > 0) {
        for (int h = 0; h < c.nh; ++h) {
            const int idx = c.ncucl + c.ncuq + h;
            const int32_t a = e.iatclass[idx];
            const int64_t last = static_cast<int64_t>(a) + images - 1;
            if (a < 1 || last > e.natoms)
                return refuse(msg, msglen,
                              "eam.iatclass[%d] = %d (H entry %d) with nimrp * nimpo = %" PRId64
                              " images reaches atoms %d..%" PRId64 ", outside 1..natoms = %d",
                              idx, a, h + 1, images, a, last, e.natoms);
            if (last > largest) largest = last;
        }
    }
    if (3 * largest > e.ncoo)
        return refuse(msg, msglen, "atom %" PRId64 " is reached but eam.ncoo = %d holds coordinates of %d atoms only",
                      largest, e.ncoo, e.ncoo / 3);

    for (int ax = 0; ax < 3; ++ax) {
        const double l = e.pl[ax];
        // 0 and +inf leave the axis open (no minimum-image shift).
        if (!(l >= 0.0))
            return refuse(msg, msglen, "eam.pl[%d] = %.17g (box length along %c) must be >= 0 (0 or inf: an open axis)",
                          ax, l, axis_name[ax]);
    }

    // Coordinates of every atom that takes part.  Those atoms lie within
    // 1..largest, so when all of these coordinates are finite none of them
    // needs to be named.
    if (eam_all_finite(e.ra, 3 * largest)) return 0;
    auto check_atom = [&](int64_t a) -> int {
        for (int ax = 0; ax < 3; ++ax) {
            const int64_t i = 3 * (a - 1) + ax;
            if (!std::isfinite(e.ra[i]))
                return refuse(msg, msglen, "eam.ra[%" PRId64 "] = %.17g (atom %" PRId64 ", %c) is not finite", i,
                              e.ra[i], a, axis_name[ax]);
        }
        return 0;
    };
    for (int k = 0; k < c.ncucl; ++k)
        if (check_atom(e.iatclass[k])) return 1;
    if (images > 0) {
        for (int h = 0; h < c.nh; ++h) {
            const int32_t first = e.iatclass[c.ncucl + c.ncuq + h];
            for (int64_t m = 0; m < images; ++m)
                if (check_atom(first + m)) return 1;
        }
    }
    return 0;
}
