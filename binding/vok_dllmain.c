/* The Windows externals' own DllMain, which the C run-time's start-up code calls at load and
   unload. Without one, the linker would take the DllMain that MaxAudio.lib exports, and Max's
   own DllMain would run with the external's module handle. Nothing to set up: every object is
   made in ext_main. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
