// eamh2cu: the exported evaluation.  The configuration is checked first, so
// that no count or atom number can take the evaluation outside an array.
#include "eamroutines.h"
#include "evaluation.h"
#include "fatal.h"

#include <cstdio>

void eam_evaluate() { eam_evaluate_reference(); }

extern "C" void eamh2cu_() {
    char msg[256];
    if (eam_check_state(msg, sizeof msg) != 0) {
        char line[300];
        std::snprintf(line, sizeof line, "eam: eamh2cu: invalid configuration: %s", msg);
        eam_fatal_error(eam_exit_invalid, line);
    }
    eam_evaluate();
}
