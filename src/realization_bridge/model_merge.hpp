// Whether two named individuals can be one element of a model the session
// already has, decided on that model alone, without a query.
//
// Take the model and identify the two elements. Every clause match in the
// result that used only what one of the two brought (and the rest of the
// model) is a match the model had before, so its head holds; only a match
// that joins a fact of the one with a fact of the other is new, and so is
// one through a fact between the two, which becomes a loop. The check finds
// the clause bodies that could make such a match, by predicate and argument
// place, with the variables the matched facts bind kept consistent; a head
// atom those bindings already satisfy settles every such match, and a single
// unary head on the merged element is added to it (then checked the same
// way). This over-approximates: it may send a mergeable pair to its query,
// never the other way. What clauses do not express is checked directly:
// complementary facts, inequalities between the two, and a neighbour whose
// at-least count could rest on both.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/errors.hpp"
#include "native_tableau/model_view.hpp"
#include "rules/model.hpp"

namespace tarnwick::realization_bridge {

// Whether an atom mentions a top role, whose atoms hold between any two
// elements and so reach the asserted individuals from anywhere.
bool mentions_top_role(const rules::ClauseProgram& program, const rules::AtomView& atom);

class ModelMergeCheck {
public:
    // None when the program has clause bodies the check cannot follow (top
    // roles) or the view was read without its touches. `clauses` are the
    // clauses the view's run satisfies, when the engine ran others than the
    // program's own (native_tableau::absorbed_clause_table): the merged
    // element must satisfy those, and then the program's own once the
    // engine's open splits are closed as it closes them.
    [[nodiscard]] static lib::NativeResult<std::optional<ModelMergeCheck>> build(
        const rules::ClauseProgram& program, const native_tableau::TableauModelView& view,
        const rules::ClauseTable* clauses = nullptr);

    // Whether identifying the elements of the two nodes (distinct nodes of
    // named individuals in `view`, the view it was built on) leaves a model
    // of the program. No answer is a safe answer: a check that cannot get
    // its scratch memory says no.
    bool mergeable(const native_tableau::TableauModelView& view, uint64_t left, uint64_t right) const;

private:
    using Touch = native_tableau::TableauModelView::Touch;
    static constexpr uint32_t kNotVariable = UINT32_MAX;
    // Facts the merged element may get beyond both sides' before the check
    // gives up on the pair.
    static constexpr size_t kMaxAddedFacts = 64;

    // A body atom by one of its argument places: its clause, its index in
    // the body, and the variables of its first two arguments.
    struct AtomPlace {
        uint32_t clause = 0;
        uint32_t atom = 0;
        uint32_t arity = 0;
        std::array<uint32_t, 2> variables{};
    };
    // A head atom: the variables of its first two arguments (an annotated
    // equality's third is where it came from).
    struct HeadAtom {
        uint32_t predicate_id = 0;
        rules::PredicateKind kind = rules::PredicateKind::concept_;
        uint32_t arity = 0;
        std::array<uint32_t, 2> variables{};
    };
    // A fact of the merged element, seen without the node it came from.
    struct Fact {
        uint32_t predicate_id = 0;
        uint32_t arity = 0;
        uint32_t position = 0;
        bool loop = false;   // a binary fact of the element with itself
        uint64_t other = 0;  // the other node of any other binary fact
        friend auto operator<=>(const Fact&, const Fact&) = default;
    };
    // A fact matched to an atom of a clause; no place for the clause's
    // constant on a side's node.
    struct Hit {
        uint32_t clause = 0;
        const AtomPlace* place = nullptr;
        Fact fact;
    };
    // What a variable takes from the fact its atom is matched to: the merged
    // element, or the fact's other node.
    struct Binding {
        uint32_t variable = 0;
        bool merged = false;
        uint64_t node = 0;
    };
    struct Bindings {
        std::array<Binding, 4> values{};
        size_t count = 0;
        // False when the hit binds a variable already bound otherwise.
        bool add(const Hit& hit);
        const Binding* find(uint32_t variable) const;
    };
    // The merged element's facts: each side's (sorted) and those added.
    struct Merge {
        const native_tableau::TableauModelView& view;
        const std::vector<Fact>& left;
        const std::vector<Fact>& right;
        std::vector<Fact> added;
        bool has(const Fact& fact) const;
    };
    enum class MatchEnd : uint8_t { satisfied, repaired, broken };

    ModelMergeCheck() = default;
    static std::vector<Fact> facts_of(std::span<const Touch> touches, uint64_t node);
    bool holds(const Merge& merge, const HeadAtom& head, const Bindings& bindings) const;
    MatchEnd settle_match(Merge& merge, uint32_t clause, const Bindings& bindings) const;
    bool settle_joins(Merge& merge, uint64_t left, uint64_t right, const std::vector<Fact>& left_only,
                      const std::vector<Fact>& right_only) const;
    bool settle_added(Merge& merge) const;
    bool counts_on_both(const native_tableau::TableauModelView& view, const std::vector<Fact>& left,
                        const std::vector<Fact>& right) const;

    // Body atoms by (predicate << 32 | argument place).
    std::unordered_map<uint64_t, std::vector<AtomPlace>> places_;
    std::vector<std::vector<HeadAtom>> heads_;  // by clause
    // Clauses whose bodies name individuals, by the individuals' nodes (an
    // individual without a node is neither of the two).
    std::unordered_map<uint64_t, std::vector<uint32_t>> anchors_;
    std::unordered_set<uint32_t> read_;  // predicates some clause body reads
    rules::OppositeMap opposites_;
    std::unordered_set<uint32_t> inequalities_;
    std::unordered_set<uint32_t> counting_;  // at-least predicates of two or more
};

}  // namespace tarnwick::realization_bridge
