/* The C++ side of class_new: makes the class once the type list has been read. */
#ifndef VOK_CLASS_NEW_TYPES_H
#define VOK_CLASS_NEW_TYPES_H

#include "ext_mess.h"

/* A type list holds at most 7 typed arguments; one more shows that a list is too long. */
#define VOK_MAX_TYPES 8

/* Not exported where the format has symbol visibility (a DLL exports what it marks, or all). */
#ifdef _WIN32
#define VOK_HOST_HIDDEN
#else
#define VOK_HOST_HIDDEN __attribute__((visibility("hidden")))
#endif

BEGIN_USING_C_LINKAGE
VOK_HOST_HIDDEN t_class* vok_class_new_types(const char* name, method mnew, method mfree, long size,
                                             const long* types, int count);
END_USING_C_LINKAGE

#endif
