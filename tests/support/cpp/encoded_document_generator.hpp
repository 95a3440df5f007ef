// A generator of encoded documents for fuzzing: every node is built from
// the tag schema (encoded/tag_schema.hpp), so each field has the shape and
// each reference the role the validator asks for, and every tag a root or a
// field may hold is reachable. The bytes choose the roots, the tags, the
// entities, the sizes of sets and sequences and the scalars; exhausted bytes
// read as zeros and make a single declaration. Documents are written with
// the test writer, so they come out canonically ordered; what the schema
// alone does not settle (set sizes, facet and literal pairings, punning) is
// left to chance, and the validator and the stages behind it refuse what
// they must.
#pragma once

#include "byte_reader.hpp"
#include "encoded_document_writer.hpp"

namespace tarnwick::testing {

struct EncodedGeneratorLimits {
    uint32_t max_roots = 6;
    uint32_t max_depth = 3;  // nesting of expressions below a root
    uint32_t max_items = 3;  // items of one set or sequence
};

encoded::testing::EncodedDocument generate_encoded_document(ByteReader& in, const EncodedGeneratorLimits& limits = {});

}  // namespace tarnwick::testing
