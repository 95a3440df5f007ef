// Charges are a checked addition and a comparison with no allocation on the
// success path, inline from the header: they sit in the innermost loops of
// the compilers, and the message is built here, only when a charge fails.
#include "lib/budget.hpp"

#include <bit>

#include "common/checked.hpp"

namespace tarnwick::lib {

// Adjacent string literals are joined at compile time, so `word` must be a literal: "role-NFA"
// yields "role-NFA work overflowed". The initialiser is positional and has to follow the field
// order of BudgetStage, where the owned-byte overflow text comes second. That text is passed whole
// because its wording differs between stages.
#define TW_STAGE(name, word, owned_overflow, templ)                                                          \
    const BudgetStage name = {word " work overflowed", owned_overflow, word " compilation exceeds its work limit", \
                              word " compilation exceeds its owned-byte limit", templ}

TW_STAGE(kObjectRoleStage, "object-role", "object-role owned-byte count overflowed", nullptr);
TW_STAGE(kDataPropertyStage, "data-property", "data-property owned-byte count overflowed", nullptr);
// A stage with a template has its own name in the errors of check_named_limit; a nullptr stage
// gets the generic text there.
TW_STAGE(kRoleClauseStage, "role-clause", "role-clause owned-byte count overflowed", "role-clause {} exceeds its limit");
TW_STAGE(kSimpleRoleStage, "simple-role", "simple-role owned-byte count overflowed", nullptr);
TW_STAGE(kComplexRoleStage, "complex-role", "complex-role owned-byte count overflowed", nullptr);
TW_STAGE(kRoleSemanticsStage, "role-semantics", "role-semantics owned-byte count overflowed", nullptr);
TW_STAGE(kDataPropertyInclusionStage, "data-property inclusion", "data-property inclusion owned bytes overflowed",
         nullptr);
TW_STAGE(kDataPropertyHierarchyStage, "data-property hierarchy",
         "data-property hierarchy owned-byte count overflowed", nullptr);
TW_STAGE(kRoleCharacteristicStage, "role-characteristic", "role-characteristic owned bytes overflowed",
         "role-characteristic {} exceeds its limit");
TW_STAGE(kObjectRoleHierarchyStage, "object-role hierarchy", "object-role hierarchy owned-byte count overflowed",
         nullptr);
TW_STAGE(kRoleNfaStage, "role-NFA", "role-NFA owned-byte count overflowed", nullptr);
TW_STAGE(kProfileStage, "profile", "profile owned-byte count overflowed", nullptr);
TW_STAGE(kNamedClassStage, "named-class", "named-class owned-byte count overflowed", "named-class {} exceeds its limit");
#undef TW_STAGE

// Symbol extraction words its messages differently from the other stages.
const BudgetStage kSymbolExtractionStage = {
    "encoded symbol work overflowed", "encoded symbol owned-byte count overflowed",
    "encoded symbol extraction exceeds its work limit", "encoded symbol extraction exceeds its owned-byte limit",
    nullptr};

// So do source fingerprints, which are not a compilation.
const BudgetStage kFingerprintStage = {"fingerprint work accounting overflowed",
                                       "fingerprint ownership accounting overflowed",
                                       "encoded fingerprint work exceeds its limit",
                                       "encoded fingerprint ownership exceeds its limit", nullptr};

namespace {

// Replaces the first "{}" of the template, which must contain one; the name is inserted as it is.
// "role-clause {} exceeds its limit" with the name "depth" gives "role-clause depth exceeds its
// limit".
std::string fill_template(const char* templ, std::string_view name) {
    std::string_view text(templ);
    auto at = text.find("{}");
    std::string out(text.substr(0, at));
    out += name;
    out += text.substr(at + 2);
    return out;
}

}  // namespace

// Called once charge_counter has already refused, so it returns an error on both paths. The
// addition is repeated only to pick the message: a counter of UINT64_MAX - 1 charged 2 reports the
// overflow, while a sum that fits in 64 bits reports the limit.
EncodedStatus refused_charge(uint64_t counter, uint64_t n, const char* overflow, const char* exceeded) {
    if (!common::checked_add(counter, n)) return common::fail(encoded_resource_limit_error(overflow));
    return common::fail(encoded_resource_limit_error(exceeded));
}

// Computes without charging; reserve_charged passes the result on to charge_owned_bytes. With 8
// bytes each, a count of 2^61 is the first to overflow.
EncodedResult<uint64_t> owned_bytes_of(const BudgetStage& stage, uint64_t count, uint64_t bytes_each) {
    auto bytes = common::checked_mul(count, bytes_each);
    if (!bytes) return common::fail(encoded_resource_limit_error(stage.owned_overflow));
    return *bytes;
}

// The limit is inclusive: an observed count equal to it passes.
EncodedStatus check_count(uint64_t limit, uint64_t observed, const char* message) {
    if (observed > limit) return common::fail(encoded_resource_limit_error(message));
    return {};
}

EncodedStatus check_named_limit(const BudgetStage& stage, uint64_t observed, uint64_t allowed, std::string_view name) {
    if (allowed < observed) {
        const char* templ = stage.count_template ? stage.count_template : "{} exceeds its limit";
        return common::fail(encoded_resource_limit_error(fill_template(templ, name)));
    }
    return {};
}

// ceil(log2 n) for n >= 2 is the bit width of n - 1.
uint64_t ceil_log2(uint64_t n) { return n <= 1 ? 0 : static_cast<uint64_t>(std::bit_width(n - 1)); }

// A single item still costs one unit, and an empty list costs none. For n = 5, ceil_log2 gives 3,
// so the cost is 15. A product that overflows becomes UINT64_MAX, which charge_counter refuses
// unless the counter is zero and the limit is UINT64_MAX itself.
uint64_t sort_work_units(uint64_t n) {
    if (n <= 1) return n;
    return common::checked_mul(n, ceil_log2(n)).value_or(UINT64_MAX);
}

// The minimum of 1 makes a search of an empty list cost something, so repeated lookups still use
// up budget. For n = 8 the result is 3 + 1 = 4.
uint64_t lookup_work_units(uint64_t n) { return n <= 1 ? 1 : ceil_log2(n) + 1; }

// Opens the assembly budget with the inputs already counted as live, since they are held before
// any output is built. Work starts at zero.
EncodedResult<PermanentProgramBudget> check_permanent_program_input_peak_bytes(PermanentProgramLimits limits,
                                                                             uint64_t input_bytes) {
    if (input_bytes > limits.peak_owned_byte_limit)
        return common::fail(encoded_resource_limit_error("permanent-program input exceeds its peak owned-byte limit"));
    PermanentProgramBudget budget{.limits = limits};
    budget.live_bytes = input_bytes;
    // The peak starts level with the live count, and later charges keep it at or above that count.
    budget.peak_bytes = input_bytes;
    return budget;
}

// Only an overflowing sum leaves the budget untouched.
EncodedStatus charge_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t n) {
    auto live = common::checked_add(budget.live_bytes, n);
    if (!live) return common::fail(encoded_resource_limit_error("permanent-program live-byte count overflowed"));
    // Unlike the other charges the new figures stay recorded on failure: the
    // bytes are already held by the time assembly reports them.
    budget.live_bytes = *live;
    if (budget.live_bytes > budget.peak_bytes) budget.peak_bytes = budget.live_bytes;
    // The test is on the peak, which releases don't lower, so one overrun makes every later charge
    // fail. With a limit of 100 and 90 live, charging 20 records 110 and fails; after releasing
    // 50, a charge of 10 brings live to 70 but fails again.
    if (budget.peak_bytes > budget.limits.peak_owned_byte_limit)
        return common::fail(encoded_resource_limit_error("permanent-program assembly exceeds its peak owned-byte limit"));
    return {};
}

// Releasing more than is live means charges and releases don't match, so it is reported as an
// invariant error rather than a resource limit. The budget is then left unchanged.
EncodedStatus release_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t n) {
    if (budget.live_bytes < n)
        return common::fail(encoded_invariant_error("permanent-program live-byte accounting underflowed"));
    budget.live_bytes -= n;
    return {};
}

// Accounts only for the difference, so the old and new sizes are not counted as held together:
// going from 40 to 64 bytes charges 24. Comparing first keeps both subtractions from wrapping.
// Equal sizes charge 0, which still repeats the peak check.
EncodedStatus resize_permanent_program_bytes(PermanentProgramBudget& budget, uint64_t old_bytes, uint64_t new_bytes) {
    if (new_bytes < old_bytes) return release_permanent_program_bytes(budget, old_bytes - new_bytes);
    return charge_permanent_program_bytes(budget, new_bytes - old_bytes);
}

// Unlike the byte charge, a refused work charge leaves its counter as it was.
EncodedStatus charge_permanent_program_work(PermanentProgramBudget& budget, uint64_t n) {
    return charge_counter(budget.work, budget.limits.work_limit, n, "permanent-program work count overflowed",
                          "permanent-program assembly exceeds its work limit");
}

// Equality passes here too, and the message string is built only on failure.
EncodedStatus check_permanent_program_limit(uint64_t observed, uint64_t allowed, std::string_view name) {
    if (allowed < observed)
        return common::fail(encoded_resource_limit_error(fill_template("permanent-program {} exceeds its limit", name)));
    return {};
}

}  // namespace tarnwick::lib
