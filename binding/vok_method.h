/* VOK_METHOD(f): a handler of any signature as the generic `method`, for class_new and
   class_addmethod. The detour through void (*)(void) keeps -Wcast-function-type quiet. */
#ifndef VOK_METHOD_H
#define VOK_METHOD_H

#include <ext.h>

#define VOK_METHOD(f) ((method)(void (*)(void))(f))

#endif
