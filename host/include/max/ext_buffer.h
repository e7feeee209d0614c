/* Named audio buffers (32-bit float, interleaved) and the references that follow their names. */
#ifndef VOK_EXT_BUFFER_H
#define VOK_EXT_BUFFER_H

#include "ext_mess.h"

typedef struct vok_buffer_ref t_buffer_ref;
typedef t_object t_buffer_obj;

BEGIN_USING_C_LINKAGE
t_buffer_ref* buffer_ref_new(t_object* self, t_symbol* name);
void buffer_ref_set(t_buffer_ref* x, t_symbol* name);
t_buffer_obj* buffer_ref_getobject(t_buffer_ref* x) VOK_NOEXCEPT VOK_NONBLOCKING;
t_max_err buffer_ref_notify(t_buffer_ref* x, t_symbol* s, t_symbol* msg, void* sender, void* data);
void buffer_view(t_buffer_obj* buffer_object);

/* A claim for one block: NULL while the buffer is being changed, or for a NULL buffer. */
float* buffer_locksamples(t_buffer_obj* buffer_object) VOK_NOEXCEPT VOK_NONBLOCKING;
void buffer_unlocksamples(t_buffer_obj* buffer_object) VOK_NOEXCEPT VOK_NONBLOCKING;
t_atom_long buffer_getframecount(t_buffer_obj* buffer_object) VOK_NOEXCEPT VOK_NONBLOCKING;
t_atom_long buffer_getchannelcount(t_buffer_obj* buffer_object) VOK_NOEXCEPT VOK_NONBLOCKING;
t_atom_float buffer_getsamplerate(t_buffer_obj* buffer_object) VOK_NOEXCEPT VOK_NONBLOCKING;
END_USING_C_LINKAGE

#endif
