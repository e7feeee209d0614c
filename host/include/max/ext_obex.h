/* Classes, objects, messages between objects, and atom access. */
#ifndef VOK_EXT_OBEX_H
#define VOK_EXT_OBEX_H

#include "ext_mess.h"

/* The name space of classes a user can type into an object box. */
#define CLASS_BOX gensym("box")
/* The name space of internal classes. */
#define CLASS_NOBOX gensym("nobox")

BEGIN_USING_C_LINKAGE
t_class* class_new(C74_CONST char* name, C74_CONST method mnew, C74_CONST method mfree, long size,
                   C74_CONST method mmenu, short type, ...);
t_max_err class_addmethod(t_class* c, C74_CONST method m, C74_CONST char* name, ...);
t_max_err class_register(t_symbol* name_space, t_class* c);

void* object_alloc(t_class* c);
t_max_err object_free(void* x);
void* object_method_imp(void* x, void* sym, void* p1, void* p2, void* p3, void* p4, void* p5,
                        void* p6, void* p7, void* p8);

long atom_gettype(const t_atom* a);
t_symbol* atom_getsym(const t_atom* a);
END_USING_C_LINKAGE

/* object_method(x, sym, ...): up to eight pointer-sized arguments, each passed through
   t_ptr_int, the call padded with zeros to object_method_imp's ten parameters. */
#define VOK_OBJECT_METHOD_ARG(a) ((void*)(t_ptr_int)(a))
#define VOK_OBJECT_METHOD_PICK(x, s, a1, a2, a3, a4, a5, a6, a7, a8, ...)                          \
    object_method_imp(                                                                             \
        (void*)(x), (void*)(s), VOK_OBJECT_METHOD_ARG(a1), VOK_OBJECT_METHOD_ARG(a2),              \
        VOK_OBJECT_METHOD_ARG(a3), VOK_OBJECT_METHOD_ARG(a4), VOK_OBJECT_METHOD_ARG(a5),           \
        VOK_OBJECT_METHOD_ARG(a6), VOK_OBJECT_METHOD_ARG(a7), VOK_OBJECT_METHOD_ARG(a8))
#define object_method(...) VOK_OBJECT_METHOD_PICK(__VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)

#endif
