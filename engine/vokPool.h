// The lists of a grain pool, shared by every voice: which slots sound, in the order they are
// rendered, and which are idle. The voice keeps the lists and the slots; it decides when a slot
// is taken and when it is freed, and these operations keep the lists.
#pragma once

#include "engine/vokNonblocking.h"

#include <cstddef>

/// Over a voice's own lists: `active` [0, activeCount) are the sounding slots in list order,
/// `free` [0, freeCount) the idle ones, a stack whose top is taken first. Indices is a vector
/// of int (any allocator) with room for every slot in both.
template <class Indices> class vokPoolLists {
public:
    vokPoolLists(Indices& active, Indices& free, int& activeCount, int& freeCount) noexcept
        : active_(active), free_(free), activeCount_(activeCount), freeCount_(freeCount) {}

    /// Slots first … size − 1 become the idle stack, `first` on top (so that they are taken in
    /// ascending order); the slots below `first` are the voice's to place in the active list.
    void idleFrom(int first) noexcept VOK_NONBLOCKING {
        const int size = static_cast<int>(free_.size());
        freeCount_ = size - first;
        for (int k = 0; k < freeCount_; ++k) {
            free_[static_cast<std::size_t>(k)] = size - 1 - k;
        }
    }

    /// The top idle slot, now the last of the active list; −1 when every slot sounds.
    int take() noexcept VOK_NONBLOCKING {
        if (freeCount_ == 0) {
            return -1;
        }
        --freeCount_;
        const int slot = free_[static_cast<std::size_t>(freeCount_)];
        active_[static_cast<std::size_t>(activeCount_)] = slot;
        ++activeCount_;
        return slot;
    }

    /// Frees the slot at `place` of the active list: the last sounding slot moves into its
    /// place, so that a loop over the list renders it next.
    void release(int place) noexcept VOK_NONBLOCKING {
        const int slot = active_[static_cast<std::size_t>(place)];
        --activeCount_;
        active_[static_cast<std::size_t>(place)] = active_[static_cast<std::size_t>(activeCount_)];
        free_[static_cast<std::size_t>(freeCount_)] = slot;
        ++freeCount_;
    }

    /// The slot at `place` of the active list.
    int at(int place) const noexcept VOK_NONBLOCKING {
        return active_[static_cast<std::size_t>(place)];
    }

private:
    Indices& active_;
    Indices& free_;
    int& activeCount_;
    int& freeCount_;
};

/// The lists of a voice whose fields are named activeList, freeList, activeCount, freeCount.
template <class Voice> auto vokPoolOf(Voice& v) noexcept {
    return vokPoolLists<decltype(v.activeList)>(v.activeList, v.freeList, v.activeCount,
                                                v.freeCount);
}
