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

/// Samples in block `block` of a long render: 64 to 256, through a cycle of five lengths.
inline std::int64_t digestBlockLength(int block) {
    return 64 + (block % 5) * 48;
}

/// The digest of `blocks` blocks of `channels` outputs of digestBlockLength samples, each block
/// rendered by render(block, start, outs, n) into outs[0 … channels − 1] of n samples, `start`
/// samples into the render. The channels are added one after another, block by block.
template <class Render>
RenderDigest digestOfChannelBlocks(int blocks, int channels, Render render) {
    RenderDigest digest;
    std::int64_t start = 0;
    for (int block = 0; block < blocks; ++block) {
        const std::int64_t n = digestBlockLength(block);
        std::vector<std::vector<double>> outs(static_cast<std::size_t>(channels),
                                              std::vector<double>(static_cast<std::size_t>(n)));
        std::vector<double*> pointers;
        for (auto& out : outs) {
            pointers.push_back(out.data());
        }
        render(block, start, pointers.data(), n);
        for (const auto& out : outs) {
            digest.add(out);
        }
        start += n;
    }
    return digest;
}

/// The digest of `blocks` blocks of a two-channel voice, each rendered by
/// render(block, left, right, n), with the tables read without interpolation for the first
/// quarter of the blocks and with it from then on. Also gives the most grains that sounded after
/// a block.
template <class Voice, class Render>
RenderDigest digestOfBlocks(Voice& voice, int blocks, int& mostGrains, Render render) {
    mostGrains = 0;
    return digestOfChannelBlocks(blocks, 2,
                                 [&](int block, std::int64_t, double* const* outs, std::int64_t n) {
                                     voice.setInterp(block >= blocks / 4 ? 1 : 0);
                                     render(block, outs[0], outs[1], n);
                                     mostGrains = std::max(mostGrains, voice.activeGrains.load());
                                 });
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
