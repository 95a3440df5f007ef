// Exact rationals, their hexadecimal tokens and numeric interval sets. Token
// reading validates every byte itself before GMP sees the digits, because
// GMP's own reader accepts blanks, upper case and leading zeros that a
// canonical payload must refuse.
#include "datatypes/numbers.hpp"

#include <algorithm>

namespace tarnwick::datatypes {

namespace {

// Upper case is refused here, although hex_value below accepts it, because a value may have just
// one spelling in a canonical token: "+1a" passes and "+1A" does not.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Takes either letter case and returns -1 for any other byte, so a caller can test validity by the
// sign alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a validated magnitude of hexadecimal digits.
mpz_class magnitude_from_hex(std::string_view digits) {
    // The copy gives GMP an owned string, since a string_view need not end in a null. The result
    // of set_str is not examined, so callers must pass at least one digit and only hexadecimal
    // digits, as both callers here do.
    std::string text(digits);
    mpz_class value;
    value.set_str(text, 16);
    return value;
}

// Strict reader behind the plain and polled entry points. The cheap checks on sign, length and
// leading zero come first, then the digit scan, then conversion, then a comparison with the
// formatted value. A null control means no polling.
DatatypeResult<mpz_class> parse_signed_hex_integer_impl(std::string_view token, uint64_t max_digits,
                                                        lib::CancellationState* control) {
    // The size test also refuses a lone sign, so at least one digit exists from here on.
    if (token.size() < 2 || (token[0] != '+' && token[0] != '-'))
        return common::fail(datatype_invalid_error("integer token must be signed lowercase hexadecimal"));
    const uint64_t digit_count = token.size() - 1;
    // The sign is not counted against the limit. Testing before the scan means an oversized token
    // costs no per-digit work and no big-integer conversion.
    if (digit_count > max_digits)
        return common::fail(datatype_resource_limit_error("max_numeric_hex_digits", digit_count, max_digits));
    std::string_view digits = token.substr(1);
    // A single zero digit is the one case where a leading zero is allowed: "+0" passes, "+01"
    // fails.
    if (digits.size() > 1 && digits[0] == '0')
        return common::fail(datatype_invalid_error("integer token has a noncanonical leading zero"));
    for (size_t i = 0; i < digits.size(); ++i) {
        if (control != nullptr && i % 1024 == 0) TW_TRY_STATUS(poll_datatype_cancellation(*control));
        if (!is_lower_hex(digits[i]))
            return common::fail(datatype_invalid_error("integer token contains a non-lowercase-hexadecimal digit"));
    }
    mpz_class value = magnitude_from_hex(digits);
    if (token[0] == '-') value = -value;
    // Negative zero gets through the checks above, and this one catches it: "-0" converts to 0,
    // which formats as "+0" and so differs from the token.
    if (format_signed_hex_integer(value) != token)
        return common::fail(datatype_invalid_error("integer token is not canonical signed hexadecimal"));
    return value;
}

// Which bound of two lower bounds starts later (absent = -infinity).
// Returns <0 when a starts first.
int compare_lower_bounds(const ExactInterval& a, const ExactInterval& b) {
    // Two unbounded starts tie, and an unbounded start precedes any finite one, so the
    // dereferences below happen only when both bounds exist.
    if (!a.lower && !b.lower) return 0;
    if (!a.lower) return -1;
    if (!b.lower) return 1;
    auto order = compare_exact_rationals(*a.lower, *b.lower);
    if (order < 0) return -1;
    if (order > 0) return 1;
    if (a.lower_inclusive == b.lower_inclusive) return 0;
    // At the same value an included bound starts earlier, because it holds the point itself: [2,
    // 5] sorts before (2, 5].
    return a.lower_inclusive ? -1 : 1;
}

}  // namespace

// ---- Rationals ------------------------------------------------------------

DatatypeResult<ExactRational> new_exact_rational(mpz_class numerator, mpz_class denominator) {
    // Builds the reduced form the rest of the code relies on: 6/-4 becomes -6/4 and then -3/2.
    // Zero needs no special case, since gcd(0, 7) is 7 and 0/7 reduces to 0/1.
    if (denominator == 0) return common::fail(datatype_invalid_error("exact rational denominator must be nonzero"));
    // The sign is moved to the numerator because comparison by cross products and the tokens both
    // depend on a positive denominator.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    mpz_class divisor;
    mpz_gcd(divisor.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
    if (divisor > 1) {
        // mpz_divexact is only correct when the division leaves no remainder, which holds here
        // because the divisor is the gcd of both numbers.
        mpz_divexact(numerator.get_mpz_t(), numerator.get_mpz_t(), divisor.get_mpz_t());
        mpz_divexact(denominator.get_mpz_t(), denominator.get_mpz_t(), divisor.get_mpz_t());
    }
    ExactRational r;
    r.numerator = std::move(numerator);
    r.denominator = std::move(denominator);
    return r;
}

ExactRational exact_integer(int64_t value) {
    // Any integer over 1 is already reduced, so this skips the gcd step and cannot fail.
    ExactRational r;
    r.numerator = mpz_class(static_cast<long>(value));
    r.denominator = 1;
    return r;
}

std::strong_ordering compare_exact_rationals(const ExactRational& a, const ExactRational& b) {
    // Cross products avoid division and rounding, and they keep the order because both
    // denominators are positive. For 1/3 against 2/5 the products are 5 and 6, so the first is
    // less.
    mpz_class left = a.numerator * b.denominator;
    mpz_class right = b.numerator * a.denominator;
    int c = cmp(left, right);
    if (c < 0) return std::strong_ordering::less;
    if (c > 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

bool exact_rationals_equal(const ExactRational& a, const ExactRational& b) {
    // Comparing the fields is enough only because both values are reduced; an unreduced 2/4 would
    // not equal 1/2 here.
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

ExactRational clone_exact_rational(const ExactRational& a) { return a; }

ExactRational subtract_integer_from_rational(const ExactRational& r, int64_t n) {
    ExactRational out;
    // No gcd step is needed: subtracting a multiple of the denominator from the numerator leaves
    // their gcd unchanged. For example, 7/3 - 2 gives (7 - 6)/3 = 1/3.
    out.numerator = r.numerator - mpz_class(static_cast<long>(n)) * r.denominator;
    out.denominator = r.denominator;
    return out;
}

namespace {
ExactRational reduced(mpz_class numerator, mpz_class denominator) {
    // Denominators here are products of positive denominators: never zero.
    auto result = new_exact_rational(std::move(numerator), std::move(denominator));
    // Taking the value without a test relies on the denominator being nonzero, so a new caller of
    // this helper must guarantee that too.
    return std::move(result).value();
}
}  // namespace

ExactRational add_exact_rationals(const ExactRational& a, const ExactRational& b) {
    // The product of the denominators is not always the least common one, so the result must be
    // reduced: 1/6 + 1/3 gives 9/18 and then 1/2.
    return reduced(a.numerator * b.denominator + b.numerator * a.denominator, a.denominator * b.denominator);
}

ExactRational subtract_exact_rationals(const ExactRational& a, const ExactRational& b) {
    return reduced(a.numerator * b.denominator - b.numerator * a.denominator, a.denominator * b.denominator);
}

// Doubling the denominator can bring in a common factor of 2, hence the reduction: half of 4/3 is
// 4/6, which becomes 2/3.
ExactRational half_exact_rational(const ExactRational& a) { return reduced(a.numerator, a.denominator * 2); }

DatatypeResult<std::pair<mpz_class, mpz_class>> split_exact_rational(const ExactRational& r) {
    // Both parts make a round trip through their hexadecimal tokens, so the caller gets separate
    // integers it may change. No digit limit applies on this path.
    TW_TRY_ASSIGN(mpz_class numerator, parse_rational_integer_token(format_signed_hex_integer(r.numerator)));
    TW_TRY_ASSIGN(mpz_class denominator, parse_rational_integer_token(format_signed_hex_integer(r.denominator)));
    return std::make_pair(std::move(numerator), std::move(denominator));
}

DatatypeResult<ExactRational> parse_canonical_rational_tokens(std::string_view numerator, std::string_view denominator,
                                                              uint64_t max_numeric_hex_digits,
                                                              lib::CancellationState* control) {
    // Each token must be canonical by itself, and then the pair must be canonical together, which
    // the comparison after construction decides.
    TW_TRY_ASSIGN(mpz_class n, parse_signed_hex_integer_polled(numerator, max_numeric_hex_digits, control));
    TW_TRY_ASSIGN(mpz_class d, parse_signed_hex_integer_polled(denominator, max_numeric_hex_digits, control));
    TW_TRY_ASSIGN(ExactRational r, new_exact_rational(std::move(n), std::move(d)));
    // Construction reduces the fraction and fixes its sign, so any pair that was not already in
    // that form now formats differently. "+2" over "+4" becomes "+1" over "+2" and is refused, as
    // is any negative denominator.
    if (format_signed_hex_integer(r.numerator) != numerator || format_signed_hex_integer(r.denominator) != denominator)
        return common::fail(datatype_invalid_error("exact rational tokens are not reduced canonical signed hexadecimal"));
    return r;
}

DatatypeResult<std::vector<ExactRational>> rationals_from_integer_pairs(
    const std::vector<std::pair<int64_t, int64_t>>& pairs) {
    // Order and duplicates are kept, and one pair with a zero denominator fails the whole list.
    std::vector<ExactRational> out;
    out.reserve(pairs.size());
    for (const auto& [n, d] : pairs) {
        TW_TRY_ASSIGN(ExactRational r, new_exact_rational(mpz_class(static_cast<long>(n)), mpz_class(static_cast<long>(d))));
        out.push_back(std::move(r));
    }
    return out;
}

mpz_class floor_exact_rational(const ExactRational& r) {
    mpz_class q;
    // Rounds toward negative infinity, unlike C++ integer division: -7/2 gives -4, where
    // truncation would give -3.
    mpz_fdiv_q(q.get_mpz_t(), r.numerator.get_mpz_t(), r.denominator.get_mpz_t());
    return q;
}

mpz_class ceil_exact_rational(const ExactRational& r) {
    mpz_class q;
    // Rounds toward positive infinity: 7/2 gives 4 and -7/2 gives -3.
    mpz_cdiv_q(q.get_mpz_t(), r.numerator.get_mpz_t(), r.denominator.get_mpz_t());
    return q;
}

// ---- Integer tokens ---------------------------------------------------------

DatatypeResult<mpz_class> parse_signed_hex_integer(std::string_view token, uint64_t max_numeric_hex_digits) {
    return parse_signed_hex_integer_impl(token, max_numeric_hex_digits, nullptr);
}

DatatypeResult<mpz_class> parse_signed_hex_integer_polled(std::string_view token, uint64_t max_numeric_hex_digits,
                                                          lib::CancellationState* control) {
    return parse_signed_hex_integer_impl(token, max_numeric_hex_digits, control);
}

std::string format_signed_hex_integer(const mpz_class& value) {
    // Zero takes the plus sign, so it has the single spelling "+0". GMP writes base 16 in lower
    // case without leading zeros, so 26 gives "+1a", exactly the form the strict reader demands.
    std::string out(1, value < 0 ? '-' : '+');
    mpz_class magnitude = abs(value);
    out += magnitude.get_str(16);
    return out;
}

// Lenient counterpart of the strict reader: it accepts upper case, leading zeros and "-0", and has
// neither a digit limit nor polling. "+00A" reads as 10. Use the strict reader where one spelling
// per value matters.
DatatypeResult<mpz_class> parse_rational_integer_token(std::string_view token) {
    if (token.empty()) return common::fail(datatype_invalid_error("empty exact rational integer token"));
    if (token.size() == 1 || (token[0] != '+' && token[0] != '-'))
        return common::fail(datatype_invalid_error("malformed exact rational integer token"));
    std::string_view digits = token.substr(1);
    for (char c : digits)
        if (hex_value(c) < 0)
            return common::fail(datatype_invalid_error("malformed exact rational hexadecimal magnitude"));
    mpz_class value = magnitude_from_hex(digits);
    if (token[0] == '-') value = -value;
    return value;
}

DatatypeResult<bool> rational_in_numeric_kind(NumericKind kind, const ExactRational& r) {
    // The split gives a private denominator that the decimal case can divide down without touching
    // r.
    TW_TRY_ASSIGN(auto parts, split_exact_rational(r));
    mpz_class denominator = std::move(parts.second);
    switch (kind) {
        case NumericKind::integer:
            return denominator == 1;
        // A reduced fraction has a finite decimal expansion exactly when its denominator has no
        // prime factors but 2 and 5. For 3/40 the denominator goes 40, 20, 10, 5, 1 and passes;
        // for 1/6 it stops at 3 and fails. The loops end because the denominator is positive; zero
        // would divide forever.
        case NumericKind::decimal:
            while (mpz_divisible_ui_p(denominator.get_mpz_t(), 2) != 0) denominator /= 2;
            while (mpz_divisible_ui_p(denominator.get_mpz_t(), 5) != 0) denominator /= 5;
            return denominator == 1;
        // Every ExactRational is a rational and therefore also a real, so both remaining kinds
        // accept it.
        default:
            return true;
    }
}

// ---- Intervals ------------------------------------------------------------

DatatypeResult<ExactInterval> new_exact_interval(std::optional<ExactRational> lower, bool lower_inclusive,
                                                 std::optional<ExactRational> upper, bool upper_inclusive) {
    // An infinite end is not a value, so its inclusive flag must be false. Code that flips or
    // copies flags has to respect this or it gets an error. Whether lower lies below upper is not
    // checked here; interval_is_empty decides that.
    if (!lower && lower_inclusive)
        return common::fail(datatype_invalid_error("negative infinity cannot be inclusive"));
    if (!upper && upper_inclusive)
        return common::fail(datatype_invalid_error("positive infinity cannot be inclusive"));
    ExactInterval interval;
    interval.lower = std::move(lower);
    interval.upper = std::move(upper);
    interval.lower_inclusive = lower_inclusive;
    interval.upper_inclusive = upper_inclusive;
    return interval;
}

std::optional<std::pair<mpz_class, mpz_class>> integer_bounds_of_interval(const ExactInterval& interval) {
    // Without both ends there is no least and greatest pair to give.
    if (!interval.lower || !interval.upper) return std::nullopt;
    // An excluded bound must step past itself even when it is an integer: above 2 the least is
    // floor(2) + 1 = 3, and above 1/2 it is 0 + 1 = 1. The upper end mirrors this. The pair may
    // come out reversed, as (2, 3) gives 3 and 2, which means no integer lies inside.
    mpz_class least = interval.lower_inclusive ? ceil_exact_rational(*interval.lower)
                                               : mpz_class(floor_exact_rational(*interval.lower) + 1);
    mpz_class greatest = interval.upper_inclusive ? floor_exact_rational(*interval.upper)
                                                  : mpz_class(ceil_exact_rational(*interval.upper) - 1);
    return std::make_pair(std::move(least), std::move(greatest));
}

DatatypeResult<bool> interval_is_empty(const ExactInterval& interval, NumericKind kind) {
    // An interval open toward infinity holds members of every kind, so it cannot be empty.
    if (!interval.lower || !interval.upper) return false;
    // Integers have gaps, so bounds in the right order are not enough: (2, 3) is empty for
    // integers but not for decimals.
    if (kind == NumericKind::integer) {
        auto bounds = integer_bounds_of_interval(interval);
        return bounds->first > bounds->second;
    }
    auto order = compare_exact_rationals(*interval.lower, *interval.upper);
    if (order > 0) return true;
    // The other kinds are dense, so any two distinct endpoints have members between them, whatever
    // the flags say.
    if (order < 0) return false;
    if (!interval.lower_inclusive || !interval.upper_inclusive) return true;
    // A single included point remains, and it counts only if it belongs to the kind: [1/3, 1/3] is
    // empty for decimals and holds one value for rationals.
    TW_TRY_ASSIGN(bool member, rational_in_numeric_kind(kind, *interval.lower));
    return !member;
}

// Brings any list of intervals into the normal form: drop the empty ones, sort by start, then fold
// each into the last one kept where they meet. The other set operations finish here, and
// intersection and counting depend on the result.
DatatypeResult<ExactIntervalSet> normalize_interval_set(NumericKind kind, std::vector<ExactInterval> intervals) {
    std::vector<ExactInterval> kept;
    kept.reserve(intervals.size());
    for (auto& interval : intervals) {
        TW_TRY_ASSIGN(bool empty, interval_is_empty(interval, kind));
        if (!empty) kept.push_back(std::move(interval));
    }
    // With starts in order, a new interval can only meet the last one stored, so a single pass is
    // enough.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ExactInterval& a, const ExactInterval& b) { return compare_lower_bounds(a, b) < 0; });
    ExactIntervalSet set;
    set.kind = kind;
    for (auto& next : kept) {
        if (!set.intervals.empty()) {
            ExactInterval& last = set.intervals.back();
            bool merge = false;
            // An absent next.lower sorts first, so the stored interval is unbounded below as well
            // and they overlap. An absent last.upper covers everything that starts later.
            if (!next.lower || !last.upper) {
                merge = true;
            } else {
                auto order = compare_exact_rationals(*last.upper, *next.lower);
                // At a shared endpoint one included side is enough to join: [1, 2) and [2, 3]
                // become [1, 3]. With both sides excluded, [1, 2) and (2, 3] stay apart because 2
                // is in neither. For integers, [1, 2] and [3, 4] also stay separate.
                merge = order > 0 || (order == 0 && (last.upper_inclusive || next.lower_inclusive));
            }
            if (merge) {
                // If either part has no upper end, neither has the union, and the flag must be
                // cleared along with the bound.
                if (!last.upper || !next.upper) {
                    last.upper.reset();
                    last.upper_inclusive = false;
                } else {
                    // The farther end wins. A next interval lying inside the last one, such as [2,
                    // 5] in [0, 10], changes nothing.
                    auto order = compare_exact_rationals(*next.upper, *last.upper);
                    if (order > 0) {
                        last.upper = std::move(next.upper);
                        last.upper_inclusive = next.upper_inclusive;
                    } else if (order == 0) {
                        last.upper_inclusive = last.upper_inclusive || next.upper_inclusive;
                    }
                }
                continue;
            }
        }
        set.intervals.push_back(std::move(next));
    }
    return set;
}

// Walks the gaps between sorted intervals, turning each endpoint's flag around. For decimals, [1,
// 2) and (5, unbounded) give (unbounded, 1) and [2, 5]. The complement is taken within the set's
// own kind, so values outside that kind are not represented.
DatatypeResult<ExactIntervalSet> complement_interval_set(const ExactIntervalSet& set) {
    if (set.intervals.empty()) return full_interval_set(set.kind);
    std::vector<ExactInterval> gaps;
    // Absent until an interval has been passed, which makes the first gap start at negative
    // infinity.
    std::optional<ExactRational> gap_start;
    bool gap_inclusive = false;
    bool open_end = true;
    for (const auto& interval : set.intervals) {
        if (interval.lower) {
            TW_TRY_ASSIGN(ExactInterval gap,
                          new_exact_interval(gap_start, gap_inclusive, interval.lower, !interval.lower_inclusive));
            gaps.push_back(std::move(gap));
        }
        // In a normalized set an interval without an upper end is the last, so no gap can follow
        // it.
        if (!interval.upper) {
            open_end = false;
            break;
        }
        gap_start = interval.upper;
        gap_inclusive = !interval.upper_inclusive;
    }
    if (open_end) {
        TW_TRY_ASSIGN(ExactInterval gap, new_exact_interval(gap_start, gap_inclusive, std::nullopt, false));
        gaps.push_back(std::move(gap));
    }
    // Some gaps hold no member and must be dropped: for integers, [1, 2] and [3, 4] leave the gap
    // (2, 3).
    return normalize_interval_set(set.kind, std::move(gaps));
}

// Sweeps both sorted lists together, intersects the current pair and moves on from whichever ends
// first. [0, 5] against [1, 2] and [4, 8] yields [1, 2], then [4, 5]. Both inputs must be in
// normal form.
DatatypeResult<ExactIntervalSet> intersect_interval_sets(const ExactIntervalSet& a, const ExactIntervalSet& b) {
    std::vector<ExactInterval> collected;
    size_t i = 0, j = 0;
    while (i < a.intervals.size() && j < b.intervals.size()) {
        const ExactInterval& x = a.intervals[i];
        const ExactInterval& y = b.intervals[j];
        std::optional<ExactRational> lower;
        bool lower_inclusive = false;
        // The later start wins, and an absent one gives way to the other. At equal values the
        // point is kept only if both sides include it.
        if (!x.lower) {
            lower = y.lower;
            lower_inclusive = y.lower_inclusive;
        } else if (!y.lower) {
            lower = x.lower;
            lower_inclusive = x.lower_inclusive;
        } else {
            auto order = compare_exact_rationals(*x.lower, *y.lower);
            if (order > 0) {
                lower = x.lower;
                lower_inclusive = x.lower_inclusive;
            } else if (order < 0) {
                lower = y.lower;
                lower_inclusive = y.lower_inclusive;
            } else {
                lower = x.lower;
                lower_inclusive = x.lower_inclusive && y.lower_inclusive;
            }
        }
        std::optional<ExactRational> upper;
        bool upper_inclusive = false;
        int upper_order = 0;  // x's upper against y's upper, absent greatest
        if (!x.upper && !y.upper) {
            upper_order = 0;
        } else if (!x.upper) {
            upper = y.upper;
            upper_inclusive = y.upper_inclusive;
            upper_order = 1;
        } else if (!y.upper) {
            upper = x.upper;
            upper_inclusive = x.upper_inclusive;
            upper_order = -1;
        } else {
            auto order = compare_exact_rationals(*x.upper, *y.upper);
            if (order < 0) {
                upper = x.upper;
                upper_inclusive = x.upper_inclusive;
                upper_order = -1;
            } else if (order > 0) {
                upper = y.upper;
                upper_inclusive = y.upper_inclusive;
                upper_order = 1;
            } else {
                upper = x.upper;
                upper_inclusive = x.upper_inclusive && y.upper_inclusive;
                upper_order = 0;
            }
        }
        // A pair that does not overlap comes out with reversed bounds, which is accepted here and
        // removed by the final normalization.
        TW_TRY_ASSIGN(ExactInterval interval,
                      new_exact_interval(std::move(lower), lower_inclusive, std::move(upper), upper_inclusive));
        collected.push_back(std::move(interval));
        if (upper_order < 0) {
            ++i;
        } else if (upper_order > 0) {
            ++j;
        } else {
            // Moving both on equal upper values is right even if only one includes the point. Were
            // y to end with 2 excluded and its successor to start with 2 included, normalization
            // would already have joined them, so nothing at 2 is lost.
            ++i;
            ++j;
        }
    }
    // The smaller enum value is the narrower kind, and the intersection's members must belong to
    // both. Integers met with reals over (1, 2) thus normalize to an empty set.
    return normalize_interval_set(std::min(a.kind, b.kind), std::move(collected));
}

DatatypeResult<ExactIntervalSet> interval_set_from_bounds(NumericKind kind, std::optional<ExactRational> lower,
                                                          bool lower_inclusive, std::optional<ExactRational> upper,
                                                          bool upper_inclusive) {
    // Bounds that admit no member are not an error: the result is then a set with no intervals, as
    // with (3, 3].
    TW_TRY_ASSIGN(ExactInterval interval,
                  new_exact_interval(std::move(lower), lower_inclusive, std::move(upper), upper_inclusive));
    std::vector<ExactInterval> intervals;
    intervals.push_back(std::move(interval));
    return normalize_interval_set(kind, std::move(intervals));
}

DatatypeResult<bool> interval_set_contains(const ExactIntervalSet& set, const ExactRational& r) {
    for (const auto& interval : set.intervals) {
        bool above = !interval.lower;
        if (!above) {
            auto order = compare_exact_rationals(r, *interval.lower);
            above = order > 0 || (order == 0 && interval.lower_inclusive);
        }
        if (!above) continue;
        bool below = !interval.upper;
        if (!below) {
            auto order = compare_exact_rationals(r, *interval.upper);
            below = order < 0 || (order == 0 && interval.upper_inclusive);
        }
        if (!below) continue;
        // The intervals are disjoint, so the first one spanning r settles the answer. Lying
        // between the bounds is not enough: 1/2 is within [0, 1] but is not a member of an integer
        // set.
        return rational_in_numeric_kind(set.kind, r);
    }
    return false;
}

// Adds up the intervals separately, so overlapping ones would count shared values twice; the set
// must be normalized.
DatatypeResult<ExactCount> interval_set_cardinality(const ExactIntervalSet& set) {
    ExactCount count;
    for (const auto& interval : set.intervals) {
        TW_TRY_ASSIGN(bool empty, interval_is_empty(interval, set.kind));
        if (empty) continue;
        // An interval unbounded on either side holds infinitely many members of any kind, so the
        // remaining intervals need no look.
        if (!interval.lower || !interval.upper) {
            count.infinite = true;
            return count;
        }
        if (set.kind == NumericKind::integer) {
            auto bounds = integer_bounds_of_interval(interval);
            // Both ends are included in these bounds, hence the + 1: integers in [1, 4] give 4 - 1
            // + 1 = 4.
            mpz_class contribution = bounds->second - bounds->first + 1;
            if (contribution < 0)
                return common::fail(datatype_invalid_error("negative value cannot be used as a cardinality"));
            count.finite += contribution;
        } else {
            // In a dense kind, distinct endpoints mean infinitely many members. Equal ones leave a
            // single point, already known to be a member because the interval is not empty.
            if (compare_exact_rationals(*interval.lower, *interval.upper) < 0) {
                count.infinite = true;
                return count;
            }
            count.finite += 1;
        }
    }
    return count;
}

ExactIntervalSet full_interval_set(NumericKind kind) {
    ExactIntervalSet set;
    set.kind = kind;
    // A default interval has neither bound and both flags false, so this set is in normal form
    // without a normalizing pass.
    set.intervals.push_back(ExactInterval{});
    return set;
}

}  // namespace tarnwick::datatypes
