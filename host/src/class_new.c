/* class_new, which reads its variadic type list in C: since C23 va_start ignores the last named
   parameter, whose type (short, fixed by the host interface) it would otherwise not accept. */
#include "ext_obex.h"

#include <stdarg.h>

#include "class_new_types.h"

t_class* class_new(const char* name, const method mnew, const method mfree, long size,
                   const method mmenu, short type, ...) {
    (void)mmenu; /* obsolete menu function */
    long types[VOK_MAX_TYPES];
    int count = 0;
    va_list args;
#if __STDC_VERSION__ >= 202311L
    va_start(args);
#else
    va_start(args, type);
#endif
    for (long t = type; t != A_NOTHING && count < VOK_MAX_TYPES; t = va_arg(args, int)) {
        types[count++] = t;
    }
    va_end(args);
    return vok_class_new_types(name, mnew, mfree, size, types, count);
}
