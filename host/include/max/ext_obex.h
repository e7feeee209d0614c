/* Classes, objects, messages between objects, and atom access. */
#ifndef VOK_EXT_OBEX_H
#define VOK_EXT_OBEX_H

#include "ext_dictionary.h"
#include "ext_mess.h"

/* The name space of classes a user can type into an object box. */
#define CLASS_BOX gensym("box")
/* The name space of internal classes. */
#define CLASS_NOBOX gensym("nobox")

/* Attribute flags. The _USER ones hide an attribute from patcher messages only (a read-only
   attribute is ATTR_SET_OPAQUE_USER); the others hide it from C as well. */
enum e_max_attrflags {
    ATTR_FLAGS_NONE = 0,
    ATTR_GET_OPAQUE = 0x00000001,
    ATTR_SET_OPAQUE = 0x00000002,
    ATTR_GET_OPAQUE_USER = 0x00000100,
    ATTR_SET_OPAQUE_USER = 0x00000200
};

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
t_atom_long atom_getlong(const t_atom* a);
t_atom_float atom_getfloat(const t_atom* a);
t_max_err atom_setlong(t_atom* a, t_atom_long b);
t_max_err atom_setfloat(t_atom* a, double b);
t_max_err atom_setsym(t_atom* a, t_symbol* b);
/* For attribute getters: one atom when *ac and *av are both zero (*alloc then true), else the
   caller's memory. */
t_max_err atom_alloc(long* ac, t_atom** av, char* alloc);

/* Attributes: objects that describe a value of every instance of a class, set by the message
   "name value...", read by "getname", and given at creation as "@name value...". */
t_max_err class_addattr(t_class* c, t_object* attr);
/* An attribute stored `offset` bytes into the record, of type char, long, atom_long, int32,
   float32, float64, symbol, atom or object; null accessors select the default ones. */
t_object* attr_offset_new(C74_CONST char* name, const t_symbol* type, long flags,
                          C74_CONST method mget, C74_CONST method mset, long offset);
void* class_attr_get(t_class* x, t_symbol* attrname);
t_max_err attr_addfilter_clip(void* x, double min, double max, long usemin, long usemax);
t_max_err class_attr_addattr_parse(t_class* c, C74_CONST char* attrname, C74_CONST char* attrname2,
                                   t_symbol* type, long flags, C74_CONST char* parsestr);
t_max_err class_attr_addattr_format(t_class* c, C74_CONST char* attrname, C74_CONST char* attrname2,
                                    const t_symbol* type, long flags, C74_CONST char* fmt, ...);
t_max_err class_attr_addattr_atoms(t_class* c, C74_CONST char* attrname, C74_CONST char* attrname2,
                                   t_symbol* type, long flags, long ac, t_atom* av);
/* The count of plain creation arguments: the index of the first "@name" atom, or ac. */
long attr_args_offset(short ac, t_atom* av);
/* Sets every attribute named by an "@name" atom from the atoms up to the next one. */
void attr_args_process(void* x, short ac, t_atom* av);
/* Sets the attributes a dictionary names from their values, in the dictionary's order, through
   their setters; keys that name no attribute a patcher may set are passed over. */
void attr_dictionary_process(void* x, t_dictionary* d);
/* An error on the console for each key of the dictionary that names no attribute of x that a
   patcher may set. */
void attr_dictionary_check(void* x, t_dictionary* d);
t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c);
t_atom_long object_attr_getlong(void* x, t_symbol* s);
t_max_err object_attr_setfloat(void* x, t_symbol* s, t_atom_float c);
t_atom_float object_attr_getfloat(void* x, t_symbol* s);
t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c);
t_symbol* object_attr_getsym(void* x, t_symbol* s);
/* Tells the object that an attribute changed without its setter. */
t_max_err object_attr_touch(t_object* x, t_symbol* attrname);
/* The outlet stored under "dumpout" carries the replies to "getname" queries. */
t_max_err object_obex_store(void* x, t_symbol* key, t_object* val);
void object_obex_dumpout(void* x, t_symbol* s, long argc, t_atom* argv);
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
