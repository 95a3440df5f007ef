// The "named_class_axioms" manifest of a named-class program (one document's
// or the merge of all slices'): counts, the five symbol domains with the
// class and individual signatures, named individuals, then the emitted
// predicates, clauses, facts and provenance, every list in stored order.
// Unlike the role manifests it checks nothing before writing: the program's
// own merge already did.
#pragma once

#include <string>

#include "encoded/named_classes/emission/named_class_program.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

// "named-class manifest serialization failed" (invariant) for a failed
// write, "named-class manifest exceeds its byte limit" past the program's
// manifest byte limit.
lib::EncodedResult<std::string> write_named_class_manifest(const named_classes::emission::NamedClassProgram& program);

}  // namespace tarnwick::encoded::slices
