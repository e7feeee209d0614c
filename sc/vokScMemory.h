// The memory a SuperCollider unit gives its voice: the server's real-time pool (RTAlloc and
// RTFree), the only memory a unit may take on the audio thread; and, for the work the unit hands
// to the server's non-real-time thread (building tables, letting a voice go), the ordinary heap
// there. Each block remembers which it came from. A real-time block let go on the non-real-time
// thread waits for the audio thread to free it (releaseDeferred).
#pragma once

#include <SC_InterfaceTable.h>
#include <SC_World.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

namespace vokSc {

/// True while this thread runs a unit's non-real-time stage (NonRealTimeStage sets it).
inline thread_local bool onNonRealTime = false;

/// Marks the thread as in a non-real-time stage for its lifetime.
struct NonRealTimeStage {
    NonRealTimeStage() noexcept { onNonRealTime = true; }
    ~NonRealTimeStage() { onNonRealTime = false; }
    NonRealTimeStage(const NonRealTimeStage&) = delete;
    NonRealTimeStage& operator=(const NonRealTimeStage&) = delete;
};

} // namespace vokSc

class vokScMemory final : public std::pmr::memory_resource {
public:
    vokScMemory(InterfaceTable* table, World* world) noexcept : table_(table), world_(world) {}

    /// Audio thread: frees the real-time blocks let go on the non-real-time thread.
    void releaseDeferred() noexcept {
        void* block = deferred_.exchange(nullptr);
        while (block != nullptr) {
            void* next = *static_cast<void**>(block);
            table_->fRTFree(world_, block);
            block = next;
        }
    }

private:
    // Before each block handed out: the pool's pointer, and whether it is from the heap. The
    // pools promise no alignment beyond their own: a block is taken `alignment` bytes larger and
    // aligned here.
    static constexpr std::size_t kHeader = 2 * sizeof(void*);

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t align = alignment < alignof(void*) ? alignof(void*) : alignment;
        const std::size_t size = bytes + align + kHeader;
        if (size < bytes) {
            throw std::bad_alloc();
        }
        const bool heap = vokSc::onNonRealTime;
        void* raw = heap ? table_->fNRTAlloc(size) : table_->fRTAlloc(world_, size);
        if (raw == nullptr) {
            throw std::bad_alloc();
        }
        const auto start = reinterpret_cast<std::uintptr_t>(raw) + kHeader;
        const std::uintptr_t aligned = (start + align - 1) & ~(std::uintptr_t{align} - 1);
        void** words = reinterpret_cast<void**>(aligned);
        words[-1] = raw;
        words[-2] = heap ? this : nullptr;
        return words;
    }

    void do_deallocate(void* p, std::size_t, std::size_t) override {
        void** words = static_cast<void**>(p);
        void* raw = words[-1];
        if (words[-2] != nullptr) {
            table_->fNRTFree(raw);
        } else if (vokSc::onNonRealTime) {
            // The raw block's first word links it into the list of blocks to free.
            void* head = deferred_.load();
            do {
                *static_cast<void**>(raw) = head;
            } while (!deferred_.compare_exchange_weak(head, raw));
        } else {
            table_->fRTFree(world_, raw);
        }
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    InterfaceTable* table_;
    World* world_;
    std::atomic<void*> deferred_{nullptr};
};
