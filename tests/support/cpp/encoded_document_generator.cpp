/*
 * Turns a stream of bytes into an encoded document by walking the tag schema. Each drawn root
 * constructor goes to make, which builds a node field by field; fields that refer to other nodes
 * go through fill, which settles on an entity or a tag and calls make again one level deeper.
 * Children enter the shared writer before their parent, because the parent's fields hold their
 * numbers. Reader and writer are shared by the whole walk, so the order of draws is part of the
 * mapping from bytes to document, and moving one changes what later bytes mean.
 */
#include "encoded_document_generator.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "encoded/tag_schema.hpp"

namespace tarnwick::testing {

namespace {

using encoded::ComponentKind;
using encoded::FieldShape;
using encoded::NodeTag;
using encoded::SchemaRole;
using encoded::testing::DocumentWriter;
using encoded::testing::WriterField;

// The pool is small and shared by all entity kinds, so one IRI can turn up as, say, both a class
// and a property.
const char* const kNames[] = {"A", "B", "C", "p", "q", "d", "a", "b"};
const char* const kDatatypes[] = {
    "http://www.w3.org/2001/XMLSchema#integer", "http://www.w3.org/2001/XMLSchema#string",
    "http://www.w3.org/2001/XMLSchema#decimal", "http://www.w3.org/2001/XMLSchema#boolean",
    "http://www.w3.org/2001/XMLSchema#dateTime", "http://www.w3.org/2002/07/owl#real",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral", "http://www.w3.org/2000/01/rdf-schema#Literal",
};
const char* const kFacets[] = {
    "http://www.w3.org/2001/XMLSchema#minInclusive", "http://www.w3.org/2001/XMLSchema#maxExclusive",
    "http://www.w3.org/2001/XMLSchema#length", "http://www.w3.org/2001/XMLSchema#pattern",
};
// Drawn independently of the datatype, so "abc" may be paired with xsd:integer.
const char* const kLexicals[] = {"1", "0", "-3", "42", "abc", "", "true", "2020-01-01T00:00:00Z", "1.5", "a+"};
const char* const kOwlThing = "http://www.w3.org/2002/07/owl#Thing";

// N is deduced from the table, so a table can grow without touching its callers, though the same
// bytes may then pick other words.
template <size_t N>
const char* pick(ByteReader& in, const char* const (&words)[N]) {
    return words[in.below(static_cast<uint32_t>(N))];
}

// Roles an Entity of some kind may fill, and the kind it must then have
// (nothing for roles no Entity fills).
std::optional<encoded::EntityKind> entity_kind_for(SchemaRole role, ByteReader& in) {
    using K = encoded::EntityKind;
    switch (role) {
        // The only role here that spends a draw. The cast takes 0 to 5 as enumerator values, so it
        // depends on how EntityKind is numbered.
        case SchemaRole::entity: return static_cast<K>(in.below(6));
        case SchemaRole::class_:
        case SchemaRole::class_expression: return K::class_;
        case SchemaRole::datatype:
        case SchemaRole::data_range: return K::datatype;
        case SchemaRole::object_property:
        case SchemaRole::object_property_expression:
        case SchemaRole::sub_object_property_expression: return K::object_property;
        case SchemaRole::data_property: return K::data_property;
        case SchemaRole::annotation_property: return K::annotation_property;
        case SchemaRole::individual:
        case SchemaRole::rule_individual_argument: return K::named_individual;
        default: return std::nullopt;
    }
}

// The tags that fill a role by their tag alone, as the validator's role check reads them.
std::vector<NodeTag> tags_for(SchemaRole role) {
    using T = NodeTag;
    // Inclusive at both ends and ordered by numeric tag value. Values without a schema are
    // skipped, so gaps in the numbering do no harm, but a new tag numbered inside a range joins
    // that role.
    auto range = [](T first, T last) {
        std::vector<T> out;
        for (uint16_t t = encoded::tag_value(first); t <= encoded::tag_value(last); ++t)
            if (encoded::find_node_tag_schema(t)) out.push_back(static_cast<T>(t));
        return out;
    };
    switch (role) {
        case SchemaRole::iri: return {T::IRI};
        case SchemaRole::literal: return {T::Literal};
        case SchemaRole::annotation: return {T::Annotation};
        case SchemaRole::object_property_expression: return {T::ObjectInverseOf};
        case SchemaRole::sub_object_property_expression: return {T::ObjectInverseOf, T::ObjectPropertyChain};
        case SchemaRole::facet_restriction: return {T::FacetRestriction};
        case SchemaRole::data_range: return range(T::DataIntersectionOf, T::DatatypeRestriction);
        case SchemaRole::class_expression: return range(T::ObjectIntersectionOf, T::DataExactCardinality);
        case SchemaRole::individual: return {T::AnonymousIndividual};
        case SchemaRole::annotation_value: return {T::IRI, T::AnonymousIndividual, T::Literal};
        case SchemaRole::annotation_subject: return {T::IRI, T::AnonymousIndividual};
        case SchemaRole::rule_individual_argument: return {T::AnonymousIndividual, T::Variable};
        case SchemaRole::rule_data_argument: return {T::Literal, T::Variable};
        case SchemaRole::rule_atom: return range(T::ClassAtom, T::DifferentIndividualsAtom);
        // Empty for roles such as class_ or data_property, which fill then meets with an entity.
        default: return {};
    }
}

class Generator {
public:
    Generator(ByteReader& in, const EncodedGeneratorLimits& limits) : in_(in), limits_(limits) {}

    // Call once per generator: the writer gathers the nodes of all roots and is not reset between
    // runs.
    encoded::testing::EncodedDocument run() {
        const uint32_t roots = in_.between(1, limits_.max_roots);
        for (uint32_t i = 0; i < roots; ++i) {
            const auto& c = encoded::kRootConstructors[in_.below(encoded::kRootConstructors.size())];
            w_.root(c.kind, make(c.tag, 0));
        }
        return w_.finish();
    }

private:
    // Eight draws in ten give an example.org name; the other two let any kind of entity carry a
    // datatype IRI or owl:Thing.
    std::string iri_text() {
        const uint32_t r = in_.below(10);
        if (r == 0) return pick(in_, kDatatypes);
        if (r == 1) return kOwlThing;
        return std::string("http://example.org/") + pick(in_, kNames);
    }

    uint32_t entity(encoded::EntityKind kind) {
        // The chance is drawn for datatypes only. About 73 in 100 of them get a listed datatype:
        // 70 here, plus a tenth of the remaining 30 through iri_text.
        const std::string iri =
            kind == encoded::EntityKind::datatype && in_.chance(70) ? pick(in_, kDatatypes) : iri_text();
        return w_.entity(encoded::entity_kind_word(kind), iri);
    }

    // A node for `role`: an entity where one fits (always at the depth
    // limit), otherwise one of the tags that fill the role.
    uint32_t fill(SchemaRole role, uint32_t depth) {
        const std::vector<NodeTag> tags = tags_for(role);
        // The chance comes last, so it is drawn only when both an entity and a tag are possible
        // and depth allows either. With max_depth 3, expressions nest at depths 1, 2 and 3, and a
        // class expression asked for at depth 3 becomes a class. Roles without an entity kind,
        // such as literal, still make a node past the limit.
        if (auto kind = entity_kind_for(role, in_); kind && (tags.empty() || depth >= limits_.max_depth || in_.chance(55)))
            return entity(*kind);
        if (tags.empty()) return w_.iri(iri_text());
        return make(tags[in_.below(static_cast<uint32_t>(tags.size()))], depth + 1);
    }

    WriterField scalar(NodeTag tag, ComponentKind kind, size_t field) {
        switch (kind) {
            case ComponentKind::text:
                if (tag == NodeTag::IRI) return DocumentWriter::text(iri_text());
                if (tag == NodeTag::FacetRestriction) return DocumentWriter::text(pick(in_, kFacets));
                return DocumentWriter::text(pick(in_, kLexicals));
            case ComponentKind::bytes: {
                // The first field is a 32-byte scope with three possible values, later ones a key
                // from k0 to k3. So few combinations make separate nodes often coincide.
                if (field == 0) {
                    std::array<uint8_t, 32> scope{};
                    scope[0] = static_cast<uint8_t>(in_.below(3));
                    return DocumentWriter::bytes(scope);
                }
                const uint8_t key[] = {'k', static_cast<uint8_t>('0' + in_.below(4))};
                return DocumentWriter::bytes(key);
            }
            case ComponentKind::integer: return DocumentWriter::integer(in_.below(4));
            default: return DocumentWriter::none();
        }
    }

    uint32_t make(NodeTag tag, uint32_t depth) {
        // Literals bypass the schema loop and use the writer's own call. Datatype, language and
        // lexical form are drawn in that order, none depending on another.
        if (tag == NodeTag::Literal) {
            const uint32_t datatype = entity(encoded::EntityKind::datatype);
            std::optional<std::string_view> language;
            if (in_.chance(15)) language = "en";
            return w_.literal(pick(in_, kLexicals), datatype, language);
        }
        const encoded::NodeTagSchema* schema = encoded::find_node_tag_schema(encoded::tag_value(tag));
        std::vector<WriterField> fields;
        // A tag without a schema yields a node with no fields.
        for (size_t i = 0; schema && i < schema->fields.size(); ++i) {
            const encoded::FieldSchema& f = schema->fields[i];
            // Meaningful only for node, set and sequence fields; for scalar fields the same number
            // is read as a ComponentKind instead.
            const auto role = static_cast<SchemaRole>(f.role);
            switch (f.shape) {
                case FieldShape::scalar: fields.push_back(scalar(tag, static_cast<ComponentKind>(f.role), i)); break;
                case FieldShape::entity_kind:
                    fields.push_back(DocumentWriter::enumeration(encoded::kEntityKindWords[in_.below(6)]));
                    break;
                case FieldShape::optional_text:
                    fields.push_back(in_.chance(20) ? DocumentWriter::text("en") : DocumentWriter::none());
                    break;
                case FieldShape::node: fields.push_back(DocumentWriter::node(fill(role, depth))); break;
                case FieldShape::canonical_set:
                case FieldShape::sequence: {
                    // Annotations stay rare and shallow; other collections
                    // mostly hold two items, as the constructs they encode do,
                    // and never fewer than their construct needs (a set whose
                    // picks coincide may still come out short).
                    const bool annotations = role == SchemaRole::annotation;
                    // With max_items 3 and no minimum, the count is 2 to 3 when the chance hits
                    // and 0 to 3 otherwise. The min below keeps the range valid for small limits:
                    // with max_items 1 the count is 1 on a hit, even if the construct needs two.
                    const uint32_t least = std::max<uint32_t>(f.minimum_items, in_.chance(80) ? 2 : 0);
                    // Only nodes made at depth 0, the roots, can carry an annotation, so
                    // annotations are never themselves annotated. The chance is drawn before the
                    // depth test and so costs its draw at every depth.
                    const uint32_t count = annotations ? (in_.chance(15) && depth < 1 ? 1 : 0)
                                                       : in_.between(std::min(least, limits_.max_items),
                                                                     limits_.max_items);
                    std::vector<uint32_t> items;
                    // Depth is passed unchanged because fill adds the level itself.
                    for (uint32_t k = 0; k < count; ++k) items.push_back(fill(role, depth));
                    fields.push_back(f.shape == FieldShape::sequence ? DocumentWriter::sequence(items)
                                                                     : DocumentWriter::set(items));
                    break;
                }
            }
        }
        return w_.add(tag, std::move(fields));
    }

    ByteReader& in_;
    // Held by reference, so the limits must outlive the generator. A defaulted argument lives
    // until the end of the calling expression, which covers run.
    const EncodedGeneratorLimits& limits_;
    DocumentWriter w_;
};

}  // namespace

// The reader is left where the walk stopped, so a second call on it continues with the remaining
// bytes.
encoded::testing::EncodedDocument generate_encoded_document(ByteReader& in, const EncodedGeneratorLimits& limits) {
    return Generator(in, limits).run();
}

}  // namespace tarnwick::testing
