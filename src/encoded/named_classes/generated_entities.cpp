// The digest is streamed over the tag, the namespace text, the words and the
// key, never over a concatenation, so a long key costs no second copy.
#include "encoded/named_classes/generated_entities.hpp"

#include <algorithm>
#include <bit>

#include "common/checked.hpp"
#include "common/sha256.hpp"
#include "encoded/columns.hpp"
#include "encoded/symbols/entity_symbols.hpp"
#include "encoded/tag_schema.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

// Hashed ahead of everything else, so changing this text changes every generated digest and with
// it every generated IRI.
constexpr std::string_view kDefinitionDigestTag = "tarnwick:normalization-definition:v1";

// All that differs between generated classes and generated datatypes, so that one routine can make
// both. The last four fields are the error messages reported for each kind.
struct EntityWords {
    std::string_view digest_word;   // "class" / "data"
    std::string_view iri_prefix;
    std::string_view kind_word;     // Entity kind enum
    std::string_view display_prefix;
    const char* digest_overflow;
    const char* iri_overflow;
    const char* iri_allocation;
    const char* display_allocation;
};

constexpr EntityWords kClassWords{"class",
                                  kGeneratedClassIriPrefix,
                                  "class",
                                  "class:",
                                  "definition digest work overflowed",
                                  "generated class IRI overflowed",
                                  "generated class IRI allocation failed",
                                  "generated class display allocation failed"};
// The digest word is "data" while the entity kind is "datatype". The digest word also differs from
// the class one, so a class and a datatype made from the same key hash different input.
constexpr EntityWords kDataWords{"data",
                                 kGeneratedDataIriPrefix,
                                 "datatype",
                                 "datatype:",
                                 "data definition digest work overflowed",
                                 "generated data IRI overflowed",
                                 "generated data IRI allocation failed",
                                 "generated data display allocation failed"};

std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Derives the IRI from namespace, polarity and key alone, so equal input gives the same entity on
// every call. The digest is taken first, the IRI is spelled from it, and the canonical key and
// display text are then built around that IRI. Work and bytes are charged to the budget along the
// way, and the first failed charge ends the call.
EncodedResult<GeneratedEntity> generated_entity(const EntityWords& words, const NamespaceBytes& ns,
                                                std::span<const uint8_t> key, bool negative,
                                                NamedClassBudget& budget) {
    const std::string ns_hex = common::hex_lower(ns);
    const std::string_view polarity = negative ? "negative" : "positive";
    static constexpr uint8_t kZero = 0;
    const std::span<const uint8_t> zero(&kZero, 1);

    // A zero byte follows each field but the last, so that text cannot shift from one field to its
    // neighbour and hash alike. The key comes last and needs no end mark.
    common::Sha256State state;
    common::sha256_update(state, kDefinitionDigestTag);
    common::sha256_update(state, zero);
    common::sha256_update(state, ns_hex);
    common::sha256_update(state, zero);
    common::sha256_update(state, words.digest_word);
    common::sha256_update(state, zero);
    common::sha256_update(state, polarity);
    common::sha256_update(state, zero);
    common::sha256_update(state, key);
    // Counts the bytes streamed above: 64 for the namespace in hexadecimal and 8 for the polarity,
    // as "negative" and "positive" are equally long. For a class this is 36+1+64+1+5+1+8+1 = 117,
    // so a key of 100 bytes is charged 217 units. A change to the hashed fields must be repeated
    // here.
    const uint64_t fixed = kDefinitionDigestTag.size() + 1 + 64 + 1 + words.digest_word.size() + 1 + 8 + 1;
    const auto hashed = common::checked_add(fixed, uint64_t{key.size()});
    if (!hashed) return common::fail(lib::encoded_resource_limit_error(words.digest_overflow));
    TW_TRY_STATUS(charge_named_class_work_units(budget, *hashed));
    const Digest digest = common::sha256_finalize(std::move(state));

    // Prefix, namespace, colon, polarity, colon and digest: 138 characters beyond the prefix. The
    // same figure sizes the charge, the reservation and the display text, so it must match the
    // appends below.
    const uint64_t iri_length = words.iri_prefix.size() + 64 + 1 + polarity.size() + 1 + 64;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, iri_length));
    std::string iri;
    TW_TRY_STATUS(lib::guard_allocation(words.iri_allocation, [&] {
        iri.reserve(iri_length);
        iri.append(words.iri_prefix);
        iri.append(ns_hex);
        iri.push_back(':');
        iri.append(polarity);
        iri.push_back(':');
        append_hex_sha256(iri, digest);
    }));

    // Entity(kind enum, IRI(text)), exactly as the canonical encoding
    // writes an entity node of a document. Both buffers are sized once for
    // what they will hold (two tag bytes and at most ten length bytes a
    // frame); grown from eight bytes they took several blocks each. The
    // bytes are charged as they are written, the spare room not at all.
    constexpr uint64_t kFrameRoom = 12;
    StructuralKey inner;
    GeneratedEntity entity;
    TW_TRY_STATUS(lib::guard_allocation(words.iri_allocation, [&] {
        inner.reserve(static_cast<size_t>(iri_length + kFrameRoom));
        // Around the IRI and the kind word go five tag bytes and three lengths of at most ten
        // bytes each, 35 bytes at most, which three times the frame room of 12 covers.
        entity.key.reserve(static_cast<size_t>(iri_length + words.kind_word.size() + 3 * kFrameRoom));
    }));
    // The IRI node is finished in a buffer of its own first, because the entity key takes it in as
    // one frame and needs its whole length for that.
    TW_TRY_STATUS(push_canonical_key_byte(inner, static_cast<uint8_t>(NodeTag::IRI), budget));
    TW_TRY_STATUS(push_canonical_key_byte(inner, static_cast<uint8_t>(ComponentKind::text), budget));
    TW_TRY_STATUS(push_canonical_key_frame(inner, as_bytes(iri), budget));
    TW_TRY_STATUS(push_canonical_key_byte(entity.key, static_cast<uint8_t>(NodeTag::Entity), budget));
    TW_TRY_STATUS(push_canonical_key_byte(entity.key, static_cast<uint8_t>(ComponentKind::enumeration), budget));
    TW_TRY_STATUS(push_canonical_key_frame(entity.key, as_bytes(words.kind_word), budget));
    TW_TRY_STATUS(push_canonical_key_byte(entity.key, static_cast<uint8_t>(ComponentKind::node), budget));
    TW_TRY_STATUS(push_canonical_key_frame(entity.key, inner, budget));

    // The display text is the IRI behind its prefix, so "class:" adds 6 bytes and "datatype:" adds
    // 9.
    const uint64_t display_length = iri_length + words.display_prefix.size();
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, display_length));
    TW_TRY_STATUS(lib::guard_allocation(words.display_allocation, [&] {
        entity.display.reserve(display_length);
        entity.display.append(words.display_prefix);
        entity.display.append(iri);
    }));
    return entity;
}

// The units charged for one binary search among n sorted items: the base-two logarithm rounded up,
// plus one. For example, 5 and 8 items both give 4, 9 items give 5, and an empty or single-item
// list still costs 1.
uint64_t probes(uint64_t n) { return n < 2 ? 1 : static_cast<uint64_t>(std::bit_width(n - 1)) + 1; }

bool contains(std::span<const uint32_t> sorted, uint32_t id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

std::string display_of(std::string_view prefix, std::string_view iri) {
    std::string text(prefix);
    text.append(iri);
    return text;
}

}  // namespace

EncodedResult<GeneratedEntity> generated_class_definition(const NamespaceBytes& ns, std::span<const uint8_t> key,
                                                          bool negative, NamedClassBudget& budget) {
    return generated_entity(kClassWords, ns, key, negative, budget);
}

EncodedResult<GeneratedEntity> generated_data_definition(const NamespaceBytes& ns, std::span<const uint8_t> key,
                                                         bool negative, NamedClassBudget& budget) {
    return generated_entity(kDataWords, ns, key, negative, budget);
}

// Decides whether a source symbol survives into the generated domain. The two built-in classes and
// the literal datatype stay whether listed or not; others must appear in one of the two identifier
// lists, both of which must be ascending for the bisection.
bool is_retained_signature_symbol(std::span<const uint32_t> first, const rules::SymbolValue& symbol,
                                  std::span<const uint32_t> second) {
    // Built on the first call and kept, as this test runs for every source symbol in several
    // passes and would otherwise build three strings each time.
    static const std::string thing = display_of("class:", symbols::kOwlThing);
    static const std::string nothing = display_of("class:", symbols::kOwlNothing);
    static const std::string literal = display_of("datatype:", symbols::kRdfsLiteral);
    if (symbol.display == thing || symbol.display == nothing || symbol.display == literal) return true;
    return contains(first, symbol.identifier) || contains(second, symbol.identifier);
}

namespace {

// What the domain reads of a generated entity, wherever it lies.
std::span<const uint8_t> entity_key(const GeneratedEntity& e) { return e.key; }
std::string_view entity_display(const GeneratedEntity& e) { return e.display; }
// With these overloads the domain builder reads keys and displays straight from the definitions,
// with no separate entity list made first.
std::span<const uint8_t> entity_key(const GeneratedClassDefinition& d) { return d.generated_key; }
std::string_view entity_display(const GeneratedClassDefinition& d) { return d.generated_display; }
std::span<const uint8_t> entity_key(const GeneratedDataDefinition& d) { return d.generated_key; }
std::string_view entity_display(const GeneratedDataDefinition& d) { return d.generated_display; }

// Goes over the source symbols three times: to count the retained ones, to stage them, and to map
// each to its new identifier. All three use the same retention test, which must give the same
// answer each time for the count and the map to agree with the domain. Between the last two passes
// the staged symbols are sorted by key, merged where equal and numbered.
template <class ClassEntity, class DataEntity>
EncodedResult<GeneratedEntityDomain> build_entity_domain(const rules::SymbolDomain& source,
                                                         std::span<const uint32_t> declared,
                                                         std::span<const ClassEntity> classes,
                                                         std::span<const DataEntity> datatypes,
                                                         std::span<const uint32_t> reachable, NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;
    if (source.kind != rules::SymbolDomainKind::entity)
        return common::fail(encoded_invariant_error("generated definitions received a non-entity source domain"));
    const uint64_t search = probes(reachable.size());
    // One unit for the symbol itself and a search of the reachable list: with 5 reachable
    // identifiers the search is 4 and the step 5. It is charged whether or not the symbol is kept.
    const uint64_t step = search + 1;

    // Counting ahead lets the symbol limit be checked before any storage is taken, and gives the
    // staging list its exact size.
    uint64_t retained = 0;
    for (const rules::SymbolValue& symbol : source.values) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, step));
        if (is_retained_signature_symbol(declared, symbol, reachable)) ++retained;
    }
    // Duplicates are still counted here, so the limit applies to the symbols staged, which may be
    // more than the domain finally holds.
    auto total = common::checked_add(retained, uint64_t{classes.size()});
    if (total) total = common::checked_add(*total, uint64_t{datatypes.size()});
    if (!total) return common::fail(encoded_resource_limit_error("generated entity count overflowed"));
    TW_TRY_STATUS(check_named_class_limit(*total, budget.limits.entity_symbol_count, "entity symbol count"));

    auto ownership = [&](uint64_t key_length, uint64_t display_length) -> EncodedStatus {
        auto owned = common::checked_add(key_length, display_length);
        // Each symbol is charged a fixed 56 bytes beyond its text, so a 200-byte key with a
        // 150-byte display costs 406.
        if (owned) owned = common::checked_add(*owned, 56);
        if (!owned) return common::fail(err_named_class_owned_bytes_overflowed());
        return charge_named_class_owned_bytes(budget, *owned);
    };

    // The symbols are staged as views of the bytes where they lie, sorted
    // as views, and copied once into the domain: staged as copies, every
    // symbol was built, moved by the sort and moved again into place.
    struct Staged {
        // These views own nothing: the source domain and both generated groups must stay unchanged
        // until the copy into the result is done.
        std::string_view key;
        std::string_view display;
        bool generated = false;
        bool query_local = false;
    };
    std::vector<Staged> staged;
    TW_TRY_STATUS(lib::reserve_exact(staged, *total, "generated entity domain allocation failed"));
    // Where each group's run of staged symbols ends.
    size_t run_ends[3] = {0, 0, 0};
    size_t run = 0;
    for (const rules::SymbolValue& symbol : source.values) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, step));
        if (!is_retained_signature_symbol(declared, symbol, reachable)) continue;
        TW_TRY_STATUS(ownership(symbol.key.size(), symbol.display.size()));
        staged.push_back(Staged{symbol.key, symbol.display, symbol.generated, symbol.query_local});
    }
    // The first run ends here, and each call of stage_generated closes the next one. An empty
    // group repeats the end before it.
    run_ends[run++] = staged.size();
    auto stage_generated = [&](const auto& group) -> EncodedStatus {
        for (const auto& entity : group) {
            const std::span<const uint8_t> key = entity_key(entity);
            const std::string_view display = entity_display(entity);
            // A generated entity costs a single unit, since it is kept without a membership test.
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_STATUS(ownership(key.size(), display.size()));
            staged.push_back(
                Staged{std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), display, true, false});
        }
        run_ends[run++] = staged.size();
        return {};
    };
    TW_TRY_STATUS(stage_generated(classes));
    TW_TRY_STATUS(stage_generated(datatypes));
    // The full sort is charged even when the runs turn out to be in order, so the cost depends on
    // the number of symbols and not on their arrangement.
    TW_TRY_STATUS(charge_named_class_sort(budget, staged.size()));
    // A stable sort of the whole list, done as the stable merge of its three
    // runs (retained source symbols, generated classes, generated
    // datatypes), each stably sorted first: the runs usually arrive in key
    // order already.
    auto key_less = [](const Staged& a, const Staged& b) { return a.key < b.key; };
    // Both the stable sort and the merge may ask for scratch memory, hence the allocation guard
    // around them.
    TW_TRY_STATUS(lib::guard_allocation("generated entity domain allocation failed", [&] {
        size_t begin = 0;
        for (size_t end : run_ends) {
            if (!std::is_sorted(staged.begin() + static_cast<std::ptrdiff_t>(begin),
                                staged.begin() + static_cast<std::ptrdiff_t>(end), key_less))
                std::stable_sort(staged.begin() + static_cast<std::ptrdiff_t>(begin),
                                 staged.begin() + static_cast<std::ptrdiff_t>(end), key_less);
            // Everything before begin is already one sorted run, and the new run is merged into
            // it. With run ends 3, 5 and 5, the first pass sorts items 0 to 2, the second sorts 3
            // and 4 and merges them in, and the third adds an empty run that changes nothing.
            if (begin > 0)
                std::inplace_merge(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(begin),
                                   staged.begin() + static_cast<std::ptrdiff_t>(end), key_less);
            begin = end;
        }
    }));

    GeneratedEntityDomain out;
    out.domain.kind = rules::SymbolDomainKind::entity;
    TW_TRY_STATUS(lib::reserve_exact(out.domain.values, staged.size(), "generated entity result allocation failed"));
    for (const Staged& entry : staged) {
        // Sorting has put equal keys side by side, so comparing with the last value kept finds
        // every repeat. A repeat that agrees in display and both flags is folded away; one that
        // differs in any of them is an error, such as a source symbol not marked generated that
        // has the key of a generated class.
        if (!out.domain.values.empty() && std::string_view(out.domain.values.back().key) == entry.key) {
            const rules::SymbolValue& kept = out.domain.values.back();
            if (std::string_view(kept.display) == entry.display && kept.generated == entry.generated &&
                kept.query_local == entry.query_local)
                continue;
            return common::fail(encoded_invariant_error("generated entity collides with the source signature"));
        }
        // The identifier is the symbol's place in the result. Folded repeats use none up, so
        // identifiers run from 0 without gaps and ascend with the keys.
        const uint64_t id = out.domain.values.size();
        if (id > UINT32_MAX) return common::fail(encoded_resource_limit_error("generated entity ID exceeds u32"));
        TW_TRY_STATUS(lib::guard_allocation("generated entity domain allocation failed", [&] {
            out.domain.values.push_back(rules::SymbolValue{std::string(entry.key), std::string(entry.display),
                                                           static_cast<uint32_t>(id), entry.generated,
                                                           entry.query_local});
        }));
    }
    // Swapping with an empty vector gives the staging memory back before the map is allocated;
    // clearing it would keep the block.
    std::vector<Staged>().swap(staged);

    // Four bytes for each source symbol, dropped ones included, so 1000 source symbols cost 4000
    // bytes.
    const auto map_bytes = common::checked_mul(uint64_t{source.values.size()}, uint64_t{4});
    if (!map_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *map_bytes));
    TW_TRY_STATUS(lib::reserve_exact(out.source_entity_map, source.values.size(), "source entity map allocation failed"));
    // Each lookup is charged as a full binary search of the new domain, however few steps the walk
    // below takes.
    const uint64_t lookup = probes(out.domain.values.size());
    // The source symbols ascend, so each is found by walking on from where
    // the one before it was (searched afresh should they not ascend).
    auto walked = out.domain.values.begin();
    // The key of the last retained symbol; dropped symbols leave both it and the cursor alone.
    const std::string* previous = nullptr;
    for (const rules::SymbolValue& symbol : source.values) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, step));
        if (!is_retained_signature_symbol(declared, symbol, reachable)) {
            // Dropped symbols still take an entry, so that the map can be indexed by a symbol's
            // place in the source values.
            out.source_entity_map.push_back(kDroppedSourceEntity);
            continue;
        }
        TW_TRY_STATUS(charge_named_class_work_units(budget, lookup));
        auto below = [](const rules::SymbolValue& v, const std::string& key) {
            return std::string_view(v.key) < std::string_view(key);
        };
        auto it = out.domain.values.begin();
        // Walking on is right only for a strictly larger key, as everything before the cursor is
        // then known to be smaller. The first retained symbol, an equal key or a smaller one is
        // searched from the start.
        if (previous != nullptr && std::string_view(*previous) < std::string_view(symbol.key)) {
            it = walked;
            for (int steps = 0; it != out.domain.values.end() && below(*it, symbol.key); ++it)
                if (++steps == 16) {
                    // After sixteen values below the key, bisection takes over from the sixteenth,
                    // so a long gap does not cost a linear walk.
                    it = std::lower_bound(it, out.domain.values.end(), symbol.key, below);
                    break;
                }
        } else {
            it = std::lower_bound(out.domain.values.begin(), out.domain.values.end(), symbol.key, below);
        }
        // Cursor and previous key must move together: the cursor marks the first value not below
        // that key, which is what lets the next walk start there.
        walked = it;
        previous = &symbol.key;
        // A retained symbol was staged under the same test, so its key has to be in the domain.
        // The end is tested first because the iterator cannot be read there.
        if (it == out.domain.values.end() || it->key != symbol.key)
            return common::fail(encoded_invariant_error("source entity disappeared"));
        const uint64_t position = static_cast<uint64_t>(it - out.domain.values.begin());
        if (position > UINT32_MAX) return common::fail(encoded_resource_limit_error("source entity map exceeds u32"));
        out.source_entity_map.push_back(static_cast<uint32_t>(position));
    }
    return out;
}

}  // namespace

EncodedResult<GeneratedEntityDomain> build_generated_entity_domain(const rules::SymbolDomain& source,
                                                                   std::span<const uint32_t> declared,
                                                                   std::span<const GeneratedEntity> classes,
                                                                   std::span<const GeneratedEntity> datatypes,
                                                                   std::span<const uint32_t> reachable,
                                                                   NamedClassBudget& budget) {
    return build_entity_domain(source, declared, classes, datatypes, reachable, budget);
}

// Gives the domain that entities with the same keys and displays would give, but reads them in
// place, so the definitions must outlive the call while the result holds its own copies.
EncodedResult<GeneratedEntityDomain> build_generated_entity_domain_from_definitions(
    const rules::SymbolDomain& source, std::span<const uint32_t> declared,
    std::span<const GeneratedClassDefinition> classes, std::span<const GeneratedDataDefinition> datatypes,
    std::span<const uint32_t> reachable, NamedClassBudget& budget) {
    return build_entity_domain(source, declared, classes, datatypes, reachable, budget);
}

}  // namespace tarnwick::encoded::named_classes
