/* The attribute macros expand to valid C over the host's functions; built, never run. */
#include "ext.h"

/* Declares one struct field per attribute type, hands each of them to its CLASS_ATTR_ macro, then
   applies the accessor, filter and decoration macros to those attributes by quoted name. The
   compiler is the judge: an expansion that is not valid C fails the build. */
typedef struct {
    t_object ob;
    char c;
    long l;
    t_atom_long al;
    int32_t i;
    float f;
    double d;
    t_symbol* s;
    t_atom a;
    t_object* o;
} t_macros;

static t_max_err macros_get(t_macros* x, void* attr, long* ac, t_atom** av) {
    (void)attr;
    char alloc;
    /* Must come before the write below, which goes through the *av that this call sets up. */
    atom_alloc(ac, av, &alloc);
    return atom_setlong(*av, x->l);
}

void vok_attribute_macros(t_class* c) {
    CLASS_ATTR_CHAR(c, "c", 0, t_macros, c);
    CLASS_ATTR_LONG(c, "l", ATTR_SET_OPAQUE_USER, t_macros, l);
    CLASS_ATTR_ATOM_LONG(c, "al", 0, t_macros, al);
    CLASS_ATTR_INT32(c, "i", 0, t_macros, i);
    CLASS_ATTR_FLOAT(c, "f", 0, t_macros, f);
    CLASS_ATTR_DOUBLE(c, "d", 0, t_macros, d);
    CLASS_ATTR_SYM(c, "s", 0, t_macros, s);
    CLASS_ATTR_ATOM(c, "a", 0, t_macros, a);
    CLASS_ATTR_OBJ(c, "o", 0, t_macros, o);
    /* The step through void (*)(void) avoids a warning about incompatible function types; the 0
       leaves setting to the default. */
    CLASS_ATTR_ACCESSORS(c, "l", (method)(void (*)(void))macros_get, 0);
    CLASS_ATTR_FILTER_CLIP(c, "d", -1.0, 1.0);
    CLASS_ATTR_FILTER_MIN(c, "l", 0);
    CLASS_ATTR_FILTER_MAX(c, "f", 10);
    CLASS_ATTR_LABEL(c, "d", 0, "Depth");
    CLASS_ATTR_STYLE(c, "c", 0, "onoff");
    CLASS_ATTR_STYLE_LABEL(c, "i", 0, "text", "Index");
    CLASS_ATTR_ENUM(c, "s", 0, "a b c");
    CLASS_ATTR_ENUMINDEX(c, "al", 0, "\"x\" \"y\"");
    CLASS_ATTR_SAVE(c, "d", 0);
    CLASS_ATTR_BASIC(c, "d", 0);
    CLASS_ATTR_INVISIBLE(c, "o", 0);
    CLASS_ATTR_ORDER(c, "d", 0, "1");
    CLASS_ATTR_CATEGORY(c, "d", 0, "Shape");
    CLASS_ATTR_DEFAULT(c, "d", 0, "0.5");
    CLASS_ATTR_DEFAULT_SAVE(c, "f", 0, "1");
    CLASS_ATTR_MIN(c, "f", 0, "0");
    CLASS_ATTR_MAX(c, "f", 0, "10");
}
