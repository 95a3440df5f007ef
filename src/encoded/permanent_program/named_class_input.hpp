// The merged named-class program as permanent-program assembly takes it
// in: the eight symbol domains in the byte order of their kind names (the
// role domains from the merged role signatures), the declared entities,
// the named individuals, the evidence, the over-wide cardinality, the roots
// left uncompiled and the program fragment. The datatype model (literal
// identity rows and datatype definitions) is left as the caller passes it:
// the literal-identity stage fills it.
#pragma once

#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"

namespace tarnwick::encoded::permanent_program {

// Moves what it takes out of `program`.
NamedClassAssemblyInput named_class_assembly_input(named_classes::emission::NamedClassProgram&& program,
                                                   const roles::ObjectRoleSignature& objects,
                                                   const roles::DataPropertySignature& data);

}  // namespace tarnwick::encoded::permanent_program
