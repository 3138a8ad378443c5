/*
 * Hands out aligned blocks from one of two sources chosen by size: below mappedFrom they come from
 * aligned_alloc on the heap, and from it on they are anonymous mappings rounded up to whole pages.
 * release repeats the same size test, so a block must be given back with the size it was requested
 * with. ReusedBlock keeps one 64-byte-aligned block and replaces it only when a request outgrows
 * it.
 */
#include "platform/ml/AlignedMemory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace ml {

namespace {

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t mappedSize(std::size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

} // namespace

void* AlignedMemory::allocate(std::size_t bytes, std::size_t alignment)
{
    bytes = bytes == 0 ? 1 : bytes;
    if (bytes < mappedFrom) {
        // aligned_alloc expects a size that is a multiple of the alignment, so the request is
        // rounded up: 100 bytes at 64 become 128.
        void* memory = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
        if (!memory) {
            throw std::bad_alloc();
        }
        return memory;
    }
    const std::size_t size = mappedSize(bytes);
    // Mapped with room for the alignment, then cut to it.
    const std::size_t slack = alignment > pageSize() ? alignment : 0;
    void* mapped = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // With 4 KiB pages and a 2 MiB alignment, if the mapping starts 4 KiB past a 2 MiB boundary, 2
    // MiB minus 4 KiB is cut from the front and the last 4 KiB of slack from the back.
    const std::uintptr_t aligned = slack ? (start + alignment - 1) & ~(std::uintptr_t(alignment) - 1) : start;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    if (const std::size_t tail = start + size + slack - (aligned + size); tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

void* AlignedMemory::allocateZeroed(std::size_t bytes, std::size_t alignment)
{
    void* memory = allocate(bytes, alignment);
    if (bytes < mappedFrom) {
        // Rounds the same way allocate does, including its zero-to-one rule, so the whole heap
        // block is cleared.
        std::memset(memory, 0, (std::max<std::size_t>(bytes, 1) + alignment - 1) / alignment * alignment);
    }
    return memory;
}

void AlignedMemory::release(void* memory, std::size_t bytes)
{
    bytes = bytes == 0 ? 1 : bytes;
    if (bytes < mappedFrom) {
        std::free(memory);
    } else {
        ::munmap(memory, mappedSize(bytes));
    }
}

void* ReusedBlock::get(std::size_t bytes, std::size_t atLeast)
{
    if (bytes > size_) {
        release();
        // With get(100, 4096) a 4096-byte block is made, and a later get(2000) returns it
        // unchanged.
        size_ = std::max(bytes, atLeast);
        data_ = AlignedMemory::allocate(size_, 64);
    }
    return data_;
}

void ReusedBlock::release()
{
    if (data_) {
        AlignedMemory::release(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace ml
