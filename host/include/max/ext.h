/* The host interface's umbrella header: entry point, console, outlets, and the kernel. */
#ifndef VOK_EXT_H
#define VOK_EXT_H

#include "ext_mess.h"

#if defined(__MINGW32__) && defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
/* MinGW's own C-standard formats, where a build asks for them (our Windows host), not msvcrt's. */
#define VOK_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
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
void* outlet_float(t_outlet* o, double f);
void* outlet_bang(t_outlet* o);
/* s is null or the list symbol; the first atom is a number. */
void* outlet_list(t_outlet* o, t_symbol* s, short ac, t_atom* av);
void* outlet_anything(t_outlet* o, t_symbol* s, short ac, t_atom* av);
void* floatout(void* x);
void* listout(void* x);
void* bangout(void* x);

/* The inlet (0 = leftmost) of the message being handled; pass the object, not a proxy. */
long proxy_getinlet(t_object* master);

/* Clocks: fn(obj) runs on the scheduler `n`/`f` ms after the current logical time; arming a set
   clock moves it. A perform routine may set one (no lock, no allocation); its task may then send
   through outlets or set a qelem, which a perform routine may not. Free with object_free. */
t_clock* clock_new(void* obj, method fn);
void clock_delay(t_clock* x, long n) VOK_NOEXCEPT VOK_NONBLOCKING;
void clock_fdelay(t_clock* x, double f) VOK_NOEXCEPT VOK_NONBLOCKING;
void clock_unset(t_clock* x) VOK_NOEXCEPT VOK_NONBLOCKING;
/* The scheduler's logical time in ms. */
void clock_getftime(double* time);
void freeobject(t_object* op);

/* Qelems: fn(obj) runs once on the main thread after qelem_set (bursts coalesce); set from the
   main thread or a clock task. Not objects: release with qelem_free. */
t_qelem* qelem_new(void* obj, method fn);
void qelem_set(t_qelem* x);
void qelem_unset(t_qelem* x);
void qelem_front(t_qelem* x);
void qelem_free(t_qelem* x);

/* Memory, one allocator for all of them: attribute getters allocate their atoms here. */
char* getbytes(t_ptr_uint size);
void freebytes(void* b, t_ptr_uint size);
char* sysmem_newptr(t_ptr_uint size);
char* sysmem_newptrclear(t_ptr_uint size);
void sysmem_freeptr(void* ptr);

/* Translated texts; this host has one language, so both give their argument back. */
t_symbol* gensym_tr(C74_CONST char* s);
char* str_tr(C74_CONST char* s);
END_USING_C_LINKAGE

#include "ext_obex.h"
#include "ext_obex_util.h"

#endif
