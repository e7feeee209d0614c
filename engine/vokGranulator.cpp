// The grain engine: construction, parameter setters, the random source, the block routine
// and the grain factory.
#include "engine/vokGranulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

int poolSizeFor(int requested) {
    return requested >= 2 ? requested : 1;
}

double validRate(double hz) {
    return hz > 0.0 ? hz : 44100.0;
}

} // namespace

vokGranulator::vokGranulator(int poolSize, double sampleRate)
    : absoluteSR(validRate(sampleRate)), overlap(poolSizeFor(poolSize)),
      grains(static_cast<std::size_t>(poolSizeFor(poolSize))),
      activeList(static_cast<std::size_t>(poolSizeFor(poolSize)), 0),
      freeList(static_cast<std::size_t>(poolSizeFor(poolSize))) {
    // The free stack is N − 1 … 0, so the first grain takes slot 0.
    vokPoolOf(*this).idleFrom(0);
    rngState = vokClockSeed();
}

// Members are released in reverse order of declaration: freeList, activeList, grains.
vokGranulator::~vokGranulator() = default;

void vokGranulator::setToggle(int on) noexcept {
    toggle.store(on > 0);
}

void vokGranulator::setLevel(double value) noexcept {
    level.store(std::isnan(value) ? 0.0 : value);
}

void vokGranulator::setWidth(double value) noexcept {
    width.store(vokUnitMagnitude(value));
}

void vokGranulator::setPanningMode(int manual) noexcept {
    panningMode.store(manual > 0);
}

void vokGranulator::setLength(double milliseconds) noexcept {
    length.store(std::isnan(milliseconds) ? 0.0 : std::fabs(milliseconds) * 0.001);
}

void vokGranulator::setDensity(double grainsPerSecond) noexcept {
    const double v = std::isnan(grainsPerSecond) ? 0.0 : std::fabs(grainsPerSecond);
    if (v > 0.0) {
        density.store(v);
    }
}

void vokGranulator::setRndLength(double depth) noexcept {
    rndLength.store(vokUnitMagnitude(depth) * 0.5);
}

void vokGranulator::setRndDensity(double depth) noexcept {
    rndDensity.store(vokUnitMagnitude(depth) * 0.5);
}

void vokGranulator::setInterp(int on) noexcept {
    interp.store(on > 0);
}

void vokGranulator::setAbsoluteSR(double hz) noexcept {
    if (hz > 0.0) {
        absoluteSR.store(hz);
    }
}

void vokGranulator::setSeed(int value) noexcept {
    // The seed is stored before it is announced, so run() never applies a stale one.
    seed.store(value);
    seedPending.store(true);
}

void vokGranulator::setOverlap(int grainsAtOnce) noexcept {
    if (grainsAtOnce >= 1) {
        overlap.store(std::min(grainsAtOnce, poolSize()));
    }
}

void vokGranulator::grain() noexcept {
    grainRequests.fetch_add(1);
}

double vokGranulator::draw() noexcept {
    return vokDraw16807(rngState);
}

void vokGranulator::run(double* left, double* right, std::int64_t n) noexcept {
    vokSilence(left, right, n);
    if (seedPending.exchange(false)) {
        rngState = seed.load();
    }

    // Manual grains start at the block's first sample, before the automatic ones.
    const int requests = grainRequests.exchange(0);
    for (int k = 0; k < std::min(requests, kMaxRequestsPerBlock); ++k) {
        newGrain(0);
    }

    // Automatic onsets, `interval` samples apart across block borders.
    const bool emitting = toggle.load();
    if (n > 0) {
        const auto count = static_cast<std::uint64_t>(n);
        if (!emitting) {
            elapsed += count;
        } else {
            const std::uint64_t first = interval > elapsed + 1 ? interval - 1 - elapsed : 0;
            if (first >= count) {
                elapsed += count;
            } else {
                newGrain(static_cast<int>(first));
                elapsed = 0;
                std::uint64_t pos = first + 1;
                while (pos < count) {
                    // newGrain has just stored a fresh interval.
                    const std::uint64_t step = interval == 0 ? 0 : interval - 1;
                    if (step >= count - pos) {
                        elapsed = count - pos;
                        break;
                    }
                    newGrain(static_cast<int>(pos + step));
                    elapsed = 0;
                    pos += step + 1;
                }
            }
        }
    }

    renderActive(left, right, n);
    activeGrains.store(activeCount, std::memory_order_relaxed);
}

void vokGranulator::renderActive(double* left, double* right, std::int64_t n) noexcept {
    // An ended grain is replaced by the last one, which is rendered next.
    int i = 0;
    while (i < activeCount) {
        const int batched = renderBatch(i, left, right, n);
        if (batched > 0) {
            i += batched;
            continue;
        }
        const int idx = activeList[static_cast<std::size_t>(i)];
        vokGrain& g = grains[static_cast<std::size_t>(idx)];
        const std::int32_t off = g.offset;
        g.offset = 0;
        if (renderGrain(g, left + off, right + off, n - off)) {
            ++i;
        } else {
            vokPoolOf(*this).release(i);
        }
    }
}

int vokGranulator::renderBatch(int, double*, double*, std::int64_t) noexcept {
    return 0;
}

void vokGranulator::newGrain(int position) noexcept {
    const double sr = absoluteSR.load();
    const double w = width.load();
    const double len = length.load();
    const double dens = density.load();
    const double lengthDepth = rndLength.load();
    const double densityDepth = rndDensity.load();

    // Three draws in a fixed order: pan (kept for later), length, density.
    const double panDraw = draw();
    const double lenR = len + bipolar(lengthDepth * len);
    double densR = dens + bipolar(densityDepth * dens);
    if (!(densR >= 0.001)) {
        densR = 0.001;
    }

    // Even a grain dropped below sets the distance to the next automatic onset.
    const double x = sr / densR;
    if (x < 1.0) {
        interval = 1;
    } else {
        interval = static_cast<std::uint64_t>(x < 4e9 ? x : 4e9);
    }

    vokGrain g;
    if (!prepareGrain(g)) {
        return;
    }
    const double lenS = lenR * sr;
    if (!(lenS >= 1.0)) {
        return;
    }
    g.amplitude = level.load();
    g.envIncrement = 1.0 / lenS;
    g.envPhase = 0.0;
    g.offset = position;
    if (panningMode.load()) {
        g.gainLeft = 1.0 - w;
        g.gainRight = w;
    } else {
        const double o = w * (panDraw * 0.5);
        g.gainLeft = (1.0 - w) + o;
        g.gainRight = 1.0 - o;
    }

    if (freeCount == 0 || activeCount >= overlap.load()) {
        return;
    }
    grains[static_cast<std::size_t>(vokPoolOf(*this).take())] = g;
}
