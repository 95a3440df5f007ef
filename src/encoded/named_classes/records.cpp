// The out-of-line parts of the shared records: the tree walks of normalised
// class terms and compiled data ranges (destruction, deep copy, equality),
// and the designated key of each term form.
//
// A tree nests as deep as the caller's expression-depth limit allows, so no
// walk here recurses once per level: each keeps its own worklist. A node
// whose children are all leaves needs no worklist at all, so the common
// shallow tree never allocates to be destroyed or compared.
#include "encoded/named_classes/records.hpp"

#include <cstddef>
#include <new>

namespace tarnwick::encoded::named_classes {

namespace {

// ---- Tree shape ------------------------------------------------------------

// The class terms a term owns: its Boolean operands or its filler. Data
// ranges inside a term are not counted: they keep to their own walks.
bool nests(const NormalizedClassTerm& term) noexcept {
    if (const auto* boolean = std::get_if<ClassBooleanTerm>(&term.form)) return !boolean->operands.empty();
    if (const auto* quantifier = std::get_if<ObjectQuantifierTerm>(&term.form)) return quantifier->filler.has_term();
    if (const auto* cardinality = std::get_if<ObjectCardinalityTerm>(&term.form))
        return cardinality->filler.has_term();
    return false;
}

bool nests(const CompiledDataRange& range) noexcept {
    const auto* boolean = std::get_if<BooleanDataRange>(&range.form);
    return boolean != nullptr && !boolean->operands.empty();
}

TermBox* filler_of(NormalizedClassTerm& term) noexcept {
    if (auto* quantifier = std::get_if<ObjectQuantifierTerm>(&term.form)) return &quantifier->filler;
    if (auto* cardinality = std::get_if<ObjectCardinalityTerm>(&term.form)) return &cardinality->filler;
    return nullptr;
}

// ---- Destruction -----------------------------------------------------------

// Moves every child of `node` that has children of its own onto `pending`,
// leaving a moved-from shell (which owns nothing) in its place; children
// that are leaves stay, since destroying them cannot recurse. False when
// `pending` could not grow: the children not yet moved stay in `node`.
// A push that fails has no effect (the moves cannot throw), so nothing is
// lost or destroyed twice.
bool detach_children(NormalizedClassTerm& node, std::vector<NormalizedClassTerm>& pending) noexcept {
    try {
        if (auto* boolean = std::get_if<ClassBooleanTerm>(&node.form)) {
            for (NormalizedClassTerm& operand : boolean->operands)
                if (nests(operand)) pending.push_back(std::move(operand));
        } else if (TermBox* filler = filler_of(node)) {
            if (filler->has_term() && nests(**filler)) pending.push_back(std::move(**filler));
        }
    } catch (...) {  // only the growth of `pending` can throw here
        return false;
    }
    return true;
}

bool detach_children(CompiledDataRange& node, std::vector<CompiledDataRange>& pending) noexcept {
    try {
        if (auto* boolean = std::get_if<BooleanDataRange>(&node.form)) {
            for (CompiledDataRange& operand : boolean->operands)
                if (nests(operand)) pending.push_back(std::move(operand));
        }
    } catch (...) {  // only the growth of `pending` can throw here
        return false;
    }
    return true;
}

// Takes the tree below `root` apart level by level, so that when each node
// is finally destroyed its remaining children are leaves. If the worklist
// cannot grow, the walk stops and whatever is still attached is destroyed
// the ordinary way, one recursion per level (each level tries the worklist
// again): destruction must not throw, and a process out of memory has no
// better way left to free the tree.
template <typename Tree>
void dismantle(Tree& root) noexcept {
    std::vector<Tree> pending;  // allocates only when a grandchild exists
    if (!detach_children(root, pending)) return;
    while (!pending.empty()) {
        Tree node = std::move(pending.back());
        pending.pop_back();
        if (!detach_children(node, pending)) return;
    }
}

// ---- Deep copy ---------------------------------------------------------------

struct ClassCopyStep {
    const NormalizedClassTerm* from;
    NormalizedClassTerm* to;
};

// Copies the filler-owning restriction `from` into `to` with its filler
// left to the worklist; the box keeps the default term until then, or is
// emptied when `from`'s box is empty.
template <typename Restriction>
void place_restriction(Restriction&& shallow, const TermBox& source_filler, NormalizedClassTerm& to,
                       std::vector<ClassCopyStep>& pending) {
    if (!source_filler.has_term()) {
        TermBox emptied = std::move(shallow.filler);
    }
    to.form = std::move(shallow);
    TermBox& placed = std::get<std::remove_cvref_t<Restriction>>(to.form).filler;
    if (!source_filler.has_term()) return;
    if (nests(*source_filler))
        pending.push_back({&*source_filler, &*placed});
    else
        placed->form = source_filler->form;
}

// Copies one node into `to`, whose children are filled from `pending` later.
// Child slots are sized before any of them is listed, so the addresses
// listed stay valid until they are filled.
void copy_class_node(const NormalizedClassTerm& from, NormalizedClassTerm& to, std::vector<ClassCopyStep>& pending) {
    if (!nests(from)) {
        to.form = from.form;
        return;
    }
    if (const auto* boolean = std::get_if<ClassBooleanTerm>(&from.form)) {
        ClassBooleanTerm shallow;
        shallow.key = boolean->key;
        shallow.intersection = boolean->intersection;
        to.form = std::move(shallow);
        std::vector<NormalizedClassTerm>& operands = std::get<ClassBooleanTerm>(to.form).operands;
        operands.resize(boolean->operands.size());
        for (std::size_t i = 0; i < operands.size(); ++i) {
            if (nests(boolean->operands[i]))
                pending.push_back({&boolean->operands[i], &operands[i]});
            else
                operands[i].form = boolean->operands[i].form;
        }
    } else if (const auto* quantifier = std::get_if<ObjectQuantifierTerm>(&from.form)) {
        ObjectQuantifierTerm shallow;
        shallow.role_key = quantifier->role_key;
        shallow.key = quantifier->key;
        shallow.role_id = quantifier->role_id;
        shallow.universal = quantifier->universal;
        place_restriction(std::move(shallow), quantifier->filler, to, pending);
    } else if (const auto* cardinality = std::get_if<ObjectCardinalityTerm>(&from.form)) {
        ObjectCardinalityTerm shallow;
        shallow.cardinality = cardinality->cardinality;
        shallow.role_key = cardinality->role_key;
        shallow.key = cardinality->key;
        shallow.n = cardinality->n;
        shallow.role_id = cardinality->role_id;
        shallow.at_most = cardinality->at_most;
        place_restriction(std::move(shallow), cardinality->filler, to, pending);
    }
}

// Throws std::bad_alloc (or std::length_error) when a node or the worklist
// cannot be allocated; `target` then holds a partial tree, which its owner
// destroys.
void copy_class_tree(const NormalizedClassTerm& source, NormalizedClassTerm& target) {
    std::vector<ClassCopyStep> pending;
    ClassCopyStep step{&source, &target};
    for (;;) {
        copy_class_node(*step.from, *step.to, pending);
        if (pending.empty()) return;
        step = pending.back();
        pending.pop_back();
    }
}

struct RangeCopyStep {
    const CompiledDataRange* from;
    CompiledDataRange* to;
};

void copy_range_tree(const CompiledDataRange& source, CompiledDataRange& target) {
    std::vector<RangeCopyStep> pending;
    RangeCopyStep step{&source, &target};
    for (;;) {
        const CompiledDataRange& from = *step.from;
        if (!nests(from)) {
            step.to->form = from.form;
        } else {
            const auto& boolean = std::get<BooleanDataRange>(from.form);
            BooleanDataRange shallow;
            shallow.key = boolean.key;
            shallow.intersection = boolean.intersection;
            step.to->form = std::move(shallow);
            std::vector<CompiledDataRange>& operands = std::get<BooleanDataRange>(step.to->form).operands;
            operands.resize(boolean.operands.size());
            for (std::size_t i = 0; i < operands.size(); ++i) {
                if (nests(boolean.operands[i]))
                    pending.push_back({&boolean.operands[i], &operands[i]});
                else
                    operands[i].form = boolean.operands[i].form;
            }
        }
        if (pending.empty()) return;
        step = pending.back();
        pending.pop_back();
    }
}

// ---- Equality ------------------------------------------------------------------

struct ClassPair {
    const NormalizedClassTerm* a;
    const NormalizedClassTerm* b;
};

// Compares two children: at once when neither has children (no recursion
// can follow), else later through `pending`.
bool compare_or_list(const NormalizedClassTerm& a, const NormalizedClassTerm& b, std::vector<ClassPair>& pending) {
    if (a.form.index() != b.form.index()) return false;
    if (!nests(a) && !nests(b)) return a.form == b.form;
    pending.push_back({&a, &b});
    return true;
}

bool compare_fillers(const TermBox& a, const TermBox& b, std::vector<ClassPair>& pending) {
    if (!a.has_term() || !b.has_term()) return a.has_term() == b.has_term();
    return compare_or_list(*a, *b, pending);
}

// Compares one node's own fields and lists its children's pairs.
bool equal_class_nodes(const NormalizedClassTerm& x, const NormalizedClassTerm& y, std::vector<ClassPair>& pending) {
    if (x.form.index() != y.form.index()) return false;
    if (const auto* a = std::get_if<ClassBooleanTerm>(&x.form)) {
        const auto& b = std::get<ClassBooleanTerm>(y.form);
        if (a->key != b.key || a->intersection != b.intersection || a->operands.size() != b.operands.size())
            return false;
        for (std::size_t i = 0; i < a->operands.size(); ++i)
            if (!compare_or_list(a->operands[i], b.operands[i], pending)) return false;
        return true;
    }
    if (const auto* a = std::get_if<ObjectQuantifierTerm>(&x.form)) {
        const auto& b = std::get<ObjectQuantifierTerm>(y.form);
        return a->role_key == b.role_key && a->key == b.key && a->role_id == b.role_id &&
               a->universal == b.universal && compare_fillers(a->filler, b.filler, pending);
    }
    if (const auto* a = std::get_if<ObjectCardinalityTerm>(&x.form)) {
        const auto& b = std::get<ObjectCardinalityTerm>(y.form);
        return a->cardinality == b.cardinality && a->role_key == b.role_key && a->key == b.key && a->n == b.n &&
               a->role_id == b.role_id && a->at_most == b.at_most && compare_fillers(a->filler, b.filler, pending);
    }
    return x.form == y.form;  // a form without class children
}

bool equal_class_trees(const NormalizedClassTerm& x, const NormalizedClassTerm& y) {
    std::vector<ClassPair> pending;
    ClassPair pair{&x, &y};
    for (;;) {
        if (!equal_class_nodes(*pair.a, *pair.b, pending)) return false;
        if (pending.empty()) return true;
        pair = pending.back();
        pending.pop_back();
    }
}

struct RangePair {
    const CompiledDataRange* a;
    const CompiledDataRange* b;
};

bool equal_range_trees(const CompiledDataRange& x, const CompiledDataRange& y) {
    std::vector<RangePair> pending;
    RangePair pair{&x, &y};
    for (;;) {
        const CompiledDataRange& a = *pair.a;
        const CompiledDataRange& b = *pair.b;
        if (a.form.index() != b.form.index()) return false;
        if (!nests(a) && !nests(b)) {
            if (!(a.form == b.form)) return false;
        } else {
            const auto& left = std::get<BooleanDataRange>(a.form);
            const auto& right = std::get<BooleanDataRange>(b.form);
            if (left.key != right.key || left.intersection != right.intersection ||
                left.operands.size() != right.operands.size())
                return false;
            for (std::size_t i = 0; i < left.operands.size(); ++i) {
                const CompiledDataRange& l = left.operands[i];
                const CompiledDataRange& r = right.operands[i];
                if (l.form.index() != r.form.index()) return false;
                if (!nests(l) && !nests(r)) {
                    if (!(l.form == r.form)) return false;
                } else {
                    pending.push_back({&l, &r});
                }
            }
        }
        if (pending.empty()) return true;
        pair = pending.back();
        pending.pop_back();
    }
}

}  // namespace

// ---- The records' members ---------------------------------------------------------

TermBox::TermBox() : term_(std::make_unique<NormalizedClassTerm>()) {}
TermBox::TermBox(NormalizedClassTerm term) : term_(std::make_unique<NormalizedClassTerm>(std::move(term))) {}
TermBox::TermBox(const TermBox& other)
    : term_(other.term_ ? std::make_unique<NormalizedClassTerm>(*other.term_) : nullptr) {}
TermBox& TermBox::operator=(const TermBox& other) {
    if (this != &other) term_ = other.term_ ? std::make_unique<NormalizedClassTerm>(*other.term_) : nullptr;
    return *this;
}
TermBox::~TermBox() = default;
bool operator==(const TermBox& a, const TermBox& b) {
    if (!a.term_ || !b.term_) return !a.term_ && !b.term_;
    return *a.term_ == *b.term_;
}

NormalizedClassTerm::NormalizedClassTerm(const NormalizedClassTerm& other) { copy_class_tree(other, *this); }
NormalizedClassTerm& NormalizedClassTerm::operator=(const NormalizedClassTerm& other) {
    // Copied aside first: `other` may lie inside this tree.
    if (this != &other) *this = NormalizedClassTerm(other);
    return *this;
}
NormalizedClassTerm::~NormalizedClassTerm() { dismantle(*this); }
bool operator==(const NormalizedClassTerm& a, const NormalizedClassTerm& b) { return equal_class_trees(a, b); }

CompiledDataRange::CompiledDataRange(const CompiledDataRange& other) { copy_range_tree(other, *this); }
CompiledDataRange& CompiledDataRange::operator=(const CompiledDataRange& other) {
    // Copied aside first: `other` may lie inside this tree.
    if (this != &other) *this = CompiledDataRange(other);
    return *this;
}
CompiledDataRange::~CompiledDataRange() { dismantle(*this); }
bool operator==(const CompiledDataRange& a, const CompiledDataRange& b) { return equal_range_trees(a, b); }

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
