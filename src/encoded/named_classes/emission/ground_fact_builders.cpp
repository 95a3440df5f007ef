/*
 * Turns the item lists of a named-class program into ground facts, each with rendered text that
 * decides its final order. Positive facts are counted exactly, staged as small rows, sorted,
 * merged where they state the same thing, then rendered and ordered by text. Negative facts are
 * rendered straight from their records and equal texts are rejected. The nominal usage found here
 * is an input to the positive build, and the positive count is an input to the negative one, so
 * usage, positive and negative run in that order. Both builds draw on one budget and stop at the
 * first failed check.
 */
#include "encoded/named_classes/emission/ground_fact_builders.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text_order.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

// Only a negated literal can count, so a positive use of a nominal class returns false before any
// search. The binary search needs the bindings in ascending class_symbol order; with unsorted
// bindings it could miss an entry.
bool is_nominal_class(std::span<const ObjectNominalBinding> bindings, ClassOperand literal) {
    if (!literal.negated) return false;
    const auto at = std::lower_bound(bindings.begin(), bindings.end(), literal.symbol,
                                     [](const ObjectNominalBinding& b, uint32_t k) { return b.class_symbol < k; });
    return at != bindings.end() && at->class_symbol == literal.symbol;
}

// An overflowing product becomes UINT64_MAX, so an impossible amount of work is refused by a limit
// instead of wrapping to a small, affordable number.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Finds the smallest exponent whose power of two reaches n: 5 gives 3, 8 gives 3, and 0 or 1 gives
// 0. The bound of 64 is tested before the shift, because shifting a 64-bit value by 64 is
// undefined; values above 2^63 therefore end at 64.
uint64_t ceil_log2(uint64_t n) {
    uint64_t bits = 0;
    while (bits < 64 && (uint64_t{1} << bits) < n) ++bits;
    return bits;
}

// Estimates a sort as n times the rounded-up logarithm: 5 items cost 5 * 3 = 15 units. A single
// item still costs 1 and an empty list costs nothing.
uint64_t sort_units(uint64_t n) { return n < 2 ? n : saturating_mul(n, ceil_log2(n)); }

// The size test is what later lets check_data_assertion index literal_mapping with a
// source-literal ID it has only compared with the domain size. Both builders run this before they
// look at an assertion.
EncodedStatus check_literal_domains(const FactInputs& in, std::string_view message) {
    if (in.source_literals.kind != rules::SymbolDomainKind::source_literal ||
        in.data_values.kind != rules::SymbolDomainKind::data_value ||
        in.literal_mapping.size() != in.source_literals.values.size())
        return common::fail(encoded_invariant_error(message));
    return {};
}

// Room for one fact's text before the facts are rendered: a ground atom
// of one or two terms and one provenance identifier takes about 200 bytes.
constexpr uint64_t kFactTextRoom = 256;

// The texts of one fact list, one after another in a single buffer (one
// heap block for the list instead of one per fact); `spans[i]` is fact i's.
struct FactTexts {
    std::string buffer;
    // Start and length are kept instead of views, because appending the next text may move the
    // buffer and leave a view dangling.
    std::vector<std::pair<size_t, size_t>> spans;

    // The view returned here is good only until the buffer grows, so take it once all texts are
    // written.
    std::string_view at(size_t i) const { return std::string_view(buffer).substr(spans[i].first, spans[i].second); }
};

// Orders facts by text, equal texts in their order: positions are sorted
// and the facts moved once, instead of moving every fact at every step.
// The texts follow their facts into the same order.
EncodedStatus sort_facts_by_text(std::vector<GroundFact>& facts, FactTexts& texts) {
    // The sorted positions are 32-bit, so a longer list could not be addressed.
    if (facts.size() > UINT32_MAX) return common::fail(encoded_resource_limit_error("named-class fact ID exceeds u32"));
    if (texts.spans.size() != facts.size()) return common::fail(encoded_invariant_error("fact texts lost their facts"));
    std::vector<uint32_t> order;
    std::vector<GroundFact> sorted;
    std::vector<std::pair<size_t, size_t>> spans;
    // Every allocation of the sort happens inside this guard. The two reserves matter for the loop
    // below, which then pushes without allocating and cannot throw after facts have begun to be
    // moved out.
    TW_TRY_STATUS(lib::guard_allocation("named-class fact order allocation failed", [&] {
        sorted.reserve(facts.size());
        spans.reserve(facts.size());
        std::vector<std::string_view> views;
        views.reserve(facts.size());
        for (size_t i = 0; i < facts.size(); ++i) views.push_back(texts.at(i));
        common::order_texts(views, order);
    }));
    // order[k] is the old position of the fact that comes k-th. Texts b, a, c give 1, 0, 2, so
    // fact 1 is moved first. Only the spans are rearranged; the buffer keeps its writing order.
    for (uint32_t i : order) {
        sorted.push_back(std::move(facts[i]));
        spans.push_back(texts.spans[i]);
    }
    facts = std::move(sorted);
    texts.spans = std::move(spans);
    return {};
}

// Looks up a record by its own digests with the flag false; the built-in provenance in
// build_positive_facts is looked up with true. An unsuccessful lookup is passed to the caller.
EncodedResult<uint32_t> record_provenance(const FactInputs& in, std::span<const Digest> digests) {
    return provenance_id_for_key(in.provenance, digests, false);
}

// The checks every data-property assertion passes before it becomes a
// fact; `prefix` names the assertion's polarity in the messages.
EncodedStatus check_data_assertion(const FactInputs& in, const handlers::DataPropertyAssertion& a,
                                   std::string_view prefix) {
    const std::string p(prefix);
    if (a.individual >= in.individuals.size())
        return common::fail(encoded_invariant_error(p + " data-property assertion has a dangling individual ID"));
    if (a.source_literal >= in.source_literals.values.size())
        return common::fail(encoded_invariant_error(p + " data-property assertion has a dangling source-literal ID"));
    if (a.data_identity >= in.data_values.values.size())
        return common::fail(encoded_invariant_error(p + " data-property assertion has a dangling data-identity ID"));
    // Reached only after source_literal is known to be in range, so the bound checks above must
    // stay first. The mapping entry may be empty, and an unmapped literal fails just as one mapped
    // to a different data identity does.
    const domains::SourceDataIdentity& mapped = in.literal_mapping[a.source_literal];
    if (!mapped || *mapped != a.data_identity)
        return common::fail(encoded_invariant_error(p + " data-property assertion source and data identity disagree"));
    return {};
}

// Renders one fact under its scalar position into `texts` and charges its
// text.
EncodedResult<GroundFact> render_fact(const FactInputs& in, uint32_t predicate, const FactArguments& arguments,
                                      rules::IdList&& provenance_ids, std::string_view unmapped,
                                      FactTexts& texts, NamedClassBudget& budget) {
    // scalar_order is indexed by the registry's predicate ID. An ID past its end is reported with
    // the caller's own message, so the error tells which kind of fact lacked a position.
    if (predicate >= in.scalar_order.size()) return common::fail(encoded_invariant_error(unmapped));
    GroundFact fact;
    // The buffer already holds the earlier texts, so its present size is where this one begins;
    // the growth after the append is its length.
    const size_t start = texts.buffer.size();
    TW_TRY_STATUS(lib::guard_allocation("ground fact allocation failed", [&] {
        // The text carries the scalar position while the returned fact keeps the registry's
        // predicate ID. Provenance is read here and moved into the fact only further down, so
        // those steps cannot be swapped.
        append_ground_atom(texts.buffer, in.scalar_order[predicate], arguments, provenance_ids);
        texts.spans.emplace_back(start, texts.buffer.size() - start);
        fact.terms = fact_terms(arguments);
    }));
    // The text length is known only once it is written, so this charge follows the allocation,
    // unlike the fixed charges made before the vectors are reserved.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, texts.spans.back().second));
    fact.predicate_id = predicate;
    fact.provenance_ids = std::move(provenance_ids);
    return fact;
}

}  // namespace

// Absent means there are no bindings, unreferenced that bindings exist but no negated literal
// names one, and negated that at least one does. The scan ends at the first hit. Any result but
// absent makes build_positive_facts require the equality predicate, and negated makes it require
// the inequality predicate as well.
ObjectNominalUsage object_nominal_usage(std::span<const ObjectNominalBinding> bindings,
                                        const NamedClassItemLists& items) {
    if (bindings.empty()) return ObjectNominalUsage::absent;
    auto hit = [&](ClassOperand l) { return is_nominal_class(bindings, l); };
    for (const auto& r : items.edges)
        if (hit(r.content.sub) || hit(r.content.super)) return ObjectNominalUsage::negated;
    for (const auto& r : items.generated_boolean_clauses) {
        for (const ClassOperand& l : r.content.body)
            if (hit(l)) return ObjectNominalUsage::negated;
        for (const ClassOperand& l : r.content.head)
            if (hit(l)) return ObjectNominalUsage::negated;
    }
    for (const auto& r : items.disjoint_classes)
        for (const ClassOperand& l : r.content.members)
            if (hit(l)) return ObjectNominalUsage::negated;
    // The filler is optional and is tested for presence before it is read.
    for (const auto& r : items.object_property_constraints)
        if (hit(r.content.subject) || (r.content.filler && hit(*r.content.filler))) return ObjectNominalUsage::negated;
    for (const auto& r : items.data_property_domains)
        if (hit(r.content.class_literal)) return ObjectNominalUsage::negated;
    for (const auto& r : items.has_keys)
        if (hit(r.content.class_literal)) return ObjectNominalUsage::negated;
    // An assertion stores its symbol and sign separately, so an operand is put together for the
    // same test. Only a negated assertion can hit.
    for (const auto& r : items.class_assertions)
        if (hit(ClassOperand{r.content.class_symbol, r.content.negated})) return ObjectNominalUsage::negated;
    return ObjectNominalUsage::unreferenced;
}

EncodedResult<std::vector<GroundFact>> build_positive_facts(const FactInputs& in, ObjectNominalUsage usage,
                                                            bool functional_roles, bool has_keys,
                                                            NamedClassBudget& budget) {
    const NamedClassItemLists& items = in.items;
    const NamedClassPredicateRegistry& r = in.registry;
    TW_TRY_STATUS(check_literal_domains(in, "positive data-fact symbol domains are inconsistent"));
    // The digest is held in a local because the one-element span passed to the lookup points at
    // it.
    const Digest builtin_digest = builtin_provenance_digest();
    TW_TRY_ASSIGN(uint32_t builtin, provenance_id_for_key(in.provenance, std::span<const Digest>(&builtin_digest, 1), true));
    const uint64_t individual_count = in.individuals.size();
    uint32_t thing = 0;
    // The owl:Thing predicate is needed only for the one built-in row per individual. With no
    // individuals it is not looked up, so its absence is no error, and the 0 left in thing is not
    // used.
    if (individual_count != 0) {
        TW_TRY_ASSIGN(thing, named_class_predicate_id(r.class_predicates, in.thing_symbol));
    }

    // Strictly ascending IDs rule out duplicates, which would break the exact count below: 3, 3 is
    // refused, 3, 5 passes. The range test comes before the display lookup because the ID is used
    // as an index there.
    for (size_t i = 0; i < in.named_individuals.size(); ++i) {
        const uint32_t id = in.named_individuals[i];
        if ((i > 0 && in.named_individuals[i - 1] >= id) || id >= individual_count ||
            !std::string_view(in.individuals[id].display).starts_with("named_individual:"))
            return common::fail(encoded_invariant_error("named-individual IDs are not a canonical subset of their domain"));
    }
    const bool named = !in.named_individuals.empty();
    // The comparison works both ways: a missing predicate and a superfluous one are both errors.
    // has_keys alone demands the predicate, even when there are no named individuals to state.
    if (r.named_individual_predicate.has_value() != (named || has_keys))
        return common::fail(encoded_invariant_error("named-individual predicate presence disagrees with its signature"));
    // Equality may be needed without a single same-individual record, since nominals, functional
    // roles or keys are enough. Like the named-individual predicate, it must be present exactly
    // when needed, which also makes the later dereference valid.
    const bool equality_needed = !items.same_individuals.empty() || usage != ObjectNominalUsage::absent ||
                                 functional_roles || has_keys;
    if (r.object_equality_predicate.has_value() != equality_needed)
        return common::fail(encoded_invariant_error("equality predicate presence disagrees with equality facts"));
    const bool inequality_facts = !items.different_individuals.empty() || usage == ObjectNominalUsage::negated;
    // This test is one-sided: an inequality predicate may be registered although no inequality
    // fact will be built.
    if (inequality_facts && !r.object_inequality_predicate)
        return common::fail(encoded_invariant_error("inequality predicate presence disagrees with inequality facts"));

    uint64_t positive_assertions = 0, thing_assertions = 0;
    for (const auto& a : items.class_assertions) {
        if (a.content.negated) continue;
        ++positive_assertions;
        // Positive owl:Thing assertions are counted apart because each repeats a built-in row and
        // will merge with it.
        if (a.content.class_symbol == in.thing_symbol) ++thing_assertions;
    }
    const uint64_t objects = items.object_property_assertions.size();
    const uint64_t data = items.data_property_assertions.size();
    const uint64_t same = items.same_individuals.size(), different = items.different_individuals.size();
    // Every count is bounded by a list length, so these sums cannot wrap.
    TW_TRY_STATUS(charge_named_class_work_units(budget, positive_assertions + objects + data + same + different));
    // Counts runs of equal pairs, so records of one pair must be adjacent: (1,2), (1,2), (1,3)
    // gives 2. Repeats are expected here, as one pair may come from several records with different
    // provenance.
    auto distinct_pairs = [](std::span<const handlers::SameIndividualRecord> records) {
        uint64_t n = 0;
        for (size_t i = 0; i < records.size(); ++i)
            if (i == 0 || records[i].content.first != records[i - 1].content.first ||
                records[i].content.second != records[i - 1].content.second)
                ++n;
        return n;
    };
    const uint64_t s = equality_needed ? distinct_pairs(items.same_individuals) : 0;
    const uint64_t d = inequality_facts ? distinct_pairs(items.different_individuals) : 0;
    const uint64_t named_count = in.named_individuals.size();
    // With 3 individuals, 2 of them named, 4 positive class assertions of which 1 is owl:Thing, 2
    // object and 1 data assertions and no pairs, this is 3 + 2 + 4 - 1 + 2 + 1 = 11. Other
    // assertions count once per record, so two that state the same fact would merge and fail the
    // count check later.
    const uint64_t exact = individual_count + named_count + positive_assertions - thing_assertions + objects + data + s + d;
    TW_TRY_STATUS(check_named_class_limit(exact, budget.limits.fact_count, "positive fact count"));

    // Rows are counted before merging, so owl:Thing assertions and repeated pairs are included:
    // the example above needs 12 rows for 11 facts.
    const uint64_t rows_wanted = individual_count + named_count + positive_assertions + objects + data +
                                 (equality_needed ? same : 0) + (inequality_facts ? different : 0);
    uint64_t row_bytes = 0;
    if (__builtin_mul_overflow(rows_wanted, uint64_t{24}, &row_bytes))
        return common::fail(encoded_resource_limit_error("positive-fact input overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, row_bytes));
    std::vector<StagedFact> rows;
    TW_TRY_STATUS(lib::reserve_exact(rows, rows_wanted, "positive-fact input allocation failed"));
    // Pushing needs no allocation guard because rows was reserved for the full count. A new kind
    // of row must therefore be added to rows_wanted as well as to exact.
    auto stage = [&](uint32_t predicate, FactArguments arguments, uint32_t provenance) -> EncodedStatus {
        TW_TRY_STATUS(charge_named_class_work(budget));
        rows.push_back(StagedFact{predicate, arguments, provenance});
        return {};
    };
    // An owl:Thing assertion merges with this row only where the individual's identifier equals
    // its position, as assertions name individuals by position.
    for (uint64_t i = 0; i < individual_count; ++i)
        TW_TRY_STATUS(stage(thing, FactArguments::one(in.individuals[i].identifier), builtin));
    for (uint32_t id : in.named_individuals) TW_TRY_STATUS(stage(*r.named_individual_predicate, FactArguments::one(id), builtin));
    for (const auto& a : items.class_assertions) {
        if (a.content.negated) continue;
        if (a.content.individual >= individual_count)
            return common::fail(encoded_invariant_error("named class-assertion individual ID is dangling"));
        TW_TRY_ASSIGN(uint32_t predicate, named_class_predicate_id(r.class_predicates, a.content.class_symbol));
        TW_TRY_ASSIGN(uint32_t provenance, provenance_id_for_item(in.provenance, ProvenanceList::class_assertions,
                                                                  items.class_assertions, a, false));
        TW_TRY_STATUS(stage(predicate, FactArguments::one(a.content.individual), provenance));
    }
    for (const auto& a : items.object_property_assertions) {
        if (a.content.subject >= individual_count || a.content.object >= individual_count)
            return common::fail(encoded_invariant_error("named object-property assertion has a dangling individual ID"));
        TW_TRY_ASSIGN(uint32_t predicate, object_role_predicate_id(r.object_role_predicates, a.content.property));
        TW_TRY_ASSIGN(uint32_t provenance,
                      provenance_id_for_item(in.provenance, ProvenanceList::object_property_assertions,
                                             items.object_property_assertions, a, false));
        TW_TRY_STATUS(stage(predicate, FactArguments::pair(a.content.subject, a.content.object), provenance));
    }
    for (const auto& a : items.data_property_assertions) {
        TW_TRY_STATUS(check_data_assertion(in, a.content, "named"));
        TW_TRY_ASSIGN(uint32_t predicate, data_role_predicate_id(r.data_role_predicates, a.content.property));
        TW_TRY_ASSIGN(uint32_t provenance,
                      provenance_id_for_item(in.provenance, ProvenanceList::data_property_assertions,
                                             items.data_property_assertions, a, false));
        TW_TRY_STATUS(stage(predicate,
                            FactArguments::with_data(a.content.individual, a.content.source_literal, a.content.data_identity),
                            provenance));
    }
    auto stage_pairs = [&](ProvenanceList list, std::span<const handlers::SameIndividualRecord> records,
                           uint32_t predicate, std::string_view what) -> EncodedStatus {
        for (const auto& pair : records) {
            // Requiring first < second gives each unordered pair a single form, so (2,5) and (5,2)
            // cannot survive as two facts, and it refuses an individual paired with itself. It
            // also means that checking only second against the individual count covers both.
            if (pair.content.first >= pair.content.second)
                return common::fail(encoded_invariant_error("named " + std::string(what) + " fact is not canonically oriented"));
            if (pair.content.second >= individual_count)
                return common::fail(encoded_invariant_error("named " + std::string(what) + " fact has a dangling individual ID"));
            TW_TRY_ASSIGN(uint32_t provenance, provenance_id_for_item(in.provenance, list, records, pair, false));
            TW_TRY_STATUS(stage(predicate, FactArguments::pair(pair.content.first, pair.content.second), provenance));
        }
        return {};
    };
    if (equality_needed) TW_TRY_STATUS(stage_pairs(ProvenanceList::same_individuals, items.same_individuals, *r.object_equality_predicate, "same-individual"));
    if (inequality_facts)
        TW_TRY_STATUS(stage_pairs(ProvenanceList::different_individuals, items.different_individuals, *r.object_inequality_predicate, "different-individual"));

    TW_TRY_STATUS(charge_named_class_work_units(budget, sort_units(rows.size())));
    // The merge below compares a row only with the last merged fact, so rows with the same
    // predicate and arguments must be neighbours, and equal provenance must be adjacent within
    // them.
    std::sort(rows.begin(), rows.end());

    struct Merged {
        uint32_t predicate = 0;
        FactArguments arguments;
        rules::IdList provenance;  // one or two identifiers stay inline
    };
    std::vector<Merged> merged;
    for (const StagedFact& row : rows) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (!merged.empty() && merged.back().predicate == row.predicate_id && merged.back().arguments == row.arguments) {
            // Rows of one fact arrive in provenance order, so comparing with the last identifier
            // removes all repeats: 4, 4, 7 becomes 4, 7.
            if (merged.back().provenance.back() == row.provenance_id) continue;
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
            TW_TRY_STATUS(lib::push_or_fail(merged.back().provenance, row.provenance_id,
                                            "positive-fact provenance allocation failed"));
            continue;
        }
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 52));
        TW_TRY_STATUS(lib::reserve_one_more(merged, "positive-fact merge allocation failed"));
        Merged fact{row.predicate_id, row.arguments, {}};
        TW_TRY_STATUS(lib::push_or_fail(fact.provenance, row.provenance_id, "positive-fact provenance allocation failed"));
        merged.push_back(std::move(fact));
    }
    // The staged rows are no longer needed, and their memory is given up before the larger output
    // is allocated.
    rows.clear();
    rows.shrink_to_fit();
    TW_TRY_STATUS(check_named_class_limit(merged.size(), budget.limits.fact_count, "positive fact count"));
    // A difference means that rows merged which were counted as separate facts, or the reverse, so
    // the result is refused instead of being returned with a wrong count.
    if (merged.size() != exact)
        return common::fail(encoded_invariant_error("positive-fact merge count disagrees with its exact bound"));
    // A fact has one term if its argument is a lone individual and two otherwise: 11 facts of
    // which 3 are binary have 14 terms.
    uint64_t binary = 0, terms = 0;
    for (const Merged& fact : merged) {
        const bool one = fact.arguments.kind == FactArgumentsKind::individual;
        if (!one) ++binary;
        terms += one ? 1 : 2;
    }
    // Checked separately because a missing unary fact and a surplus binary one would cancel out in
    // the total.
    if (binary != objects + data + s + d)
        return common::fail(encoded_invariant_error("binary-fact merge count disagrees with its exact bound"));
    uint64_t fact_bytes = 0, term_bytes = 0, output_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{merged.size()}, uint64_t{80}, &fact_bytes) ||
        __builtin_mul_overflow(terms, uint64_t{12}, &term_bytes) ||
        __builtin_add_overflow(fact_bytes, term_bytes, &output_bytes))
        return common::fail(encoded_resource_limit_error("positive-fact output overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, output_bytes));
    std::vector<GroundFact> facts;
    FactTexts texts;
    TW_TRY_STATUS(lib::reserve_exact(facts, merged.size(), "positive-fact output allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(texts.spans, merged.size(), "positive-fact output allocation failed"));
    // The text buffer is not charged; room made at once saves copying the
    // texts each time it doubled. Where the room cannot be had it grows.
    if (uint64_t room = 0; !__builtin_mul_overflow(uint64_t{merged.size()}, kFactTextRoom, &room))
        (void)lib::try_allocation([&] { texts.buffer.reserve(static_cast<size_t>(room)); });
    // The provenance size must be read before the list is moved into render_fact.
    for (Merged& fact : merged) {
        uint64_t provenance_bytes = 0;
        if (__builtin_mul_overflow(uint64_t{fact.provenance.size()}, uint64_t{4}, &provenance_bytes))
            return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, provenance_bytes));
        TW_TRY_ASSIGN(GroundFact rendered, render_fact(in, fact.predicate, fact.arguments, std::move(fact.provenance),
                                                       "scalar fact predicate mapping is incomplete", texts, budget));
        facts.push_back(std::move(rendered));
    }
    uint64_t result_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{facts.size()}, uint64_t{56}, &result_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_sort(budget, facts.size()));
    // Merging left the facts in row order, by registry predicate ID. The text holds scalar
    // positions, so the final order can differ and needs this second sort, charged just above.
    TW_TRY_STATUS(sort_facts_by_text(facts, texts));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, result_bytes));
    return facts;
}

// Nothing is merged here: each negated class assertion and each negative property assertion
// becomes its own fact with one provenance identifier.
EncodedResult<std::vector<GroundFact>> build_negative_facts(const FactInputs& in, uint64_t positive_count,
                                                            NamedClassBudget& budget) {
    const NamedClassItemLists& items = in.items;
    const NamedClassPredicateRegistry& r = in.registry;
    TW_TRY_STATUS(check_literal_domains(in, "negative data-fact symbol domains are inconsistent"));
    uint64_t negated_assertions = 0;
    for (const auto& a : items.class_assertions)
        if (a.content.negated) ++negated_assertions;
    const uint64_t n = negated_assertions + items.negative_object_property_assertions.size() +
                       items.negative_data_property_assertions.size();
    // The fact limit covers both polarities together. With a limit of 100 and 90 positive facts,
    // 11 negative ones make 101 and fail before any is rendered.
    uint64_t total = 0;
    if (__builtin_add_overflow(n, positive_count, &total))
        return common::fail(encoded_resource_limit_error("named-class ground fact count exceeds its limit"));
    TW_TRY_STATUS(check_named_class_limit(total, budget.limits.fact_count, "ground fact count"));
    uint64_t work = 0;
    // sort_units can saturate at UINT64_MAX, and adding n to that overflows and is reported here.
    // For 5 records the charge is 15 + 5 = 20 units, covering both the building and the sort at
    // the end.
    if (__builtin_add_overflow(sort_units(n), n, &work))
        return common::fail(encoded_resource_limit_error("negative-fact work overflowed"));
    TW_TRY_STATUS(charge_named_class_work_units(budget, work));
    uint64_t input_bytes = 0;
    if (__builtin_mul_overflow(n, uint64_t{80}, &input_bytes))
        return common::fail(encoded_resource_limit_error("negative-fact input overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, input_bytes));
    std::vector<GroundFact> facts;
    FactTexts texts;
    TW_TRY_STATUS(lib::reserve_exact(facts, n, "negative-fact input allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(texts.spans, n, "negative-fact input allocation failed"));
    const uint64_t individual_count = in.individuals.size();
    // Shared tail of the three loops below: finds provenance, renders, charges and stores. The
    // callers check the IDs and choose the predicate first. extra is a further byte charge, 16 for
    // a fact with one term and 28 for one with two.
    auto add = [&](uint32_t predicate, FactArguments arguments, std::span<const Digest> digests, uint64_t extra,
                   std::string_view unmapped) -> EncodedStatus {
        TW_TRY_ASSIGN(uint32_t provenance, record_provenance(in, digests));
        rules::IdList ids;
        TW_TRY_STATUS(lib::push_or_fail(ids, provenance, "negative-fact input allocation failed"));
        TW_TRY_ASSIGN(GroundFact fact, render_fact(in, predicate, arguments, std::move(ids), unmapped, texts, budget));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, extra));
        facts.push_back(std::move(fact));
        return {};
    };
    // The positive build walks the same list and skips the negated entries, so each class
    // assertion goes to exactly one of the two builders.
    for (const auto& a : items.class_assertions) {
        if (!a.content.negated) continue;
        if (a.content.individual >= individual_count)
            return common::fail(encoded_invariant_error("negated class-assertion individual ID is dangling"));
        TW_TRY_ASSIGN(uint32_t predicate, named_class_predicate_id(r.negated_class_predicates, a.content.class_symbol));
        TW_TRY_STATUS(add(predicate, FactArguments::one(a.content.individual), a.provenance, 16,
                          "scalar negated class-fact predicate mapping is incomplete"));
    }
    for (const auto& a : items.negative_object_property_assertions) {
        if (a.content.subject >= individual_count || a.content.object >= individual_count)
            return common::fail(
                encoded_invariant_error("named negative object-property assertion has a dangling individual ID"));
        TW_TRY_ASSIGN(uint32_t predicate, object_role_predicate_id(r.negated_object_role_predicates, a.content.property));
        TW_TRY_STATUS(add(predicate, FactArguments::pair(a.content.subject, a.content.object), a.provenance, 28,
                          "scalar negative-fact predicate mapping is incomplete"));
    }
    for (const auto& a : items.negative_data_property_assertions) {
        TW_TRY_STATUS(check_data_assertion(in, a.content, "named negative"));
        TW_TRY_ASSIGN(uint32_t predicate, data_role_predicate_id(r.negated_data_role_predicates, a.content.property));
        TW_TRY_STATUS(add(predicate,
                          FactArguments::with_data(a.content.individual, a.content.source_literal, a.content.data_identity),
                          a.provenance, 28, "scalar negative data-fact predicate mapping is incomplete"));
    }
    TW_TRY_STATUS(sort_facts_by_text(facts, texts));
    // After sorting, equal texts are neighbours, so one pass finds every duplicate. The text
    // includes the provenance identifier, so the same atom from records with different provenance
    // stays as two facts; only a match in both is an error.
    for (size_t i = 1; i < facts.size(); ++i)
        if (texts.at(i) == texts.at(i - 1))
            return common::fail(encoded_invariant_error("negative facts contain duplicate identities"));
    uint64_t result_bytes = 0;
    if (__builtin_mul_overflow(uint64_t{facts.size()}, uint64_t{56}, &result_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, result_bytes));
    return facts;
}

}  // namespace tarnwick::encoded::named_classes::emission
