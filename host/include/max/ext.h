/* The host interface's umbrella header: entry point, console, outlets, and the kernel. */
#ifndef VOK_EXT_H
#define VOK_EXT_H

#include "ext_mess.h"

#if defined(__GNUC__)
#define VOK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VOK_PRINTF(f, a)
#endif

enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };
#define ASSIST_MAX_STRING_LEN 500

BEGIN_USING_C_LINKAGE
/* Defined by every plug-in; the host calls it once when it loads the module. */
void C74_EXPORT ext_main(void* r);

void post(C74_CONST char* fmt, ...) VOK_PRINTF(1, 2);
void object_error(t_object* x, C74_CONST char* s, ...) VOK_PRINTF(2, 3);

void* outlet_new(void* x, C74_CONST char* s);
void* intout(void* x);
void* outlet_int(t_outlet* o, t_atom_long n);

/* The inlet (0 = leftmost) of the message being handled; pass the object, not a proxy. */
long proxy_getinlet(t_object* master);
END_USING_C_LINKAGE

#include "ext_obex.h"

#endif
