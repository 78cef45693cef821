// containers: vesk::Array<T>, the fixed-length array with checked indexes (code 137 on misuse).
#pragma once

#include <cstdint>
#include <new>

#include "halbase/exception.h"
#include "halbase/object.h"

namespace vesk {

// Code of every container index error.
inline constexpr int32_t kContainerIndexError = 137;

// A fixed number of elements, zero-filled at construction. The array never destroys what its
// elements point to. Every index test happens before anything changes; a failing one throws
// Exception(137, "<fixed message>").
template <typename T>
class Array : public Object {
public:
    // length < 1 gives an array without storage. A length whose byte size does not fit in
    // 32 bits fails like any allocation (std::bad_alloc).
    explicit Array(int32_t length) : length_(length) {
        if (length_ >= 1) {
            if (static_cast<uint64_t>(length_) * sizeof(T) > UINT32_MAX) throw std::bad_alloc();
            storage_ = new T[static_cast<size_t>(length_)]();
        }
    }
    ~Array() override { delete[] storage_; }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    int32_t length() const noexcept { return length_; }

    T get(int32_t index) const {
        if (index < 0 || index >= length_)
            throw Exception(kContainerIndexError, "Array.get(): requested index is out of range");
        return storage_[index];
    }

    void set(int32_t index, T value) {
        if (index < 0 || index >= length_)
            throw Exception(kContainerIndexError, "Array.set: requested index is out of range");
        storage_[index] = value;
    }

    // Sets elements from..to, both included; to = -1 means the last element.
    void fill(T value, int32_t from = 0, int32_t to = -1) {
        if (to == -1) to = length_ - 1;
        if (from < 0 || from >= length_ || to < from || to >= length_)
            throw Exception(kContainerIndexError, "Array.fill: requested index is out of range");
        for (int32_t i = from; i <= to; ++i) storage_[i] = value;
    }

    // Copies count elements of source from srcPos to destPos here, first to last (so a copy
    // within one array towards higher positions repeats elements). count = -1 means the rest
    // of source; a count below 1 copies nothing. Positions of 0 are accepted, whatever the
    // first message says.
    void copyFromArray(const Array& source, int32_t srcPos, int32_t destPos, int32_t count = -1) {
        if (count == -1) count = source.length_ - srcPos;
        if (srcPos < 0 || destPos < 0)
            throw Exception(kContainerIndexError, "Array.copyFromArray: srcPos and destPos must be > 0");
        if (int64_t{srcPos} + count > source.length_)
            throw Exception(kContainerIndexError, "Array.copyFromArray: copy operation would exceed source array length");
        if (int64_t{destPos} + count > length_)
            throw Exception(kContainerIndexError,
                            "Array.copyFromArray: copy operation would exceed destination array length");
        for (int32_t i = 0; i < count; ++i) storage_[destPos + i] = source.storage_[srcPos + i];
    }

    // True for this very array, false for anything that is not an Array<T>; otherwise equal
    // lengths and equal elements (pointers compare by address).
    bool equals(const AbstractObject* other) const override {
        if (other == this) return true;
        const auto* that = dynamic_cast<const Array*>(other);
        if (!that || that->length_ != length_) return false;
        for (int32_t i = 0; i < length_; ++i)
            if (!(storage_[i] == that->storage_[i])) return false;
        return true;
    }

    const char* className() const override { return "vesk::Array"; }

    // Contiguous elements, for range-for and bulk reads; null when length < 1.
    T* begin() noexcept { return storage_; }
    T* end() noexcept { return storage_ ? storage_ + length_ : storage_; }
    const T* begin() const noexcept { return storage_; }
    const T* end() const noexcept { return storage_ ? storage_ + length_ : storage_; }

private:
    int32_t length_;
    T* storage_ = nullptr;
};

}  // namespace vesk
