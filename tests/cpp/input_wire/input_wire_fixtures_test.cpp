// Documents written by the Python test-support writer: the native writer must
// produce the same bytes for the same sample, and the readers must accept
// them, so fixtures built on either side mean the same thing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "input_docs_support.hpp"
#include "input_wire/program.hpp"
#include "input_wire/query.hpp"

namespace tarnwick::input_wire {
namespace input_wire_fixtures_test {

std::vector<uint8_t> fixture(const std::string& name) {
    std::string here = __FILE__;
    std::string path = here.substr(0, here.rfind('/')) + "/../../fixtures/input_docs/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InputWireFixtures, PythonAndNativeWritersAgree) {
    std::vector<uint8_t> python = fixture("sample_ontology.bin");
    EXPECT_EQ(python, testing::encode_ontology(testing::sample_ontology()).bytes);
    auto doc = read_ontology_document(std::move(python), session_input_limits());
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_TRUE(doc.value().program == testing::sample_program());
}

TEST(InputWireFixtures, PythonOverlayQueryReads) {
    auto query = read_query_document(fixture("overlay_query.bin"), session_input_limits());
    ASSERT_TRUE(query.ok()) << query.error().message;
    ASSERT_TRUE(query.value().overlay_program.has_value());
    EXPECT_EQ(query.value().symbol_prefixes[static_cast<size_t>(rules::SymbolDomainKind::individual)], 2u);
    EXPECT_EQ(query.value().reason, "overlay");
    EXPECT_EQ(query.value().reference_texts, (std::vector<std::string>{"a", "b"}));
}

}  // namespace input_wire_fixtures_test
}  // namespace tarnwick::input_wire
