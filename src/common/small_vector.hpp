// A vector that keeps up to N elements inside itself and moves to the heap
// only beyond that. Programs hold millions of short lists (an atom's one or
// two terms, a clause's single provenance ID), and one heap block per list
// made reading a document cost more in the allocator than in decoding.
//
// The inline buffer shares its bytes with the heap pointer, so a list costs
// eight bytes of header plus max(pointer, N elements). A list is inline
// exactly while its capacity is N; heap blocks are always larger. Sizes are
// 32-bit: the lists hold identifiers and records counted in u32. Allocation
// failure, including a size beyond that range, throws std::bad_alloc as
// std::vector's allocation does, so callers catch it where they allocate in
// bulk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::common {

// Slots from 0 to size_ hold live elements and the rest of the buffer or block is raw memory, so a
// modifier must construct into raw slots, assign into live ones and change size_ to match.
// Pointers and iterators stop being valid on growth. They also stop being valid when an inline
// list is moved or swapped, because its elements live in the object itself.
template <class T, uint32_t N>
class SmallVector {
    static_assert(N >= 1, "a small vector keeps at least one element inline");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "heap blocks use the default alignment");

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    // The empty body makes this constructor user-provided, so value-initialising a list sets size_
    // and capacity_ but does not zero the inline buffer first.
    SmallVector() noexcept {}
    explicit SmallVector(size_t count) { resize(count); }
    SmallVector(size_t count, const T& value) { assign(count, value); }
    // The constraint keeps two integers out of this overload: for a list of int, the arguments (3,
    // 7) would otherwise match It = int better than the count constructor, instead of giving three
    // sevens.
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    SmallVector(It first, It last) {
        assign(first, last);
    }
    SmallVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    // Lists built as std::vector (tests, assembled programs) convert by copy.
    template <class Alloc>
    SmallVector(const std::vector<T, Alloc>& values) {
        assign(values.begin(), values.end());
    }

    // The copy allocates for the elements, not for the source's capacity, so a heap list that has
    // dropped to N or fewer elements copies into an inline one.
    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
    // The conditional noexcept matters to containers of lists: std::vector moves its elements on
    // reallocation only if that cannot throw, and otherwise copies them when it can.
    SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { take(std::move(other)); }

    SmallVector& operator=(const SmallVector& other) {
        // assign() clears the list before reading the range, so without this check self-assignment
        // would destroy its own source. An existing heap block is reused if it is large enough.
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            // take() expects an empty, inline list, and release() brings this one to that state
            // after freeing any block it owns.
            release();
            take(std::move(other));
        }
        return *this;
    }
    SmallVector& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }

    ~SmallVector() { release(); }

    // ---- access ----------------------------------------------------------
    T* data() noexcept { return is_inline() ? inline_data() : heap_; }
    const T* data() const noexcept { return is_inline() ? inline_data() : heap_; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    std::reverse_iterator<iterator> rbegin() noexcept { return std::reverse_iterator<iterator>(end()); }
    std::reverse_iterator<iterator> rend() noexcept { return std::reverse_iterator<iterator>(begin()); }
    std::reverse_iterator<const_iterator> rbegin() const noexcept {
        return std::reverse_iterator<const_iterator>(end());
    }
    std::reverse_iterator<const_iterator> rend() const noexcept {
        return std::reverse_iterator<const_iterator>(begin());
    }

    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    // size_ and capacity_ are 32-bit, so every growth path checks against this limit before
    // narrowing a count.
    static constexpr size_t max_size() noexcept { return UINT32_MAX; }
    static constexpr size_t inline_capacity() noexcept { return N; }

    T& operator[](size_t i) noexcept { return data()[i]; }
    const T& operator[](size_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    // The list must not be empty: size_ - 1 is computed in 32 bits and would wrap to 4294967295.
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    // ---- capacity --------------------------------------------------------
    void reserve(size_t wanted) {
        // Grows to exactly `wanted`, without doubling. Since capacity_ is never below N, passing
        // this test also meets the precondition of grow_to() that the new capacity exceeds N.
        if (wanted > capacity_) grow_to(wanted);
    }
    void shrink_to_fit() {}

    void clear() noexcept {
        // Capacity stays as it is, so a list on the heap keeps its block for reuse even when
        // empty.
        std::destroy_n(data(), size_);
        size_ = 0;
    }

    void resize(size_t count) {
        if (count < size_) {
            std::destroy(begin() + count, end());
        } else if (count > size_) {
            reserve(count);
            // Value construction gives new elements of arithmetic type the value zero. If a
            // constructor throws, the library destroys the elements built so far, and size_ still
            // describes the old contents because it is updated last.
            std::uninitialized_value_construct(end(), data() + count);
        }
        size_ = static_cast<uint32_t>(count);
    }
    void resize(size_t count, const T& value) {
        if (count < size_) {
            std::destroy(begin() + count, end());
        } else if (count > size_) {
            if (count > capacity_) {
                const T copy = value;  // value may live in this list
                reserve(count);
                std::uninitialized_fill(end(), data() + count, copy);
            } else {
                // Nothing is relocated here, so `value` stays readable even if it refers to an
                // element of this list.
                std::uninitialized_fill(end(), data() + count, value);
            }
        }
        size_ = static_cast<uint32_t>(count);
    }

    // ---- modifiers -------------------------------------------------------
    void assign(size_t count, const T& value) {
        // Copied before clear(), since `value` may be one of the elements about to be destroyed.
        const T copy = value;
        clear();
        reserve(count);
        std::uninitialized_fill_n(data(), count, copy);
        size_ = static_cast<uint32_t>(count);
    }
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    void assign(It first, It last) {
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>) {
            const size_t count = static_cast<size_t>(std::distance(first, last));
            // Ranges from inside this list are not supported, as for std::vector.
            clear();
            // The list is already empty, so a growth here moves no old elements.
            reserve(count);
            std::uninitialized_copy(first, last, data());
            size_ = static_cast<uint32_t>(count);
        } else {
            clear();
            // A single-pass range cannot be measured in advance, so elements are appended one by
            // one and capacity grows by doubling.
            for (; first != last; ++first) emplace_back(*first);
        }
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ < capacity_) {
            // With a free slot nothing moves, so the element is built in place even when the
            // arguments refer to this list.
            T* slot = data() + size_;
            std::construct_at(slot, std::forward<Args>(args)...);
            ++size_;
            return *slot;
        }
        // The argument may refer to an element of this list: build the value
        // before the elements move.
        T value(std::forward<Args>(args)...);
        // Widening to size_t before adding lets next_capacity() see a count past the 32-bit limit
        // and throw, where a 32-bit sum would wrap to zero.
        grow_to(next_capacity(size_ + size_t{1}));
        T* slot = data() + size_;
        std::construct_at(slot, std::move(value));
        ++size_;
        return *slot;
    }

    void pop_back() noexcept {
        // Requires a non-empty list, since size_ would wrap below zero. Once decremented, size_ is
        // the index of the element to destroy.
        --size_;
        std::destroy_at(data() + size_);
    }

    iterator insert(const_iterator position, const T& value) { return emplace(position, value); }
    iterator insert(const_iterator position, T&& value) { return emplace(position, std::move(value)); }

    template <class... Args>
    iterator emplace(const_iterator position, Args&&... args) {
        // Taken as an index because growth frees or abandons the storage that `position` points
        // into.
        const size_t index = static_cast<size_t>(position - begin());
        // Built before any shifting, because the arguments may refer to elements that are about to
        // move.
        T value(std::forward<Args>(args)...);
        if (index == size_) {
            emplace_back(std::move(value));
            return begin() + index;
        }
        if (size_ == capacity_) grow_to(next_capacity(size_ + size_t{1}));
        T* p = data();
        // The slot past the end is raw, so the last element is move-constructed there, and the
        // remaining shifts assign to live slots. Inserting at index 1 of a, b, c, d constructs d
        // in slot 4, shifts c and b to slots 3 and 2, then assigns slot 1.
        std::construct_at(p + size_, std::move(p[size_ - 1]));
        std::move_backward(p + index, p + size_ - 1, p + size_);
        p[index] = std::move(value);
        ++size_;
        return p + index;
    }

    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    iterator insert(const_iterator position, It first, It last) {
        const size_t index = static_cast<size_t>(position - begin());
        // Gather first: the range may be an input range or alias this list.
        SmallVector tail;
        for (; first != last; ++first) tail.emplace_back(*first);
        if (tail.empty()) return begin() + index;
        // Reserves the exact total, so the shifting below never reallocates.
        reserve(checked_total(size_, tail.size()));
        T* p = data();
        const size_t count = tail.size();
        const size_t old_size = size_;
        // Move the suffix into raw slots, then assign the gathered values.
        for (size_t i = old_size; i > index; --i) {
            const size_t from = i - 1;
            const size_t to = from + count;
            if (to >= old_size) {
                std::construct_at(p + to, std::move(p[from]));
            } else {
                p[to] = std::move(p[from]);
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t to = index + i;
            // The new values can also reach past the old end: with 3 elements, index 2 and 3 new
            // ones, slot 2 is assigned while slots 3 and 4 are constructed.
            if (to >= old_size) {
                std::construct_at(p + to, std::move(tail[i]));
            } else {
                p[to] = std::move(tail[i]);
            }
        }
        size_ = static_cast<uint32_t>(old_size + count);
        return p + index;
    }
    iterator insert(const_iterator position, std::initializer_list<T> values) {
        return insert(position, values.begin(), values.end());
    }

    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        T* p = data();
        const size_t from = static_cast<size_t>(first - p);
        const size_t to = static_cast<size_t>(last - p);
        // Without this return, an empty range would move-assign each element of the tail onto
        // itself.
        if (from == to) return p + from;
        // Closes the gap by assignment, then destroys the leftover slots at the end. Erasing
        // positions 1 and 2 of five elements moves slots 3 and 4 to 1 and 2, then destroys 3 and
        // 4.
        std::move(p + to, p + size_, p + from);
        const size_t removed = to - from;
        std::destroy(p + size_ - removed, p + size_);
        size_ = static_cast<uint32_t>(size_ - removed);
        return p + from;
    }

    void swap(SmallVector& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        // Each of the three moves leaves its source empty and inline, ready to receive. Heap lists
        // only hand over their pointer, while inline elements are really moved.
        SmallVector tmp(std::move(other));
        other = std::move(*this);
        *this = std::move(tmp);
    }
    friend void swap(SmallVector& a, SmallVector& b) noexcept(noexcept(a.swap(b))) { a.swap(b); }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        // The size test comes first because the three-iterator std::equal would read past the end
        // of a shorter `b`.
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    template <class Alloc>
    friend bool operator==(const SmallVector& a, const std::vector<T, Alloc>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator<(const SmallVector& a, const SmallVector& b) {
        // A list that is a prefix of another sorts before it, so {1, 2} is less than {1, 2, 0}.
        // The other orderings derive from this one and need only operator< on T.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator>(const SmallVector& a, const SmallVector& b) { return b < a; }
    friend bool operator<=(const SmallVector& a, const SmallVector& b) { return !(b < a); }
    friend bool operator>=(const SmallVector& a, const SmallVector& b) { return !(a < b); }

private:
    // No flag is stored, so a heap block of exactly N slots would be mistaken for the inline
    // buffer and never freed.
    bool is_inline() const noexcept { return capacity_ == N; }
    T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* inline_data() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

    static size_t checked_total(size_t a, size_t b) {
        // Written as a subtraction so that the check itself cannot overflow; `a` is a current size
        // and never exceeds max_size().
        if (b > max_size() - a) throw std::bad_alloc();
        return a + b;
    }

    size_t next_capacity(size_t needed) const {
        if (needed > max_size()) throw std::bad_alloc();
        // Doubling keeps repeated appends at amortised constant cost. With N = 2 the capacities
        // run 2, 4, 8, and past half the limit the result is capped at max_size().
        const size_t doubled = capacity_ > max_size() / 2 ? max_size() : 2 * size_t{capacity_};
        return std::max(needed, doubled);
    }

    // Moves the elements into a heap block of `wanted` (> N) slots.
    void grow_to(size_t wanted) {
        if (wanted > max_size()) throw std::bad_alloc();
        // Allocated before anything changes, so a failure here leaves the list as it was.
        T* block = static_cast<T*>(::operator new(wanted * sizeof(T)));
        T* old = data();
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (size_) std::memcpy(static_cast<void*>(block), static_cast<const void*>(old), size_ * sizeof(T));
        } else if constexpr (std::is_nothrow_move_constructible_v<T>) {
            std::uninitialized_move_n(old, size_, block);
            std::destroy_n(old, size_);
        } else {
            try {
                // When moving could throw, elements are copied and the originals stay intact until
                // all copies exist. A throwing copy therefore costs only the new block, and the
                // list keeps its contents.
                std::uninitialized_copy_n(old, size_, block);
            } catch (...) {
                ::operator delete(block);
                throw;
            }
            std::destroy_n(old, size_);
        }
        // The old elements must be gone by now: heap_ shares its bytes with the inline buffer, so
        // storing the pointer overwrites them. The inline test must also precede the capacity_
        // update, which changes its answer.
        if (!is_inline()) ::operator delete(heap_);
        heap_ = block;
        capacity_ = static_cast<uint32_t>(wanted);
    }

    // Destroys the elements and frees the block; leaves the list empty and inline.
    void release() noexcept {
        std::destroy_n(data(), size_);
        if (!is_inline()) ::operator delete(heap_);
        size_ = 0;
        // Resetting the capacity marks the list inline again, so the freed pointer is not used or
        // freed a second time.
        capacity_ = N;
    }

    // Takes the contents of `other` into this empty, inline list.
    void take(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (other.is_inline()) {
            if constexpr (std::is_trivially_copyable_v<T>) {
                // The whole buffer, a fixed-size copy, including slots past
                // the size that hold no value yet (bytes may be copied so).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
                std::memcpy(static_cast<void*>(inline_), static_cast<const void*>(other.inline_), sizeof(inline_));
#pragma GCC diagnostic pop
            } else {
                // Only the live elements are moved here, and the sources are destroyed at once
                // because `other` is about to report size zero.
                std::uninitialized_move_n(other.inline_data(), other.size_, inline_data());
                std::destroy_n(other.inline_data(), other.size_);
            }
            size_ = other.size_;
        } else {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            // Makes `other` inline again so that its destructor does not free the block this list
            // now owns.
            other.capacity_ = N;
        }
        other.size_ = 0;
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = N;
    // capacity_ alone tells which member is in use. The buffer is raw bytes, so T needs no default
    // constructor and no element exists until one is constructed.
    union {
        T* heap_;
        alignas(T) unsigned char inline_[N * sizeof(T)];
    };
};

}  // namespace tarnwick::common
