// Slices for the slice-program tests: one ontology written whole, cut into
// documents of its own (anonymous individuals in a scope per slice, mapped
// back to the first slice's scope), or selected from one whole document by
// include or exclude postings; and the assembled program text of a result,
// which is what every such run must agree on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "encoded/permanent_program/assembly.hpp"
#include "encoded/slices/slice_program.hpp"
#include "encoded_docs_fixture.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::slices::testing {

using W = encoded::testing::DocumentWriter;
using Doc = encoded::testing::EncodedDocument;
using Cut = std::vector<std::vector<size_t>>;

// One axiom; `scope` names the scope of the anonymous individuals it writes.
using Axiom = std::function<uint32_t(W&, uint8_t scope)>;

inline constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";

// Repeated calls with the same scope and the default key name the same individual, which is how
// separate axioms of one document come to share it.
inline uint32_t anonymous(W& w, uint8_t scope, std::string_view key = "x") {
    std::array<uint8_t, 32> bytes{};
    // All 32 bytes of the scope hold the same number, the form that scope_map_row writes for its
    // source and target.
    bytes.fill(scope);
    return w.anonymous_individual(bytes, key);
}
inline uint32_t cls(W& w, std::string_view name) { return w.entity("class", "http://x/" + std::string(name)); }
inline uint32_t ind(W& w, std::string_view name) { return w.entity("named_individual", "http://x/" + std::string(name)); }
inline uint32_t prop(W& w, std::string_view name) { return w.object_property("http://x/" + std::string(name)); }
inline uint32_t dprop(W& w, std::string_view name) { return w.data_property("http://x/" + std::string(name)); }
// The lexical form is passed on as given, and the datatype entity is requested from the same
// writer that will hold the literal.
inline uint32_t integer(W& w, std::string_view lexical) {
    return w.literal(lexical, w.entity("datatype", kXsdInteger));
}

// Every family the slice program compiles: classes, object and data
// properties with their characteristics, keys, assertions, an anonymous
// individual met in several axioms.
inline std::vector<Axiom> mixed_ontology() {
    using T = NodeTag;
    // The empty set operand shared by many axioms below. The lambdas that use it capture it by
    // copy, because they are called after this function has returned.
    const auto none = W::set({});
    std::vector<Axiom> axioms = {
        [](W& w, uint8_t) { return w.declaration(cls(w, "A")); },
        [](W& w, uint8_t) { return w.declaration(prop(w, "p")); },
        [](W& w, uint8_t) { return w.declaration(ind(w, "a")); },
        [](W& w, uint8_t) { return w.declaration(dprop(w, "d")); },
        [](W& w, uint8_t) { return w.sub_class_of(cls(w, "A"), cls(w, "B")); },
        [](W& w, uint8_t) { return w.sub_class_of(cls(w, "B"), cls(w, "C")); },
        [](W& w, uint8_t) {
            // D is a subclass of "some p to a C". Since p is also a subproperty of r below, axioms
            // about the two properties interact.
            const uint32_t some = w.add(T::ObjectSomeValuesFrom, {W::node(prop(w, "p")), W::node(cls(w, "C"))});
            return w.sub_class_of(cls(w, "D"), some);
        },
        [](W& w, uint8_t) {
            const uint32_t all = w.add(T::ObjectAllValuesFrom, {W::node(prop(w, "r")), W::node(cls(w, "B"))});
            return w.sub_class_of(cls(w, "E"), all);
        },
        [=](W& w, uint8_t) { return w.add(T::EquivalentClasses, {W::set({cls(w, "E"), cls(w, "F")}), none}); },
        [=](W& w, uint8_t) {
            // Being disjoint with the complement of B puts every F inside B, so this states a
            // subclass relation through a negation.
            const uint32_t not_b = w.add(T::ObjectComplementOf, {W::node(cls(w, "B"))});
            return w.add(T::DisjointClasses, {W::set({cls(w, "F"), not_b}), none});
        },
        [=](W& w, uint8_t) {
            return w.add(T::DisjointUnion, {W::node(cls(w, "G")), W::set({cls(w, "H"), cls(w, "I")}), none});
        },
        [](W& w, uint8_t) { return w.object_property_domain(prop(w, "p"), cls(w, "A")); },
        [](W& w, uint8_t) { return w.object_property_range(prop(w, "q"), cls(w, "B")); },
        [](W& w, uint8_t) { return w.object_property_characteristic(T::FunctionalObjectProperty, prop(w, "q")); },
        [](W& w, uint8_t) { return w.object_property_characteristic(T::InverseFunctionalObjectProperty, prop(w, "u")); },
        [](W& w, uint8_t) { return w.sub_object_property_of(prop(w, "p"), prop(w, "r")); },
        [](W& w, uint8_t) { return w.inverse_object_properties(prop(w, "p"), prop(w, "pi")); },
        [](W& w, uint8_t) { return w.object_property_characteristic(T::TransitiveObjectProperty, prop(w, "r")); },
        [](W& w, uint8_t) {
            // A p step followed by a q step implies s, so the left side is a chain and not a
            // single property.
            return w.sub_object_property_of(w.property_chain({prop(w, "p"), prop(w, "q")}), prop(w, "s"));
        },
        [](W& w, uint8_t) { return w.disjoint_object_properties({prop(w, "q"), prop(w, "t")}); },
        [](W& w, uint8_t) { return w.object_property_characteristic(T::IrreflexiveObjectProperty, prop(w, "t")); },
        [](W& w, uint8_t) { return w.object_property_characteristic(T::AsymmetricObjectProperty, prop(w, "t")); },
        [](W& w, uint8_t) { return w.sub_data_property_of(dprop(w, "d"), dprop(w, "e")); },
        [](W& w, uint8_t) { return w.data_property_domain(dprop(w, "d"), cls(w, "C")); },
        [](W& w, uint8_t) { return w.data_property_range(dprop(w, "d"), w.entity("datatype", kXsdInteger)); },
        [](W& w, uint8_t) { return w.functional_data_property(dprop(w, "d")); },
        [](W& w, uint8_t) { return w.disjoint_data_properties({dprop(w, "d"), dprop(w, "f")}); },
        [=](W& w, uint8_t) { return w.add(T::HasKey, {W::node(cls(w, "A")), W::set({prop(w, "p")}), none, none}); },
        [=](W& w, uint8_t) { return w.add(T::ClassAssertion, {W::node(cls(w, "A")), W::node(ind(w, "a")), none}); },
        [=](W& w, uint8_t) { return w.add(T::ClassAssertion, {W::node(cls(w, "B")), W::node(ind(w, "b")), none}); },
        [=](W& w, uint8_t scope) {
            // The first of three axioms that mention the anonymous individual; the p assertion
            // from a and the e assertion with value 2 are the others. A cut that separates them
            // gives the individual a different scope in each slice, and only the scope maps join
            // it again.
            return w.add(T::ClassAssertion, {W::node(cls(w, "C")), W::node(anonymous(w, scope)), none});
        },
        [=](W& w, uint8_t scope) {
            return w.add(T::ObjectPropertyAssertion,
                         {W::node(prop(w, "p")), W::node(ind(w, "a")), W::node(anonymous(w, scope)), none});
        },
        [=](W& w, uint8_t) {
            // States that q does not hold from a to b, the two individuals that are also declared
            // different at the end of this list.
            return w.add(T::NegativeObjectPropertyAssertion,
                         {W::node(prop(w, "q")), W::node(ind(w, "a")), W::node(ind(w, "b")), none});
        },
        [=](W& w, uint8_t) {
            return w.add(T::DataPropertyAssertion, {W::node(dprop(w, "d")), W::node(ind(w, "b")),
                                                    W::node(integer(w, "1")), none});
        },
        [=](W& w, uint8_t scope) {
            return w.add(T::DataPropertyAssertion, {W::node(dprop(w, "e")), W::node(anonymous(w, scope)),
                                                    W::node(integer(w, "2")), none});
        },
        [=](W& w, uint8_t) { return w.add(T::SameIndividual, {W::set({ind(w, "a"), ind(w, "c")}), none}); },
        [=](W& w, uint8_t) { return w.add(T::DifferentIndividuals, {W::set({ind(w, "a"), ind(w, "b")}), none}); },
    };
    // The other declarations, last, so that the positions above stay put:
    // an ontology inside the profile declares what it uses.
    for (const char* c : {"B", "C", "D", "E", "F", "G", "H", "I"})
        axioms.push_back([c](W& w, uint8_t) { return w.declaration(cls(w, c)); });
    // A, p, a and d are left out of these four loops because the list already opens with their
    // declarations. The loops add 18 axioms at positions 37 to 54, which makes 55 in all.
    for (const char* p : {"q", "r", "s", "t", "u", "pi"})
        axioms.push_back([p](W& w, uint8_t) { return w.declaration(prop(w, p)); });
    for (const char* d : {"e", "f"})
        axioms.push_back([d](W& w, uint8_t) { return w.declaration(dprop(w, d)); });
    for (const char* i : {"b", "c"})
        axioms.push_back([i](W& w, uint8_t) { return w.declaration(ind(w, i)); });
    return axioms;
}

// The bytes of one slice, owned; `scope_maps` are wire maps (64-byte rows).
struct SliceBytes {
    Doc doc;
    // 0 leaves the postings empty and takes the whole document, 1 includes the listed roots, and 2
    // excludes them.
    uint8_t mode = 0;
    // Root ids as postings_of writes them, four bytes each.
    std::vector<uint8_t> postings;
    std::vector<std::vector<uint8_t>> scope_maps;
};

// A map of one row sending `source` (filled) to `target` (filled).
inline std::vector<uint8_t> scope_map_row(uint8_t source, uint8_t target) {
    // The row is filled with the source first, then its second half is overwritten.
    // scope_map_row(2, 1) gives 32 bytes of 2 followed by 32 bytes of 1.
    std::vector<uint8_t> row(64, source);
    std::fill(row.begin() + 32, row.end(), target);
    return row;
}

// Gives the positions 0 to n - 1, so all_axioms(3) is {0, 1, 2}. As the only part of a cut, it
// puts the whole ontology into one slice.
inline std::vector<size_t> all_axioms(size_t n) {
    std::vector<size_t> all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    return all;
}

// Slice k a document of the axioms cut[k], its anonymous individuals in
// scope k + 1, mapped to scope 1 from the second slice on.
inline std::vector<SliceBytes> cut_slices(const std::vector<Axiom>& axioms, const Cut& cut) {
    std::vector<SliceBytes> out;
    for (size_t k = 0; k < cut.size(); ++k) {
        // A fresh writer for each slice keeps the documents independent: an entity used in two
        // slices is written in both.
        W w;
        // The scope is a single byte, so a cut must have at most 255 parts for the scopes to stay
        // distinct and nonzero.
        const uint8_t scope = static_cast<uint8_t>(k + 1);
        // Axioms are written in the order the part lists them. A position that no part lists is
        // missing from the result, so a cut meant to keep the whole ontology must cover every
        // position.
        for (size_t i : cut[k]) w.axiom(axioms[i](w, scope));
        SliceBytes slice;
        slice.doc = w.finish();
        // The first slice already uses scope 1, the common target, and needs no map. The second
        // writes scope 2 and carries a row from 2 to 1, the third a row from 3 to 1.
        if (k > 0) slice.scope_maps.push_back(scope_map_row(scope, 1));
        out.push_back(std::move(slice));
    }
    return out;
}

// Each id is written low byte first: 258 becomes the bytes 2, 1, 0, 0.
inline std::vector<uint8_t> postings_of(const std::vector<uint32_t>& roots) {
    std::vector<uint8_t> out;
    for (uint32_t r : roots)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(r >> (8 * b)));
    return out;
}

// Every slice the whole ontology in one document; slice k includes the roots
// of cut[k] (mode 1) or excludes all the others (mode 2).
inline std::vector<SliceBytes> selected_slices(const std::vector<Axiom>& axioms, const Cut& cut, uint8_t mode) {
    W w;
    std::vector<uint32_t> handles;
    // All axioms are written with scope 1 into one document, so the anonymous individual is
    // already shared and these slices carry no scope maps.
    for (const Axiom& axiom : axioms) handles.push_back(w.axiom(axiom(w, 1)));
    const Doc doc = w.finish();
    std::vector<uint32_t> node_ids;
    for (uint32_t h : handles) node_ids.push_back(w.node_id(h));
    std::vector<uint32_t> sorted = node_ids;
    std::sort(sorted.begin(), sorted.end());
    auto root_id = [&](size_t axiom) {
        // A root id is the one-based rank of the axiom's node id among those of all axioms, not
        // the node id itself. With node ids 40, 10 and 25 for axioms 0, 1 and 2, the sorted order
        // is 10, 25, 40 and the root ids are 3, 1 and 2.
        return static_cast<uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), node_ids[axiom]) - sorted.begin() + 1);
    };
    std::vector<SliceBytes> out;
    for (const std::vector<size_t>& part : cut) {
        std::vector<uint32_t> roots;
        if (mode == 1) {
            for (size_t i : part) roots.push_back(root_id(i));
        } else {
            // Collects the complement of the part. With three axioms and the part {0, 2}, only the
            // root of axiom 1 is listed for exclusion, so both modes select the same axioms.
            for (size_t i = 0; i < axioms.size(); ++i)
                if (std::find(part.begin(), part.end(), i) == part.end()) roots.push_back(root_id(i));
        }
        // Ids follow node order while the part follows axiom order, so they are sorted to make the
        // postings ascend however the part was listed.
        std::sort(roots.begin(), roots.end());
        SliceBytes slice;
        slice.doc = doc;
        slice.mode = mode;
        slice.postings = postings_of(roots);
        out.push_back(std::move(slice));
    }
    return out;
}

// Byte-view slices over `bytes`, which must outlive them.
inline std::vector<symbols::EncodedSlice<ByteView>> byte_slices(const std::vector<SliceBytes>& bytes) {
    std::vector<symbols::EncodedSlice<ByteView>> out;
    for (const SliceBytes& b : bytes) {
        symbols::EncodedSlice<ByteView> slice;
        slice.columns = b.doc.byte_columns();
        slice.posting_mode = b.mode;
        // With mode 0 the postings are empty, and the handle has length zero.
        slice.root_postings = ByteView::Handle{b.postings.data(), b.postings.size()};
        slice.root_postings_length = b.postings.size();
        for (const std::vector<uint8_t>& map : b.scope_maps) {
            slice.anonymous_scope_maps.push_back({ByteView::Handle{map.data(), map.size()}, map.size()});
            // Adds up the bytes of all maps of the slice, 64 for a single map of one row.
            slice.context_byte_count += map.size();
        }
        out.push_back(std::move(slice));
    }
    return out;
}

// The canonical text of the program assembled from `output`, or the error
// that stopped it, prefixed so that the two never compare equal.
inline std::string assembled_text(SliceProgramOutput&& output) {
    permanent_program::ParityCheckpoints checkpoints;
    // The output is moved into the assembly input and must not be used afterwards. The empty
    // braces select the default limits.
    auto assembled = permanent_program::assemble_permanent_program(permanent_program_input(std::move(output)), {},
                                                                   checkpoints);
    if (!assembled.ok()) return "assembly failed: " + assembled.error().message();
    std::string text;
    // The writer appends to the string it was given, so the text is complete once this call
    // returns.
    rules::IrJsonWriter(text).program(assembled->program, assembled->transition_orders);
    return text;
}

// Turns a failure of either stage into text, so that runs can be compared as plain strings. Two
// runs that fail with the same message also compare equal, so equality alone does not show that a
// program was produced.
inline std::string outcome_text(lib::NativeResult<SliceProgramOutput>&& result) {
    if (!result.ok()) return "slice program failed: " + result.error().message;
    return assembled_text(std::move(*result));
}

}  // namespace tarnwick::encoded::slices::testing
