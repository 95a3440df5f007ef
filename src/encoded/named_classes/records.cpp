// The out-of-line parts of the shared records: the owning box of a
// restriction's filler (deep copies, since a term nests its fillers) and the
// designated key of each term form.
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

TermBox::TermBox() : term_(std::make_unique<NormalizedClassTerm>()) {}
TermBox::TermBox(NormalizedClassTerm term) : term_(std::make_unique<NormalizedClassTerm>(std::move(term))) {}
TermBox::TermBox(const TermBox& other) : term_(std::make_unique<NormalizedClassTerm>(*other.term_)) {}
TermBox& TermBox::operator=(const TermBox& other) {
    if (this != &other) term_ = std::make_unique<NormalizedClassTerm>(*other.term_);
    return *this;
}
TermBox::~TermBox() = default;
bool operator==(const TermBox& a, const TermBox& b) { return *a.term_ == *b.term_; }

namespace {
struct DesignatedKey {
    const StructuralKey& operator()(const AtomicLiteralTerm& t) const { return t.key; }
    const StructuralKey& operator()(const NominalSetTerm& t) const { return t.polarized_key; }
    const StructuralKey& operator()(const ClassBooleanTerm& t) const { return t.key; }
    const StructuralKey& operator()(const ObjectSelfTerm& t) const { return t.polarized_key; }
    const StructuralKey& operator()(const ObjectQuantifierTerm& t) const { return t.key; }
    const StructuralKey& operator()(const ObjectCardinalityTerm& t) const { return t.key; }
    const StructuralKey& operator()(const DataQuantifierTerm& t) const { return t.key; }
    const StructuralKey& operator()(const DataCardinalityTerm& t) const { return t.key; }
};
}  // namespace

const StructuralKey& class_expression_operand_slice(const NormalizedClassTerm& term) {
    return std::visit(DesignatedKey{}, term.form);
}

}  // namespace tarnwick::encoded::named_classes
