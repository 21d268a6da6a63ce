#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace hostprep::state {

// An array of plain values that grows at its end, in memory from realloc. Where std::vector copies
// its values into a new block, realloc moves a big block's pages to a larger place (mremap), so a
// list of a hundred thousand names is neither copied nor its memory touched twice as it grows.
template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray& other) { append(other.data_, other.size_); }
    GrowingArray(GrowingArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GrowingArray& operator=(GrowingArray other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~GrowingArray() { std::free(data_); }

    void append(const T* values, std::size_t count) {
        if (count > capacity_ - size_) {
            grow(count);
        }
        if (count != 0) {
            std::memcpy(data_ + size_, values, count * sizeof(T));
        }
        size_ += count;
    }

    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    const T& operator[](std::size_t index) const { return data_[index]; }

    bool operator==(const GrowingArray& other) const {
        return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(T)) == 0);
    }

private:
    void grow(std::size_t more) {
        if (more > kMaxSize - size_) {
            throw std::bad_alloc();
        }
        std::size_t capacity = std::max({size_ + more, std::min(2 * capacity_, kMaxSize), std::size_t{16}});
        // realloc pays off for blocks big enough to be mapped on their own, whose pages it moves;
        // small ones are copied, which keeps a typical run 128 KiB smaller than realloc did.
        std::size_t bytes = capacity * sizeof(T);
        void* grown = nullptr;
        if (capacity_ * sizeof(T) >= kMovedFrom) {
            grown = std::realloc(data_, bytes);
        } else if ((grown = std::malloc(bytes)) != nullptr) {
            if (size_ != 0) {
                std::memcpy(grown, data_, size_ * sizeof(T));
            }
            std::free(data_);
        }
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    static constexpr std::size_t kMaxSize = PTRDIFF_MAX / sizeof(T);
    static constexpr std::size_t kMovedFrom = std::size_t{128} << 10;  // glibc's least mmap threshold

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace hostprep::state
