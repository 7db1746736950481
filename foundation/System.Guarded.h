#pragma once
// TGuarded<T>: a value that one thread writes and others read whole. Values that arrive together (the
// three angles of one attitude message, the fields of one fix) are kept in one struct, so that a reader
// never gets half of one message and half of the next, as separate atomics allow.
//
// Readers are many and frequent (every data source on every event), so they take no lock: the value sits
// in atomic words behind a sequence number that a writer makes odd while it writes, and a reader that saw
// it change reads again. Writers take a short lock among themselves.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

template <class T>
class TGuarded {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);

public:
    TGuarded() { Store(T{}); }
    TGuarded(const TGuarded&) = delete;
    TGuarded& operator=(const TGuarded&) = delete;

    T Load() const noexcept
    {
        for (;;) {
            const std::uint64_t before = FSequence.load(std::memory_order_acquire);
            if (before & 1u) {
                std::this_thread::yield();   // a writer is between its two steps
                continue;
            }
            // Acquire loads: the second look at the sequence cannot move before them, and a word that a
            // writer at work already stored brings its odd sequence number with it. No standalone fence,
            // which ThreadSanitizer cannot follow.
            std::array<std::uint64_t, Words> words;
            for (size_t i = 0; i < Words; ++i)
                words[i] = FWords[i].load(std::memory_order_acquire);
            if (FSequence.load(std::memory_order_relaxed) == before) {
                T value;
                std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
                return value;
            }
        }
    }

    void Store(const T& Value)
    {
        std::array<std::uint64_t, Words> words{};
        std::memcpy(words.data(), &Value, sizeof(T));
        const std::lock_guard guard(FWriters);
        const std::uint64_t sequence = FSequence.load(std::memory_order_relaxed);
        FSequence.store(sequence + 1, std::memory_order_relaxed);
        // Release stores: the odd sequence number cannot move after any of them.
        for (size_t i = 0; i < Words; ++i)
            FWords[i].store(words[i], std::memory_order_release);
        FSequence.store(sequence + 2, std::memory_order_release);
    }

private:
    static constexpr size_t Words = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    std::array<std::atomic<std::uint64_t>, Words> FWords{};
    std::atomic<std::uint64_t> FSequence{0};
    std::mutex FWriters;
};
