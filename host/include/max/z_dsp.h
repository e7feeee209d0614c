/* Signal objects: the signal-object header, the signal chain, and the sample rate. */
#ifndef VOK_Z_DSP_H
#define VOK_Z_DSP_H

#include "ext_mess.h"

typedef double t_sample; /* signal vectors are 64-bit */
typedef float t_float;
typedef double t_double;

/* The header of every signal object; first member of its record. */
typedef struct t_pxobject {
    struct object z_ob;
    long z_in;
    void* z_proxy;
    long z_disabled;
    short z_count; /* signal inlets, set by z_dsp_setup */
    short z_misc;  /* Z_* flags */
} t_pxobject;

#define Z_NO_INPLACE 1
#define Z_PUT_LAST 2
#define Z_PUT_FIRST 4
#define Z_IGNORE_DISABLE 8
#define Z_DONT_ADD 16
#define Z_MC_INLETS 32 /* every channel of a multichannel cord arrives, counted in numins */

#define MC_MAX_CHANS 1024 /* channels of a multichannel outlet, at most */

/* A perform routine: ins[i] and outs[i] hold sampleframes doubles, left to right. */
typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins,
                                double** outs, long numouts, long sampleframes, long flags,
                                void* userparam);

BEGIN_USING_C_LINKAGE
void class_dspinit(t_class* c);
void z_dsp_setup(t_pxobject* x, long nsignals);
void z_dsp_free(t_pxobject* x);
float sys_getsr(void);
void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam);
END_USING_C_LINKAGE

#define dsp_setup z_dsp_setup
#define dsp_free z_dsp_free

#endif
