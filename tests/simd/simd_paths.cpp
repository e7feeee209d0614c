// Prints the kernel paths this build and CPU run, one name a line, for the test command's reruns.
#include "simd/vokSimd.h"

#include <cstdio>

int main() {
    for (const vokSimdPath path :
         {vokSimdPath::Scalar, vokSimdPath::Avx2, vokSimdPath::Avx512, vokSimdPath::Neon}) {
        if (vokSimdSupported(path)) {
            std::printf("%s\n", vokSimdName(path));
        }
    }
    return 0;
}
