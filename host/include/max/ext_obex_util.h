/* Attribute declarations for ext_main, as macros over the attribute functions of ext_obex.h:
   CLASS_ATTR_LONG(c, "chans", 0, t_x, chans) adds an attribute stored in member `chans`, and the
   macros after it decorate an attribute already added (accessors, filters, inspector texts). */
#ifndef VOK_EXT_OBEX_UTIL_H
#define VOK_EXT_OBEX_UTIL_H

#include "ext_obex.h"

/* The member must have the size of the attribute's type: the default accessors copy that many
   bytes. A mismatch stops the compilation (an array of negative size). */
#define VOK_ATTR_OFFSET(c, attrname, type, flags, structname, structmember, ctype)                 \
    {                                                                                              \
        (void)sizeof(char[sizeof(((structname*)0)->structmember) == sizeof(ctype) ? 1 : -1]);      \
        class_addattr((c), attr_offset_new((attrname), gensym(type), (flags), (method)0L,          \
                                           (method)0L, (long)offsetof(structname, structmember))); \
    }

/* The type string picks the branch of the default setter and getter, while the C type serves the
   size check. Both must change together. */
#define CLASS_ATTR_CHAR(c, attrname, flags, structname, structmember)                              \
    VOK_ATTR_OFFSET(c, attrname, "char", flags, structname, structmember, char)
/* The member has the platform's own `long`, which is 8 bytes on 64-bit Linux and 4 on 64-bit
   Windows; use the int32 form for a fixed width. */
#define CLASS_ATTR_LONG(c, attrname, flags, structname, structmember)                              \
    VOK_ATTR_OFFSET(c, attrname, "long", flags, structname, structmember, long)
/* Takes the integer as the atom holds it, with no narrowing on the way into the member. */
#define CLASS_ATTR_ATOM_LONG(c, attrname, flags, structname, structmember)                         \
    VOK_ATTR_OFFSET(c, attrname, "atom_long", flags, structname, structmember, t_atom_long)
/* The size check compares sizes, not types, so a `float` member would pass here too and then
   receive integer bits. */
#define CLASS_ATTR_INT32(c, attrname, flags, structname, structmember)                             \
    VOK_ATTR_OFFSET(c, attrname, "int32", flags, structname, structmember, int32_t)
/* Limits are applied in double precision, before the value is narrowed to float. */
#define CLASS_ATTR_FLOAT(c, attrname, flags, structname, structmember)                             \
    VOK_ATTR_OFFSET(c, attrname, "float32", flags, structname, structmember, float)
/* For a member of type `double`; a `float` member fails the size check, 4 bytes against 8. */
#define CLASS_ATTR_DOUBLE(c, attrname, flags, structname, structmember)                            \
    VOK_ATTR_OFFSET(c, attrname, "float64", flags, structname, structmember, double)
/* The member holds the symbol's pointer, not its text, so compare it with a gensym result. */
#define CLASS_ATTR_SYM(c, attrname, flags, structname, structmember)                               \
    VOK_ATTR_OFFSET(c, attrname, "symbol", flags, structname, structmember, t_symbol*)
/* Accepts a number, symbol or object atom and keeps its type tag, so code reading the member must
   test a_type first. Filters do not apply. */
#define CLASS_ATTR_ATOM(c, attrname, flags, structname, structmember)                              \
    VOK_ATTR_OFFSET(c, attrname, "atom", flags, structname, structmember, t_atom)
/* The default setter takes an A_OBJ atom alone. The default getter has no branch for this type and
   returns no atoms, so a readable one needs a custom getter. */
#define CLASS_ATTR_OBJ(c, attrname, flags, structname, structmember)                               \
    VOK_ATTR_OFFSET(c, attrname, "object", flags, structname, structmember, t_object*)

/* Custom accessors; 0 for one side keeps its default. */
#define CLASS_ATTR_ACCESSORS(c, attrname, getter, setter)                                          \
    {                                                                                              \
        void* vok_attr = class_attr_get((c), gensym(attrname));                                    \
        object_method(vok_attr, gensym("setmethod"), gensym("get"), (method)(getter));             \
        object_method(vok_attr, gensym("setmethod"), gensym("set"), (method)(setter));             \
    }

/* Limits that the default setter applies. */
#define CLASS_ATTR_FILTER_CLIP(c, attrname, minval, maxval)                                        \
    attr_addfilter_clip(class_attr_get((c), gensym(attrname)), (minval), (maxval), 1, 1)
/* The 0 in the maximum's place is ignored because its use flag is 0. Each filter call replaces
   both limits, so an attribute with two limits needs CLASS_ATTR_FILTER_CLIP, not this and the next
   macro in turn. */
#define CLASS_ATTR_FILTER_MIN(c, attrname, minval)                                                 \
    attr_addfilter_clip(class_attr_get((c), gensym(attrname)), (minval), 0, 1, 0)
/* With a maximum of 10, a long attribute sent 12 stores 10. A minimum set by an earlier filter
   call is dropped. */
#define CLASS_ATTR_FILTER_MAX(c, attrname, maxval)                                                 \
    attr_addfilter_clip(class_attr_get((c), gensym(attrname)), 0, (maxval), 0, 1)

/* Attributes of an attribute: what an inspector shows. The host records them, and the ones
   typed by the attribute (default, min, max) take its type. */
#define VOK_ATTR_TYPE(c, attrname)                                                                 \
    ((t_symbol*)object_method(class_attr_get((c), gensym(attrname)), gensym("gettype")))
/* Uses the format call because "s" takes one ready symbol, so a label with spaces stays a single
   atom rather than being parsed as a line of text. */
#define CLASS_ATTR_LABEL(c, attrname, flags, labelstr)                                             \
    class_attr_addattr_format((c), (attrname), "label", gensym("symbol"), (flags), "s",            \
                              gensym_tr(labelstr))
/* A later style for the same attribute replaces the earlier one, since decorations are kept one
   per key. */
#define CLASS_ATTR_STYLE(c, attrname, flags, stylestr)                                             \
    class_attr_addattr_parse((c), (attrname), "style", gensym("symbol"), (flags), (stylestr))
/* Expands to a braced block, so a call followed by a semicolon cannot stand unbraced between `if`
   and `else`. */
#define CLASS_ATTR_STYLE_LABEL(c, attrname, flags, stylestr, labelstr)                             \
    {                                                                                              \
        CLASS_ATTR_STYLE(c, attrname, flags, stylestr);                                            \
        CLASS_ATTR_LABEL(c, attrname, flags, labelstr);                                            \
    }
/* Parsing as a text line makes "off on 3" two symbols and an integer. The default setter does not
   check values against this list. */
#define CLASS_ATTR_ENUM(c, attrname, flags, parsestr)                                              \
    {                                                                                              \
        CLASS_ATTR_STYLE(c, attrname, flags, "enum");                                              \
        class_attr_addattr_parse((c), (attrname), "enumvals", gensym("atom"), (flags),             \
                                 (parsestr));                                                      \
    }
/* Differs from the previous macro in the style alone. The index is not limited by the list: three
   names need a clip filter from 0 to 2 as well. */
#define CLASS_ATTR_ENUMINDEX(c, attrname, flags, parsestr)                                         \
    {                                                                                              \
        CLASS_ATTR_STYLE(c, attrname, flags, "enumindex");                                         \
        class_attr_addattr_parse((c), (attrname), "enumvals", gensym("atom"), (flags),             \
                                 (parsestr));                                                      \
    }
/* The mark is the integer 1 stored under the key "save". */
#define CLASS_ATTR_SAVE(c, attrname, flags)                                                        \
    class_attr_addattr_parse((c), (attrname), "save", gensym("long"), (flags), "1")
/* Records the integer 1 under "basic"; setting and reading the attribute are unaffected. */
#define CLASS_ATTR_BASIC(c, attrname, flags)                                                       \
    class_attr_addattr_parse((c), (attrname), "basic", gensym("long"), (flags), "1")
/* Affects what is recorded for display, not access: messages still reach the attribute unless its
   ATTR_* flags say otherwise. */
#define CLASS_ATTR_INVISIBLE(c, attrname, flags)                                                   \
    class_attr_addattr_parse((c), (attrname), "invisible", gensym("long"), (flags), "1")
/* The position is passed as text, "3" and not 3, because it goes through the parser. */
#define CLASS_ATTR_ORDER(c, attrname, flags, parsestr)                                             \
    class_attr_addattr_parse((c), (attrname), "order", gensym("long"), (flags), (parsestr))
/* Being parsed as text, a category of two words is recorded as two atoms, unlike a label. */
#define CLASS_ATTR_CATEGORY(c, attrname, flags, parsestr)                                          \
    class_attr_addattr_parse((c), (attrname), "category", gensym("symbol"), (flags),               \
                             str_tr(parsestr))
/* The attribute must be added first, as its type is read from it here. The call records a value
   and writes no instance, so keep it equal to what the creation routine puts in the member. */
#define CLASS_ATTR_DEFAULT(c, attrname, flags, parsestr)                                           \
    class_attr_addattr_parse((c), (attrname), "default", VOK_ATTR_TYPE(c, attrname), (flags),      \
                             (parsestr))
/* The default comes first, so it is also listed before "save" in the recorded order. */
#define CLASS_ATTR_DEFAULT_SAVE(c, attrname, flags, parsestr)                                      \
    {                                                                                              \
        CLASS_ATTR_DEFAULT(c, attrname, flags, parsestr);                                          \
        CLASS_ATTR_SAVE(c, attrname, flags);                                                       \
    }
/* Informs the inspector and does not limit what is stored: with a minimum of "0" here and no
   filter, the message "chans -3" stores -3. Pair it with a filter of the same limit. */
#define CLASS_ATTR_MIN(c, attrname, flags, parsestr)                                               \
    class_attr_addattr_parse((c), (attrname), "min", VOK_ATTR_TYPE(c, attrname), (flags),          \
                             (parsestr))
/* As with the minimum, the limit that is enforced comes from a filter; this one appears among the
   decorations instead. */
#define CLASS_ATTR_MAX(c, attrname, flags, parsestr)                                               \
    class_attr_addattr_parse((c), (attrname), "max", VOK_ATTR_TYPE(c, attrname), (flags),          \
                             (parsestr))

#endif
