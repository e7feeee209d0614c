// What the stress tests share: sizes from the environment, random messages from the sensible to
// the absurd, random buffer changes, and a block observer that checks every output sample on the
// audio thread.
#pragma once

#include "engine/vokGranulator.h"
#include "host/include/vokhost.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stress {

/// The messages of a stress run: VOK_STRESS_MESSAGES, at least 100000 (also when unset or not a
/// number).
std::int64_t messageCount();

/// The buffer changes of a stress run: VOK_STRESS_BUFFER_CHANGES, at least 1000.
std::int64_t bufferChangeCount();

/// VOK_STRESS_SEED when set, otherwise a fresh seed.
std::uint64_t seedFromEnv();

/// Random messages to the objects of one class, drawn from its method table: every message with
/// values it means to take and with numbers out of range, zero, negative, not-a-number, infinite
/// and huge, with atoms of the wrong type or count, host-only and unknown selectors, and bursts
/// of "grain".
class Messages {
public:
    /// `names`: the buffer names the symbol arguments choose from, besides names of no buffer.
    Messages(const std::string& className, std::vector<std::string> names, std::uint64_t seed);

    /// Sends one random message, or a burst of "grain", to x; returns how many were sent.
    int send(t_object* x);

private:
    t_atom number();
    t_atom symbol();
    t_atom anyAtom();
    std::vector<t_atom> argumentsFor(const vokhost::MethodInfo& message);
    double anyDouble();
    t_atom_long anyLong();
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::mt19937_64 rng_;
    std::vector<vokhost::MethodInfo> messages_; ///< what a patcher may send
    std::vector<std::string> hostOnly_;         ///< A_CANT selectors
    std::vector<std::string> names_;            ///< the buffers' names, then names of no buffer
    std::size_t buffers_;                       ///< how many of names_ name buffers
};

/// Random changes to a set of buffers that only this changer touches: replace, resize, refill
/// and delete, with any shape and rate and finite samples from tiny to the largest floats.
class BufferChanges {
public:
    BufferChanges(std::vector<std::string> names, std::uint64_t seed);

    /// One change of one buffer; a deleted buffer comes back at its next change.
    void change();
    /// Gives every buffer usable contents again.
    void restore();

private:
    vokhost::BufferData randomContents();
    std::vector<float> randomSamples(std::size_t count);
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    std::mt19937_64 rng_;
    std::vector<std::string> names_;
};

/// Checks, after every block and on the thread that ran it, each sample of the watched objects'
/// signal outputs and each object's grain count. Results are counts in atomics.
class OutputCheck final : public vokhost::BlockObserver {
public:
    static constexpr std::size_t kMaxObjects = 4;

    /// Adds an object and its voice; call before the check is installed.
    void watch(const t_object* x, const vokGranulator* engine);

    void afterBlock() noexcept VOK_NONBLOCKING override;

    std::atomic<std::int64_t> blocks{0};         ///< blocks observed
    std::atomic<std::int64_t> samples{0};        ///< output samples checked
    std::atomic<std::int64_t> nonFinite{0};      ///< of them, not-a-number or infinite
    std::atomic<std::int64_t> soundingBlocks{0}; ///< blocks in which some sample was not 0
    std::atomic<std::int64_t> overfull{0};       ///< blocks after which a voice held more grains
                                                 ///< than its pool
    std::atomic<int> mostGrains{0};              ///< most grains a voice held after a block

private:
    std::array<const t_object*, kMaxObjects> objects_{};
    std::array<const vokGranulator*, kMaxObjects> engines_{};
    std::size_t count_ = 0;
};

} // namespace stress
