// The fast evaluation of the configuration in the state blocks.
#pragma once

// Same results as eam_evaluate_reference, bit for bit, on every state that
// eam_check_state accepts: the same pairs, the same collision report, every
// sum formed in the same order from the same terms.  Assumes a checked state.
void eam_evaluate_fast();
