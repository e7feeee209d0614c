// The CPU check, the VOK_SIMD request and the process's choice of kernels.
#include "simd/vokSimd.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Picks one kernel set for the whole process. vokSimdChosen reads VOK_SIMD and hands a non-empty
// value to vokSimdParse; an unset, empty or refused value leads to vokSimdBest instead. Both
// routes go through vokSimdSupported, which wants the CPU check and a built kernel to agree. The
// array below drives the name matching as well as the search, and its order is a preference: the
// last supported entry wins.
constexpr vokSimdPath kPaths[] = {vokSimdPath::Scalar, vokSimdPath::Avx2, vokSimdPath::Avx512,
                                  vokSimdPath::Neon};

// What the CPU (and the system, for the wider registers' state) offers each target beyond the
// build's baseline: the instruction sets the target's code is compiled for.
bool cpuRuns(vokSimdPath path) noexcept {
    switch (path) {
    case vokSimdPath::Scalar:
        return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    case vokSimdPath::Avx2:
        // Fills in the CPU data that __builtin_cpu_supports reads, in case a static initializer
        // gets here before the runtime has done so.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("f16c") &&
               __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
    case vokSimdPath::Avx512:
        // The recursive call comes first, so the CPU data is initialised and a CPU without the
        // Avx2 set is turned down here too.
        return cpuRuns(vokSimdPath::Avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw");
#elif defined(__aarch64__)
    case vokSimdPath::Neon:
        return true; // part of every arm64 CPU
#endif
    // Takes the paths of other architectures, such as Neon on x86-64.
    default:
        return false;
    }
}

} // namespace

const char* vokSimdName(vokSimdPath path) noexcept {
    switch (path) {
    case vokSimdPath::Scalar:
        return "scalar";
    case vokSimdPath::Avx2:
        return "avx2";
    case vokSimdPath::Avx512:
        return "avx512";
    case vokSimdPath::Neon:
        return "neon";
    }
    return "scalar";
}

bool vokSimdSupported(vokSimdPath path) noexcept {
    // Scalar is let through by name because its kernel pointers are null, so the pulsar test alone
    // would reject it.
    return cpuRuns(path) && (path == vokSimdPath::Scalar || vokSimdBuiltKernels(path).pulsar);
}

vokSimdKernels vokSimdKernelsFor(vokSimdPath path) noexcept {
    return vokSimdSupported(path) ? vokSimdBuiltKernels(path) : vokSimdKernels{};
}

vokSimdPath vokSimdBest() noexcept {
    vokSimdPath best = vokSimdPath::Scalar;
    for (const vokSimdPath path : kPaths) {
        // Listed from the narrowest to the widest.
        if (vokSimdSupported(path)) {
            best = path;
        }
    }
    return best;
}

vokSimdRequest vokSimdParse(std::string_view value) noexcept {
    for (const vokSimdPath path : kPaths) {
        // The match is exact and case-sensitive: "AVX2" is refused.
        if (value == vokSimdName(path)) {
            if (!vokSimdSupported(path)) {
                return {path, "names a kernel this CPU cannot run"};
            }
            return {path, nullptr};
        }
    }
    return {vokSimdPath::Scalar, "is not one of scalar, avx2, avx512, neon"};
}

vokSimdKernels vokSimdChosen() noexcept {
    // The static's initializer runs once, even with several threads calling, so later changes to
    // the environment have no effect.
    static const vokSimdKernels chosen = [] {
        const char* value = std::getenv("VOK_SIMD");
        if (value == nullptr || *value == '\0') {
            return vokSimdKernelsFor(vokSimdBest());
        }
        const vokSimdRequest request = vokSimdParse(value);
        if (request.refusal != nullptr) {
            const vokSimdPath best = vokSimdBest();
            // With VOK_SIMD=sse on a machine whose best path is avx2, this ends "sse refused: it
            // is not one of scalar, avx2, avx512, neon; taking avx2".
            std::fprintf(stderr, "vok: VOK_SIMD=%s refused: it %s; taking %s\n", value,
                         request.refusal, vokSimdName(best));
            return vokSimdKernelsFor(best);
        }
        return vokSimdKernelsFor(request.path);
    }();
    return chosen;
}
