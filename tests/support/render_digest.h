// A digest of rendered samples checked against the one stored beside a voice's tests: it
// catches a change that alters the fast and the guarded path alike, which the comparisons of
// the two paths cannot see. scripts/update-digests stores a new one, for a change meant to
// alter the sound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

/// FNV-1a over the bytes of every sample added, in order.
class RenderDigest {
public:
    void add(const std::vector<double>& samples) {
        for (const double s : samples) {
            const auto bits = std::bit_cast<std::uint64_t>(s);
            for (int byte = 0; byte < 8; ++byte) {
                hash_ = (hash_ ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211u;
            }
        }
    }

    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
        return text;
    }

private:
    std::uint64_t hash_ = 14695981039346656037u;
};

/// The digest of `blocks` blocks of 64 to 256 samples of a voice, each rendered by
/// render(block, left, right, n) into outputs of n samples, with the tables read without
/// interpolation for the first quarter of the blocks and with it from then on. Also gives the
/// most grains that sounded after a block.
template <class Voice, class Render>
RenderDigest digestOfBlocks(Voice& voice, int blocks, int& mostGrains, Render render) {
    RenderDigest digest;
    mostGrains = 0;
    for (int block = 0; block < blocks; ++block) {
        voice.setInterp(block >= blocks / 4 ? 1 : 0);
        const std::int64_t n = 64 + (block % 5) * 48;
        std::vector<double> left(static_cast<std::size_t>(n));
        std::vector<double> right(static_cast<std::size_t>(n));
        render(block, left.data(), right.data(), n);
        digest.add(left);
        digest.add(right);
        mostGrains = std::max(mostGrains, voice.activeGrains.load());
    }
    return digest;
}

/// Whether `digest` is the one stored in the file at `path`. With VOK_UPDATE_DIGESTS=1 in the
/// environment it is written there instead.
inline ::testing::AssertionResult matchesStoredDigest(const RenderDigest& digest,
                                                      const std::string& path) {
    const char* update = std::getenv("VOK_UPDATE_DIGESTS");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream out(path);
        out << digest.hex() << '\n';
        if (!out) {
            return ::testing::AssertionFailure() << "cannot write " << path;
        }
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(path);
    std::string stored;
    if (!(in >> stored)) {
        return ::testing::AssertionFailure() << "no digest stored in " << path;
    }
    if (stored != digest.hex()) {
        return ::testing::AssertionFailure()
               << "the render's digest " << digest.hex() << " is not the stored " << stored << " ("
               << path << "); if the change is meant to alter the sound, run "
               << "scripts/update-digests";
    }
    return ::testing::AssertionSuccess();
}
