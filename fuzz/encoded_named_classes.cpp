// Fuzzes the named-class compile over documents that are valid by
// construction in shape (tests/support/cpp/encoded_document_generator.hpp):
// each valid document goes through symbol extraction, the object-role and
// data-property signatures and the named-class compile in the byte view,
// once whole and once cut in two slices by a root selection the bytes
// choose (the selected roots and the rest), whose programs are merged. The
// merged program must state what the whole one states. An invariant error
// is a bug except on input the profile check refuses before a compile ever
// sees it, which the generator still writes: a literal outside its lexical
// space, an n-ary axiom with fewer than two distinct members, a key without
// a property, a datatype defined twice.
//
// Both programs then go through permanent-program assembly with the role
// model and role clauses of the whole document: an assembled program must
// pass the clause-program check, and the two assemblies must give the same
// canonical text. Assembly may refuse a document (uncompiled roots, data
// ranges or literals the datatype model cannot carry, a limit) but never
// with an invariant error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "assembled_programs.hpp"
#include "byte_reader.hpp"
#include "encoded/named_classes/merge/slice_merge.hpp"
#include "encoded_document_generator.hpp"
#include "named_class_programs.hpp"

namespace enc = tarnwick::encoded;
namespace nc = tarnwick::encoded::named_classes;
namespace sym = tarnwick::encoded::symbols;
namespace roles = tarnwick::encoded::roles;
namespace pp = tarnwick::encoded::permanent_program;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "encoded_named_classes: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Whether an error is an acceptable answer to a fuzzed document.
void check_error(const tarnwick::lib::EncodedError& error, const char* stage) {
    if (error.message.empty()) fail("empty message", stage);
    if (error.code != "NATIVE_ENCODED_INVARIANT") return;
    for (const char* refused : {"lexical space", "fewer than two", "no longer contains a property"})
        if (error.message.find(refused) != std::string::npos) return;
    // One datatype defined twice: the profile check refuses a second
    // definition of a datatype, whatever its range.
    if (error.message == "defined datatype has conflicting defining ranges") return;
    fail(stage, error.message);
}

nc::NamedClassLimits fuzz_limits() {
    nc::NamedClassLimits limits;
    limits.work_units = 4000000;
    limits.owned_bytes = 64000000;
    return limits;
}

struct Slice {
    sym::EntitySeed seed;
    std::vector<uint32_t> reducible;
    std::vector<uint8_t> flags;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
    std::optional<nc::emission::NamedClassProgram> program;
};

// False when the slice stops with an acceptable error.
bool compile(const enc::EncodedView<enc::ByteView>& view, uint8_t mode, const std::vector<uint8_t>& postings,
             const nc::DefinitionNamespace& ns, Slice& out) {
    sym::SymbolExtractionLimits symbol_limits;
    symbol_limits.work_limit = 2000000;
    symbol_limits.owned_byte_limit = 16000000;
    auto selection = sym::read_root_selection_mode(mode);
    if (!selection.ok()) return false;
    auto seed = sym::extract_selected_symbols<enc::ByteView>(view, symbol_limits, *selection,
                                                              enc::ByteView::Handle{postings.data(), postings.size()},
                                                              postings.size());
    if (!seed.ok()) return false;
    out.seed = std::move(*seed);
    for (const auto& e : out.seed.entity_symbols.values) out.reducible.push_back(e.identifier);
    out.flags.assign(view.node_count, 1);
    auto objects = roles::compile_object_role_symbols(out.seed);
    auto data = roles::compile_data_property_symbols(out.seed);
    if (!objects.ok() || !data.ok()) return false;
    out.objects = std::move(*objects);
    out.data = std::move(*data);
    const nc::SliceSymbolContext context{&out.seed, out.reducible, out.flags};
    auto program = nc::driver::compile_named_classes(view, context, out.objects, out.data, {}, ns, fuzz_limits());
    if (!program.ok()) {
        check_error(program.error(), "named-class compile");
        return false;
    }
    out.program = std::move(*program);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnwick::testing::ByteReader in(data, size);
    const enc::testing::EncodedDocument document = tarnwick::testing::generate_encoded_document(in);
    enc::EncodedViewLimits view_limits;
    view_limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(document.byte_columns(), view_limits);
    if (!view.ok()) return 0;
    nc::DefinitionNamespace ns;
    if (in.flag()) {
        nc::Digest digest{};
        digest.fill(0x5A);
        ns = digest;
    }
    Slice whole;
    if (!compile(*view, 0, {}, ns, whole)) return 0;
    std::vector<uint8_t> postings;
    const uint32_t roots = static_cast<uint32_t>(view->root_count);
    for (uint32_t i = 0; i < roots && i < 64; ++i) {
        if (!in.flag()) continue;
        for (int k = 0; k < 4; ++k) postings.push_back(static_cast<uint8_t>(i >> (8 * k)));
    }
    Slice first, second;
    if (!compile(*view, 1, postings, ns, first) || !compile(*view, 2, postings, ns, second)) return 0;
    std::vector<roles::ObjectRoleSignature> objects = {first.objects, second.objects};
    std::vector<roles::DataPropertySignature> datas = {first.data, second.data};
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(datas);
    if (!merged_objects.ok() || !merged_data.ok()) return 0;
    const std::vector<nc::merge::NamedClassSliceInput> inputs = {
        {&*first.program, first.seed.symbol_work, first.seed.symbol_owned_bytes, &first.objects, &first.data},
        {&*second.program, second.seed.symbol_work, second.seed.symbol_owned_bytes, &second.objects, &second.data}};
    nc::NamedClassLimits merge_limits = fuzz_limits();
    merge_limits.work_units = 40000000;
    merge_limits.owned_bytes = 640000000;
    auto merged = nc::merge::merge_named_class_slices(inputs, *merged_objects, *merged_data, merge_limits);
    if (!merged.ok()) {
        check_error(merged.error(), "merge");
        return 0;
    }
    // A root that only one slice could compile (its operands' symbols live
    // in the other) is deferred there, so only fully compiled cuts compare.
    if (first.program->deferred_roots + second.program->deferred_roots != whole.program->deferred_roots) return 0;
    if (nc::testing::program_transcript(*merged) != nc::testing::program_transcript(*whole.program))
        fail("the merged slices disagree with the whole document", "");

    auto role_part = tarnwick::encoded::slices::compile_document_role_model<enc::ByteView>(*view);
    if (!role_part.ok()) return 0;
    pp::AssemblyLimits limits;
    limits.max_work = 40000000;
    limits.max_owned_bytes = 256000000;
    pp::testing::AssemblyOutcome from_whole =
        pp::testing::assemble_named_class_program(std::move(*whole.program), whole.objects, whole.data, *role_part, limits);
    pp::testing::AssemblyOutcome from_slices = pp::testing::assemble_named_class_program(
        std::move(*merged), *merged_objects, *merged_data, *role_part, limits);
    for (const pp::testing::AssemblyOutcome* outcome : {&from_whole, &from_slices}) {
        if (outcome->assembled) {
            auto checked = tarnwick::rules::check_clause_program(outcome->assembled->program);
            if (!checked.ok()) fail("assembled program fails the clause-program check", checked.error().message);
        } else if (outcome->message.empty()) {
            fail("assembly", "empty message");
        } else if (outcome->code == "NATIVE_ENCODED_INVARIANT" &&
                   // A DatatypeDefinition of a built-in datatype, which the
                   // profile check refuses.
                   outcome->message != "permanent-program definition subject is not a custom datatype") {
            fail("assembly", outcome->message);
        }
    }
    if (from_whole.assembled.has_value() != from_slices.assembled.has_value())
        fail("one assembly failed", from_whole.assembled ? from_slices.message : from_whole.message);
    if (from_whole.assembled && pp::testing::assembled_program_text(*from_whole.assembled) !=
                                    pp::testing::assembled_program_text(*from_slices.assembled))
        fail("the assembled slices disagree with the whole document", "");
    return 0;
}
