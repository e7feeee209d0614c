// VOK_NONBLOCKING marks a function of the audio path. clang-22 checks it (and RealtimeSanitizer
// enforces it at run time); other compilers see nothing.
#pragma once

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define VOK_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef VOK_NONBLOCKING
#define VOK_NONBLOCKING
#endif
