/* The host's structures have the real host's natural 64-bit layout, checked from C. */
#include "ext.h"
#include "ext_buffer.h"
#include "z_dsp.h"

/* Each assertion is evaluated while this file compiles, so a changed size, offset or constant
   stops the build and nothing here runs. Compiling as C also proves that the three headers are
   usable without C++. */
_Static_assert(sizeof(t_symbol) == 16, "t_symbol: s_name, s_thing");
_Static_assert(sizeof(t_atom) == 16 && offsetof(t_atom, a_w) == 8, "t_atom: a_type, a_w");
_Static_assert(sizeof(t_object) == 32, "t_object: four pointer-sized members");
/* The 32 bytes of t_object come first, which puts z_in at 32. z_count at 56 has two bytes before
   z_misc, and the whole ends at 64, a multiple of its 8-byte alignment. */
_Static_assert(offsetof(t_pxobject, z_in) == 32 && offsetof(t_pxobject, z_proxy) == 40 &&
                   offsetof(t_pxobject, z_disabled) == 48 && offsetof(t_pxobject, z_count) == 56 &&
                   offsetof(t_pxobject, z_misc) == 58 && sizeof(t_pxobject) == 64,
               "t_pxobject: the signal-object header");
_Static_assert(sizeof(t_atom_long) == 8 && sizeof(t_atom_float) == 8 && sizeof(t_max_err) == 8,
               "64-bit atom payloads and error codes");
_Static_assert(A_NOTHING == 0 && A_LONG == 1 && A_FLOAT == 2 && A_SYM == 3 && A_GIMME == 8 &&
                   A_CANT == 9,
               "atom type codes");
_Static_assert(ASSIST_INLET == 1 && ASSIST_OUTLET == 2, "assist kinds");
