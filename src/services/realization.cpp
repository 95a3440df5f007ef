// Realization phases and the staging of their result into the session's
// realization cache. The phases run their checks in batches of at most 4096
// with a poll before each batch; staging re-checks everything it reads, since
// a result that reaches the cache is served unchanged until the program
// changes.
#include "services/realization.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "services/difference_proof.hpp"

namespace tarnwick::services::realization {

namespace {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using queries::ClassFact;
using queries::DataFact;
using queries::DifferentFact;
using queries::ObjectFact;
using queries::SameFact;
using rules::PredicateKind;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

std::atomic<uint64_t> g_next_cache_id{1};

using lib::wire_invalid_error;
uint64_t sat_mul(uint64_t a, uint64_t b) { return common::checked_mul(a, b).value_or(kU64Max); }
uint64_t sat_add(uint64_t a, uint64_t b) { return common::saturating_add(a, b); }

// Whether the token is the cache's own operation in progress.
NativeStatus check_cache_token(const RealizationCache& cache, const classification::CacheOperationToken& token) {
    if (token.cache_id != cache.cache_id)
        return common::fail(native_invariant_error("realization cache operation belongs to another cache"));
    if (!cache.active || !(cache.active->first == token))
        return common::fail(native_invariant_error("realization cache operation token is stale"));
    return {};
}

NativeStatus count_tests(RealizationCounters& counters, uint64_t k) {
    auto total = common::checked_add(counters.semantic_tests, k);
    if (!total) return common::fail(native_invariant_error("realization semantic-test count overflow"));
    counters.semantic_tests = *total;
    if (*total > kMaxRealizationSemanticTests)
        return common::fail(
            realization_limit_error("max_realization_semantic_tests", *total, kMaxRealizationSemanticTests));
    return {};
}

// Counts `n` facts at once, failing as counting them one by one would: at
// the first fact past the limit.
NativeStatus count_facts(RealizationCounters& counters, uint64_t n) {
    if (counters.facts > kU64Max - n) return common::fail(native_invariant_error("realization fact count overflow"));
    if (counters.facts + n > kMaxRealizationFacts) {
        counters.facts = std::max(counters.facts, kMaxRealizationFacts) + 1;
        return common::fail(realization_limit_error("max_facts", counters.facts, kMaxRealizationFacts));
    }
    counters.facts += n;
    return {};
}

NativeStatus count_fact(RealizationCounters& counters) { return count_facts(counters, 1); }

NativeResult<std::vector<uint8_t>> counted_checks(RealizationChecker& checker, const std::vector<RealizedFact>& checks,
                                                  OperationControl& control, RealizationCounters& counters) {
    TW_TRY_STATUS(count_tests(counters, checks.size()));
    return run_realization_checks(checker, checks, control);
}

RealizedIndividual named(uint32_t id) { return RealizedIndividual{0, id}; }

struct UnionFind {
    std::vector<uint64_t> parent;
    std::vector<uint8_t> rank;
    explicit UnionFind(size_t n) : parent(n), rank(n, 0) {
        for (size_t i = 0; i < n; ++i) parent[i] = i;
    }
    uint64_t root(uint64_t x) {
        uint64_t r = x;
        while (parent[r] != r) r = parent[r];
        while (parent[x] != r) {
            const uint64_t next = parent[x];
            parent[x] = r;
            x = next;
        }
        return r;
    }
    void merge(uint64_t a, uint64_t b) {
        const uint64_t ra = root(a), rb = root(b);
        if (ra == rb) return;
        if (rank[ra] == rank[rb]) {
            parent[rb] = ra;
            if (rank[ra] < 255) ++rank[ra];
        } else if (rank[rb] < rank[ra]) {
            parent[rb] = ra;
        } else {
            parent[ra] = rb;
        }
    }
};

bool two_object_arguments(const rules::Predicate& p) {
    return p.argument_sorts.size() == 2 && p.argument_sorts[0] == rules::ProgramSort::object &&
           p.argument_sorts[1] == rules::ProgramSort::object;
}

// Whether a clause head or a ground disjunction (and, with `facts`, a fact)
// uses one of `predicates`.
bool program_uses(const rules::ClauseProgram& program, const std::set<uint32_t>& predicates, bool facts) {
    if (facts) {
        for (const auto* table : {&program.positive_facts, &program.negative_facts})
            for (const rules::GroundAtomView& f : *table)
                if (predicates.count(f.predicate_id)) return true;
    }
    for (const rules::ClauseView& c : program.clauses)
        for (const rules::AtomView& a : c.head)
            if (predicates.count(a.predicate_id)) return true;
    for (const rules::GroundDisjunctionIR& d : program.ground_disjunctions)
        for (const rules::GroundAtom& a : d.disjuncts)
            if (predicates.count(a.predicate_id)) return true;
    return false;
}

// Whether anything but the asserted equalities between named individuals can
// make two named individuals equal. Number restrictions merge only through
// the equalities of their at-most clauses, two-argument or annotated with
// their centre as a third argument; existentials alone, which carry the same
// expressivity flag, never merge named individuals. A nominal merges every
// individual it is asserted of or derived for with its own, and an asserted
// equality through an individual outside the named list chains two named
// ones that the seeding does not join.
bool can_merge_named(const rules::ClauseProgram& program, const std::vector<uint32_t>& named) {
    std::set<uint32_t> derived, asserted;
    for (const rules::Predicate& p : program.predicates) {
        const bool pair = p.argument_sorts.size() >= 2 && p.argument_sorts[0] == rules::ProgramSort::object &&
                          p.argument_sorts[1] == rules::ProgramSort::object;
        if ((p.kind == PredicateKind::equality && two_object_arguments(p)) || p.kind == PredicateKind::nominal ||
            (p.kind == PredicateKind::annotated_equality && pair))
            derived.insert(p.predicate_id);
        if (p.kind == PredicateKind::nominal || (p.kind == PredicateKind::annotated_equality && pair))
            asserted.insert(p.predicate_id);
    }
    if (program_uses(program, derived, false) || program_uses(program, asserted, true)) return true;
    for (const rules::GroundAtomView& f : program.positive_facts) {
        if (f.predicate_id >= program.predicates.size() ||
            program.predicates[f.predicate_id].kind != PredicateKind::equality)
            continue;
        for (const rules::Term t : f.arguments) {
            const auto* i = std::get_if<rules::IndividualTerm>(&t);
            if (i && !std::binary_search(named.begin(), named.end(), i->individual_id)) return true;
        }
    }
    return false;
}

}  // namespace

NativeError realization_limit_error(std::string_view name, uint64_t observed, uint64_t allowed) {
    return lib::resource_limit_error("realization exceeded " + std::string(name), name, observed, allowed);
}

NativeError realization_resource_limit_error(std::string_view name, uint64_t observed, uint64_t allowed) {
    return lib::resource_limit_error("native realization resource limit exceeded: " + std::string(name), name,
                                     observed, allowed);
}

NativeResult<std::vector<uint8_t>> run_realization_checks(RealizationChecker& checker,
                                                          const std::vector<RealizedFact>& checks,
                                                          OperationControl& control) {
    std::vector<uint8_t> outcomes;
    try {
        outcomes.reserve(checks.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization outcome allocation failed"));
    }
    size_t next = 0;
    while (next < checks.size()) {
        const size_t n = std::min(checks.size() - next, kRealizationBatch);
        TW_TRY_STATUS(control.poll_operation_control());
        std::vector<RealizedFact> batch(checks.begin() + static_cast<std::ptrdiff_t>(next),
                                        checks.begin() + static_cast<std::ptrdiff_t>(next + n));
        TW_TRY_ASSIGN(std::vector<uint8_t> answers, checker.check(batch, control));
        if (answers.size() != n)
            return common::fail(native_invariant_error("realization check batch returned the wrong result count"));
        outcomes.insert(outcomes.end(), answers.begin(), answers.end());
        next += n;
    }
    TW_TRY_STATUS(control.poll_operation_control());
    return outcomes;
}

NativeStatus ModelAnsweredChecker::prepare_model(OperationControl& control) {
    if (prepared_) return {};
    TW_TRY_STATUS(model_.prepare(control));
    prepared_ = true;
    return {};
}

NativeResult<std::vector<uint8_t>> ModelAnsweredChecker::check(const std::vector<RealizedFact>& batch,
                                                               OperationControl& control) {
    TW_TRY_STATUS(prepare_model(control));
    std::vector<uint8_t> outcomes;
    std::vector<RealizedFact> open;
    std::vector<size_t> positions;
    try {
        outcomes.assign(batch.size(), 0);
        for (size_t i = 0; i < batch.size(); ++i) {
            const ModelAnswer answer = model_.answer(batch[i]);
            if (answer == ModelAnswer::unknown) {
                open.push_back(batch[i]);
                positions.push_back(i);
            } else {
                outcomes[i] = answer == ModelAnswer::holds ? 1 : 0;
            }
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization outcome allocation failed"));
    }
    model_answers_ = sat_add(model_answers_, batch.size() - open.size());
    if (open.empty()) return outcomes;
    native_checks_ = sat_add(native_checks_, open.size());
    TW_TRY_ASSIGN(std::vector<uint8_t> checked, checker_.check(open, control));
    if (checked.size() != open.size())
        return common::fail(native_invariant_error("realization check batch returned the wrong result count"));
    for (size_t k = 0; k < positions.size(); ++k) outcomes[positions[k]] = checked[k];
    return outcomes;
}

NativeResult<std::optional<ObjectTargetRow>> ModelAnsweredChecker::object_row(uint32_t subject, uint32_t property,
                                                                                const std::vector<uint32_t>& objects,
                                                                                OperationControl& control) {
    TW_TRY_STATUS(prepare_model(control));
    std::optional<ObjectTargetRow> row;
    try {
        if (indexed_ != &objects) {
            model_.index_objects(objects);
            indexed_ = &objects;
        }
        row = model_.object_row(subject, property);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization outcome allocation failed"));
    }
    // The open candidates come back through `check`, where the model leaves
    // them open again and they are counted as native checks.
    if (row) model_answers_ = sat_add(model_answers_, objects.size() - row->open.size());
    return row;
}

NativeResult<ModelAnswer> ModelAnsweredChecker::settled(const RealizedFact& fact, OperationControl& control) {
    TW_TRY_STATUS(prepare_model(control));
    const ModelAnswer answer = model_.answer(fact);
    if (answer != ModelAnswer::unknown) model_answers_ = sat_add(model_answers_, 1);
    return answer;
}

NativeResult<std::vector<std::pair<uint32_t, uint32_t>>> ModelAnsweredChecker::likely_different(
    const std::vector<uint32_t>& candidates, OperationControl& control) {
    TW_TRY_STATUS(prepare_model(control));
    try {
        return model_.likely_different(candidates);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization outcome allocation failed"));
    }
}

NativeResult<std::optional<std::vector<std::pair<uint32_t, uint32_t>>>> ModelAnsweredChecker::same_candidates(
    const std::vector<uint32_t>& candidates, OperationControl& control) {
    TW_TRY_STATUS(prepare_model(control));
    try {
        auto listed = model_.same_candidates(candidates);
        // The pairs left out are the model's answers, as if each were asked.
        if (listed) {
            const uint64_t n = candidates.size();
            const uint64_t pairs = n < 2 ? 0 : sat_mul(n, n - 1) / 2;
            model_answers_ = sat_add(model_answers_, pairs - std::min<uint64_t>(pairs, listed->size()));
        }
        return listed;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization outcome allocation failed"));
    }
}

NativeResult<MergeOutcome> ModelAnsweredChecker::merge(const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                                       const std::vector<uint32_t>& candidates,
                                                       OperationControl& control) {
    merge_queries_ = sat_add(merge_queries_, 1);
    return checker_.merge(merges, candidates, control);
}

NativeResult<SourceLiteralIndex> index_realization_source_literals(
    const std::vector<rules::LiteralIdentityIR>& identities, const std::vector<uint32_t>& source_literals) {
    SourceLiteralIndex index;
    for (const auto& l : identities) index.emplace(l.source_literal_id, l.data_identity_id);
    bool complete = index.size() == identities.size();
    for (uint32_t l : source_literals) complete = complete && index.count(l);
    if (!complete) return common::fail(wire_invalid_error("realization source-literal identity map is incomplete"));
    return index;
}

NativeResult<std::vector<SameAsGroup>> realize_same_as_groups(const RealizationInput& input,
                                                              RealizationChecker& checker, OperationControl& control,
                                                              RealizationCounters& counters) {
    const rules::ClauseProgram& program = *input.program;
    const std::vector<uint32_t>& individuals = *input.named_individuals;
    for (size_t i = 1; i < individuals.size(); ++i)
        if (individuals[i - 1] >= individuals[i])
            return common::fail(wire_invalid_error("named-individual realization domain is not canonical"));
    auto position = [&](uint32_t id) -> std::optional<uint64_t> {
        auto it = std::lower_bound(individuals.begin(), individuals.end(), id);
        if (it == individuals.end() || *it != id) return std::nullopt;
        return static_cast<uint64_t>(it - individuals.begin());
    };
    UnionFind uf(individuals.size());
    for (const auto* table : {&program.positive_facts, &program.negative_facts})
        for (const rules::GroundAtomView& f : *table) {
            if (f.predicate_id >= program.predicates.size())
                return common::fail(wire_invalid_error("realization seed fact predicate is dangling"));
            if (program.predicates[f.predicate_id].kind != PredicateKind::equality || f.arguments.size() != 2) continue;
            const rules::Term a = f.arguments[0], b = f.arguments[1];
            const auto* ia = std::get_if<rules::IndividualTerm>(&a);
            const auto* ib = std::get_if<rules::IndividualTerm>(&b);
            if (!ia || !ib) continue;
            auto pa = position(ia->individual_id), pb = position(ib->individual_id);
            if (pa && pb) uf.merge(*pa, *pb);
        }
    bool tests = program.expressivity.nominals || program.expressivity.keys || can_merge_named(program, individuals);
    if (tests) {
        std::map<uint64_t, uint32_t> smallest;  // root position -> smallest identifier
        for (uint64_t i = 0; i < individuals.size(); ++i) smallest.emplace(uf.root(i), individuals[i]);
        std::vector<uint32_t> candidates;
        for (const auto& [root, id] : smallest) candidates.push_back(id);
        // Where the checker can say which pairs may be one individual at
        // all (two individuals a model keeps apart are not entailed to be
        // one), only those are asked, in the order of the full walk.
        TW_TRY_ASSIGN(auto linked, checker.same_candidates(candidates, control));
        size_t next_link = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            TW_TRY_STATUS(control.poll_operation_control());
            std::vector<RealizedFact> checks;
            if (linked) {
                for (; next_link < linked->size() && (*linked)[next_link].first <= i; ++next_link) {
                    const auto [left, right] = (*linked)[next_link];
                    if (left != i || right <= i || right >= candidates.size())
                        return common::fail(native_invariant_error("same-as candidate pairs are not ascending"));
                    checks.push_back(SameFact{candidates[left], candidates[right]});
                }
            } else {
                for (size_t j = i + 1; j < candidates.size(); ++j)
                    checks.push_back(SameFact{candidates[i], candidates[j]});
            }
            if (linked && checks.empty()) continue;
            TW_TRY_ASSIGN(std::vector<uint8_t> holds, counted_checks(checker, checks, control, counters));
            for (size_t k = 0; k < checks.size(); ++k) {
                const auto* same = std::get_if<SameFact>(&checks[k]);
                if (!same) return common::fail(native_invariant_error("same-as batch changed assertion kind"));
                if (holds[k]) uf.merge(*position(same->left_id), *position(same->right_id));
            }
        }
    }
    std::map<uint64_t, SameAsGroup> by_root;
    for (uint64_t i = 0; i < individuals.size(); ++i) by_root[uf.root(i)].push_back(individuals[i]);
    std::vector<SameAsGroup> groups;
    for (auto& [root, members] : by_root) {
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        groups.push_back(std::move(members));
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

NativeResult<std::vector<std::pair<uint64_t, uint32_t>>> collect_same_as_groups(const std::vector<SameAsGroup>& groups) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const SameAsGroup& g : groups) {
        if (g.empty()) return common::fail(native_invariant_error("realization produced an empty group"));
        for (uint32_t m : g) out.emplace_back(g.front(), m);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

NativeResult<std::vector<uint32_t>> same_as_representatives(const std::vector<SameAsGroup>& groups) {
    std::vector<uint32_t> out;
    for (const SameAsGroup& g : groups) {
        if (g.empty()) return common::fail(native_invariant_error("realization same-as group is empty"));
        out.push_back(g.front());
    }
    return out;
}

NativeResult<std::vector<CompletedDirectType>> realize_direct_types(
    const classification::ClassificationHierarchy& hierarchy, const std::vector<SameAsGroup>& groups,
    RealizationChecker& checker, OperationControl& control, RealizationCounters& counters,
    const rules::ClauseProgram* program) {
    const uint64_t count = hierarchy.nodes.size();
    std::vector<std::vector<uint32_t>> children(count), parents(count);
    std::vector<uint32_t> parent_count(count, 0);
    for (const auto& [c, p] : hierarchy.edges) {
        if (p >= count) return common::fail(native_invariant_error("hierarchy parent is dangling"));
        if (c >= count) return common::fail(native_invariant_error("hierarchy child is dangling"));
        children[p].push_back(c);
        parents[c].push_back(p);
        ++parent_count[c];
    }
    // Asserted types: the node of every class a positive fact asserts of a
    // named individual.
    std::map<uint32_t, std::vector<uint32_t>> asserted;  // individual -> nodes
    if (program) {
        std::map<uint32_t, uint32_t> node_of;
        for (uint64_t n = 0; n < count; ++n)
            if (n != hierarchy.bottom)
                for (uint32_t m : hierarchy.nodes[n]) node_of.emplace(m, static_cast<uint32_t>(n));
        for (const rules::GroundAtomView& f : program->positive_facts) {
            if (f.predicate_id >= program->predicates.size() || f.arguments.size() != 1) continue;
            const rules::Predicate& p = program->predicates[f.predicate_id];
            if (p.kind != PredicateKind::concept_ || !p.symbol_id) continue;
            const rules::Term t = f.arguments[0];
            const auto* individual = std::get_if<rules::IndividualTerm>(&t);
            auto node = node_of.find(*p.symbol_id);
            if (individual && node != node_of.end()) asserted[individual->individual_id].push_back(node->second);
        }
    }
    std::vector<CompletedDirectType> out;
    if (groups.empty()) return out;
    if (count > kU32Max + 1) return common::fail(native_invariant_error("class node index exceeds u32"));
    for (uint64_t n = 0; n < count; ++n)
        if (n != hierarchy.top && n != hierarchy.bottom && hierarchy.nodes[n].empty())
            return common::fail(native_invariant_error("class hierarchy contains an empty node"));
    // The hierarchy is exact, so an individual can belong to a node only when
    // it belongs to every parent of the node: each group walks down from the
    // top, and a node is checked once all its parents hold. That asks about
    // the types and their children only, instead of every node. An asserted
    // type and its ancestors hold without a check. The walks of several
    // groups advance together so that each round of checks fills whole
    // batches; how many groups share a round is bounded by the memory their
    // per-node counters take.
    constexpr uint64_t kCounterCells = uint64_t{1} << 22;
    const uint64_t per_round = std::clamp<uint64_t>(kCounterCells / std::max<uint64_t>(count, 1), 1, 1024);
    for (size_t first = 0; first < groups.size(); first += per_round) {
        const size_t last = static_cast<size_t>(std::min<uint64_t>(groups.size(), first + per_round));
        const size_t width = last - first;
        // Per group: the parents of each node not yet known to hold, whether
        // the node holds, and the nodes whose parents all hold.
        std::vector<std::vector<uint32_t>> waiting(width);
        std::vector<std::vector<uint8_t>> holds(width);
        std::vector<std::vector<uint32_t>> ready(width);
        std::vector<std::vector<uint8_t>> known(width);
        auto admit = [&](size_t g, uint64_t n) {
            holds[g][n] = 1;
            for (uint32_t c : children[n])
                if (c != hierarchy.top && --waiting[g][c] == 0 && c != hierarchy.bottom) ready[g].push_back(c);
        };
        for (size_t g = 0; g < width; ++g) {
            TW_TRY_STATUS(control.poll_operation_control());
            if (groups[first + g].empty())
                return common::fail(native_invariant_error("realization same-as group is empty"));
            waiting[g] = parent_count;
            holds[g].assign(count, 0);
            known[g].assign(count, 0);
            std::vector<uint32_t> up;
            for (uint32_t m : groups[first + g]) {
                auto it = asserted.find(m);
                if (it != asserted.end()) up.insert(up.end(), it->second.begin(), it->second.end());
            }
            while (!up.empty()) {
                const uint32_t n = up.back();
                up.pop_back();
                if (known[g][n]) continue;
                known[g][n] = 1;
                up.insert(up.end(), parents[n].begin(), parents[n].end());
            }
            // Nodes without parents other than the top are roots of the walk.
            for (uint64_t n = 0; n < count; ++n)
                if (n != hierarchy.top && n != hierarchy.bottom && parent_count[n] == 0)
                    ready[g].push_back(static_cast<uint32_t>(n));
            admit(g, hierarchy.top);
        }
        for (;;) {
            std::vector<RealizedFact> checks;
            std::vector<std::pair<size_t, uint32_t>> asked;  // (group, node)
            for (size_t g = 0; g < width; ++g) {
                std::vector<uint32_t> unknown;
                while (!ready[g].empty()) {
                    std::vector<uint32_t> now;
                    now.swap(ready[g]);
                    for (uint32_t n : now) {
                        if (known[g][n])
                            admit(g, n);
                        else
                            unknown.push_back(n);
                    }
                }
                std::sort(unknown.begin(), unknown.end());
                for (uint32_t n : unknown) {
                    checks.push_back(ClassFact{hierarchy.nodes[n].front(), groups[first + g].front()});
                    asked.emplace_back(g, n);
                }
            }
            if (checks.empty()) break;
            TW_TRY_ASSIGN(std::vector<uint8_t> answers, counted_checks(checker, checks, control, counters));
            for (size_t k = 0; k < asked.size(); ++k)
                if (answers[k]) admit(asked[k].first, asked[k].second);
        }
        for (size_t g = 0; g < width; ++g) {
            const uint32_t r = groups[first + g].front();
            for (uint64_t n = 0; n < count; ++n) {
                if (!holds[g][n]) continue;
                bool direct = true;
                for (uint32_t c : children[n]) direct = direct && !holds[g][c];
                if (!direct) continue;
                TW_TRY_STATUS(count_fact(counters));
                out.push_back(CompletedDirectType{named(r), static_cast<uint32_t>(n)});
            }
        }
    }
    return out;
}

bool object_targets_derivable(const rules::ClauseProgram& program) {
    const rules::Expressivity& x = program.expressivity;
    if (x.nominals || x.keys || x.complex_roles) return true;
    if (!program.role_model.complex_inclusions.empty()) return true;
    std::set<uint32_t> producing, reacting;
    for (const rules::Predicate& p : program.predicates) {
        if (p.kind == PredicateKind::object_role || p.kind == PredicateKind::nominal ||
            p.kind == PredicateKind::equality || p.kind == PredicateKind::annotated_equality)
            producing.insert(p.predicate_id);
        if (p.kind == PredicateKind::negated_object_role) reacting.insert(p.predicate_id);
    }
    if (program_uses(program, producing, true)) return true;
    for (const rules::ClauseView& c : program.clauses)
        for (const rules::AtomView& a : c.body)
            if (reacting.count(a.predicate_id)) return true;
    return false;
}

NativeResult<CompletedObjectTargets> realize_object_targets(
    const rules::ClauseProgram& program, const std::vector<uint32_t>& representatives,
    const std::vector<uint32_t>& properties, RealizationChecker& checker, OperationControl& control,
    RealizationCounters& counters) {
    const rules::RoleModelIR& roles = program.role_model;
    const bool derivable = object_targets_derivable(program);
    // The targets of each (subject, property) row, in row order: the rows'
    // open candidates are checked together after the last row, so that the
    // checker sees them in one list instead of one per row.
    struct Row {
        uint32_t subject = 0, property = 0;
        std::vector<uint32_t> holding;  // positions of the targets that hold
        size_t first_open = 0, open_count = 0;
        bool universal = false;  // every target holds
    };
    std::vector<Row> rows;
    std::vector<RealizedFact> open;
    std::vector<uint32_t> open_positions;
    CompletedObjectTargets out;
    for (uint32_t s : representatives)
        for (uint32_t p : properties) {
            TW_TRY_STATUS(control.poll_operation_control());
            if (p == roles.bottom_object_role_id) continue;
            Row row{s, p, {}, open.size(), 0};
            if (p == roles.top_object_role_id) {
                row.universal = true;
                rows.push_back(std::move(row));
                continue;
            }
            if (!derivable) continue;
            // A row the checker settles as a whole costs what its targets
            // cost, not what its candidates do, and only the candidates it
            // leaves open count as tests.
            TW_TRY_ASSIGN(std::optional<ObjectTargetRow> settled, checker.object_row(s, p, representatives, control));
            TW_TRY_STATUS(count_tests(counters, settled ? settled->open.size() : representatives.size()));
            if (settled) {
                row.holding = std::move(settled->holding);
                for (uint32_t k : settled->open) {
                    open.push_back(ObjectFact{p, s, representatives[k]});
                    open_positions.push_back(k);
                }
            } else {
                for (uint32_t k = 0; k < representatives.size(); ++k) {
                    open.push_back(ObjectFact{p, s, representatives[k]});
                    open_positions.push_back(k);
                }
            }
            row.open_count = open.size() - row.first_open;
            // Most rows of a large ABox hold nothing and leave nothing open.
            if (row.holding.empty() && row.open_count == 0) continue;
            rows.push_back(std::move(row));
        }
    std::vector<uint8_t> open_holds;
    if (!open.empty()) {
        TW_TRY_ASSIGN(open_holds, run_realization_checks(checker, open, control));
    }
    for (Row& row : rows) {
        if (row.universal) {
            TW_TRY_STATUS(count_facts(counters, representatives.size()));
            if (out.universal_properties.empty()) out.universal_properties.push_back(row.property);
            continue;
        }
        for (size_t k = row.first_open; k < row.first_open + row.open_count; ++k)
            if (open_holds[k]) row.holding.push_back(open_positions[k]);
        std::sort(row.holding.begin(), row.holding.end());
        for (uint32_t k : row.holding) {
            TW_TRY_STATUS(count_fact(counters));
            out.facts.push_back(CompletedObjectFact{named(row.subject), named(representatives[k]), row.property});
        }
    }
    return out;
}

NativeResult<std::vector<CompletedDataFact>> realize_data_targets(
    const rules::RoleModelIR& roles, const std::vector<uint32_t>& representatives,
    const std::vector<uint32_t>& properties, const std::vector<uint32_t>& source_literals,
    const SourceLiteralIndex& index, RealizationChecker& checker, OperationControl& control,
    RealizationCounters& counters) {
    // Without a literal no row can hold a fact, and a large ABox has
    // millions of (individual, property) rows.
    if (source_literals.empty()) return std::vector<CompletedDataFact>{};
    // As for object targets, every row's checks go to the checker in one
    // list; the facts come out in row order.
    struct Row {
        uint32_t subject = 0, property = 0;
        bool top = false;
        size_t first = 0;
    };
    std::vector<Row> rows;
    std::vector<RealizedFact> checks;
    for (uint32_t s : representatives)
        for (uint32_t p : properties) {
            TW_TRY_STATUS(control.poll_operation_control());
            if (p == roles.bottom_data_property_id) continue;
            if (p == roles.top_data_property_id) {
                rows.push_back(Row{s, p, true, checks.size()});
                continue;
            }
            rows.push_back(Row{s, p, false, checks.size()});
            for (uint32_t l : source_literals) {
                auto it = index.find(l);
                if (it == index.end())
                    return common::fail(native_invariant_error("source literal lacks a native data identity"));
                checks.push_back(DataFact{p, s, l, it->second});
            }
            TW_TRY_STATUS(count_tests(counters, source_literals.size()));
        }
    std::vector<uint8_t> holds;
    if (!checks.empty()) {
        TW_TRY_ASSIGN(holds, run_realization_checks(checker, checks, control));
    }
    std::vector<CompletedDataFact> out;
    for (const Row& row : rows)
        for (size_t k = 0; k < source_literals.size(); ++k) {
            if (!row.top && !holds[row.first + k]) continue;
            TW_TRY_STATUS(count_fact(counters));
            out.push_back(CompletedDataFact{named(row.subject), row.property, source_literals[k]});
        }
    return out;
}

namespace {

// Different-from pairs are decided on a grid of the candidates' pairs, which
// is only drawn for this many candidates; beyond it every pair is checked.
constexpr size_t kMaxMergedCandidates = 2048;

enum class PairState : uint8_t { open = 0, holds = 1, fails = 2 };

// The most individuals one merge query joins: a model with many of them on
// one element is a large tableau, whose query can cost more than the checks
// of all the pairs it would settle.
constexpr size_t kMaxMergeSet = 16;
// The least likelihood, as estimated from the pairs settled so far, that a
// merge set is consistent: a set that fails settles nothing of its own.
constexpr double kMinMergeChance = 0.5;

// The pair states of the different-from phase, one cell per ordered pair.
class PairGrid {
public:
    explicit PairGrid(size_t n) : n_(n), cells_(n * n, PairState::open) {}
    size_t size() const { return n_; }
    PairState& at(size_t i, size_t j) { return i < j ? cells_[i * n_ + j] : cells_[j * n_ + i]; }
    uint64_t open() const { return open_; }
    void count_open() {
        open_ = 0;
        for (size_t i = 0; i < n_; ++i)
            for (size_t j = i + 1; j < n_; ++j) open_ += at_const(i, j) == PairState::open ? 1 : 0;
    }
    void settle(size_t i, size_t j, PairState state) {
        PairState& cell = at(i, j);
        if (cell == PairState::open && state != PairState::open) --open_;
        cell = state;
    }

    // Every two of `members` fail: a model puts them on one element. A pair
    // already known to hold means the model and the proof disagree.
    NativeStatus fail_together(const std::vector<uint32_t>& members) {
        for (size_t x = 0; x < members.size(); ++x)
            for (size_t y = x + 1; y < members.size(); ++y) {
                if (members[x] == members[y] || members[x] >= n_ || members[y] >= n_) continue;
                if (at(members[x], members[y]) == PairState::holds)
                    return common::fail(
                        native_invariant_error("a merge model joins two individuals entailed to be different"));
                settle(members[x], members[y], PairState::fails);
            }
        return {};
    }

private:
    PairState at_const(size_t i, size_t j) const { return cells_[i * n_ + j]; }
    size_t n_;
    std::vector<PairState> cells_;
    uint64_t open_ = 0;
};

// How likely two candidates are to be one element, learned from the pairs
// settled so far. Individuals of one kind (the same direct types) tend to be
// kept apart by the same axioms (wineries by a stated difference, grapes or
// regions by the wines that name them), while individuals of different
// kinds mostly can be one; so the settled pairs, counted by the kinds of
// their sides, predict the open ones. A pair of kinds too rarely seen falls
// back to coarse kinds: the classes just below the top an individual is in.
class MergeChances {
public:
    // Kinds beyond this many share one, so the count tables stay small.
    static constexpr uint32_t kMaxKinds = 256;
    // Observations a pair of fine kinds needs before its count is trusted.
    static constexpr uint32_t kMinObserved = 4;

    // Without entailed types every candidate is of one kind.
    static NativeResult<MergeChances> build(const std::vector<uint32_t>& b, const EntailedFacts* entailed,
                                            OperationControl& control) {
        MergeChances out;
        TW_TRY_STATUS(control.observe_memory_and_poll(
            sat_add(sat_mul(b.size(), 8), sat_mul(uint64_t{kMaxKinds} * kMaxKinds, 16))));
        try {
            out.fine_.of.assign(b.size(), 0);
            out.coarse_.of.assign(b.size(), 0);
            if (entailed && entailed->direct_types && entailed->hierarchy) out.classify(b, *entailed);
            out.fine_.size_counts();
            out.coarse_.size_counts();
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(native_invariant_error("realization merge statistics allocation failed"));
        }
        return out;
    }

    void reset() {
        fine_.reset();
        coarse_.reset();
    }
    void observe(uint32_t i, uint32_t j, PairState state) {
        if (state == PairState::open) return;
        const size_t side = state == PairState::holds ? 0 : 1;
        fine_.observe(i, j, side);
        coarse_.observe(i, j, side);
    }
    double chance(uint32_t i, uint32_t j) const {
        Counts c = fine_.at(i, j);
        if (c[0] + c[1] < kMinObserved) c = coarse_.at(i, j);
        return (double(c[1]) + 1.0) / (double(c[0]) + double(c[1]) + 2.0);
    }

private:
    using Counts = std::array<uint32_t, 2>;  // different, mergeable

    // One way of telling kinds apart: each candidate's kind, and the settled
    // pairs counted by the kinds of their sides, both orders alike.
    struct Kinds {
        std::vector<uint32_t> of;  // by candidate
        uint32_t count = 1;
        std::vector<Counts> counts;
        void size_counts() { counts.assign(size_t{count} * count, {0, 0}); }
        void reset() { std::fill(counts.begin(), counts.end(), Counts{0, 0}); }
        Counts& cell(uint32_t i, uint32_t j) { return counts[size_t{of[i]} * count + of[j]]; }
        const Counts& at(uint32_t i, uint32_t j) const { return counts[size_t{of[i]} * count + of[j]]; }
        void observe(uint32_t i, uint32_t j, size_t side) {
            ++cell(i, j)[side];
            if (of[i] != of[j]) ++cell(j, i)[side];
        }
        // The kind of `key`, a new one while there are fewer than the most.
        void assign(uint32_t candidate, std::map<std::vector<uint32_t>, uint32_t>& known,
                    const std::vector<uint32_t>& key) {
            auto [it, fresh] = known.try_emplace(key, count);
            if (fresh) {
                if (count == kMaxKinds)
                    it->second = kMaxKinds - 1;  // the shared kind of all the rest
                else
                    ++count;
            }
            of[candidate] = it->second;
        }
    };

    void classify(const std::vector<uint32_t>& b, const EntailedFacts& entailed) {
        const classification::ClassificationHierarchy& h = *entailed.hierarchy;
        std::vector<std::vector<uint32_t>> parents(h.nodes.size());
        for (const auto& [child, parent] : h.edges)
            if (child < parents.size()) parents[child].push_back(parent);
        std::vector<std::pair<uint32_t, uint32_t>> position;  // (individual, position)
        for (uint32_t k = 0; k < b.size(); ++k) position.emplace_back(b[k], k);
        std::sort(position.begin(), position.end());
        std::vector<std::vector<uint32_t>> direct(b.size());
        for (const CompletedDirectType& t : *entailed.direct_types) {
            auto it = std::lower_bound(position.begin(), position.end(), std::pair{t.individual.id, uint32_t{0}});
            if (it != position.end() && it->first == t.individual.id) direct[it->second].push_back(t.node);
        }
        std::map<std::vector<uint32_t>, uint32_t> fine, coarse;
        std::vector<uint8_t> seen(h.nodes.size(), 0);
        std::vector<uint32_t> stack, below_top;
        for (uint32_t k = 0; k < b.size(); ++k) {
            std::sort(direct[k].begin(), direct[k].end());
            fine_.assign(k, fine, direct[k]);
            // The coarse kind: walk up from the direct types.
            std::fill(seen.begin(), seen.end(), 0);
            below_top.clear();
            stack = direct[k];
            while (!stack.empty()) {
                const uint32_t node = stack.back();
                stack.pop_back();
                if (node >= seen.size() || seen[node]) continue;
                seen[node] = 1;
                for (uint32_t parent : parents[node]) {
                    if (parent == h.top) below_top.push_back(node);
                    stack.push_back(parent);
                }
            }
            std::sort(below_top.begin(), below_top.end());
            coarse_.assign(k, coarse, below_top);
        }
    }
    Kinds fine_, coarse_;
};

// Counts the polls of one query and stops it, as a limit would, past a
// budget: a merge of several candidates may need a far longer search than
// its pairs alone (on wine, a few such merges took 40 s each where a query
// takes a tenth of a second), and its parts are tried instead.
class PollBudget final : public OperationControl {
public:
    PollBudget(OperationControl& inner, uint64_t budget) : inner_(inner), budget_(budget) {}
    uint64_t polls() const { return polls_; }
    NativeStatus poll_operation_control() override {
        TW_TRY_STATUS(count());
        return inner_.poll_operation_control();
    }
    NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        TW_TRY_STATUS(count());
        return inner_.observe_memory_and_poll(bytes);
    }

private:
    NativeStatus count() {
        if (++polls_ > budget_)
            return common::fail(lib::resource_limit_error("merge query exceeded its poll budget",
                                                          "merge_query_polls", polls_, budget_));
        return {};
    }
    OperationControl& inner_;
    uint64_t budget_;
    uint64_t polls_ = 0;
};

// What the merge queries that ran to their end cost, in polls: a merge of
// more than two candidates gets a multiple of their mean (and at least a
// floor) before it is stopped. A merge of two is the pair's own check and
// always runs to its end.
struct MergeCost {
    static constexpr uint64_t kFactor = 16;
    static constexpr uint64_t kFloor = 100'000;
    uint64_t polls = 0;
    uint64_t queries = 0;
    uint64_t budget(size_t members) const {
        if (members <= 2) return UINT64_MAX;
        return std::max(kFloor, sat_mul(queries ? polls / queries : 0, kFactor));
    }
};

// Runs the merge query of `members` (positions): the first is asserted equal
// to each of the others. A consistent merge refutes every pair among them,
// among the candidates its model puts together and among those its model
// could join; returns whether it was.
NativeResult<bool> try_merge(const std::vector<uint32_t>& members, const std::vector<uint32_t>& b, PairGrid& grid,
                             RealizationChecker& checker, MergeCost& cost, OperationControl& control) {
    std::vector<std::pair<uint32_t, uint32_t>> merges;
    for (size_t k = 1; k < members.size(); ++k) merges.emplace_back(b[members[0]], b[members[k]]);
    const uint64_t budget = cost.budget(members.size());
    PollBudget counted(control, budget);
    TW_TRY_ASSIGN(MergeOutcome outcome, checker.merge(merges, b, counted));
    // A stopped query says nothing of what queries cost.
    if (counted.polls() <= budget) {
        cost.polls = sat_add(cost.polls, counted.polls());
        ++cost.queries;
    }
    if (!outcome.consistent) return false;
    TW_TRY_STATUS(grid.fail_together(members));
    for (const auto& together : outcome.together) {
        TW_TRY_STATUS(grid.fail_together(together));
    }
    // Each model rests on its own choices, so pairs the session's model could
    // not join may well join in this one.
    if (outcome.model)
        for (uint32_t i = 0; i < grid.size(); ++i) {
            TW_TRY_STATUS(control.poll_operation_control());
            for (uint32_t j = i + 1; j < grid.size(); ++j)
                if (grid.at(i, j) == PairState::open && outcome.model->mergeable(i, j))
                    grid.settle(i, j, PairState::fails);
        }
    return true;
}

// Settles pairs of the grid by merge queries. A merge of two candidates is
// exactly their check, so a pair is only ever settled by a model that joins
// it or by the inconsistency of its own merge. Inconsistent merges tend to
// end early, on a clash of facts derived without a branch, while consistent
// ones rebuild a whole model, so the pairs the model suggests hold are tried
// alone first; the rest are covered by merges of many candidates at once,
// each set grown around the candidate with the most open pairs and kept free
// of pairs known to hold. A set that does not merge is halved; its halves
// keep the seed pair together, so every round settles that pair at least.
NativeStatus settle_pairs_by_merges(const rules::ClauseProgram& program, const std::vector<uint32_t>& b,
                                    PairGrid& grid, RealizationChecker& checker, const EntailedFacts* entailed,
                                    OperationControl& control) {
    const size_t n = b.size();
    for (size_t i = 0; i < n; ++i) {
        TW_TRY_STATUS(control.poll_operation_control());
        for (size_t j = i + 1; j < n; ++j) {
            TW_TRY_ASSIGN(ModelAnswer answer, checker.settled(DifferentFact{b[i], b[j]}, control));
            if (answer == ModelAnswer::holds) grid.at(i, j) = PairState::holds;
            if (answer == ModelAnswer::fails) grid.at(i, j) = PairState::fails;
        }
    }
    grid.count_open();
    // An inconsistent merge costs a query each, where a proof from the
    // facts already entailed costs microseconds: the pairs it proves hold.
    if (entailed && grid.open() > 0) {
        // The grid and the pair lists, eight bytes a pair beside its cell.
        TW_TRY_STATUS(control.observe_memory_and_poll(sat_mul(sat_mul(n, n), 9)));
        std::vector<std::pair<uint32_t, uint32_t>> open, known;
        try {
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i + 1; j < n; ++j) {
                    if (grid.at(i, j) == PairState::open) open.emplace_back(i, j);
                    if (grid.at(i, j) == PairState::holds) known.emplace_back(i, j);
                }
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(native_invariant_error("realization pair list allocation failed"));
        }
        TW_TRY_ASSIGN(std::vector<uint8_t> proven, prove_different_pairs(program, *entailed, b, open, known, control));
        for (size_t k = 0; k < open.size(); ++k)
            if (proven[k]) grid.settle(open[k].first, open[k].second, PairState::holds);
    }
    MergeCost cost;
    TW_TRY_ASSIGN(auto guesses, checker.likely_different(b, control));
    for (const auto& [x, y] : guesses) {
        if (x >= n || y >= n || x == y || grid.at(x, y) != PairState::open) continue;
        TW_TRY_ASSIGN(bool merged, try_merge({x, y}, b, grid, checker, cost, control));
        if (!merged) grid.settle(x, y, PairState::holds);
    }
    // Merges that keep failing settle fewer pairs than they cost: past one
    // query per pair still open here, the rest are left to their checks, so
    // that no program costs more than twice the queries of checking each
    // pair alone.
    uint64_t budget = grid.open();
    std::vector<uint32_t> open_count(n, 0), order(n, 0);
    std::vector<double> with_seed(n, 0.0);
    TW_TRY_ASSIGN(MergeChances chances, MergeChances::build(b, entailed, control));
    uint64_t round = 0;
    auto scramble = [](uint64_t r, uint64_t x) {
        uint64_t h = (r << 32 | x) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    };
    while (grid.open() > 0 && budget > 0) {
        TW_TRY_STATUS(control.poll_operation_control());
        std::fill(open_count.begin(), open_count.end(), 0);
        chances.reset();
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j) {
                const PairState state = grid.at(i, j);
                chances.observe(i, j, state);
                if (state == PairState::open) {
                    ++open_count[i];
                    ++open_count[j];
                }
            }
        const uint32_t seed =
            static_cast<uint32_t>(std::max_element(open_count.begin(), open_count.end()) - open_count.begin());
        // Each round walks the candidates in another order, so that the
        // halves of a failed merge cut other pairs apart than last time;
        // those likeliest to merge with the seed come first.
        ++round;
        for (uint32_t k = 0; k < n; ++k) {
            order[k] = k;
            with_seed[k] = k == seed ? 0.0 : chances.chance(seed, k);
        }
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            if (with_seed[x] != with_seed[y]) return with_seed[x] > with_seed[y];
            return std::pair(scramble(round, x), x) < std::pair(scramble(round, y), y);
        });
        std::vector<uint32_t> set{seed};
        for (uint32_t y : order)
            if (y != seed && grid.at(seed, y) == PairState::open) {
                set.push_back(y);
                break;
            }
        if (set.size() < 2) return common::fail(native_invariant_error("open different-from pair has no partner"));
        // A merge that fails settles nothing of its own, so the set grows
        // only while it stays likely to merge as a whole.
        double together = chances.chance(set[0], set[1]);
        for (uint32_t y : order) {
            if (y == set[0] || y == set[1]) continue;
            bool fits = true, adds = false;
            double joins = 1.0;
            for (uint32_t m : set) {
                const PairState state = grid.at(m, y);
                fits = fits && state != PairState::holds;
                adds = adds || state == PairState::open;
                if (state == PairState::open) joins *= chances.chance(m, y);
            }
            if (fits && adds && together * joins >= kMinMergeChance) {
                set.push_back(y);
                together *= joins;
            }
            if (set.size() >= kMaxMergeSet) break;
        }
        std::vector<std::vector<uint32_t>> pending{set};
        while (!pending.empty() && budget > 0) {
            std::vector<uint32_t> part = std::move(pending.back());
            pending.pop_back();
            if (part.size() < 2) continue;
            bool open_inside = false;
            for (size_t x = 0; x < part.size() && !open_inside; ++x)
                for (size_t y = x + 1; y < part.size() && !open_inside; ++y)
                    open_inside = grid.at(part[x], part[y]) == PairState::open;
            if (!open_inside) continue;
            --budget;
            TW_TRY_ASSIGN(bool merged, try_merge(part, b, grid, checker, cost, control));
            if (merged) continue;
            if (part.size() == 2) {
                grid.settle(part[0], part[1], PairState::holds);
                continue;
            }
            const size_t middle = (part.size() + 1) / 2;
            pending.emplace_back(part.begin() + static_cast<std::ptrdiff_t>(middle), part.end());
            pending.emplace_back(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(middle));
        }
    }
    return {};
}

}  // namespace

NativeResult<std::vector<CompletedDifferentFrom>> realize_different_from_pairs(
    const rules::ClauseProgram& program, const std::vector<uint32_t>& b, RealizationChecker& checker,
    OperationControl& control, RealizationCounters& counters, const EntailedFacts* entailed) {
    std::set<uint32_t> inequalities;
    for (const rules::Predicate& p : program.predicates)
        if (p.kind == PredicateKind::inequality && two_object_arguments(p)) inequalities.insert(p.predicate_id);
    std::vector<CompletedDifferentFrom> out;
    if (inequalities.empty() || !program_uses(program, inequalities, true)) return out;
    // Merge queries decide many pairs at once where the checker can run
    // them; the pairs are all counted as tests before any query runs, as
    // they would be checked one by one.
    std::optional<PairGrid> grid;
    if (checker.merges() && b.size() >= 2 && b.size() <= kMaxMergedCandidates) {
        TW_TRY_STATUS(count_tests(counters, uint64_t{b.size()} * (b.size() - 1) / 2));
        TW_TRY_STATUS(control.observe_memory_and_poll(sat_mul(b.size(), b.size())));
        try {
            grid.emplace(b.size());
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(native_invariant_error("realization pair grid allocation failed"));
        }
        TW_TRY_STATUS(settle_pairs_by_merges(program, b, *grid, checker, entailed, control));
    }
    for (size_t i = 0; i < b.size(); ++i) {
        TW_TRY_STATUS(control.poll_operation_control());
        if (grid) {
            std::vector<RealizedFact> checks;
            std::vector<size_t> checked;
            for (size_t j = i + 1; j < b.size(); ++j)
                if (grid->at(i, j) == PairState::open) {
                    checks.push_back(DifferentFact{b[i], b[j]});
                    checked.push_back(j);
                }
            if (!checks.empty()) {
                TW_TRY_ASSIGN(std::vector<uint8_t> holds, run_realization_checks(checker, checks, control));
                for (size_t k = 0; k < checks.size(); ++k)
                    grid->at(i, checked[k]) = holds[k] ? PairState::holds : PairState::fails;
            }
            for (size_t j = i + 1; j < b.size(); ++j) {
                if (grid->at(i, j) != PairState::holds) continue;
                TW_TRY_STATUS(count_fact(counters));
                out.push_back(CompletedDifferentFrom{named(b[i]), named(b[j])});
            }
            continue;
        }
        std::vector<RealizedFact> checks;
        for (size_t j = i + 1; j < b.size(); ++j) checks.push_back(DifferentFact{b[i], b[j]});
        TW_TRY_ASSIGN(std::vector<uint8_t> holds, counted_checks(checker, checks, control, counters));
        for (size_t k = 0; k < checks.size(); ++k)
            if (holds[k]) {
                TW_TRY_STATUS(count_fact(counters));
                out.push_back(CompletedDifferentFrom{named(b[i]), named(b[i + 1 + k])});
            }
    }
    return out;
}

// ---- result and cache -------------------------------------------------------------------

RealizationCache::RealizationCache() : cache_id(g_next_cache_id.fetch_add(1, std::memory_order_relaxed)) {}

NativeResult<std::pair<uint64_t, uint64_t>> count_realization_result_values(const RealizationResult& r) {
    std::optional<uint64_t> rows = r.same_as_groups.size();
    std::optional<uint64_t> values = 0;
    auto add = [](std::optional<uint64_t>& into, uint64_t v) {
        if (into) into = common::checked_add(*into, v);
    };
    add(rows, r.direct_types.size());
    add(rows, r.object_targets.size());
    add(rows, r.data_targets.size());
    add(rows, r.different_from.size());
    for (const auto& g : r.same_as_groups) add(values, g.size());
    for (const auto& d : r.direct_types) add(values, d.nodes.size());
    for (const auto& t : r.object_targets) add(values, t.values.size());
    for (const auto& t : r.data_targets) add(values, t.values.size());
    add(values, sat_mul(r.different_from.size(), 2));
    if (!rows || !values) return common::fail(native_invariant_error("realization result value count overflow"));
    return std::pair<uint64_t, uint64_t>{*rows, *values};
}

uint64_t estimate_realization_workspace_bytes(uint64_t rows, uint64_t values) {
    return sat_add(sat_add(120, sat_mul(40, rows)), sat_mul(4, values));
}

uint64_t cached_realization_workspace_bytes(const RealizationResult& r) {
    auto counted = count_realization_result_values(r);
    if (!counted.ok()) return kU64Max;
    return estimate_realization_workspace_bytes(counted->first, counted->second);
}

NativeStatus finish_realization_cache_operation(RealizationCache& cache,
                                                const classification::CacheOperationToken& token, bool abort) {
    TW_TRY_STATUS(check_cache_token(cache, token));
    if (abort) {
        cache.active.reset();
        cache.staged.reset();
        return {};
    }
    if (!cache.staged)
        return common::fail(
            native_invariant_error("cannot promote a realization cache operation without a complete result"));
    cache.active.reset();
    cache.completed = std::move(cache.staged);
    cache.staged.reset();
    return {};
}

NativeError fail_realization_cache_operation(RealizationCache& cache, const classification::CacheOperationToken& token,
                                             NativeError error) {
    auto finished = finish_realization_cache_operation(cache, token, true);
    if (finished.ok()) return error;
    NativeError failure = std::move(finished).error();
    failure = lib::add_error_detail_copied(std::move(failure), "original_code", error.code);
    return lib::add_error_detail(std::move(failure), "original_message", error.message);
}

namespace {

NativeStatus check_realization_limits(const RealizationLimits& limits) {
    if (limits.max_facts == 0 || limits.max_result_rows == 0 || limits.max_result_values == 0 ||
        limits.max_memory_bytes == 0 || limits.max_named_individuals == 0 || limits.max_class_nodes == 0 ||
        limits.max_property_ids == 0 || limits.max_source_literals == 0 || limits.poll_stride == 0)
        return common::fail(wire_invalid_error("realization resource limits and polling stride must be strictly positive"));
    return {};
}

NativeResult<std::set<uint32_t>> check_id_domain(const std::vector<uint32_t>& ids, std::string_view label,
                                                 uint32_t limit) {
    if (ids.size() > limit)
        return common::fail(realization_resource_limit_error(
            label == "source-literal ID domain" ? "max_source_literals" : "max_property_ids", ids.size(), limit));
    std::set<uint32_t> set(ids.begin(), ids.end());
    if (set.size() != ids.size())
        return common::fail(
            native_invariant_error("completed realization " + std::string(label) + " contains duplicate IDs"));
    return set;
}

// The IDs a fact of the completed model may name.
struct IdDomains {
    std::set<uint32_t> object_properties;
    std::set<uint32_t> data_properties;
    std::set<uint32_t> source_literals;
};

// The completed model's sizes against the limits, before anything is built
// from it.
NativeResult<IdDomains> check_completed_sizes(const CompletedRealization& c, const RealizationLimits& limits) {
    if (c.representatives.size() > limits.max_named_individuals)
        return common::fail(realization_resource_limit_error("max_named_individuals", c.representatives.size(),
                                                             limits.max_named_individuals));
    std::optional<uint64_t> facts = c.direct_types.size();
    for (uint64_t n : {c.object_facts.size(), c.data_facts.size(), c.different_from.size()})
        if (facts) facts = common::checked_add(*facts, n);
    if (!c.universal_object_properties.empty()) {
        std::vector<uint64_t> representatives;
        for (const auto& [rep, member] : c.representatives) representatives.push_back(rep);
        std::sort(representatives.begin(), representatives.end());
        const uint64_t groups = static_cast<uint64_t>(
            std::unique(representatives.begin(), representatives.end()) - representatives.begin());
        std::optional<uint64_t> pairs = common::checked_mul(groups, groups);
        if (pairs) pairs = common::checked_mul(*pairs, c.universal_object_properties.size());
        if (facts) facts = pairs ? common::checked_add(*facts, *pairs) : std::nullopt;
    }
    if (!facts) return common::fail(native_invariant_error("realization fact count overflow"));
    if (*facts > limits.max_facts)
        return common::fail(realization_resource_limit_error("max_facts", *facts, limits.max_facts));
    IdDomains domains;
    TW_TRY_ASSIGN(domains.object_properties,
                  check_id_domain(c.object_properties, "object-property ID domain", limits.max_property_ids));
    TW_TRY_ASSIGN(domains.data_properties,
                  check_id_domain(c.data_properties, "data-property ID domain", limits.max_property_ids));
    TW_TRY_ASSIGN(domains.source_literals,
                  check_id_domain(c.source_literals, "source-literal ID domain", limits.max_source_literals));
    if (c.class_nodes > limits.max_class_nodes)
        return common::fail(
            realization_resource_limit_error("max_class_nodes", c.class_nodes, limits.max_class_nodes));
    return domains;
}

// The same-as groups of the named individuals, each sorted and the list in
// order, so a group's ID is its rank; `group_of` maps a member to it.
struct SameAsGrouping {
    std::vector<SameAsGroup> groups;
    std::map<uint32_t, uint32_t> group_of;
    uint64_t members = 0;
};

NativeResult<SameAsGrouping> group_named_individuals(const CompletedRealization& c, const RealizationLimits& limits,
                                                     OperationControl& control) {
    std::map<uint64_t, SameAsGroup> by_representative;
    std::set<uint32_t> seen;
    for (size_t i = 0; i < c.representatives.size(); ++i) {
        if (i % limits.poll_stride == 0) TW_TRY_STATUS(control.poll_operation_control());
        const auto& [rep, member] = c.representatives[i];
        if (!seen.insert(member).second)
            return common::fail(native_invariant_error("completed realization contains a duplicate named-individual ID"));
        by_representative[rep].push_back(member);
    }
    SameAsGrouping out;
    for (auto& [rep, members] : by_representative) {
        std::sort(members.begin(), members.end());
        out.groups.push_back(std::move(members));
    }
    std::sort(out.groups.begin(), out.groups.end());
    if (out.groups.size() > kU32Max + 1) return common::fail(native_invariant_error("same-as group ID exceeds u32"));
    for (size_t g = 0; g < out.groups.size(); ++g)
        for (uint32_t m : out.groups[g]) {
            out.group_of[m] = static_cast<uint32_t>(g);
            ++out.members;
        }
    return out;
}

NativeResult<std::optional<uint32_t>> lookup_group(const RealizedIndividual& who, const std::map<uint32_t, uint32_t>& map,
                                                   std::string_view label) {
    if (who.tag != 0) return std::optional<uint32_t>();
    auto it = map.find(who.id);
    if (it == map.end())
        return common::fail(native_invariant_error("completed realization " + std::string(label) +
                                                   " references an absent named individual"));
    return std::optional<uint32_t>(it->second);
}

// A memory figure checked against the limit before it is reported.
NativeStatus charge_memory(const RealizationLimits& limits, OperationControl& control, uint64_t estimate) {
    if (estimate > limits.max_memory_bytes)
        return common::fail(realization_resource_limit_error("max_memory_bytes", estimate, limits.max_memory_bytes));
    return control.observe_memory_and_poll(estimate);
}

// The staging workspace while the rows are gathered: each same-as member and
// group, each direct-type and object-target row so far, each fact visited.
uint64_t staging_memory_estimate(uint64_t groups, uint64_t members, uint64_t type_rows, uint64_t object_rows,
                                 uint64_t visits) {
    return sat_add(
        sat_add(sat_add(sat_mul(16, members), sat_mul(96, groups)), sat_mul(128, sat_add(type_rows, object_rows))),
        sat_mul(16, visits));
}

using DirectTypeSets = std::map<uint32_t, std::set<uint32_t>>;                    // group -> class nodes
// (group, property) -> values, sorted and unique once `normalize_targets`
// has run: a row of a universal property holds every group, and a set node
// per value cost more than the rest of the staging together.
using TargetSets = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>>;

void normalize_targets(TargetSets& targets) {
    for (auto& [row, values] : targets) {
        // A universal row comes in order already.
        if (std::adjacent_find(values.begin(), values.end(), std::greater_equal<uint32_t>()) == values.end()) continue;
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
}
using DifferentPairs = std::set<std::pair<uint32_t, uint32_t>>;                  // (smaller, larger) group

// How far the staging estimate grows between two charges of it.
constexpr uint64_t kStagingChargeStep = 16 * 1024;

// Gathers the completed model's facts by same-as group. A fact about an
// anonymous individual is excluded, not an error: only named individuals are
// realized.
struct Staging {
    const CompletedRealization& completed;
    const RealizationLimits& limits;
    OperationControl& control;
    const std::map<uint32_t, uint32_t>& group_of;
    uint64_t groups = 0;
    uint64_t members = 0;
    uint64_t visits = 0;
    uint64_t excluded = 0;
    // The rows gathered so far, and the estimate last charged: the
    // workspace is charged as it grows, so that a memory limit stops the
    // staging within one step of the limit instead of after a whole table.
    uint64_t type_rows_so_far = 0;
    uint64_t object_rows_so_far = 0;
    uint64_t charged = 0;

    NativeStatus poll_twice() {
        TW_TRY_STATUS(control.poll_operation_control());
        return control.poll_operation_control();
    }
    NativeStatus visit() {
        if (visits == kU64Max) return common::fail(native_invariant_error("realization fact counter overflow"));
        ++visits;
        TW_TRY_STATUS(grow());
        if (visits % limits.poll_stride == 0) TW_TRY_STATUS(control.poll_operation_control());
        return {};
    }
    // Charges the estimate with the fact just counted once it has grown by a
    // step since the last charge; the configured limit is held against it at
    // every fact.
    NativeStatus grow() {
        const uint64_t estimate = staging_memory_estimate(groups, members, type_rows_so_far, object_rows_so_far, visits);
        if (estimate > limits.max_memory_bytes)
            return common::fail(realization_resource_limit_error("max_memory_bytes", estimate, limits.max_memory_bytes));
        if (estimate < sat_add(charged, kStagingChargeStep)) return {};
        charged = estimate;
        return control.observe_memory_and_poll(estimate);
    }
    NativeStatus exclude() {
        if (excluded == kU64Max) return common::fail(native_invariant_error("excluded-fact counter overflow"));
        ++excluded;
        return {};
    }
    NativeStatus memory(uint64_t type_rows, uint64_t object_rows) {
        TW_TRY_STATUS(
            charge_memory(limits, control, staging_memory_estimate(groups, members, type_rows, object_rows, visits)));
        return poll_twice();
    }
    NativeResult<std::optional<uint32_t>> group(const RealizedIndividual& who, std::string_view label) const {
        return lookup_group(who, group_of, label);
    }

    NativeResult<DirectTypeSets> direct_types() {
        DirectTypeSets types;
        for (const CompletedDirectType& d : completed.direct_types) {
            TW_TRY_STATUS(visit());
            TW_TRY_ASSIGN(std::optional<uint32_t> g, group(d.individual, "direct type"));
            if (!g) {
                TW_TRY_STATUS(exclude());
                continue;
            }
            if (d.node >= completed.class_nodes)
                return common::fail(
                    native_invariant_error("completed realization direct type references an absent class node"));
            types[*g].insert(d.node);
            type_rows_so_far = types.size();
        }
        return types;
    }

    NativeResult<TargetSets> object_targets(const std::set<uint32_t>& properties) {
        TargetSets objects;
        for (const CompletedObjectFact& f : completed.object_facts) {
            TW_TRY_STATUS(visit());
            TW_TRY_ASSIGN(std::optional<uint32_t> s, group(f.subject, "object target subject"));
            TW_TRY_ASSIGN(std::optional<uint32_t> o, group(f.object, "object target object"));
            if (!s || !o) {
                TW_TRY_STATUS(exclude());
                continue;
            }
            if (!properties.count(f.property))
                return common::fail(
                    native_invariant_error("completed realization object fact references an absent property"));
            objects[{*s, f.property}].push_back(*o);
            object_rows_so_far = objects.size();
        }
        // A universal property's facts are visited and charged one by one as
        // listed facts would be, so that limits and counters see the same
        // staging; only the lookups and the per-value nodes are spared.
        for (uint32_t p : completed.universal_object_properties) {
            if (!properties.count(p))
                return common::fail(
                    native_invariant_error("completed realization object fact references an absent property"));
            if (groups > kU32Max + 1) return common::fail(native_invariant_error("same-as group ID exceeds u32"));
            for (uint64_t g = 0; g < groups; ++g) {
                std::vector<uint32_t>* values = nullptr;
                for (uint64_t o = 0; o < groups; ++o) {
                    TW_TRY_STATUS(visit());
                    if (!values) {
                        values = &objects[{static_cast<uint32_t>(g), p}];
                        values->reserve(values->size() + groups);
                        object_rows_so_far = objects.size();
                    }
                    values->push_back(static_cast<uint32_t>(o));
                }
            }
        }
        normalize_targets(objects);
        return objects;
    }

    NativeResult<TargetSets> data_targets(const std::set<uint32_t>& properties, const std::set<uint32_t>& literals) {
        TargetSets datas;
        for (const CompletedDataFact& f : completed.data_facts) {
            TW_TRY_STATUS(visit());
            TW_TRY_ASSIGN(std::optional<uint32_t> s, group(f.subject, "data target subject"));
            if (!s) {
                TW_TRY_STATUS(exclude());
                continue;
            }
            if (!properties.count(f.property))
                return common::fail(
                    native_invariant_error("completed realization data fact references an absent property"));
            if (!literals.count(f.source_literal))
                return common::fail(
                    native_invariant_error("completed realization data fact references an absent source literal"));
            datas[{*s, f.property}].push_back(f.source_literal);
        }
        normalize_targets(datas);
        return datas;
    }

    NativeResult<DifferentPairs> different_pairs() {
        DifferentPairs different;
        for (const CompletedDifferentFrom& f : completed.different_from) {
            TW_TRY_STATUS(visit());
            TW_TRY_ASSIGN(std::optional<uint32_t> l, group(f.left, "different-from left"));
            TW_TRY_ASSIGN(std::optional<uint32_t> r, group(f.right, "different-from right"));
            if (!l || !r) {
                TW_TRY_STATUS(exclude());
                continue;
            }
            if (*l == *r)
                return common::fail(
                    native_invariant_error("completed model entails different-from inside one same-as group"));
            different.emplace(std::min(*l, *r), std::max(*l, *r));
        }
        return different;
    }
};

std::shared_ptr<RealizationResult> assemble_result(std::vector<SameAsGroup>&& groups, const DirectTypeSets& types,
                                                   TargetSets&& objects, TargetSets&& datas,
                                                   const DifferentPairs& different) {
    auto result = std::make_shared<RealizationResult>();
    result->same_as_groups = std::move(groups);
    for (auto& [g, nodes] : types) result->direct_types.push_back(DirectTypeRow{g, {nodes.begin(), nodes.end()}});
    for (auto& [k, v] : objects) result->object_targets.push_back(TargetRow{k.first, k.second, std::move(v)});
    for (auto& [k, v] : datas) result->data_targets.push_back(TargetRow{k.first, k.second, std::move(v)});
    result->different_from.assign(different.begin(), different.end());
    return result;
}

// The result's rows, values and workspace against the limits; the summary
// the cache keeps with it.
NativeResult<RealizationSummary> summarize_result(Staging& st, const RealizationResult& result) {
    const CompletedRealization& c = st.completed;
    const RealizationLimits& limits = st.limits;
    TW_TRY_ASSIGN(auto counted, count_realization_result_values(result));
    const uint64_t workspace = estimate_realization_workspace_bytes(counted.first, counted.second);
    if (counted.first > limits.max_result_rows)
        return common::fail(realization_resource_limit_error("max_result_rows", counted.first, limits.max_result_rows));
    if (counted.second > limits.max_result_values)
        return common::fail(
            realization_resource_limit_error("max_result_values", counted.second, limits.max_result_values));
    TW_TRY_STATUS(charge_memory(limits, st.control, workspace));
    TW_TRY_STATUS(st.poll_twice());
    if (c.representatives.size() > kU32Max) return common::fail(native_invariant_error("named-individual count exceeds u32"));
    if (result.same_as_groups.size() > kU32Max) return common::fail(native_invariant_error("same-as group count exceeds u32"));
    if (c.source_literals.size() > kU32Max) return common::fail(native_invariant_error("source-literal count exceeds u32"));
    return RealizationSummary{st.visits, st.excluded, counted.first, counted.second, workspace,
                              c.representatives.size(), static_cast<uint32_t>(c.source_literals.size()), false};
}

NativeResult<std::pair<SharedRealization, RealizationSummary>> stage_body(const CompletedRealization& c,
                                                                         RealizationCache& cache,
                                                                         const classification::CacheOperationToken& token,
                                                                         const RealizationCacheKey& key,
                                                                         const RealizationLimits& limits,
                                                                         OperationControl& control) {
    TW_TRY_STATUS(control.poll_operation_control());
    TW_TRY_STATUS(check_realization_limits(limits));
    TW_TRY_ASSIGN(IdDomains domains, check_completed_sizes(c, limits));
    TW_TRY_ASSIGN(SameAsGrouping grouping, group_named_individuals(c, limits, control));

    Staging st{c, limits, control, grouping.group_of, grouping.groups.size(), grouping.members};
    TW_TRY_STATUS(st.memory(0, 0));
    TW_TRY_ASSIGN(DirectTypeSets types, st.direct_types());
    TW_TRY_STATUS(st.memory(types.size(), 0));
    TW_TRY_ASSIGN(TargetSets objects, st.object_targets(domains.object_properties));
    TW_TRY_STATUS(st.memory(types.size(), objects.size()));
    TW_TRY_ASSIGN(TargetSets datas, st.data_targets(domains.data_properties, domains.source_literals));
    TW_TRY_ASSIGN(DifferentPairs different, st.different_pairs());

    SharedRealization result =
        assemble_result(std::move(grouping.groups), types, std::move(objects), std::move(datas), different);
    TW_TRY_ASSIGN(RealizationSummary summary, summarize_result(st, *result));
    TW_TRY_STATUS(check_cache_token(cache, token));
    if (cache.staged)
        return common::fail(native_invariant_error("realization cache operation already has a staged result"));
    cache.staged = RealizationCacheEntry{key, result, summary};
    return std::pair<SharedRealization, RealizationSummary>{result, summary};
}

}  // namespace

NativeResult<std::pair<SharedRealization, RealizationSummary>> stage_realization_result(
    const CompletedRealization& completed, RealizationCache& cache, const RealizationLimits& limits,
    OperationControl& control) {
    const RealizationCacheKey key{completed.program_digest, completed.context};
    TW_TRY_STATUS(control.poll_operation_control());
    if (cache.completed && cache.completed->key == key) {
        TW_TRY_STATUS(control.observe_memory_and_poll(cache.completed->summary.workspace_bytes));
        TW_TRY_STATUS(control.poll_operation_control());
        RealizationSummary summary = cache.completed->summary;
        summary.from_cache = true;
        return std::pair<SharedRealization, RealizationSummary>{cache.completed->result, summary};
    }
    if (cache.active)
        return common::fail(make_native_error(ExceptionKind::ConcurrentMutationError, "CONCURRENT_MUTATION",
                                              "a realization cache operation is already active"));
    if (cache.next_sequence == kU64Max)
        return common::fail(native_invariant_error("realization cache sequence overflow"));
    const classification::CacheOperationToken token{cache.cache_id, cache.next_sequence};
    ++cache.next_sequence;
    cache.active.emplace(token, key);
    auto staged = stage_body(completed, cache, token, key, limits, control);
    if (!staged.ok()) return common::fail(fail_realization_cache_operation(cache, token, std::move(staged).error()));
    TW_TRY_STATUS(finish_realization_cache_operation(cache, token, false));
    return std::move(staged).value();
}

}  // namespace tarnwick::services::realization
