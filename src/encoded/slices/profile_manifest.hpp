// The OWL 2 DL profile manifest: the verdict of a finished profile program,
// its two counts and every issue, as the profile probes return it. The size
// is bounded from the issue lengths before anything is written, so a program
// whose manifest could outgrow its limit is refused without being built.
#pragma once

#include <string>

#include "encoded/profile/program.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

// `include_document_keys`: every issue object carries "document_keys" (set
// when the caller gave an origin context), else none does.
lib::EncodedResult<std::string> write_profile_manifest(const profile::ProfileProgram& program,
                                                       bool include_document_keys);

}  // namespace tarnwick::encoded::slices
