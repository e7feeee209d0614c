// The global allocator of a program that tests running out of memory: it counts the live
// allocations and fails the one its rule picks. Include it in one source file of the program;
// a module the program loads resolves operator new to it too (give the executable
// ENABLE_EXPORTS).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace failingAllocator {

/// Asked before each allocation of `size` bytes: true makes it throw std::bad_alloc.
inline bool (*shouldFail)(std::size_t size) = nullptr;

/// Allocations made and not yet released.
inline long live = 0;

} // namespace failingAllocator

void* operator new(std::size_t size) {
    if (failingAllocator::shouldFail != nullptr && failingAllocator::shouldFail(size)) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++failingAllocator::live;
    return p;
}

// The sanitizers' runtimes bring their own nothrow form, which would not pair with the delete
// below: this one goes through the operator new above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// g++ cannot see that this pair replaces the global one, and warns about malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --failingAllocator::live;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

// The aligned forms, which the default memory resource (std::pmr) calls.
void* operator new(std::size_t size, std::align_val_t align) {
    if (failingAllocator::shouldFail != nullptr && failingAllocator::shouldFail(size)) {
        throw std::bad_alloc();
    }
    const auto a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++failingAllocator::live;
    return p;
}

void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}
