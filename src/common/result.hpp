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

// Success carries nothing; failure carries the error record.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // User-provided on purpose: a defaulted constructor makes `return {}`
    // value-initialise, which zeroes the whole error slot on every success.
    Result() noexcept {}
    template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
    Result(Failure<F> failure) : slot_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const noexcept { return slot_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { return std::get<1>(slot_); }
    const E& error() const& { return std::get<1>(slot_); }
    E&& error() && { return std::get<1>(std::move(slot_)); }

private:
    struct Empty {};
    std::variant<Empty, E> slot_;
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
