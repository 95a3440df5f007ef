// The atom compiler: one datatype, restriction or enumeration node becomes
// one literal. Each atom key is compiled once per data-range compilation, so
// a restriction used under both polarities shares its patterns and their
// lazily built automata.
#include <algorithm>

#include "datatypes/dnf.hpp"
#include "datatypes/facets.hpp"
#include "datatypes/iris.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace tarnwick::datatypes {

namespace {

using common::fail;

// Facet patterns and the built-in patterns of the string datatypes both come through here, so they
// are parsed under the same regex limits and the same control.
DatatypeResult<XsdPattern> parse_pattern(RangeCompileContext& context, std::string_view text) {
    return xsd_regex::parse_xsd_pattern(text, context.limits.xsd_regex, pattern_control(context.control));
}

// A length facet on strings or URIs is turned into a pattern, so it can be intersected like a
// pattern facet. The arguments are the least length, whether there is a greatest length, and that
// greatest length: a minimum of 3 gives (3, false, 0), where the 0 is ignored, and a maximum of 3
// gives (0, true, 3). A kind outside the enum drops out of the switch into the error.
DatatypeResult<XsdPattern> length_pattern(RangeCompileContext& context, LengthFacetKind kind, uint64_t n) {
    switch (kind) {
        case LengthFacetKind::exact:
            return xsd_regex::build_length_pattern(n, true, n, context.limits.xsd_regex, pattern_control(context.control));
        case LengthFacetKind::minimum:
            return xsd_regex::build_length_pattern(n, false, 0, context.limits.xsd_regex, pattern_control(context.control));
        case LengthFacetKind::maximum:
            return xsd_regex::build_length_pattern(0, true, n, context.limits.xsd_regex, pattern_control(context.control));
    }
    return fail(datatype_invalid_error("length facet kind is absent"));
}

// Gives the whole value space of a datatype before any facet applies. The variant alternative
// chosen here is the one apply_facet later expects for the same family, so the two switches must
// agree.
DatatypeResult<SemanticRange> base_range(RangeCompileContext& context, BuiltinDatatype datatype,
                                         std::string_view iri) {
    switch (builtin_datatype_family(datatype)) {
        case DatatypeFamily::universal:
            return fail(datatype_invalid_error("facets are not legal on rdfs:Literal"));
        case DatatypeFamily::numeric: {
            auto info = numeric_datatype_info(iri).value();
            // The upper bound comes either as a signed or as an unsigned 64-bit number. With both
            // present it would be unclear which one holds, so that is an error rather than a
            // silent choice.
            if (info.max && info.max_unsigned) return fail(datatype_invalid_error("numeric datatype bounds conflict"));
            std::optional<ExactRational> lower, upper;
            if (info.min) lower = exact_integer(*info.min);
            if (info.max) upper = exact_integer(*info.max);
            if (info.max_unsigned) {
                ExactRational r;
                // The unsigned bound may lie above the signed 64-bit range, so it is imported as
                // one raw 64-bit word instead of passing through exact_integer.
                mpz_import(r.numerator.get_mpz_t(), 1, 1, sizeof(uint64_t), 0, 0, &*info.max_unsigned);
                upper = r;
            }
            // A bound that is present is inclusive, and an absent one leaves its side open. With a
            // minimum of 0 and no maximum the set runs from 0 upwards without end.
            TW_TRY_ASSIGN(ExactIntervalSet set, interval_set_from_bounds(info.kind, lower, lower.has_value(), upper,
                                                                         upper.has_value()));
            return SemanticRange(NumericRange{std::move(set)});
        }
        case DatatypeFamily::ieee_float:
        case DatatypeFamily::ieee_double: {
            IeeeFormat format = builtin_datatype_family(datatype) == DatatypeFamily::ieee_float ? IeeeFormat::float32
                                                                                                : IeeeFormat::float64;
            // The interval spans every rank of the format. NaN has no place in the rank order and
            // is admitted by the separate flag at the end.
            TW_TRY_ASSIGN(IeeeRange range,
                          new_ieee_range(format, ieee_least_rank(format), ieee_greatest_rank(format), true));
            return SemanticRange(std::move(range));
        }
        case DatatypeFamily::string: {
            TW_TRY_ASSIGN(XsdPattern pattern, parse_pattern(context, *builtin_string_pattern(datatype)));
            StringRange range;
            range.plain = pattern;
            // Only rdf:PlainLiteral also has values with a language tag. They get an alternative
            // with the same text pattern and every tag, while the other string datatypes keep an
            // empty list and so admit plain strings alone.
            if (datatype == BuiltinDatatype::rdf_plain_literal)
                range.alternatives.push_back(LanguageAlternative{pattern, every_language_tag()});
            return SemanticRange(std::move(range));
        }
        // The two low bits stand for the two truth values, so 3 admits both.
        case DatatypeFamily::boolean: return SemanticRange(BooleanRange{3});
        case DatatypeFamily::any_uri: return SemanticRange(full_uri_range());
        // Binary ranges are described by octet length alone, and the interval from 0 without a
        // maximum admits every length. The kind keeps the two binary datatypes apart even when
        // their lengths are the same.
        case DatatypeFamily::hex_binary:
            return SemanticRange(BinaryRange{{LengthInterval{0, std::nullopt}}, BinaryKind::hex_binary});
        case DatatypeFamily::base64_binary:
            return SemanticRange(BinaryRange{{LengthInterval{0, std::nullopt}}, BinaryKind::base64_binary});
        case DatatypeFamily::date_time: {
            DateTimeRange range = full_date_time_range();
            // xsd:dateTimeStamp requires a timezone, so the set of local values is emptied and the
            // timezoned set stays as it was.
            if (datatype == BuiltinDatatype::xsd_date_time_stamp) range.local = ExactIntervalSet{{}, NumericKind::real};
            return SemanticRange(std::move(range));
        }
        case DatatypeFamily::xml_literal: return SemanticRange(XmlLiteralRange{true});
    }
    return fail(unsupported_datatype_semantics_error(iri));
}

// Relies on the enum order: 0 and 1 are lower bounds, 2 and 3 upper bounds, and the even ones are
// inclusive. apply_facet reads the same numbers and casts them for the IEEE and date/time helpers,
// so reordering the enumerators would silently change what a facet means.
bool is_bound_facet(FacetKind kind) { return static_cast<uint8_t>(kind) <= 3; }

// A string-row facet literal must be a string without language.
const TextValue* plain_text_literal(const DataRangeFacet& facet) {
    const auto* text = std::get_if<TextValue>(&facet.value.literal.value);
    return text != nullptr && !text->language ? text : nullptr;
}

// Narrows the range in place by one facet, so several facets on one restriction act as a
// conjunction. Each family first settles whether the facet is legal and its value fits, then
// intersects. On failure the caller gives up the whole atom, so a range left half restricted is
// not used.
DatatypeStatus apply_facet(RangeCompileContext& context, BuiltinDatatype datatype, std::string_view iri,
                           const DataRangeFacet& facet, SemanticRange& range) {
    const DatatypeFamily family = builtin_datatype_family(datatype);
    const auto kind = facet_kind(facet.facet_iri);
    const auto& comparison = facet.value.literal.comparison;
    switch (family) {
        case DatatypeFamily::numeric: {
            if (!kind || !is_bound_facet(*kind)) return fail(illegal_facet_error(iri, facet.facet_iri));
            const auto* number = std::get_if<ExactNumberValue>(&comparison);
            if (number == nullptr) return fail(facet_value_domain_error(iri, facet.facet_iri));
            auto* numeric = std::get_if<NumericRange>(&range);
            if (numeric == nullptr) return fail(datatype_invalid_error("numeric facet range has wrong family"));
            const uint8_t b = static_cast<uint8_t>(*kind);
            std::optional<ExactRational> v = number->value;
            // The bound is built with the kind of the current set, so an integer range stays one
            // of integers. For integers from -128 to 127, a maxExclusive of 10 has b = 3 and gives
            // an open upper bound at 10, which leaves -128 to 9.
            TW_TRY_ASSIGN(ExactIntervalSet bound,
                          b <= 1 ? interval_set_from_bounds(numeric->set.kind, v, b == 0, std::nullopt, false)
                                 : interval_set_from_bounds(numeric->set.kind, std::nullopt, false, v, b == 2));
            TW_TRY_ASSIGN(numeric->set, intersect_interval_sets(numeric->set, bound));
            return {};
        }
        case DatatypeFamily::ieee_float:
        case DatatypeFamily::ieee_double: {
            if (!kind || !is_bound_facet(*kind)) return fail(illegal_facet_error(iri, facet.facet_iri));
            IeeeFormat format = family == DatatypeFamily::ieee_float ? IeeeFormat::float32 : IeeeFormat::float64;
            const auto* c = std::get_if<IeeeComparison>(&comparison);
            const auto* v = std::get_if<IeeeValue>(&facet.value.literal.value);
            // The literal must have the very format of the datatype. A float value is not widened
            // for a double range but refused as outside the facet's domain, since its bits are
            // read under the format of the range.
            if (c == nullptr || v == nullptr || c->format != format || v->format != format)
                return fail(facet_value_domain_error(iri, facet.facet_iri));
            auto* ieee = std::get_if<IeeeRange>(&range);
            if (ieee == nullptr) return fail(datatype_invalid_error("IEEE facet range has wrong family"));
            TW_TRY_ASSIGN(*ieee, restrict_ieee_range(*ieee, static_cast<IeeeBoundFacet>(*kind), v->bits));
            return {};
        }
        case DatatypeFamily::date_time: {
            if (!kind || !is_bound_facet(*kind)) return fail(illegal_facet_error(iri, facet.facet_iri));
            const auto* c = std::get_if<DateTimeComparison>(&comparison);
            if (c == nullptr) return fail(facet_value_domain_error(iri, facet.facet_iri));
            auto* date_time = std::get_if<DateTimeRange>(&range);
            if (date_time == nullptr) return fail(datatype_invalid_error("date/time facet range has wrong family"));
            TW_TRY_ASSIGN(DateTimeRange bound,
                          date_time_bound_range(datatype == BuiltinDatatype::xsd_date_time_stamp,
                                                static_cast<uint8_t>(*kind), c->instant, c->offset));
            // The bound is built as a full date/time range from the instant and offset of the
            // literal, so that timezoned and local values are both narrowed by a single
            // intersection.
            TW_TRY_ASSIGN(*date_time, intersect_date_time_ranges(*date_time, bound));
            return {};
        }
        case DatatypeFamily::string: {
            auto* string = std::get_if<StringRange>(&range);
            // Length facets come first because their value is read by read_length_facet_value; the
            // text check further down would refuse it.
            if (auto length = length_facet_kind(facet.facet_iri)) {
                TW_TRY_ASSIGN(uint64_t n, read_length_facet_value(iri, facet));
                if (string == nullptr) return fail(datatype_invalid_error("string facet range has wrong family"));
                TW_TRY_ASSIGN(XsdPattern p, length_pattern(context, *length, n));
                *string = restrict_string_range_pattern(*string, p);
                return {};
            }
            const TextValue* text = plain_text_literal(facet);
            // This check precedes the test of the facet name, so an illegal facet with a value
            // that is no plain text is reported as a domain error, not as an illegal facet.
            if (text == nullptr) return fail(facet_value_domain_error(iri, facet.facet_iri));
            const bool plain_literal = datatype == BuiltinDatatype::rdf_plain_literal;
            if (kind == FacetKind::pattern) {
                if (string == nullptr) return fail(datatype_invalid_error("string facet range has wrong family"));
                TW_TRY_ASSIGN(XsdPattern p, parse_pattern(context, text->text));
                *string = restrict_string_range_pattern(*string, p);
                return {};
            }
            // A language range makes sense only where tags exist. On another string datatype, such
            // as xsd:string, it falls through to the illegal facet error.
            if (kind == FacetKind::lang_range && plain_literal) {
                if (string == nullptr) return fail(datatype_invalid_error("string facet range has wrong family"));
                TW_TRY_ASSIGN(LanguageRangeDnf dnf, parse_language_range_facet(text->text));
                TW_TRY_ASSIGN(*string, restrict_string_range_languages(*string, dnf, context.limits.data_range_wire,
                                                                       context.control));
                return {};
            }
            return fail(illegal_facet_error(iri, facet.facet_iri));
        }
        case DatatypeFamily::any_uri: {
            auto* uri = std::get_if<UriRange>(&range);
            std::optional<XsdPattern> p;
            if (auto length = length_facet_kind(facet.facet_iri)) {
                TW_TRY_ASSIGN(uint64_t n, read_length_facet_value(iri, facet));
                TW_TRY_ASSIGN(p, length_pattern(context, *length, n));
            } else if (kind == FacetKind::pattern) {
                TW_TRY_ASSIGN(std::string text, read_pattern_facet_value(iri, facet));
                TW_TRY_ASSIGN(p, parse_pattern(context, text));
            } else {
                return fail(illegal_facet_error(iri, facet.facet_iri));
            }
            if (uri == nullptr) return fail(datatype_invalid_error("URI facet range has wrong family"));
            // Only the admitted pattern shrinks. The universe must stay whole, because the
            // complement of a URI range is later taken relative to it.
            uri->admitted = xsd_regex::intersect_xsd_patterns(uri->admitted, *p);
            return {};
        }
        case DatatypeFamily::hex_binary:
        case DatatypeFamily::base64_binary: {
            auto length = length_facet_kind(facet.facet_iri);
            // Pattern and bound facets have no length kind and are refused here; the binary
            // families take length facets alone.
            if (!length) return fail(illegal_facet_error(iri, facet.facet_iri));
            TW_TRY_ASSIGN(uint64_t n, read_length_facet_value(iri, facet));
            auto* binary = std::get_if<BinaryRange>(&range);
            if (binary == nullptr) return fail(datatype_invalid_error("binary facet range has wrong family"));
            *binary = restrict_binary_lengths(*binary, static_cast<LengthFacet>(*length), n);
            return {};
        }
        // These families take no facets at all, so even a facet name known elsewhere is an error
        // here.
        case DatatypeFamily::boolean:
        case DatatypeFamily::xml_literal:
        case DatatypeFamily::universal:
            return fail(illegal_facet_error(iri, facet.facet_iri));
    }
    return fail(illegal_facet_error(iri, facet.facet_iri));
}

// Builds the polarity-free content of an atom: a datatype or restriction becomes its base range
// narrowed facet by facet, and an enumeration becomes a sorted value set. Boolean operators over
// ranges are not atoms and end in the default error.
DatatypeResult<RangeLiteralContent> compile_content(RangeCompileContext& context, const DataRangeNode& node) {
    switch (node.kind) {
        case DataRangeKind::datatype:
        case DataRangeKind::restriction: {
            if (!node.datatype_iri) return fail(datatype_invalid_error("data-range atom has no datatype IRI"));
            const std::string& iri = *node.datatype_iri;
            auto datatype = builtin_datatype(iri);
            // rdfs:Literal has no family range of its own, so it must be caught before base_range,
            // which refuses it. As a restriction it is an error even when the facet list is empty.
            if (datatype == BuiltinDatatype::rdfs_literal) {
                if (node.kind == DataRangeKind::restriction)
                    return fail(datatype_invalid_error("facets are not legal on rdfs:Literal"));
                return RangeLiteralContent(UniversalLiteral{});
            }
            if (!datatype) return fail(unsupported_datatype_semantics_error(iri));
            TW_TRY_ASSIGN(SemanticRange range, base_range(context, *datatype, iri));
            const uint64_t stride = context.limits.data_range_wire.cancellation_poll_stride;
            for (size_t i = 0; i < node.facets.size(); ++i) {
                // Polls before the first facet and then once per stride; a stride of 0 leaves just
                // the first poll and avoids a division by zero.
                if (i == 0 || (stride != 0 && i % stride == 0)) TW_TRY_STATUS(context.control.poll());
                TW_TRY_STATUS(apply_facet(context, *datatype, iri, node.facets[i], range));
            }
            return RangeLiteralContent(std::move(range));
        }
        case DataRangeKind::enumeration: {
            ValueSetLiteral set;
            set.values.reserve(node.values.size());
            for (const auto& value : node.values) set.values.push_back(value.literal.value);
            // The order is needed later: membership uses a binary search and the meeting of two
            // enumerations a linear merge, both under DataValueLess. Sorting also brings equal
            // values together, so unique can drop the duplicates and the size of the set is a true
            // count.
            std::stable_sort(set.values.begin(), set.values.end(), DataValueLess{});
            set.values.erase(std::unique(set.values.begin(), set.values.end(), data_values_equal), set.values.end());
            return RangeLiteralContent(std::move(set));
        }
        default:
            return fail(datatype_invalid_error("only datatype, restriction, and enumeration expressions are atoms"));
    }
}

}  // namespace

// Gives the DNF of a single literal: one clause holding the atom with the wanted polarity.
DatatypeResult<RangeDnf> compile_atom(RangeCompileContext& context, const DataRangeNode& node, bool positive) {
    RangeLiteral literal;
    // The canonical JSON is the identity of an atom, so two nodes with the same text share one
    // compilation. A failed compilation returns before the insertion and leaves no entry.
    auto cached = context.atom_cache.find(node.canonical_json.view());
    if (cached != context.atom_cache.end()) {
        literal = clone_range_literal(cached->second);
    } else {
        TW_TRY_ASSIGN(literal.content, compile_content(context, node));
        literal.atom_key = node.canonical_json;
        RangeLiteral entry = clone_range_literal(literal);
        std::string_view key = entry.atom_key.view();
        context.atom_cache.emplace(key, std::move(entry));
    }
    // Set after the cache is read or filled, so that the cached entry serves both polarities.
    literal.positive = positive;
    auto clause = clause_conjunction({}, {literal});
    // A literal that cannot hold leaves no clause, and a DNF without clauses is the empty range.
    if (!clause) return RangeDnf{};
    const DataRangeWireLimits& limits = context.limits.data_range_wire;
    std::vector<RangeClause> clauses;
    clauses.push_back(std::move(*clause));
    return to_dnf(std::move(clauses), limits.max_dnf_clauses, limits.cancellation_poll_stride, context.control);
}

}  // namespace tarnwick::datatypes
