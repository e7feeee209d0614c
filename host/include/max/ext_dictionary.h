/* Dictionaries: ordered keys, each with a list of atoms, as a saved patcher holds a box's saved
   attributes. Made with dictionary_new, freed with object_free. */
#ifndef VOK_EXT_DICTIONARY_H
#define VOK_EXT_DICTIONARY_H

#include "ext_mess.h"

typedef struct _dictionary t_dictionary;

BEGIN_USING_C_LINKAGE
t_dictionary* dictionary_new(void);
/* Stores a copy of the atoms under the key, in place of what it held. */
t_max_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long argc, t_atom* argv);
/* The dictionary's own atoms of the key (not a copy); MAX_ERR_GENERIC for a missing key. */
t_max_err dictionary_getatoms(C74_CONST t_dictionary* d, t_symbol* key, long* argc, t_atom** argv);
long dictionary_hasentry(C74_CONST t_dictionary* d, t_symbol* key);
t_atom_long dictionary_getentrycount(C74_CONST t_dictionary* d);
END_USING_C_LINKAGE

#endif
