// containers: vesk::ArrayList<T> (growable list over an Array<T>) and its iterator.
#pragma once

#include <cstdint>
#include <new>

#include "containers/array.h"

namespace vesk {

// A growable list. The backing array appears with the first element and is replaced as the
// list grows (capacities 1, 4, 8, ... 4096, then steps of 4096). The list never destroys
// what its elements point to: an owner of pointed-to objects deletes each one (get) and then
// calls setSize(0) or destroys the list. Index errors throw Exception(137, "<fixed message>").
template <typename T>
class ArrayList : public Object {
public:
    ArrayList() = default;
    ~ArrayList() override { delete array_; }
    ArrayList(const ArrayList&) = delete;
    ArrayList& operator=(const ArrayList&) = delete;

    int32_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }
    // Length of the backing array; 0 while there is none.
    int32_t capacity() const noexcept { return array_ ? array_->length() : 0; }

    T get(int32_t index) const {
        if (index < 0 || index >= count_)
            throw Exception(kContainerIndexError, "ArrayList.get(): invalid parameter");
        return array_->get(index);
    }

    void add(T value) {
        if (capacity() <= count_ + 1) ensureCapacity(count_ + 1);
        const int32_t index = count_;
        ++count_;
        array_->set(index, value);
    }

    // 0 <= index <= count(); index == count() appends.
    void insert(int32_t index, T value) {
        if (index < 0 || index > count_)
            throw Exception(kContainerIndexError, "ArrayList.insert(): invalid parameter");
        ensureCapacity(count_ + 1);
        for (int32_t i = count_ - 1; i >= index; --i) array_->set(i + 1, array_->get(i));
        array_->set(index, value);
        ++count_;
    }

    // Removes and returns the element at index; the caller now owns what it points to.
    T remove(int32_t index) {
        if (index < 0 || index >= count_)
            throw Exception(kContainerIndexError, "ArrayList.remove(): invalid parameter");
        T removed = array_->get(index);
        --count_;
        for (int32_t i = index; i < count_; ++i) array_->set(i, array_->get(i + 1));
        return removed;
    }

    // Sets elements from..to of the list, both included; to = -1 means the last element.
    void fill(T value, int32_t from = 0, int32_t to = -1) {
        if (to == -1) to = count_ - 1;
        if (from < 0 || from >= count_ || to < from || to >= count_)
            throw Exception(kContainerIndexError, "ArrayList.fill: requested index is out of range");
        for (int32_t i = from; i <= to; ++i) array_->set(i, value);
    }

    // Makes the backing array longer than size (exactly size when there was none). A capacity
    // beyond INT32_MAX fails like any allocation (std::bad_alloc).
    void ensureCapacity(int32_t size) {
        if (size < 1) return;
        if (array_ && array_->length() == 0) {
            delete array_;
            array_ = nullptr;
        }
        if (!array_) {
            array_ = new Array<T>(size);
            return;
        }
        if (array_->length() > size) return;
        int64_t capacity = array_->length();
        while (capacity <= size) capacity = capacity < 4096 ? capacity * 2 : capacity + 4096;
        if (capacity > INT32_MAX) throw std::bad_alloc();
        auto* grown = new Array<T>(static_cast<int32_t>(capacity));
        grown->copyFromArray(*array_, 0, 0, -1);
        delete array_;
        array_ = grown;
    }

    // Sets the count to size, growing the backing array when needed. Elements that come into
    // use are whatever the array held there before (zero when new): fill them next.
    // setSize(0) empties the list and keeps the backing array.
    void setSize(int32_t size) {
        if (count_ < size && capacity() <= size) ensureCapacity(size);
        count_ = size;
    }

    const char* className() const override { return "vesk::ArrayList"; }

    // The elements in use, contiguous; valid until the list next grows.
    T* begin() noexcept { return array_ ? array_->begin() : nullptr; }
    T* end() noexcept { return array_ ? array_->begin() + count_ : nullptr; }
    const T* begin() const noexcept { return array_ ? array_->begin() : nullptr; }
    const T* end() const noexcept { return array_ ? array_->begin() + count_ : nullptr; }

private:
    Array<T>* array_ = nullptr;
    int32_t count_ = 0;
};

template <typename T>
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual bool hasNext() const = 0;
    virtual T next() = 0;

protected:
    Iterator() = default;
    Iterator(const Iterator&) = default;
    Iterator& operator=(const Iterator&) = default;
};

// Walks a list from its first element; the list is not owned and must outlive the iterator.
template <typename T>
class ArrayListIterator : public Iterator<T> {
public:
    explicit ArrayListIterator(const ArrayList<T>* list) : list_(list) {}
    explicit ArrayListIterator(const ArrayList<T>& list) : list_(&list) {}

    bool hasNext() const override { return position_ < list_->count(); }
    // Past the end it throws the list's own get() error.
    T next() override {
        T value = list_->get(position_);
        ++position_;
        return value;
    }
    void reset() noexcept { position_ = 0; }

private:
    const ArrayList<T>* list_;
    int32_t position_ = 0;
};

}  // namespace vesk
