// eamh2cu: the exported evaluation.  The configuration is checked first, so
// that no count or atom number can take the evaluation outside an array.
// The evaluation is the fast one (eamh2cu_fast.cpp), which gives the same
// bits as the straightforward eam_evaluate_reference.
#include "eamh2cu_fast.h"
#include "eamroutines.h"
#include "evaluation.h"
#include "fatal.h"

#include <cstdio>

void eam_evaluate() { eam_evaluate_fast(); }

extern "C" void eamh2cu_() {
    char msg[256];
    if (eam_check_state(msg, sizeof msg) != 0) {
        char line[300];
        std::snprintf(line, sizeof line, "eam: eamh2cu: invalid configuration: %s", msg);
        eam_fatal_error(eam_exit_invalid, line);
    }
    eam_evaluate();
}
