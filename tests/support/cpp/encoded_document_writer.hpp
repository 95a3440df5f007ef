// A writer of encoded columnar documents for tests, fuzzing and benchmarks.
// Callers build nodes bottom-up (a node may reference only nodes made before
// it), so every node's canonical bytes are known when it is made; equal
// structures collapse into one node, and `finish` numbers the nodes in the
// canonical order the validator demands. The Python writer in the test
// support package follows the same rules and must produce the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/columns.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::testing {

// The OWL namespace, for fixtures that name built-in entities.
inline constexpr std::string_view kOwl = "http://www.w3.org/2002/07/owl#";

struct EncodedDocument {
    std::array<std::vector<uint8_t>, kColumnCount> columns;

    std::vector<uint8_t>& operator[](Column c) { return columns[static_cast<size_t>(c)]; }
    const std::vector<uint8_t>& operator[](Column c) const { return columns[static_cast<size_t>(c)]; }
    EncodedColumns<ByteView> byte_columns() const;
};

struct WriterField {
    ComponentKind kind = ComponentKind::none;
    uint32_t node = 0;            // handle, for node references
    std::vector<uint8_t> bytes;   // scalar payload as stored
    std::vector<uint32_t> items;  // handles, for collections
};

class DocumentWriter {
public:
    static WriterField none();
    static WriterField node(uint32_t handle);
    static WriterField text(std::string_view text);
    static WriterField bytes(std::span<const uint8_t> bytes);
    static WriterField integer(uint64_t value);
    // A stored magnitude as given (for tests of non-minimal forms).
    static WriterField integer_bytes(std::vector<uint8_t> little_endian);
    static WriterField enumeration(std::string_view word);
    static WriterField set(std::vector<uint32_t> handles);
    static WriterField sequence(std::vector<uint32_t> handles);

    // Returns the handle of the node; an equal node made earlier is reused.
    uint32_t add(NodeTag tag, std::vector<WriterField> fields);
    void root(RootKind kind, uint32_t handle);

    // Shorthands for the common constructs.
    uint32_t iri(std::string_view text);
    uint32_t entity(std::string_view kind_word, std::string_view iri_text);
    uint32_t declaration(uint32_t entity, std::vector<uint32_t> annotations = {});
    uint32_t sub_class_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations = {});
    uint32_t anonymous_individual(std::span<const uint8_t> scope32, std::string_view key);
    uint32_t literal(std::string_view lexical, uint32_t datatype, std::optional<std::string_view> language = {});
    uint32_t annotation(uint32_t property, uint32_t value, std::vector<uint32_t> annotations = {});
    // Roots `handle` as an axiom and returns it.
    uint32_t axiom(uint32_t handle);

    // Property expressions and the property axioms of the tag schema. The
    // axiom shorthands make the node only; root it with `axiom`.
    uint32_t object_property(std::string_view iri_text);
    uint32_t data_property(std::string_view iri_text);
    uint32_t object_inverse_of(uint32_t property);
    uint32_t property_chain(std::vector<uint32_t> members);
    uint32_t sub_object_property_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations = {});
    uint32_t equivalent_object_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations = {});
    uint32_t disjoint_object_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations = {});
    uint32_t inverse_object_properties(uint32_t first, uint32_t second, std::vector<uint32_t> annotations = {});
    uint32_t object_property_domain(uint32_t property, uint32_t class_expression,
                                    std::vector<uint32_t> annotations = {});
    uint32_t object_property_range(uint32_t property, uint32_t class_expression,
                                   std::vector<uint32_t> annotations = {});
    // One of the seven one-property characteristics, FunctionalObjectProperty
    // to TransitiveObjectProperty.
    uint32_t object_property_characteristic(NodeTag tag, uint32_t property, std::vector<uint32_t> annotations = {});
    uint32_t sub_data_property_of(uint32_t sub, uint32_t super, std::vector<uint32_t> annotations = {});
    uint32_t equivalent_data_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations = {});
    uint32_t disjoint_data_properties(std::vector<uint32_t> members, std::vector<uint32_t> annotations = {});
    uint32_t data_property_domain(uint32_t property, uint32_t class_expression,
                                  std::vector<uint32_t> annotations = {});
    uint32_t data_property_range(uint32_t property, uint32_t data_range, std::vector<uint32_t> annotations = {});
    uint32_t functional_data_property(uint32_t property, std::vector<uint32_t> annotations = {});

    const std::vector<uint8_t>& canonical_bytes(uint32_t handle) const { return nodes_[handle].bytes; }
    // One-based node ID of a handle in the finished document.
    uint32_t node_id(uint32_t handle) const;
    size_t node_count() const { return nodes_.size(); }

    EncodedDocument finish() const;
    // The same document with the nodes numbered in the given order of
    // handles (a permutation of all handles); for tests of the order check.
    EncodedDocument finish_in_order(const std::vector<uint32_t>& handles) const;
    // Handles in canonical order (ascending canonical bytes).
    std::vector<uint32_t> canonical_order() const { return order(); }

private:
    struct Node {
        uint16_t tag;
        std::vector<WriterField> fields;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint32_t> order() const;

    std::vector<Node> nodes_;
    std::map<std::vector<uint8_t>, uint32_t, BytesLess> by_bytes_;
    std::vector<std::pair<uint8_t, uint32_t>> roots_;
};

}  // namespace tarnwick::encoded::testing
