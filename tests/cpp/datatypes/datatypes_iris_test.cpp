// The implemented datatype map and the IRI check.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/iris.hpp"

namespace tarnwick::datatypes {
namespace datatypes_iris_test {

// Pins the set of implemented datatype IRIs, the bounds and facet kinds looked up by IRI, and the
// rule for an acceptable datatype IRI. The tests share no state; xsd only joins kXsdNamespace and
// a local name, unchecked, so it can also build wrong IRIs on purpose.
std::string xsd(std::string_view local) { return std::string(kXsdNamespace) + std::string(local); }

TEST(DatatypeIris, TheMapHasExactlyItsEntries) {
    size_t implemented = 0;
    for (size_t i = 0; i < kBuiltinDatatypeCount; ++i) {
        auto datatype = static_cast<BuiltinDatatype>(i);
        std::string iri(builtin_datatype_iri(datatype));
        EXPECT_TRUE(is_implemented_datatype_iri(iri)) << iri;
        // The round trip from index to IRI and back fails if two entries share an IRI, since the
        // lookup can return only one of them.
        EXPECT_EQ(builtin_datatype(iri), datatype);
        ++implemented;
    }
    EXPECT_EQ(implemented, 34u);
    // Near misses show that matching is exact: letter case, the prefixed form and a trailing space
    // each defeat it.
    const std::string not_implemented[] = {xsd("Integer"), "xsd:integer", xsd("integer "), xsd("date"),
                                           std::string(kOwlNamespace) + "Literal", ""};
    for (const auto& iri : not_implemented) EXPECT_FALSE(is_implemented_datatype_iri(iri)) << iri;
}

TEST(DatatypeIris, NumericInfo) {
    auto unsigned_long = numeric_datatype_info(xsd("unsignedLong")).value();
    EXPECT_EQ(unsigned_long.kind, NumericKind::integer);
    EXPECT_EQ(unsigned_long.min, 0);
    // This maximum does not fit in int64_t, so it sits in max_unsigned and max stays empty; long
    // does the reverse.
    EXPECT_EQ(unsigned_long.max_unsigned, UINT64_MAX);
    EXPECT_FALSE(unsigned_long.max);
    auto long_info = numeric_datatype_info(xsd("long")).value();
    EXPECT_EQ(long_info.max, INT64_MAX);
    EXPECT_FALSE(long_info.max_unsigned);
    EXPECT_EQ(numeric_datatype_info(xsd("negativeInteger"))->max, -1);
    EXPECT_EQ(numeric_datatype_info(xsd("decimal"))->kind, NumericKind::decimal);
    EXPECT_EQ(numeric_datatype_info(std::string(kOwlNamespace) + "real")->kind, NumericKind::real);
    EXPECT_FALSE(numeric_datatype_info(xsd("double")));
    EXPECT_EQ(length_facet_kind(xsd("minLength")), LengthFacetKind::minimum);
    EXPECT_FALSE(length_facet_kind(xsd("pattern")));
}

TEST(DatatypeIris, IriCheck) {
    // A colon is required, and rejection is not a plain ASCII test: one multi-byte sequence passes
    // while others fail.
    const std::pair<std::string, bool> cases[] = {
        {"urn:x", true},        {xsd("integer"), true},       {"http://a/\xc3\xa9", true},
        {"nocolon", false},     {"", false},                  {"urn:a b", false},
        {"urn:a\xc2\xa0", false}, {"urn:\x7f", false},        {"urn:a\xe3\x80\x80", false},
        {"urn:a\t", false},     {"urn:a\xc2\x85", false},
    };
    for (const auto& [iri, ok] : cases) {
        auto r = check_datatype_iri(iri);
        EXPECT_EQ(r.ok(), ok) << iri;
        if (!r.ok()) {
            EXPECT_EQ(r.error().message, "datatype or facet IRI is invalid");
        }
    }
    EXPECT_EQ(unsupported_datatype_semantics_error(std::nullopt).message,
              "opaque or unsupported datatype semantics cannot be evaluated: <missing>");
    EXPECT_EQ(unsupported_datatype_semantics_error("urn:d").message,
              "opaque or unsupported datatype semantics cannot be evaluated: urn:d");
}

}  // namespace datatypes_iris_test
}  // namespace tarnwick::datatypes
