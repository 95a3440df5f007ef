// The canonical record texts and the program digest stream: programs read
// from ontology documents come back unchanged through the canonical text
// and its reader; the texts keep each record's key order and the string and
// byte escapes; the stream polls its checkpoint once per 8,192 bytes and
// stops at its byte limit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "clause_program_generator.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "encoded/permanent_program/digest_stream.hpp"
#include "input_docs_support.hpp"
#include "input_wire/program.hpp"
#include "json/canonical.hpp"
#include "lib/cancellation.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick {
namespace ir_json_test {

using encoded::permanent_program::ProgramDigestStream;
using rules::ClauseProgram;

// The writer takes the order of transitions from outside the records, one list of stored indexes
// per automaton. This gives the stored order itself, so an automaton with two transitions gets {0,
// 1}.
std::vector<std::vector<size_t>> identity_orders(const rules::RoleModelIR& model) {
    std::vector<std::vector<size_t>> orders;
    for (const auto& a : model.automata) {
        std::vector<size_t> order(a.transitions.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        orders.push_back(order);
    }
    return orders;
}

std::string canonical_text(const ClauseProgram& program) {
    std::string out;
    rules::IrJsonWriter writer(out);
    writer.program(program, identity_orders(program.role_model));
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. The same holds for the other helpers here that return a result.
    EXPECT_TRUE(writer.finish().ok());
    return out;
}

ClauseProgram read_document_program(const testing::OntologyDesc& desc) {
    std::vector<uint8_t> bytes = testing::encode_ontology(desc).bytes;
    auto doc = input_wire::read_ontology_document(std::move(bytes), input_wire::session_input_limits());
    // The message is streamed only when the check fails, so the error is not read from a good
    // result.
    EXPECT_TRUE(doc.ok()) << doc.error().message;
    // On failure the caller goes on with an empty program instead of reading a value that is not
    // there. The test has already been marked as failed by then.
    return doc.ok() ? doc.value().program : ClauseProgram{};
}

// Document -> records -> canonical text -> records again.
void expect_round_trip(const testing::OntologyDesc& desc) {
    const ClauseProgram read = read_document_program(desc);
    const std::string text = canonical_text(read);
    auto again = rules::read_canonical_program(text);
    ASSERT_TRUE(again.ok()) << again.error().message;
    // Comparing records and then texts covers both directions: the reader loses nothing, and
    // writing what it read gives the same bytes.
    EXPECT_TRUE(again.value() == read);
    EXPECT_EQ(canonical_text(again.value()), text);
    // The parser of the JSON layer accepts it as canonical JSON with the
    // record objects' keys in byte order (no ground disjunction here).
    if (read.ground_disjunctions.empty()) {
        // A ground disjunction writes "disjuncts" before "disjunction_id", although byte order
        // puts the i before the s. One such record would therefore make the whole text fail this
        // check.
        EXPECT_TRUE(json::is_canonical(text));
    }
}

TEST(IrJson, SampleOntologyProgramRoundTrips) { expect_round_trip(testing::sample_ontology()); }

TEST(IrJson, GeneratedProgramsRoundTrip) {
    // A single generator runs through all 60 programs and is not reseeded, so reproducing program
    // 37 means drawing the bytes of those before it too.
    std::mt19937 rng(0x1e1);
    testing::GeneratorLimits limits;
    limits.max_clauses = 12;
    limits.max_facts = 9;
    limits.max_disjunctions = 3;
    for (int seed = 0; seed < 60; ++seed) {
        std::vector<uint8_t> bytes(512);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // The random bytes are the generator's input, so the program depends only on them and on
        // the limits.
        testing::ByteReader in(bytes.data(), bytes.size());
        const testing::GeneratedProgram g = testing::generate_program(in, limits);
        SCOPED_TRACE(seed);
        expect_round_trip(testing::generated_ontology(g));
    }
}

TEST(IrJson, EmptyProgramWritesEveryKey) {
    ClauseProgram program;
    // Empty lists, zero counts, false flags and empty strings are all written out rather than left
    // off. The predicate registry appears twice, once at the top level and once inside the symbol
    // table.
    EXPECT_EQ(
        canonical_text(program),
        "{\"clauses\":[],\"datatype_model\":{\"datatype_definitions\":[],\"literal_identities\":[],"
        "\"schema_version\":1,\"semantic_payload_json\":\"\",\"type\":\"DatatypeModelIR\",\"unknown_datatype_ids\":[]},"
        "\"expressivity\":{\"abox\":false,\"bottom_properties\":false,\"complex_roles\":false,\"datatypes\":false,"
        "\"inverse_roles\":false,\"keys\":false,\"nominals\":false,\"non_horn\":false,\"number_restrictions\":false,"
        "\"schema_version\":1,\"type\":\"Expressivity\",\"unknown_datatypes\":false},\"ground_disjunctions\":[],"
        "\"negative_facts\":[],\"positive_facts\":[],\"predicates\":{\"predicates\":[],\"schema_version\":1,"
        "\"type\":\"PredicateRegistry\"},\"provenance\":{\"entries\":[],\"schema_version\":1,"
        "\"type\":\"ProvenanceTable\"},\"role_model\":{\"automata\":[],\"bottom_data_property_id\":0,"
        "\"bottom_object_role_id\":0,\"complex_inclusions\":[],\"data_inclusions\":[],\"data_property_count\":0,"
        "\"inverse_role_ids\":[],\"non_simple_components\":[],\"object_role_count\":0,\"schema_version\":1,"
        "\"simple_inclusions\":[],\"top_data_property_id\":0,\"top_object_role_id\":0,\"type\":\"RoleModelIR\"},"
        "\"schema_version\":1,\"symbols\":{\"domains\":[],\"predicates\":{\"predicates\":[],\"schema_version\":1,"
        "\"type\":\"PredicateRegistry\"},\"schema_version\":1,\"type\":\"SymbolTable\"},\"type\":\"ClauseProgram\"}");
}

// A program that fills every record kind, with texts that need escapes.
ClauseProgram full_program() {
    ClauseProgram p;
    rules::SymbolDomain domain{rules::SymbolDomainKind::class_expression, {}};
    // The length is given because the key holds a zero byte, at which a plain C string would end.
    // The display text mixes bytes that need an escape with a slash, 0x7f and a two-byte UTF-8
    // character that do not.
    domain.values.push_back({std::string("\x05\x00\xff", 3), "class:\tA\x1f\"q\"\\/\x7f\xc3\xa9", 0, true, false});
    // An empty key and display have to be written as empty strings, not as null.
    domain.values.push_back({"", "", 1, false, true});
    p.symbol_domains.push_back(domain);
    // The fourth field is the symbol, the eighth the annotation and the last the internal key.
    // Optionals left as {} are written as null.
    p.predicates.push_back({0, rules::PredicateKind::concept_, {rules::ProgramSort::object}, 0, {}, {}, {}, {}, {}});
    p.predicates.push_back({1, rules::PredicateKind::at_least_object, {rules::ProgramSort::object}, {}, 2, 3, 0, {},
                            std::string("k\n\b\f\r\x01")});
    // The annotation is out of numeric order so that a writer that sorted it would be noticed.
    p.predicates.push_back({2, rules::PredicateKind::disjoint_guard, {rules::ProgramSort::object}, {}, {}, {}, {},
                            {10, 9}, std::string("key")});
    std::vector<rules::DLClause> clauses(1);
    clauses[0].clause_id = 0;
    clauses[0].body.push_back(rules::Atom{0, {rules::Variable{0, rules::ProgramSort::object}}});
    // The arguments cover the three kinds of term: a variable, a data constant with its two IDs,
    // and an individual.
    clauses[0].head.push_back(rules::Atom{1, {rules::Variable{1, rules::ProgramSort::data},
                                               rules::DataConstant{4, 5}, rules::IndividualTerm{6}}});
    clauses[0].join_order.push_back(0);
    clauses[0].provenance_ids.push_back(0);
    // The table is built from the vector, so the clause has to be complete before this line.
    p.clauses = rules::ClauseTable(clauses);
    p.positive_facts = rules::GroundAtomTable({rules::GroundAtom{0, {rules::IndividualTerm{1}}, {0, 1}}});
    p.negative_facts = rules::GroundAtomTable({rules::GroundAtom{0, {rules::IndividualTerm{2}}, {1}}});
    rules::GroundDisjunctionIR d;
    // The identifier 7 differs from the record's position 0, so a writer that put out the index
    // instead would show.
    d.disjunction_id = 7;
    d.disjuncts.push_back(rules::GroundAtom{0, {rules::IndividualTerm{1}}, {0}});
    d.provenance_ids.push_back(0);
    p.ground_disjunctions.push_back(d);
    rules::Digest digest{};
    // Setting the first and last byte makes both ends of the hex text visible. The value 0x0a also
    // shows that a leading zero digit is kept.
    digest[0] = 0x0a;
    digest[31] = 0xff;
    p.provenance.entries.push_back({0, {digest, digest}, true});
    p.role_model.object_role_count = 2;
    p.role_model.inverse_role_ids = {1, 0};
    p.role_model.simple_inclusions = {{0, 1}};
    p.role_model.complex_inclusions = {{{0, 1}, 1}};
    // The first transition carries role 0 and the second none, which keeps a zero role apart from
    // an absent one. Tests that pass their own orders rely on there being exactly one automaton
    // with two transitions.
    p.role_model.automata.push_back({3, 2, 0, {1}, {{0, 1, 0}, {1, 0, std::nullopt}}});
    // The payload is JSON held as text, so its quotes have to be escaped on writing. The
    // comparison key ends in a quote for the same reason.
    p.datatype_model.literal_identities.push_back({0, 1, "cmp\"", "{\"a\":[1]}"});
    p.datatype_model.datatype_definitions = {{1, 2}};
    p.datatype_model.semantic_payload_json = "{}";
    p.expressivity.keys = true;
    return p;
}

TEST(IrJson, FullProgramReadsBackToTheSameRecords) {
    const ClauseProgram p = full_program();
    const std::string text = canonical_text(p);
    auto again = rules::read_canonical_program(text);
    ASSERT_TRUE(again.ok()) << again.error().message;
    // Equality of records is the check here; the JSON layer's own test of canonical form does not
    // apply, because this program has a ground disjunction.
    EXPECT_TRUE(again.value() == p);
}

TEST(IrJson, RecordsKeepTheirKeyOrderAndEscapes) {
    const std::string text = canonical_text(full_program());
    struct Case {
        const char* what;
        const char* expected;
    };
    // Each fragment is looked up as a substring of the full text, so it fixes the order of
    // neighbouring keys as well as their values. The embedded JSON fragment comes from the literal
    // identity, since the datatype model's own payload is only {}.
    const Case cases[] = {
        {"disjuncts before the identifier",
         "{\"disjuncts\":[{\"arguments\":[{\"individual_id\":1,\"schema_version\":1,\"type\":\"IndividualTerm\"}],"
         "\"predicate_id\":0,\"provenance_ids\":[0],\"schema_version\":1,\"type\":\"GroundAtom\"}],"
         "\"disjunction_id\":7,\"provenance_ids\":[0],\"schema_version\":1,\"type\":\"GroundDisjunctionIR\"}"},
        {"absent optionals are null",
         "{\"annotation\":[],\"argument_sorts\":[\"object\"],\"cardinality\":null,\"filler_predicate_id\":null,"
         "\"internal_key\":null,\"kind\":\"concept\",\"predicate_id\":0,\"role_id\":null,\"schema_version\":1,"
         "\"symbol_id\":0,\"type\":\"Predicate\"}"},
        {"display escapes", "\"display\":\"class:\\tA\\u001f\\\"q\\\"\\\\/\x7f\xc3\xa9\""},
        {"short control escapes", "\"internal_key\":\"k\\n\\b\\f\\r\\u0001\""},
        {"key bytes as hex", "\"key_hex\":\"0500ff\""},
        {"empty key", "\"key_hex\":\"\""},
        {"annotation in stored order", "\"annotation\":[10,9]"},
        {"digests as hex",
         "\"source_sha256\":[\"0a000000000000000000000000000000000000000000000000000000000000ff\","},
        {"embedded JSON is a string", "\"semantic_payload_json\":\"{\\\"a\\\":[1]}\""},
        {"data constant", "{\"data_identity_id\":5,\"schema_version\":1,\"source_literal_id\":4,"
                          "\"type\":\"DataConstant\"}"},
        {"complex inclusion", "\"complex_inclusions\":[[[0,1],1]]"},
        {"unlabelled transition", "{\"role_id\":null,\"schema_version\":1,\"source_state\":1,\"target_state\":0,"},
    };
    for (const Case& c : cases) EXPECT_NE(text.find(c.expected), std::string::npos) << c.what;
}

// A rule key is its atoms' texts in the frame, whatever form the atoms come
// in: records, variables under a predicate, or texts written before.
TEST(IrJson, RuleKeysFrameTheirAtomsTexts) {
    using rules::Atom;
    using rules::ProgramSort;
    using rules::Variable;
    // The three atoms differ in argument count, and pair has a two-digit predicate and variables
    // that do not start at 0.
    const Atom unary{3, {Variable{0, ProgramSort::object}}};
    const Atom pair{12, {Variable{1, ProgramSort::object}, Variable{0, ProgramSort::data}}};
    const Atom none{7, {}};
    struct Case {
        std::vector<Atom> body, head;
        const char* expected;
    };
    // U, P and N stand for the texts of unary, pair and none. The last case uses U on both sides,
    // so an atom has to read the same in the body and in the head.
    const Case cases[] = {
        {{}, {}, "{\"body\":[],\"head\":[]}"},
        {{unary}, {}, "{\"body\":[U],\"head\":[]}"},
        {{}, {none}, "{\"body\":[],\"head\":[N]}"},
        {{unary, pair}, {none, unary}, "{\"body\":[U,P],\"head\":[N,U]}"},
    };
    auto expected = [&](const char* pattern) {
        std::string out;
        for (const char* p = pattern; *p; ++p) {
            // The letters can be replaced by a plain scan because the frame itself, with its keys
            // body and head, has no capitals.
            const Atom* atom = *p == 'U' ? &unary : *p == 'P' ? &pair : *p == 'N' ? &none : nullptr;
            if (atom)
                out += rules::atom_json(*atom);
            else
                out += *p;
        }
        return out;
    };
    for (const Case& c : cases) {
        std::string records;
        rules::IrJsonWriter(records).rule_key(c.body, c.head);
        EXPECT_EQ(records, expected(c.expected)) << c.expected;

        std::string variables;
        auto variable_atom = [](rules::IrJsonWriter& w, const Atom& a) {
            std::vector<Variable> arguments;
            // std::get throws for any other kind of term, so this form works only for atoms whose
            // arguments are all variables, as the three above are.
            for (const rules::Term& t : a.arguments) arguments.push_back(std::get<Variable>(t));
            w.variable_atom(a.predicate_id, arguments);
        };
        rules::IrJsonWriter(variables).rule_key(c.body, c.head, variable_atom);
        EXPECT_EQ(variables, records) << c.expected;

        std::vector<std::string> body_texts, head_texts;
        for (const Atom& a : c.body) body_texts.push_back(rules::atom_json(a));
        for (const Atom& a : c.head) head_texts.push_back(rules::atom_json(a));
        std::string texts;
        // The texts are already JSON, so they go in raw. Writing them as strings would quote and
        // escape them a second time.
        rules::IrJsonWriter(texts).rule_key(body_texts, head_texts,
                                            [](rules::IrJsonWriter& w, const std::string& t) { w.raw(t); });
        EXPECT_EQ(texts, records) << c.expected;
    }
}

// The escapes of one byte at a time, as the canonical form defines them.
std::string reference_string(std::string_view text) {
    std::string out = "\"";
    // The byte has to be unsigned. Where char is signed, the bytes of a UTF-8 character would be
    // negative, fall below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    const char* digits = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0xF];
                } else {
                    // Bytes from 0x20 up are copied as they are, including 0x7f and the parts of
                    // multi-byte characters.
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The piece is a view that owns nothing, so its bytes are copied. Joining the pieces makes the
// result independent of where the writer cuts the text, and returning true accepts each one.
struct CollectingSink final : rules::IrTextSink {
    std::string bytes;
    bool write(std::string_view piece) override {
        bytes.append(piece);
        return true;
    }
};

// Strings are scanned a word at a time and hex strings written in place:
// every escapable byte at every position around the word and buffer
// boundaries, and keys that straddle the writer's buffer, read the same as
// one byte at a time, whether the writer fills a string or feeds a sink.
TEST(IrJson, StringsAndHexStringsMatchTheirByteAtATimeForm) {
    // The zero byte is added separately, because the conversion from a literal stops at the first
    // zero.
    const std::string specials = std::string("\"\\\x01\x08\x09\x0a\x0c\x0d\x1f") + '\0';
    // The set holds the nearest neighbours of the escaped bytes: the space just above the control
    // range, ! and # around the quote, and [ and ] around the backslash. A scan that is off by one
    // would escape these or miss the real ones.
    const std::string plain = " !#[]~\x7f\xc3\xa9/aZ09";
    std::string expected;
    CollectingSink sink;
    std::string direct;
    {
        // Both writers stay alive for all the strings, so each new text starts wherever the last
        // one ended in the buffer. The block ends them before the results are compared.
        rules::IrJsonWriter to_sink(sink);
        rules::IrJsonWriter to_string(direct);
        for (size_t length = 0; length <= 20; ++length) {
            // When at equals length nothing is replaced, so each length is also tried with plain
            // bytes only. Length 0 has just this case.
            for (size_t at = 0; at <= length; ++at) {
                for (char special : specials) {
                    std::string text;
                    // The step of 7 through 14 bytes makes a string alternate between two of them,
                    // and the length chooses which. For length 2 they are # and /.
                    for (size_t i = 0; i < length; ++i) text += plain[(i * 7 + length) % plain.size()];
                    if (at < length) text[at] = special;
                    expected += reference_string(text);
                    to_sink.string(text);
                    to_string.string(text);
                }
            }
        }
        // Keys of every length up to past the buffer, after a preamble that
        // leaves the buffer nearly full.
        std::vector<uint8_t> key;
        // The lengths run from 0 to 40 one by one, then in steps of 997 up to 8016. The longest
        // key takes 16,032 hex digits, nearly two full buffers.
        for (size_t n = 0; n < 9000; n += n < 40 ? 1 : 997) {
            key.resize(n);
            // Since 131 is odd, 256 bytes in a row take every value once, so the long keys cover
            // each pair of hex digits.
            for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(i * 131 + n);
            std::string hex = "\"";
            for (uint8_t b : key) {
                const char* digits = "0123456789abcdef";
                hex += digits[b >> 4];
                hex += digits[b & 0xF];
            }
            // The filler gets shorter as the key grows, from 8,191 bytes for the empty key to 175
            // for the longest, so the hex text starts at varying places in the buffer. The
            // remainder keeps the unsigned subtraction from going below zero.
            expected += std::string(8191 - n % 8192, 'x') + hex + "\"";
            to_sink.raw(std::string(8191 - n % 8192, 'x'));
            to_string.raw(std::string(8191 - n % 8192, 'x'));
            to_sink.hex_string(key);
            to_string.hex_string(key);
        }
        // What is still in the buffer has to reach the sink before its bytes are compared.
        ASSERT_TRUE(to_sink.finish().ok());
    }
    EXPECT_TRUE(sink.bytes == expected);
    EXPECT_TRUE(direct == expected);
}

TEST(IrJson, TransitionsFollowTheCanonicalOrderNotTheStoredOne) {
    ClauseProgram a = full_program();
    ClauseProgram b = full_program();
    // The swapped records with the order {1, 0} describe the same sequence as the original with
    // {0, 1}, so both texts have to match.
    std::swap(b.role_model.automata[0].transitions[0], b.role_model.automata[0].transitions[1]);
    const std::vector<std::vector<size_t>> forward = {{0, 1}};
    const std::vector<std::vector<size_t>> backward = {{1, 0}};
    std::string ta, tb;
    rules::IrJsonWriter wa(ta), wb(tb);
    wa.program(a, forward);
    wb.program(b, backward);
    ASSERT_TRUE(wa.finish().ok());
    ASSERT_TRUE(wb.finish().ok());
    EXPECT_EQ(ta, tb);
}

TEST(IrJson, TransitionOrdersThatDoNotFitFailTheWrite) {
    const ClauseProgram p = full_program();
    struct Case {
        std::vector<std::vector<size_t>> orders;
        const char* message;
    };
    // The program has one automaton with two transitions. No list at all is the wrong number of
    // automata, {0} is one index short, and {0, 2} has the right length but points past index 1.
    const Case cases[] = {
        {{}, "canonical role automata order has the wrong length"},
        {{{0}}, "canonical role transition order has the wrong length"},
        {{{0, 2}}, "canonical role transition order is dangling"},
    };
    for (const Case& c : cases) {
        // Without a checkpoint context or a byte limit the stream has no reason of its own to
        // fail, so the error has to come from the order.
        ProgramDigestStream stream(encoded::permanent_program::kProgramDigestCheckpoint, nullptr, std::nullopt);
        auto written = encoded::permanent_program::write_canonical_program(p, c.orders, stream);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, c.message);
    }
}

TEST(IrJson, ReaderRefusesTextsThatAreNotCanonical) {
    const std::string atom =
        "{\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\",\"type\":\"Variable\"}],"
        "\"predicate_id\":3,\"schema_version\":1,\"type\":\"Atom\"}";
    // The good text has to be accepted first, otherwise the refusals below could have some common
    // cause.
    ASSERT_TRUE(rules::read_canonical_atom(atom).ok());
    EXPECT_EQ(rules::atom_json(rules::read_canonical_atom(atom).value()), atom);
    // Each text breaks one rule: a leading space, keys out of order, an unknown key, another
    // schema version, an ID one above the largest 32-bit value, and the type name of a different
    // record.
    const std::string bad[] = {
        " " + atom,
        "{\"predicate_id\":3,\"arguments\":[{\"index\":0,\"schema_version\":1,\"sort\":\"object\","
        "\"type\":\"Variable\"}],\"schema_version\":1,\"type\":\"Atom\"}",
        "{\"arguments\":[],\"extra\":1,\"predicate_id\":3,\"schema_version\":1,\"type\":\"Atom\"}",
        "{\"arguments\":[],\"predicate_id\":3,\"schema_version\":2,\"type\":\"Atom\"}",
        "{\"arguments\":[],\"predicate_id\":4294967296,\"schema_version\":1,\"type\":\"Atom\"}",
        "{\"arguments\":[],\"predicate_id\":3,\"schema_version\":1,\"type\":\"GroundAtom\"}",
    };
    for (const std::string& text : bad) EXPECT_FALSE(rules::read_canonical_atom(text).ok()) << text;
}

// ---- Digest stream -----------------------------------------------------------

lib::CompileCheckpointContext checkpoints(std::optional<uint64_t> armed = std::nullopt) {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, armed};
}

TEST(ProgramDigestStream, PollsOneCheckpointPerFullStride) {
    struct Case {
        size_t bytes;
        uint64_t polls;
    };
    // The expected count is the number of bytes divided by 8,192 and rounded down, so 100,000
    // bytes give 12 and the rest of 1,696 gives none.
    const Case cases[] = {{0, 0}, {8191, 0}, {8192, 1}, {8193, 1}, {16384, 2}, {100000, 12}};
    for (const Case& c : cases) {
        const std::string text(c.bytes, 'x');
        // The count must not depend on how the text is cut. Pieces of 7 do not divide the stride,
        // so a stride ends inside a piece, and the single large piece has to poll several times
        // within one write.
        for (size_t piece : {size_t(1), size_t(7), size_t(8192), c.bytes == 0 ? size_t(1) : c.bytes}) {
            auto context = checkpoints();
            ProgramDigestStream stream("permanent-program-digest", &context, std::nullopt);
            for (size_t at = 0; at < text.size(); at += piece)
                ASSERT_TRUE(stream.write_bytes(std::string_view(text).substr(at, piece)).ok());
            EXPECT_EQ(context.checkpoint_counter, c.polls) << c.bytes << " in pieces of " << piece;
            EXPECT_EQ(stream.byte_count(), c.bytes);
            // Finishing consumes the stream, so the byte count is read before it.
            EXPECT_EQ(std::move(stream).finish(), common::sha256_digest(text));
        }
    }
}

TEST(ProgramDigestStream, AFailedCheckpointStopsTheStream) {
    // The second poll is armed. The first write of 8,192 bytes makes poll one and passes; the next
    // 9,000 bytes bring the total past 16,384 and reach poll two.
    auto context = checkpoints(2);
    ProgramDigestStream stream("permanent-program-digest", &context, std::nullopt);
    ASSERT_TRUE(stream.write_bytes(std::string(8192, 'a')).ok());
    auto interrupted = stream.write_bytes(std::string(9000, 'b'));
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().message, "permanent-program digest was interrupted");
    EXPECT_TRUE(stream.has_control_failure());
    // Once a checkpoint has failed, further bytes are refused with a message of their own, while
    // an empty write still succeeds.
    auto after = stream.write_bytes("c");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message, "permanent-program digest control already failed");
    EXPECT_TRUE(stream.write_bytes("").ok());
    // Taking the failure hands the caller the original control error with its code, which the
    // stream's own message does not carry. After that failed() is false, unlike after a refused
    // byte limit.
    auto control = stream.take_control_failure();
    ASSERT_TRUE(control.has_value());
    EXPECT_EQ(control->code, "REASONER_INTERRUPTED");
    EXPECT_FALSE(stream.failed());
}

TEST(ProgramDigestStream, ByteLimitAdmitsExactlyItsLength) {
    const std::string text = canonical_text(full_program());
    {
        // The limit is inclusive, so a text of exactly this many bytes goes through and gives the
        // normal digest.
        ProgramDigestStream stream("permanent-program-digest", nullptr, text.size());
        rules::IrJsonWriter writer(stream);
        writer.program(full_program(), std::vector<std::vector<size_t>>{{0, 1}});
        ASSERT_TRUE(writer.finish().ok());
        EXPECT_FALSE(stream.failed());
        EXPECT_EQ(std::move(stream).finish(), common::sha256_digest(text));
    }
    {
        // One byte less refuses the text, and write_canonical_program passes the stream's error on
        // to its caller.
        ProgramDigestStream stream("permanent-program-digest", nullptr, text.size() - 1);
        auto written = encoded::permanent_program::write_canonical_program(
            full_program(), std::vector<std::vector<size_t>>{{0, 1}}, stream);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, "permanent-program digest byte limit was exceeded");
        EXPECT_TRUE(stream.failed());
        EXPECT_EQ(stream.byte_count(), 0u);  // refused whole: the text fits the writer's buffer
    }
    {
        // Byte by byte, the byte that crosses the limit is the one refused.
        ProgramDigestStream stream("permanent-program-digest", nullptr, 5);
        // The limit counts bytes over all writes, not per write: five single bytes fit and the
        // sixth is refused without being counted.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(stream.write_bytes("x").ok());
        EXPECT_FALSE(stream.write_bytes("x").ok());
        EXPECT_TRUE(stream.failed());
        EXPECT_EQ(stream.byte_count(), 5u);
    }
}

TEST(ProgramDigestStream, ManifestComponentsAndPrefixes) {
    const ClauseProgram p = full_program();
    std::string text;
    rules::IrJsonWriter(text).ground_disjunction(p.ground_disjunctions[0]);
    // A tag absorbed before the component is hashed but not counted, and
    // the chunk position the caller sets moves the first checkpoint.
    const std::string tag("tarnwick/compiler-digest/v1\0", 28);
    auto context = checkpoints();
    ProgramDigestStream stream(encoded::permanent_program::kManifestDigestCheckpoint, &context, std::nullopt);
    // The tag has to go in before the component, because the digest depends on the order of the
    // bytes.
    stream.absorb_prefix(tag);
    // Ten bytes are left in the stride, so the component's text reaches the end of it and polls
    // once. From position 0 a text this short would not poll at all.
    stream.set_chunk_position(8192 - 10);
    ASSERT_TRUE(
        encoded::permanent_program::serialize_manifest_component(&p.ground_disjunctions[0], stream).ok());
    // A count that took in the tag would be 28 higher.
    EXPECT_EQ(stream.byte_count(), text.size());
    EXPECT_EQ(context.checkpoint_counter, 1u);
    EXPECT_EQ(std::move(stream).finish(), common::sha256_digest(tag + text));

    // The order is reversed so that the component is shown to use the order it is given rather
    // than the stored one. The expected text has to be written with the same list.
    const std::vector<std::vector<size_t>> orders = {{1, 0}};
    ProgramDigestStream roles(encoded::permanent_program::kManifestComponentCheckpoint, nullptr, std::nullopt);
    ASSERT_TRUE(encoded::permanent_program::serialize_manifest_component(
                    encoded::permanent_program::RoleModelComponent{&p.role_model, orders}, roles)
                    .ok());
    std::string role_text;
    rules::IrJsonWriter(role_text).role_model(p.role_model, orders);
    EXPECT_EQ(std::move(roles).finish(), common::sha256_digest(role_text));
}

TEST(ProgramDigestStream, ProgramDigestIsTheShaOfTheCanonicalTextAlone) {
    const ClauseProgram read = read_document_program(testing::sample_ontology());
    auto digest = encoded::permanent_program::canonical_program_sha256(read, identity_orders(read.role_model));
    ASSERT_TRUE(digest.ok());
    // The hash covers the text and nothing else; a tag or prefix, like the one absorbed for the
    // manifest component above, would change it.
    EXPECT_EQ(digest.value(), common::sha256_digest(canonical_text(read)));
}

}  // namespace ir_json_test
}  // namespace tarnwick
