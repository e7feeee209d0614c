// The memory a SuperCollider unit gives its voice: the server's real-time pool (RTAlloc and
// RTFree), the only memory a unit may take on the audio thread.
#pragma once

#include <SC_InterfaceTable.h>
#include <SC_World.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

class vokScMemory final : public std::pmr::memory_resource {
public:
    vokScMemory(InterfaceTable* table, World* world) noexcept : table_(table), world_(world) {}

private:
    // The pool promises no alignment beyond its own: every block is taken `alignment` bytes
    // larger, aligned here, with the pool's pointer kept just before it.
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t align = alignment < alignof(void*) ? alignof(void*) : alignment;
        const std::size_t size = bytes + align + sizeof(void*);
        if (size < bytes) {
            throw std::bad_alloc();
        }
        void* raw = table_->fRTAlloc(world_, size);
        if (raw == nullptr) {
            throw std::bad_alloc();
        }
        const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
        const std::uintptr_t aligned = (start + align - 1) & ~(std::uintptr_t{align} - 1);
        reinterpret_cast<void**>(aligned)[-1] = raw;
        return reinterpret_cast<void*>(aligned);
    }

    void do_deallocate(void* p, std::size_t, std::size_t) override {
        table_->fRTFree(world_, static_cast<void**>(p)[-1]);
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    InterfaceTable* table_;
    World* world_;
};
