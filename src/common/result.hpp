// One result type for every fallible operation in the core: a value or an
// error record, never a thrown exception. The error type is a parameter because
// the four error families (native, encoded, input wire, component) travel
// through different layers; conversions between them are explicit calls.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick::common {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : slot_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
    Result(Failure<F> failure) : slot_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const noexcept { return slot_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(slot_); }
    const T& value() const& { return std::get<0>(slot_); }
    T&& value() && { return std::get<0>(std::move(slot_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(slot_); }
    const E& error() const& { return std::get<1>(slot_); }
    E&& error() && { return std::get<1>(std::move(slot_)); }

private:
    std::variant<T, E> slot_;
};

// Success carries nothing; failure carries the error record. The record is
// kept in a union behind a flag rather than a variant: every call that can
// fail returns one of these, and a variant's destruction is an out-of-line
// call per result, where a success needs only the flag tested.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // User-provided on purpose: a defaulted constructor makes `return {}`
    // value-initialise, which would zero the whole error slot on every success.
    Result() noexcept {}
    template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
    Result(Failure<F> failure) {
        ::new (static_cast<void*>(&error_)) E(std::move(failure.error));
        failed_ = true;
    }
    Result(const Result& other) {
        if (other.failed_) {
            ::new (static_cast<void*>(&error_)) E(other.error_);
            failed_ = true;
        }
    }
    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<E>) {
        if (other.failed_) {
            ::new (static_cast<void*>(&error_)) E(std::move(other.error_));
            failed_ = true;
        }
    }
    Result& operator=(const Result& other) {
        if (this != &other) {
            reset();
            if (other.failed_) {
                ::new (static_cast<void*>(&error_)) E(other.error_);
                failed_ = true;
            }
        }
        return *this;
    }
    Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<E>) {
        if (this != &other) {
            reset();
            if (other.failed_) {
                ::new (static_cast<void*>(&error_)) E(std::move(other.error_));
                failed_ = true;
            }
        }
        return *this;
    }
    ~Result() { reset(); }

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    // Asking a success for its error throws, as reading the wrong
    // alternative of a variant does.
    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

private:
    E& checked_error() {
        if (!failed_) throw std::bad_variant_access();
        return error_;
    }
    void reset() noexcept {
        if (failed_) {
            error_.~E();
            failed_ = false;
        }
    }

    union {
        E error_;
    };
    bool failed_ = false;
};

template <class E>
using Status = Result<void, E>;

template <class E>
Status<E> ok_status() {
    return Status<E>();
}

}  // namespace tarnwick::common

// Propagation: evaluate a Result expression; on failure return its error
// unchanged from the enclosing function, otherwise bind (or drop) the value.
#define TW_CONCAT_INNER(a, b) a##b
#define TW_CONCAT(a, b) TW_CONCAT_INNER(a, b)

#define TW_TRY_STATUS(expr)                                                  \
    do {                                                                     \
        auto tw_try_result_ = (expr);                                        \
        if (!tw_try_result_.ok())                                            \
            return ::tarnwick::common::fail(std::move(tw_try_result_).error()); \
    } while (false)

#define TW_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                   \
    auto tmp = (expr);                                                       \
    if (!tmp.ok()) return ::tarnwick::common::fail(std::move(tmp).error());  \
    lhs = std::move(tmp).value()

#define TW_TRY_ASSIGN(lhs, expr) TW_TRY_ASSIGN_IMPL(TW_CONCAT(tw_try_, __LINE__), lhs, expr)
