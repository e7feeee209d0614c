/* Core types of the host interface: scalars, symbols, atoms, objects, classes, methods. */
#ifndef VOK_EXT_MESS_H
#define VOK_EXT_MESS_H

#include <stddef.h>
#include <stdint.h>

#if !defined(MAC_VERSION) && !defined(WIN_VERSION) && !defined(LINUX_VERSION)
#if defined(__APPLE__)
#define MAC_VERSION 1
#elif defined(_WIN32)
#define WIN_VERSION 1
#else
#define LINUX_VERSION 1
#endif
#endif
#if defined(_WIN64) || defined(__LP64__)
#define C74_X64 1
#endif

#ifdef __cplusplus
#define BEGIN_USING_C_LINKAGE extern "C" {
#define END_USING_C_LINKAGE }
#else
#define BEGIN_USING_C_LINKAGE
#define END_USING_C_LINKAGE
#endif

#if defined(_WIN32)
#define C74_EXPORT __declspec(dllexport)
#else
#define C74_EXPORT __attribute__((visibility("default")))
#endif
#define C74_CONST const

/* Marks a function of the audio path. clang-22 checks it (and RealtimeSanitizer enforces it at
   run time); other compilers see nothing. Spelled as in the engine, so both definitions agree. */
#ifndef VOK_NONBLOCKING
#if defined(__cplusplus) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define VOK_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#endif
#ifndef VOK_NONBLOCKING
#define VOK_NONBLOCKING
#endif
#ifdef __cplusplus
#define VOK_NOEXCEPT noexcept
#else
#define VOK_NOEXCEPT
#endif

typedef intptr_t t_ptr_int;
typedef uintptr_t t_ptr_uint;
typedef t_ptr_int t_atom_long; /* the A_LONG payload: 64-bit */
typedef double t_atom_float;   /* the A_FLOAT payload: 64-bit */
typedef t_atom_long t_max_err;

enum e_max_errorcodes {
    MAX_ERR_NONE = 0,
    MAX_ERR_GENERIC = -1,
    MAX_ERR_INVALID_PTR = -2,
    MAX_ERR_DUPLICATE = -3,
    MAX_ERR_OUT_OF_MEM = -4
};

/* Atom and argument types; a type list ends with A_NOTHING. */
enum e_max_atomtypes {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9
};

/* A handler as registered; the host calls it through the signature its type list declares. */
typedef void* (*method)(void*);

/* Opaque to plug-ins: void, or incomplete structs when C74_USE_STRICT_TYPES asks the compiler to
   tell outlets from other pointers. */
#ifdef C74_USE_STRICT_TYPES
typedef struct outlet t_outlet;
typedef struct inlet t_inlet;
typedef struct clock t_clock;
typedef struct qelem t_qelem;
#else
typedef void t_outlet;
typedef void t_inlet;
typedef void t_clock;
typedef void t_qelem;
#endif

struct object;
struct messlist;

/* An interned name, made only by gensym; compare symbols by pointer. */
typedef struct symbol {
    char* s_name;           /* the text; never written */
    struct object* s_thing; /* the object bound to the name, or NULL */
} t_symbol;

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    struct symbol* w_sym;
    struct object* w_obj;
};

typedef struct atom {
    short a_type; /* an e_max_atomtypes value */
    union word a_w;
} t_atom;

/* The header of every object; first member of every non-signal object record. */
typedef struct object {
    struct messlist* o_messlist;
    t_ptr_int o_magic; /* OB_MAGIC while the object lives */
    t_inlet* o_inlet;
    t_outlet* o_outlet;
} t_object;

#define OB_MAGIC 1758379419L

/* Opaque: plug-ins only hold pointers to classes. */
typedef struct maxclass t_class;

BEGIN_USING_C_LINKAGE
t_symbol* gensym(C74_CONST char* s);
END_USING_C_LINKAGE

#endif
