// The hand-over of the state blocks' field addresses to the binding.  Each
// routine calls the setup function it is given with the address of every
// field of its block, in the block's field order (for an array, the address
// of its first element).
#pragma once

extern "C" {

typedef void (*f2py_setup_eam_func)(char* pl, char* utot, char* ra, char* fa, char* iatclass, char* ncoo, char* nim,
                                    char* natoms, char* nimrp, char* nimpo);
typedef void (*f2py_setup_counters_func)(char* ncucl, char* ncuq, char* nh);
typedef void (*f2py_setup_eamdblexp_func)(char* fcu1, char* fcu2, char* fcu3, char* fcu4, char* fcu5, char* fcu6,
                                          char* fcu7, char* fcu8, char* fh1, char* fh2, char* fh3, char* fh4,
                                          char* fh5, char* dacucu, char* alphaacucu, char* dbcucu, char* alphabcucu,
                                          char* dahh, char* alphaahh, char* dbhh, char* alphabhh, char* dahcu,
                                          char* alphaahcu, char* dbhcu, char* alphabhcu, char* scalecu,
                                          char* betaacu, char* betabcu, char* gammacu, char* scaleh, char* betaah,
                                          char* betabh, char* gammah, char* netacu, char* netah, char* rcut,
                                          char* rskin, char* rcut2, char* rskin2);
typedef void (*f2py_setup_cutoff_values_func)(char* phicutcucu, char* phicuthcu, char* phicuthh, char* rhocutcu,
                                              char* rhocuth, char* dphicucudr_r, char* dphihcudr_r,
                                              char* dphihhdr_r, char* drhocudr_r, char* drhohdr_r);

void f2pyiniteam(f2py_setup_eam_func setup);
void f2pyinitcounters(f2py_setup_counters_func setup);
void f2pyiniteamdblexp(f2py_setup_eamdblexp_func setup);
void f2pyinitcutoff_values(f2py_setup_cutoff_values_func setup);

}  // extern "C"
