// eam_reference_eamh2cu: the straightforward two-sweep evaluation behind an
// exported entry, so that tests and benchmarks can set up the state blocks
// through ctypes and compare the fast evaluation of eamh2cu_ with it, or time
// one against the other.  The state is checked exactly as eamh2cu_ checks it,
// with the same process stop on an invalid state.
#include <cstdio>

#include "eamroutines.h"
#include "evaluation.h"
#include "export.h"
#include "fatal.h"

extern "C" EAM_EXPORT void eam_reference_eamh2cu() {
    char msg[256];
    if (eam_check_state(msg, sizeof msg) != 0) {
        char line[320];
        std::snprintf(line, sizeof line, "eam: eam_reference_eamh2cu: invalid configuration: %s", msg);
        eam_fatal_error(eam_exit_invalid, line);
    }
    eam_evaluate_reference();
}
