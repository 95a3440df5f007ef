/*
 * Extends a rule program so that a clause reading one edge of a non-simple role also applies along
 * the longer paths its automaton accepts. AutomatonRoles::of picks the automaton for each role; if
 * it picks none, the program stays unchanged. Reader then turns a clause or a negated fact into a
 * reading: the automaton becomes a walk without empty transitions, forwards or reversed, its
 * reachable states become unary label predicates, and its transitions become clauses that pass
 * those labels along edges. Additions go into the program that is being read, so clauses are
 * copied and their number is fixed before the loop starts.
 */
#include "rules/automaton_readings.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "common/allocation_failure.hpp"

namespace tarnwick::rules {

namespace {

// Stands for an unvisited role, a role without component, a transition without label and a state
// without predicate. The checks in state_labels and add_clause keep new IDs below it.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Readings multiply clauses by the transitions of their automata; past this
// many the program is refused rather than read incompletely.
constexpr uint64_t kMaxReadingClauses = 4'000'000;

// Components of the simple inclusions (Tarjan's algorithm on an explicit
// stack), numbered by their least role.
std::vector<uint32_t> components_by_role(uint32_t n, const std::vector<RolePair>& inclusions) {
    // Edges lie in one flat array: the targets of role v fill first_edge[v] up to first_edge[v +
    // 1]. For n = 3 and the pairs (0,1), (1,0), (1,2), the counts are [0,1,2,0], the running sums
    // [0,1,3,3] and the targets [1,0,2]. The extra slot gives the last role an end bound.
    std::vector<uint32_t> first_edge(static_cast<size_t>(n) + 1, 0);
    for (const auto& [sub, super] : inclusions)
        if (sub < n && super < n) ++first_edge[sub + 1];
    for (uint32_t v = 0; v < n; ++v) first_edge[v + 1] += first_edge[v];
    std::vector<uint32_t> targets(first_edge[n]);
    {
        // A moving copy of the start offsets; first_edge itself must stay intact because the
        // search below uses it as bounds.
        std::vector<uint32_t> at(first_edge.begin(), first_edge.end() - 1);
        for (const auto& [sub, super] : inclusions)
            if (sub < n && super < n) targets[at[sub]++] = super;
    }
    // index is the order of first visit, low the smallest index v is known to lead back to, and
    // next_edge the place where a suspended role resumes.
    std::vector<uint32_t> index(n, kNone), low(n, 0), component(n, kNone), next_edge(n, 0);
    // calls replaces recursion, so a long chain of inclusions cannot exhaust the call stack. stack
    // holds the visited roles that have no component yet.
    std::vector<uint32_t> stack, calls;
    uint32_t counter = 0;
    uint32_t found = 0;
    for (uint32_t root = 0; root < n; ++root) {
        if (index[root] != kNone) continue;
        calls.push_back(root);
        index[root] = low[root] = counter++;
        next_edge[root] = first_edge[root];
        stack.push_back(root);
        while (!calls.empty()) {
            const uint32_t v = calls.back();
            if (next_edge[v] < first_edge[v + 1]) {
                const uint32_t w = targets[next_edge[v]++];
                if (index[w] == kNone) {
                    index[w] = low[w] = counter++;
                    next_edge[w] = first_edge[w];
                    stack.push_back(w);
                    calls.push_back(w);
                } else if (component[w] == kNone) {
                    // A role that already has a component cannot lead back to v, so counting its
                    // index here would wrongly join two components.
                    low[v] = std::min(low[v], index[w]);
                }
                // Back to the top, so that a role just pushed is explored before v takes its next
                // edge.
                continue;
            }
            calls.pop_back();
            // The step a recursive call would do on return: the parent can reach whatever its
            // child reaches.
            if (!calls.empty()) low[calls.back()] = std::min(low[calls.back()], low[v]);
            // A smaller low means v leads back to an earlier open role, so v stays on the stack
            // until that component closes.
            if (low[v] != index[v]) continue;
            uint32_t w = kNone;
            do {
                w = stack.back();
                stack.pop_back();
                component[w] = found;
            } while (w != v);
            ++found;
        }
    }
    // Renumber by least member: the first role met of each component.
    std::vector<uint32_t> renumbered(found, kNone);
    // Components close in search order, not role order. In the example above, {2} closes first as
    // 0 and {0,1} second as 1; renumbering yields [0,0,1]. AutomatonRoles::of matches these
    // numbers against the component IDs of the automata, so the order matters.
    uint32_t next = 0;
    for (uint32_t v = 0; v < n; ++v)
        if (renumbered[component[v]] == kNone) renumbered[component[v]] = next++;
    for (uint32_t v = 0; v < n; ++v) component[v] = renumbered[component[v]];
    return component;
}

// An automaton as the readings walk it, forwards or reversed; settled, it
// has no transition without a label (kNone).
using Walk = AutomatonWalk;

// Copies the automaton with its empty transitions kept under kNone. States serve as indices
// without a check, so each one must be below state_count.
Walk forward_walk(const RoleAutomatonIR& a) {
    Walk w;
    w.component = a.component_id;
    w.state_count = a.state_count;
    w.initial = {a.initial_state};
    w.final_state.assign(a.state_count, 0);
    for (uint32_t f : a.final_states) w.final_state[f] = 1;
    w.out.resize(a.state_count);
    for (const RoleTransitionIR& t : a.transitions)
        w.out[t.source_state].emplace_back(t.role_id ? *t.role_id : kNone, t.target_state);
    for (uint32_t q = 0; q < a.state_count; ++q) w.original.push_back(q);
    return w;
}

// The automaton of the inverse role: every transition turned round under the
// inverse of its label, the final states first.
Walk reversed_walk(const RoleAutomatonIR& a, const std::vector<uint32_t>& inverse) {
    // A path 0 -r-> 1 -s-> 2 becomes 2 -s'-> 1 -r'-> 0, with r' and s' the inverse roles. Several
    // final states give several initial ones, which is why a walk keeps a list of them. Labels
    // index `inverse` directly, so they must be valid role IDs.
    Walk w;
    w.component = a.component_id;
    w.state_count = a.state_count;
    w.initial = a.final_states;
    w.final_state.assign(a.state_count, 0);
    w.final_state[a.initial_state] = 1;
    w.out.resize(a.state_count);
    for (const RoleTransitionIR& t : a.transitions)
        w.out[t.target_state].emplace_back(t.role_id ? inverse[*t.role_id] : kNone, t.source_state);
    for (uint32_t q = 0; q < a.state_count; ++q) w.original.push_back(q);
    return w;
}

// The states reached from `from` without reading a role, `from` included.
std::vector<uint32_t> empty_closure(const Walk& w, std::vector<uint32_t> from) {
    std::vector<uint8_t> seen(w.state_count, 0);
    std::vector<uint32_t> out;
    for (uint32_t s : from)
        if (!seen[s]) seen[s] = 1, out.push_back(s);
    // out doubles as the work queue and grows during the loop, so it is walked by index; seen
    // admits each state once, which ends the loop on cycles of empty transitions.
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [label, target] : w.out[out[i]])
            if (label == kNone && !seen[target]) seen[target] = 1, out.push_back(target);
    return out;
}

// Every state becomes a label on the elements it reaches, and blocking
// compares labels: the walk keeps as few states as accept the same paths.
// The transitions without a label are folded into the ones they lead to,
// then states alike in finality and in the classes their transitions reach
// are merged until no class splits.
Walk settled(const Walk& raw) {
    const uint32_t n = raw.state_count;
    std::vector<uint8_t> final_state(n, 0);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(n);
    // A state takes over the finality and the labelled transitions of the states it reaches for
    // free. With 0 -r-> 1 and an empty transition from 1 to 0, state 1 gains its own r transition
    // to 1. Targets need no closure here, because each target gets the same treatment as a source.
    for (uint32_t q = 0; q < n; ++q)
        for (uint32_t p : empty_closure(raw, {q})) {
            if (raw.final_state[p]) final_state[q] = 1;
            for (const auto& edge : raw.out[p])
                if (edge.first != kNone) out[q].push_back(edge);
        }
    std::vector<uint32_t> block(n);
    for (uint32_t q = 0; q < n; ++q) block[q] = final_state[q];
    // Partition refinement. The old block is part of the key, so classes can split but never join,
    // and an unchanged count means an unchanged partition. If 0 has r transitions to the final
    // states 1 and 2, which lead nowhere, the blocks start as [0,1,1], the first round finds two
    // classes, the second finds two again, and 1 and 2 end up merged.
    for (uint32_t blocks = 0;;) {
        std::map<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>, uint32_t> classes;
        std::vector<uint32_t> next(n);
        for (uint32_t q = 0; q < n; ++q) {
            std::vector<std::pair<uint32_t, uint32_t>> signature;
            for (const auto& [label, target] : out[q]) signature.emplace_back(label, block[target]);
            // Sorted and without repeats, so that two states compare equal whatever the order or
            // number of their parallel transitions.
            std::sort(signature.begin(), signature.end());
            signature.erase(std::unique(signature.begin(), signature.end()), signature.end());
            // The size is taken before the insertion, so a new class receives the next free number
            // and the numbers run from 0 without gaps.
            next[q] = classes.try_emplace({block[q], std::move(signature)}, static_cast<uint32_t>(classes.size()))
                          .first->second;
        }
        block = std::move(next);
        if (classes.size() == blocks) break;
        blocks = static_cast<uint32_t>(classes.size());
    }
    Walk w;
    w.component = raw.component;
    // Relies on block numbers having no gaps; an empty automaton has no maximum to take.
    w.state_count = n == 0 ? 0 : *std::max_element(block.begin(), block.end()) + 1;
    w.final_state.assign(w.state_count, 0);
    w.out.resize(w.state_count);
    w.original.assign(w.state_count, kNone);
    for (uint32_t q = 0; q < n; ++q) {
        const uint32_t b = block[q];
        // The lowest state of a block speaks for it. After the last round the others have the same
        // finality and the same pairs of label and target block, so their transitions would add
        // nothing.
        if (w.original[b] != kNone) continue;
        w.original[b] = raw.original[q];
        w.final_state[b] = final_state[q];
        for (const auto& [label, target] : out[q]) w.out[b].emplace_back(label, block[target]);
        std::sort(w.out[b].begin(), w.out[b].end());
        w.out[b].erase(std::unique(w.out[b].begin(), w.out[b].end()), w.out[b].end());
    }
    // Initial states may have been merged into one block, hence the sorting and removal of
    // repeats.
    for (uint32_t q : raw.initial) w.initial.push_back(block[q]);
    std::sort(w.initial.begin(), w.initial.end());
    w.initial.erase(std::unique(w.initial.begin(), w.initial.end()), w.initial.end());
    return w;
}

// Also works on a walk that still has empty transitions: they are followed both before and after
// the single labelled step.
bool accepts_one_role(const Walk& w, uint32_t role) {
    std::vector<uint32_t> after;
    for (uint32_t s : empty_closure(w, w.initial))
        for (const auto& [label, target] : w.out[s])
            if (label == role) after.push_back(target);
    for (uint32_t s : empty_closure(w, std::move(after)))
        if (w.final_state[s]) return true;
    return false;
}

// True exactly when a final state is reached from an initial one without reading a role.
bool accepts_empty_word(const Walk& w) {
    for (uint32_t s : empty_closure(w, w.initial))
        if (w.final_state[s]) return true;
    return false;
}

// Empty for a constant and for a variable of another sort; read_clause then leaves the clause
// alone.
std::optional<Variable> object_variable_of(const Term& term) {
    const auto* v = std::get_if<Variable>(&term);
    if (!v || v->sort != ProgramSort::object) return std::nullopt;
    return *v;
}

// Which end of the read edge an atom stands on: only its variables count.
enum class Side : uint8_t { none, start, end, both };

// A third variable also yields `both`, so the caller has one result to refuse. Constants do not
// count: with an individual c, P(s, c) is `start` and P(c) is `none`, while P(s, t) and P(s, u)
// are `both`.
Side side_of(const Atom& atom, const Variable& s, const Variable& t) {
    bool on_s = false, on_t = false, other = false;
    for (const Term& term : atom.arguments) {
        const auto* v = std::get_if<Variable>(&term);
        if (!v) continue;
        if (*v == s) on_s = true;
        else if (*v == t) on_t = true;
        else other = true;
    }
    if (other || (on_s && on_t)) return Side::both;
    if (on_s) return Side::start;
    if (on_t) return Side::end;
    return Side::none;
}

// Returns a copy, so step can move the same end and head atoms from x0 to x1 for one transition
// after another.
Atom renamed(const Atom& atom, const Variable& from, const Variable& to) {
    Atom out{atom.predicate_id, {}};
    for (const Term& term : atom.arguments) {
        const auto* v = std::get_if<Variable>(&term);
        out.arguments.push_back(v && *v == from ? Term(to) : term);
    }
    return out;
}

// Produces the readings of one program and appends them to it. It holds references to the program,
// the role model and the role table, which must outlive it, and shares the settled walks, the
// reading numbers and the clause count between its readings.
class Reader {
public:
    Reader(CheckedRuleProgram& program, const RoleModelIR& role_model, const AutomatonRoles& roles)
        : program_(program), role_model_(role_model), roles_(roles) {
        // One role can have several edge predicates, and each is kept. The bound on the role ID
        // leaves out roles the model does not know.
        for (const CheckedPredicate& p : program.predicates)
            if (p.kind == PredicateKind::object_role && p.role_id && p.argument_sorts.size() == 2 &&
                p.argument_sorts[0] == SortFlag::object && p.argument_sorts[1] == SortFlag::object &&
                *p.role_id < role_model.object_role_count)
                edges_[*p.role_id].push_back(p.predicate_id);
    }

    // An empty status here means success, including for a clause whose shape does not fit and
    // which therefore gets no reading. An error comes from adding predicates or clauses.
    NativeStatus read_clause(size_t at) {
        // A copy, because add_clause appends to program_.clauses and could move the element a
        // reference points to.
        const CheckedClause clause = program_.clauses[at];
        for (const Atom& a : clause.head)
            if (kind_of(a) == PredicateKind::object_role) return {};
        // Other role atoms do not count as the read edge; they are sorted by their ends like the
        // remaining atoms, and one that joins s and t rules the clause out.
        std::optional<size_t> edge;
        for (size_t i = 0; i < clause.body.size(); ++i) {
            const Atom& a = clause.body[i];
            if (kind_of(a) != PredicateKind::object_role || !automaton_of(a)) continue;
            if (edge) return {};  // two read edges: left as drawn
            edge = i;
        }
        if (!edge) return {};
        const Atom& read = clause.body[*edge];
        if (read.arguments.size() != 2) return {};
        const auto s = object_variable_of(read.arguments[0]);
        const auto t = object_variable_of(read.arguments[1]);
        // A loop r(s, s) has no two ends to walk between.
        if (!s || !t || *s == *t) return {};
        std::vector<Atom> on_s, on_t, ground, heads_s, heads_t, heads_ground;
        // False when an atom joins both ends or another variable.
        auto sort_atoms = [&](const AtomList& atoms, std::optional<size_t> skip, std::vector<Atom>& at_s,
                              std::vector<Atom>& at_t, std::vector<Atom>& at_none) {
            for (size_t i = 0; i < atoms.size(); ++i) {
                if (skip == i) continue;
                switch (side_of(atoms[i], *s, *t)) {
                    case Side::start: at_s.push_back(atoms[i]); break;
                    case Side::end: at_t.push_back(atoms[i]); break;
                    case Side::none: at_none.push_back(atoms[i]); break;
                    case Side::both: return false;
                }
            }
            return true;
        };
        // The read edge is skipped in the body, since it would itself count as `both`. In the head
        // there is nothing to skip.
        if (!sort_atoms(clause.body, edge, on_s, on_t, ground) ||
            !sort_atoms(clause.head, std::nullopt, heads_s, heads_t, heads_ground))
            return {};
        // Forward when no head speaks of the subject: the subject's side
        // starts and the object's ends; backward, along the inverse, when
        // none speaks of the object. Each side is written over x0.
        const bool forward = heads_s.empty();
        if (!forward && !heads_t.empty()) return {};
        // The atoms of a side hold no variable but that side's own, so renaming it to x0 cannot
        // clash with another.
        const Variable x0{0, ProgramSort::object}, x1{1, ProgramSort::object};
        for (auto* side : {&on_s, &heads_s})
            for (Atom& a : *side) a = renamed(a, *s, x0);
        for (auto* side : {&on_t, &heads_t})
            for (Atom& a : *side) a = renamed(a, *t, x0);
        std::vector<Atom>& start = forward ? on_s : on_t;
        std::vector<Atom>& end = forward ? on_t : on_s;
        std::vector<Atom>& head = forward ? heads_t : heads_s;
        // Atoms without variables hold or fail regardless of position, so testing them at the
        // start keeps a walk from beginning in vain; the matching head atoms wait for the end.
        start.insert(start.end(), ground.begin(), ground.end());
        head.insert(head.end(), heads_ground.begin(), heads_ground.end());
        // The reference stays valid while later readings add walks, because a std::map does not
        // move its elements.
        const Walk& w = walk_of(*automaton_of(read), forward);
        // The read edge in the variables of the walk, in the same form as the atoms each_edge
        // builds, so that step can recognise it.
        const Atom own = forward ? Atom{read.predicate_id, {Term(x0), Term(x1)}}
                                 : Atom{read.predicate_id, {Term(x1), Term(x0)}};
        return read_from_clause(w, start, end, head, own, clause.provenance_ids);
    }

    // A negated edge (a, b): the subject starts, a target label marks b.
    NativeStatus read_negated_edge(const GroundAtom& fact, std::vector<GroundAtom>& facts) {
        if (fact.predicate_id >= program_.predicates.size() || fact.arguments.size() != 2) return {};
        const CheckedPredicate& p = program_.predicates[fact.predicate_id];
        if (p.kind != PredicateKind::negated_object_role || !p.role_id) return {};
        const RoleAutomatonIR* automaton = roles_.automaton_of(*p.role_id);
        if (!automaton) return {};
        const auto* a = std::get_if<IndividualTerm>(&fact.arguments[0]);
        const auto* b = std::get_if<IndividualTerm>(&fact.arguments[1]);
        if (!a || !b) return {};
        // The conditions above leave a fact unread unless it is a negated edge between two
        // individuals whose role has an automaton. `p` must not be used beyond this point, since
        // new predicates can move the table it refers to.
        const Walk& w = walk_of(*automaton, true);
        const uint32_t reading = next_reading_++;
        // The initial states get labels too: there is no start clause to fold the first
        // transitions into, so the walk starts from a fact on the subject.
        TW_TRY_ASSIGN(const std::vector<uint32_t> labels, state_labels(w, reading, true));
        // state_labels keeps the predicate count below kNone, which leaves a valid ID for this one
        // more label.
        const uint32_t target = add_predicate(w.component, automaton->initial_state,
                                              "automaton-target:" + std::to_string(reading));
        // An automaton that accepts the empty word is never chosen, so no initial state is final
        // here and each one has a label.
        for (uint32_t q : w.initial)
            if (labels[q] != kNone) facts.push_back(GroundAtom{labels[q], {Term(*a)}, fact.provenance_ids});
        facts.push_back(GroundAtom{target, {Term(*b)}, fact.provenance_ids});
        const Variable x0{0, ProgramSort::object};
        // The target label is the end condition and the head is empty: a walk that reaches a final
        // state on the object yields a contradiction.
        return walk_clauses(w, labels, {Atom{target, {Term(x0)}}}, {}, fact.provenance_ids);
    }

private:
    // Every reading of a role walks the same settled automaton: settled once.
    const Walk& walk_of(const RoleAutomatonIR& automaton, bool forward) {
        // Keyed by the address of the automaton, so the role model's automata must stay in place
        // while the Reader is in use.
        auto [at, added] = walks_.try_emplace({&automaton, forward});
        if (added)
            at->second = settled(forward ? forward_walk(automaton)
                                         : reversed_walk(automaton, role_model_.inverse_role_ids));
        return at->second;
    }

    // An ID outside the table counts as a concept, so callers never take such an atom for an edge.
    PredicateKind kind_of(const Atom& a) const {
        return a.predicate_id < program_.predicates.size() ? program_.predicates[a.predicate_id].kind
                                                           : PredicateKind::concept_;
    }
    // Indexes the table without a check; callers must first have found through kind_of that the
    // atom is a role edge.
    const RoleAutomatonIR* automaton_of(const Atom& a) const {
        const CheckedPredicate& p = program_.predicates[a.predicate_id];
        return p.role_id ? roles_.automaton_of(*p.role_id) : nullptr;
    }

    // The caller sees to it that the count fits 32 bits. The key carries the reading number, which
    // keeps labels of different readings apart.
    uint32_t add_predicate(uint32_t component, uint32_t state, std::string key) {
        CheckedPredicate p;
        p.argument_sorts = {SortFlag::object};
        p.annotation = {component, state};
        p.internal_key = std::move(key);
        // The ID must equal the position in the table, because predicates are looked up by index.
        p.predicate_id = static_cast<uint32_t>(program_.predicates.size());
        p.kind = PredicateKind::automaton_state;
        program_.predicates.push_back(std::move(p));
        return program_.predicates.back().predicate_id;
    }

    NativeStatus add_clause(AtomList body, AtomList head, const IdList& provenance) {
        // Counts across all readings of this Reader. The 4,000,000th clause is still accepted and
        // the next one fails, with the earlier additions left in the program.
        if (++added_clauses_ > kMaxReadingClauses)
            return common::fail(lib::resource_limit_error("automaton reading clause count exceeds its limit",
                                                          "automaton_reading_clauses", added_clauses_,
                                                          kMaxReadingClauses));
        if (program_.clauses.size() >= kNone) return common::fail(lib::wire_invalid_error("clause count exceeds u32"));
        CheckedClause c;
        // The join order is the order of the body, so callers put the atoms that bind x0 first and
        // the edge that binds x1 after them. The size has to be read before the body is moved
        // away.
        for (uint32_t i = 0; i < body.size(); ++i) c.join_order.push_back(i);
        c.body = std::move(body);
        c.head = std::move(head);
        c.provenance_ids = provenance;
        c.clause_id = static_cast<uint32_t>(program_.clauses.size());
        program_.clauses.push_back(std::move(c));
        return {};
    }

    // A label per state the walk can be in after reading an edge (and, when
    // `initial` is set, before), kNone for the others and for final states
    // the walk leaves by no transition: a transition into one of those
    // applies the clause's end at once.
    NativeResult<std::vector<uint32_t>> state_labels(const Walk& w, uint32_t reading, bool initial) {
        // Checked once for the whole walk, before the first label is added, so add_predicate needs
        // no check of its own.
        if (program_.predicates.size() + w.state_count >= kNone)
            return common::fail(lib::wire_invalid_error("predicate count exceeds u32"));
        std::vector<uint8_t> seen(w.state_count, 0);
        std::vector<uint32_t> queue;
        // Without `initial`, an initial state gets a label just when some transition leads back
        // into it. For 0 -r-> 1 and 1 -r-> 1 with start 0, state 1 alone is labelled.
        for (uint32_t q : w.initial) {
            if (initial && !seen[q]) seen[q] = 1, queue.push_back(q);
            for (const auto& edge : w.out[q])
                if (!seen[edge.second]) seen[edge.second] = 1, queue.push_back(edge.second);
        }
        for (size_t i = 0; i < queue.size(); ++i)
            for (const auto& edge : w.out[queue[i]])
                if (!seen[edge.second]) seen[edge.second] = 1, queue.push_back(edge.second);
        std::vector<uint32_t> labels(w.state_count, kNone);
        // Unreachable states get no predicate. A reached state without a label is therefore final
        // and has no transitions, which step relies on.
        for (uint32_t q = 0; q < w.state_count; ++q)
            if (seen[q] && !(w.final_state[q] && w.out[q].empty()))
                labels[q] = add_predicate(w.component, w.original[q],
                                          "automaton-reading:" + std::to_string(reading) + ":" + std::to_string(q));
        return labels;
    }

    // The edge atoms that read `label` from x to y: the label's own edges
    // and its inverse's turned round.
    template <class Each>
    NativeStatus each_edge(uint32_t label, const Variable& x, const Variable& y, Each&& each) {
        // `label` must be a real role ID, as it is in a settled walk. If neither the role nor its
        // inverse has an edge predicate, the transition adds no clause.
        if (auto found = edges_.find(label); found != edges_.end())
            for (uint32_t p : found->second) TW_TRY_STATUS(each(Atom{p, {Term(x), Term(y)}}));
        const uint32_t inverse = role_model_.inverse_role_ids[label];
        // A role that is its own inverse has had its predicates handed out above.
        if (inverse != label)
            if (auto found = edges_.find(inverse); found != edges_.end())
                for (uint32_t p : found->second) TW_TRY_STATUS(each(Atom{p, {Term(y), Term(x)}}));
        return {};
    }

    // One step of the walk from `from`'s atoms at x0 over `label` into
    // `target`: its label at x1, and the clause's end there when `target` is
    // final and has none. `skip` is the edge atom of the clause itself,
    // whose step into a final state is that clause.
    NativeStatus step(const Walk& w, const std::vector<uint32_t>& labels, const AtomList& from, uint32_t label,
                      uint32_t target, const std::vector<Atom>& end, const std::vector<Atom>& head,
                      const IdList& provenance, const std::optional<Atom>& skip = std::nullopt) {
        const Variable x0{0, ProgramSort::object}, x1{1, ProgramSort::object};
        // One clause per edge predicate. `from` is either the start atoms of a clause or a single
        // state label, both over x0.
        return each_edge(label, x0, x1, [&](Atom edge) -> NativeStatus {
            AtomList body = from;
            // A labelled target passes the label on even if it is final; walk_clauses then applies
            // the end from that label.
            if (labels[target] != kNone) {
                body.push_back(edge);
                return add_clause(std::move(body), {Atom{labels[target], {Term(x1)}}}, provenance);
            }
            // Over the clause's own edge, this step would rebuild the clause already in the
            // program. For a labelled target the edge is not skipped, since the path may go on
            // from there.
            if (!w.final_state[target] || (skip && edge == *skip)) return {};
            body.push_back(edge);
            for (const Atom& a : end) body.push_back(renamed(a, x0, x1));
            AtomList moved;
            for (const Atom& a : head) moved.push_back(renamed(a, x0, x1));
            return add_clause(std::move(body), std::move(moved), provenance);
        });
    }

    // Every transition of a labelled state, and the end at every labelled
    // final state.
    NativeStatus walk_clauses(const Walk& w, const std::vector<uint32_t>& labels, const std::vector<Atom>& end,
                              const std::vector<Atom>& head, const IdList& provenance) {
        const Variable x0{0, ProgramSort::object};
        for (uint32_t q = 0; q < w.state_count; ++q) {
            if (labels[q] == kNone) continue;
            // For the transitive walk 0 -r-> 1, 1 -r-> 1 with 1 final and its label L, the clauses
            // are L(x0) ∧ r(x0,x1) → L(x1) and L(x0) ∧ end(x0) → head(x0).
            const AtomList from{Atom{labels[q], {Term(x0)}}};
            for (const auto& [label, target] : w.out[q])
                TW_TRY_STATUS(step(w, labels, from, label, target, end, head, provenance));
            if (!w.final_state[q]) continue;
            AtomList body = from;
            // Label and end stand on the same element here, so the end atoms keep x0.
            body.insert(body.end(), end.begin(), end.end());
            TW_TRY_STATUS(add_clause(std::move(body), AtomList(head.begin(), head.end()), provenance));
        }
        return {};
    }

    // The clause `start(x0) ∧ edge(x0, x1) ∧ end(x1) → head(x1)`, with
    // `end` and `head` written over x0, read along `w`; `own` is its edge.
    NativeStatus read_from_clause(const Walk& w, const std::vector<Atom>& start, const std::vector<Atom>& end,
                                  const std::vector<Atom>& head, const Atom& own, const IdList& provenance) {
        // Each reading has its own labels. Shared ones would let a walk begun by one clause
        // trigger the end of another.
        const uint32_t reading = next_reading_++;
        TW_TRY_ASSIGN(const std::vector<uint32_t> labels, state_labels(w, reading, false));
        const AtomList from(start.begin(), start.end());
        // The first transitions start from the clause's own start atoms instead of a label, so
        // elements meeting the start condition need no label for the initial state.
        for (uint32_t q : w.initial)
            for (const auto& [label, target] : w.out[q])
                TW_TRY_STATUS(step(w, labels, from, label, target, end, head, provenance, own));
        return walk_clauses(w, labels, end, head, provenance);
    }

    CheckedRuleProgram& program_;
    const RoleModelIR& role_model_;
    const AutomatonRoles& roles_;
    std::map<uint32_t, std::vector<uint32_t>> edges_;  // role -> its edge predicates
    std::map<std::pair<const RoleAutomatonIR*, bool>, Walk> walks_;  // (automaton, forward) -> settled walk
    uint32_t next_reading_ = 0;
    uint64_t added_clauses_ = 0;
};

}  // namespace

// The walk holds its own copies and does not depend on `automaton` afterwards.
AutomatonWalk settled_walk(const RoleAutomatonIR& automaton) { return settled(forward_walk(automaton)); }

NativeResult<AutomatonRoles> AutomatonRoles::of(const RoleModelIR& role_model) {
    AutomatonRoles out;
    const uint32_t n = role_model.object_role_count;
    // Returns a table in which each role reads as drawn. The size check matters later, when labels
    // index the inverse table.
    if (role_model.automata.empty() || n == 0 || role_model.inverse_role_ids.size() != n) return out;
    try {
        const std::vector<uint32_t> component = components_by_role(n, role_model.simple_inclusions);
        std::map<uint32_t, std::vector<uint32_t>> members;
        for (uint32_t r = 0; r < n; ++r) members[component[r]].push_back(r);
        // kNone, for a role ID out of range, matches no component of the model.
        const uint32_t top = role_model.top_object_role_id < n ? component[role_model.top_object_role_id] : kNone;
        const uint32_t bottom =
            role_model.bottom_object_role_id < n ? component[role_model.bottom_object_role_id] : kNone;
        out.by_role_.assign(n, nullptr);
        for (const RoleAutomatonIR& a : role_model.automata) {
            if (a.component_id == top || a.component_id == bottom || !members.count(a.component_id)) continue;
            // The binary search requires non_simple_components in ascending order.
            if (!std::binary_search(role_model.non_simple_components.begin(), role_model.non_simple_components.end(),
                                    a.component_id))
                continue;
            const Walk w = forward_walk(a);
            // A reading applies its end only after at least one transition, so it could not cover
            // a path of length zero.
            if (accepts_empty_word(w)) continue;
            const auto& roles = members[a.component_id];
            // A single edge of each member role must itself be an accepted path, because the
            // readings of that role all go through this automaton.
            if (!std::all_of(roles.begin(), roles.end(), [&](uint32_t r) { return accepts_one_role(w, r); })) continue;
            // Points into role_model.automata, so the table is valid only as long as that list is
            // neither moved nor destroyed.
            for (uint32_t r : roles) out.by_role_[r] = &a;
            out.any_ = true;
        }
        return out;
    } catch (const std::exception& thrown) {
        // Only a failed allocation becomes an error result; other exceptions pass on unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("automaton role table"));
    }
}

// Once clauses with state labels have been added, calling this again on the same program changes
// nothing and returns no facts.
NativeResult<std::vector<GroundAtom>> read_edges_through_automata(CheckedRuleProgram& program,
                                                                  const RoleModelIR& role_model,
                                                                  const GroundAtomTable& positive_facts,
                                                                  const GroundAtomTable& negative_facts) {
    TW_TRY_ASSIGN(const AutomatonRoles roles, AutomatonRoles::of(role_model));
    std::vector<GroundAtom> facts;
    if (!roles.any()) return facts;
    // A program that walks automata itself is read as written.
    for (const CheckedClause& c : program.clauses)
        for (const AtomList* atoms : {&c.body, &c.head})
            for (const Atom& a : *atoms)
                if (a.predicate_id < program.predicates.size() &&
                    program.predicates[a.predicate_id].kind == PredicateKind::automaton_state)
                    return facts;
    try {
        Reader reader(program, role_model, roles);
        // The count is fixed first: added clauses can contain edges of the same roles, and reading
        // them in turn would add clauses without end.
        const size_t clauses = program.clauses.size();
        for (size_t at = 0; at < clauses; ++at) TW_TRY_STATUS(reader.read_clause(at));
        // Queries put their negated facts among the positive ones.
        for (const GroundAtomTable* table : {&positive_facts, &negative_facts})
            for (const GroundAtomView fact : *table) TW_TRY_STATUS(reader.read_negated_edge(fact.decode(), facts));
        return facts;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("automaton reading"));
    }
}

}  // namespace tarnwick::rules
