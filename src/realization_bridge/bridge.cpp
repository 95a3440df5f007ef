// Session side of classification and realization. Every engine contact goes
// through the session's own consistency operation and query batch runner, so
// service queries get the same prechecks, events, limits and recovery as the
// queries a user sends.
#include "realization_bridge/bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "common/sha256.hpp"
#include "native_tableau/engine_backend.hpp"
#include "native_tableau/native_program.hpp"
#include "realization_bridge/model_merge.hpp"
#include "rules/automaton_readings.hpp"
#include "result_wire/result_document.hpp"
#include "session/events.hpp"
#include "session/operations.hpp"
#include "services/native_queries.hpp"

namespace tarnwick::realization_bridge {

namespace {

using lib::ExceptionKind;
using lib::NativeError;
using lib::native_invariant_error;
using lib::OperationControl;
using rules::PredicateKind;
using rules::SymbolDomainKind;
using services::classification::Pair;
using session::NativeEngine;
using session::SessionProgram;
namespace cls = services::classification;
namespace rz = services::realization;
namespace q = services::queries;

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kServiceMemoryCap = 2'147'483'648ull;

using lib::wire_invalid_error;

q::SessionProgramView view_of(const SessionProgram& program, q::OverlayRecycler* overlays = nullptr) {
    return q::SessionProgramView{&program.document.program, program.ontology_fingerprint,
                                 program.permanent_program_sha256, overlays};
}

// The reports of one batch of service queries; the answer of a query is its
// consistency bit.
NativeResult<std::vector<session::OperationReport>> run_service_batch(NativeEngine& engine,
                                                                      std::vector<input_wire::QueryRequest> requests,
                                                                      OperationControl& control,
                                                                      const lib::CancellationRef& cancellation,
                                                                      q::OverlayRecycler* overlays = nullptr) {
    session::QueryBatch batch;
    batch.requests = std::move(requests);
    batch.control = &control;
    batch.cancellation = cancellation;
    auto reports = session::run_query_batch(engine, batch);
    if (overlays) overlays->give_back(batch.requests);
    return reports;
}

// Reports memory observations with a fixed amount added: what the session's
// own engine holds while a private engine runs beside it.
class AddedMemoryControl final : public OperationControl {
public:
    AddedMemoryControl(OperationControl& inner, uint64_t added) : inner_(inner), added_(added) {}
    NativeStatus poll_operation_control() override { return inner_.poll_operation_control(); }
    NativeStatus observe_memory_and_poll(uint64_t bytes) override {
        return inner_.observe_memory_and_poll(common::saturating_add(bytes, added_));
    }

private:
    OperationControl& inner_;
    uint64_t added_;
};

// An engine over the permanent program without its assertions, for the
// classification queries whose answers cannot depend on them.
struct AboxFreeEngine {
    std::shared_ptr<SessionProgram> program;
    std::unique_ptr<NativeEngine> engine;
};

NativeResult<std::optional<AboxFreeEngine>> build_abox_free_engine(const SessionProgram& session_program,
                                                                   const input_wire::NativeConfig& configuration,
                                                                   const NativeEngine& session_engine,
                                                                   OperationControl& control,
                                                                   const lib::CancellationRef& cancellation) {
    AboxFreeEngine out;
    try {
        out.program = std::make_shared<SessionProgram>(session_program);
        rules::ClauseProgram& program = out.program->document.program;
        program.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
        program.negative_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{});
        program.ground_disjunctions.clear();
        // No clause names an individual or a literal, so their symbols and
        // identities are read by nothing but the copies each query would
        // make of them.
        for (rules::SymbolDomain& d : program.symbol_domains)
            if (d.kind == SymbolDomainKind::individual || d.kind == SymbolDomainKind::source_literal ||
                d.kind == SymbolDomainKind::data_value)
                d.values.clear();
        program.datatype_model.literal_identities.clear();
        out.program->document.named_individuals.clear();
        out.program->document.declared_entities.clear();
        out.engine = std::make_unique<NativeEngine>();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("classification engine allocation failed"));
    }
    auto construction = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    if (!construction.ok()) return common::fail(std::move(construction).error());
    TW_TRY_ASSIGN(std::unique_ptr<native_tableau::EngineBackend> backend,
                  native_tableau::instantiate_engine_backend(out.program, configuration, construction.value()));
    TW_TRY_STATUS(backend->check_permanent_ready());
    NativeEngine& engine = *out.engine;
    engine.limits = session_engine.limits;
    TW_TRY_STATUS(control.poll_operation_control());
    TW_TRY_STATUS(engine.events.ring.allocate(engine.limits.max_event_queue));
    engine.backend = std::move(backend);
    engine.owner = session_engine.owner;
    TW_TRY_ASSIGN(session::OperationReport report,
                  session::run_engine_operation(engine, control, cancellation));
    // A subset of a consistent program is consistent; anything else means the
    // shortcut's premise does not hold, and the session engine answers.
    if (report.outcome != result_wire::CheckOutcome::satisfiable) return std::optional<AboxFreeEngine>{};
    return std::optional<AboxFreeEngine>(std::move(out));
}

// A class's or property's predicates as the model shortcuts read them: the
// positive ones and their negations.
struct SignedPredicates {
    std::vector<uint32_t> positive, negative;
    // The engine reads the negated edge along the property's automaton: a
    // model without the edge shows that the negated edge fits only when it
    // has no blocked element, and so draws every edge its chains imply.
    bool walked = false;
};

// The predicates some clause body reads.
std::unordered_set<uint32_t> body_read_predicates(const rules::ClauseProgram& program) {
    std::unordered_set<uint32_t> read;
    for (const rules::ClauseView& c : program.clauses)
        for (const rules::AtomView& a : c.body) read.insert(a.predicate_id);
    return read;
}

// Each object property's plain edge predicates between two objects, and
// their negations.
NativeResult<std::unordered_map<uint32_t, SignedPredicates>> object_edge_predicates(
    const rules::ClauseProgram& program) {
    const std::vector<rules::ProgramSort> two{rules::ProgramSort::object, rules::ProgramSort::object};
    TW_TRY_ASSIGN(const rules::AutomatonRoles walked, rules::AutomatonRoles::of(program.role_model));
    std::unordered_map<uint32_t, SignedPredicates> out;
    for (const rules::Predicate& p : program.predicates) {
        if ((p.kind != PredicateKind::object_role && p.kind != PredicateKind::negated_object_role) || !p.role_id)
            continue;
        if (p.argument_sorts != two || p.symbol_id || p.cardinality || p.filler_predicate_id || !p.annotation.empty())
            continue;
        auto& entry = out[*p.role_id];
        (p.kind == PredicateKind::object_role ? entry.positive : entry.negative).push_back(p.predicate_id);
        entry.walked = walked.automaton_of(*p.role_id) != nullptr;
    }
    return out;
}

// A counterexample predicate nothing reads (or that a check would install
// fresh) cannot make a model with it added clash or grow.
bool inert_counterexample(const std::vector<uint32_t>& counterexample, const std::unordered_set<uint32_t>& body_read) {
    return counterexample.empty() || (counterexample.size() == 1 && !body_read.count(counterexample[0]));
}

class SessionTester final : public cls::SubsumptionTester {
public:
    SessionTester(const SessionProgram& program, NativeEngine& engine, const lib::CancellationRef& cancellation,
                  ClassificationKind kind, const input_wire::NativeConfig& configuration, bool skip_abox)
        : program_(program),
          engine_(engine),
          cancellation_(cancellation),
          kind_(kind),
          configuration_(configuration),
          skip_abox_(skip_abox) {}

    // Lets the class tests be answered from models of the classes where a
    // model settles them (see `model_answer`); `elements` outlives the tester.
    void use_class_models(const std::vector<uint32_t>* elements, uint32_t top, uint32_t bottom) {
        elements_ = elements;
        top_ = top;
        bottom_ = bottom;
    }

    // Lets the object-property tests be answered from the models their own
    // queries end with (see `role_model_answer`).
    void use_role_models(uint32_t top) {
        role_models_ = true;
        top_ = top;
    }

    // Lets the whole hierarchy be read from the class models where they
    // settle every class's subsumers (see `read_subsumers`).
    void read_hierarchy_from_models() { read_hierarchy_ = true; }

    NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs, OperationControl& control) override {
        TW_TRY_STATUS(prepare(control));
        std::vector<bool> answers(pairs.size(), false);
        std::vector<size_t> open;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (auto settled = model_answer(pairs[i]))
                answers[i] = *settled;
            else if (auto by_role = role_model_answer(pairs[i]))
                answers[i] = *by_role;
            else
                open.push_back(i);
        }
        if (!open.empty() && (models_built_ || role_models_)) {
            TW_TRY_STATUS(test_one_by_one(pairs, open, answers, control));
            open.clear();
        }
        if (!open.empty()) {
            // Queries for the assertion-free engine are built over its own
            // program, so they do not copy the symbols it has dropped; their
            // digests are those of the session's queries.
            const SessionProgram& target = abox_free_ ? *abox_free_->program : program_;
            std::vector<input_wire::QueryRequest> requests;
            requests.reserve(open.size());
            for (size_t i : open) {
                TW_TRY_ASSIGN(input_wire::QueryRequest r, q::build_classification_query(view_of(target, &overlays_), kind_,
                                                                                      pairs[i].first, pairs[i].second));
                requests.push_back(std::move(r));
            }
            TW_TRY_ASSIGN(std::vector<session::OperationReport> reports, run_batch(std::move(requests), control));
            if (reports.size() != open.size())
                return common::fail(
                    native_invariant_error("classification check batch returned the wrong result count"));
            for (size_t k = 0; k < open.size(); ++k)
                answers[open[k]] = reports[k].outcome == result_wire::CheckOutcome::unsatisfiable;
        }
        TW_TRY_STATUS(control.poll_operation_control());
        return answers;
    }

    // What every test and reading needs first: the assertion-free engine
    // where the queries may skip the assertions, the class models and the
    // edge predicates.
    NativeStatus prepare(OperationControl& control) {
        TW_TRY_STATUS(control.poll_operation_control());
        if (skip_abox_ && !abox_free_) {
            // The session engine is not touched while its queries run
            // elsewhere, so what it holds is measured once and added to
            // everything the other engine reports.
            {
                TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(engine_));
                TW_TRY_ASSIGN(session_memory_, engine_.backend->estimate_tableau_memory());
            }
            AddedMemoryControl added(control, session_memory_);
            TW_TRY_ASSIGN(abox_free_, build_abox_free_engine(program_, configuration_, engine_, added, cancellation_));
            skip_abox_ = abox_free_.has_value();
        }
        if (elements_ && !models_tried_) {
            models_tried_ = true;
            TW_TRY_STATUS(build_class_models(control));
        }
        if (role_models_ && !role_facts_read_) TW_TRY_STATUS(read_role_facts());
        return {};
    }

    // Each class's subsumers as its models settle them: the pairs `test`
    // would answer from the models without a query. A pair (sub, sup) can
    // have any other answer than false only when the class of `sup` is one
    // of a fact at a witness node of `sub`, reads its negation or has
    // several predicates; every other class is outside `sub` in the first
    // of its models with a witness node, which refutes the pair. So only
    // those few pairs are asked of the models, and the reading costs about
    // the size of the witnesses' facts. A reading leaves open what the
    // models may settle: `test` answers those pairs as it always does.
    NativeResult<std::optional<cls::SubsumerReading>> read_subsumers(const std::vector<uint32_t>& elements,
                                                                     uint64_t open_budget,
                                                                     OperationControl& control) override {
        using None = std::optional<cls::SubsumerReading>;
        if (!read_hierarchy_ || !elements_ || role_models_) return None();
        TW_TRY_STATUS(prepare(control));
        if (!models_built_) return None();
        const uint64_t n = elements.size();
        auto position = [&](uint32_t id) -> std::optional<uint32_t> {
            auto it = std::lower_bound(elements.begin(), elements.end(), id);
            if (it == elements.end() || *it != id) return std::nullopt;
            return static_cast<uint32_t>(it - elements.begin());
        };
        std::unordered_map<uint32_t, uint32_t> class_of;  // concept predicate -> its class
        std::vector<uint32_t> always;                     // classes every class asks
        for (const auto& [cls, predicates] : positive_) {
            for (uint32_t p : predicates) class_of.emplace(p, cls);
            if (predicates.size() > 1) always.push_back(cls);
        }
        for (uint32_t cls : negation_read_)
            if (positive_.find(cls) == positive_.end() || positive_.at(cls).size() <= 1) always.push_back(cls);
        std::vector<uint32_t> always_positions;
        for (uint32_t cls : always)
            if (auto at = position(cls)) always_positions.push_back(*at);
        std::sort(always_positions.begin(), always_positions.end());
        always_positions.erase(std::unique(always_positions.begin(), always_positions.end()), always_positions.end());
        cls::SubsumerReading reading(n);
        std::vector<uint64_t> asked(n, std::numeric_limits<uint64_t>::max());
        std::vector<uint32_t> candidates;
        uint64_t open = 0, steps = 0, held = 0;
        auto step = [&]() -> NativeStatus {
            if (++steps % 1024 == 0) return control.poll_operation_control();
            return {};
        };
        for (uint64_t k = 0; k < n; ++k) {
            const uint32_t sub = elements[k];
            cls::ElementSubsumers& out = reading[k];
            out.read = true;
            if (sub == bottom_ || unsatisfiable_.count(sub)) {
                out.unsatisfiable = true;
                continue;
            }
            auto found = models_.find(sub);
            if (found == models_.end() || found->second.empty()) return None();
            candidates.assign(always_positions.begin(), always_positions.end());
            for (uint32_t at : candidates) asked[at] = k;
            bool witnessed = false;
            for (const ClassModel& m : found->second) {
                const native_tableau::TableauModelView& view = views_[m.view];
                const std::optional<uint64_t> node = view.node_of(m.witness);
                if (!node) continue;
                witnessed = true;
                for (uint32_t p : view.unary_predicates(*node)) {
                    TW_TRY_STATUS(step());
                    auto cls = class_of.find(p);
                    if (cls == class_of.end()) continue;
                    const auto at = position(cls->second);
                    if (at && asked[*at] != k) {
                        asked[*at] = k;
                        candidates.push_back(*at);
                    }
                }
            }
            if (!witnessed) return None();
            for (uint32_t at : candidates) {
                TW_TRY_STATUS(step());
                const uint32_t sup = elements[at];
                if (sup == sub || sup == top_) continue;
                // A pair that only another class's witness settles stays
                // open: the known subsumers settle most such pairs, and
                // `test` looks at the other witnesses for the rest.
                const std::optional<bool> answer = model_answer(Pair{sub, sup}, false);
                if (!answer) {
                    if (++open > open_budget) return None();
                    out.open.push_back(sup);
                } else if (*answer) {
                    out.holds.push_back(sup);
                    ++held;
                }
            }
        }
        const uint64_t held_bytes = common::checked_mul(held, uint64_t{4}).value_or(kU64Max);
        const uint64_t element_bytes = common::checked_mul(n, uint64_t{64}).value_or(kU64Max);
        TW_TRY_STATUS(control.observe_memory_and_poll(common::saturating_add(held_bytes, element_bytes)));
        return std::optional<cls::SubsumerReading>(std::move(reading));
    }

private:
    NativeEngine& query_engine() { return abox_free_ ? *abox_free_->engine : engine_; }

    // Runs the open class tests one query at a time, each keeping the model
    // it ends with when it is consistent. That model has the test's witness
    // in its class and is a model of the program, so it may settle the
    // class's later pairs; the pairs still open are looked at again before
    // each query.
    NativeStatus test_one_by_one(const std::vector<Pair>& pairs, const std::vector<size_t>& open,
                                 std::vector<bool>& answers, OperationControl& control) {
        const SessionProgram& target = abox_free_ ? *abox_free_->program : program_;
        for (size_t i : open) {
            if (auto settled = model_answer(pairs[i])) {
                answers[i] = *settled;
                continue;
            }
            if (auto by_role = role_model_answer(pairs[i])) {
                answers[i] = *by_role;
                continue;
            }
            TW_TRY_ASSIGN(input_wire::QueryRequest r, q::build_classification_query(view_of(target, &overlays_), kind_,
                                                                                  pairs[i].first, pairs[i].second));
            // A property test's two fresh individuals are the first two of
            // the query's own: the witness and the target of its edge.
            const uint32_t witness = r.symbol_prefixes[static_cast<size_t>(SymbolDomainKind::individual)];
            std::vector<uint32_t> witnesses{witness};
            if (role_models_) witnesses.push_back(witness + 1);
            TW_TRY_ASSIGN(ModelQuery ran, run_keeping_model(std::move(r), witnesses, control));
            if (!ran.report.ok()) return common::fail(std::move(ran.report).error());
            answers[i] = ran.report->outcome == result_wire::CheckOutcome::unsatisfiable;
            if (answers[i] || !ran.model) continue;
            if (role_models_) {
                // A few models a property settle most of its tests; past
                // them a property whose tests keep ending in models would
                // keep a view for each of its pairs.
                if (++edge_models_of_[pairs[i].first] > kEdgeModelsPerProperty) continue;
                views_.push_back(std::move(*ran.model));
                edge_models_.push_back(EdgeModel{views_.size() - 1, pairs[i].first, witness, witness + 1});
                continue;
            }
            // The test's own facts stand beside the class's, so the model
            // refutes but never entails.
            add_model(pairs[i].first, std::move(*ran.model), witness, false);
        }
        return {};
    }

    // One query's report (or the failure of its run) and the model its engine
    // kept for the witnesses asked for.
    struct ModelQuery {
        NativeResult<session::OperationReport> report;
        std::optional<native_tableau::TableauModelView> model;
    };

    NativeResult<ModelQuery> run_keeping_model(input_wire::QueryRequest request, const std::vector<uint32_t>& witnesses,
                                               OperationControl& control) {
        NativeEngine& runner = query_engine();
        {
            TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(runner));
            runner.backend->request_query_model(witnesses, native_tableau::ModelFacts::between_named,
                                                role_models_);
        }
        std::vector<input_wire::QueryRequest> requests;
        requests.push_back(std::move(request));
        auto reports = run_batch(std::move(requests), control);
        std::optional<native_tableau::TableauModelView> model;
        {
            TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(runner));
            model = runner.backend->take_query_model();
        }
        if (!reports.ok()) return ModelQuery{common::fail(std::move(reports).error()), std::move(model)};
        if (reports->size() != 1)
            return common::fail(native_invariant_error("classification check batch returned the wrong result count"));
        return ModelQuery{std::move((*reports)[0]), std::move(model)};
    }

    void add_model(uint32_t cls, native_tableau::TableauModelView view, uint32_t witness, bool entails) {
        views_.push_back(std::move(view));
        models_[cls].push_back(ClassModel{views_.size() - 1, witness, entails});
    }

    NativeResult<std::vector<session::OperationReport>> run_batch(std::vector<input_wire::QueryRequest> requests,
                                                                      OperationControl& control) {
        if (abox_free_) return run_without_abox(std::move(requests), control);
        return run_service_batch(engine_, std::move(requests), control, cancellation_, &overlays_);
    }

    // Where one class model stands: the view it is in and its witness.
    struct ClassModel {
        size_t view = 0;
        uint32_t witness = 0;
        // The model's query asserted nothing but the class of this witness,
        // so the facts it derived on no branch are entailed by the class.
        bool entails = false;
    };

    // The size of the next model query's group. A group of g classes costs
    // about F + g s + c g^2 e r, with F the query's fixed cost (about the
    // program's size), s a class's own work, e the backtracks and r the
    // tableau rows per class; the size that makes the per-class cost least
    // is sqrt(F / (c e r)). Each group's counters give e r; the size grows
    // at most fourfold from one group to the next, so one expensive class
    // cannot make a large group before it is seen. Blocking refreshes are
    // not counted: a group's classes share them (eight classes refresh about
    // as often as one), and counting them kept groups of large models with
    // no backtrack at a single class, which made such ontologies slower.
    // Without learning a clash goes back to the latest branch whatever it
    // rests on, so the branches of a group's classes multiply: there the
    // first group is a single class, and a group that backtracked more than
    // a couple of times per class is followed by a single class again.
    // With assertions, a group's model entails nothing (its witnesses may
    // meet through the individuals), so every class of a group leaves its
    // subsumptions to pair queries, each building the individuals' model
    // again: there every group is a single class.
    class GroupSizer {
    public:
        GroupSizer(uint64_t program_weight, bool chronological, bool singles)
            : weight_(program_weight),
              size_(chronological || singles ? 1 : kFirstGroup),
              chronological_(chronological),
              singles_(singles) {}

        size_t size() const { return size_; }

        void observe(size_t group, const std::array<uint64_t, native_tableau::kReportCounterCount>& counters) {
            if (group == 0 || singles_) return;
            if (chronological_ &&
                counters[native_tableau::kBacktracks] > kChronologicalBacktracksPerClass * uint64_t{group}) {
                size_ = 1;
                return;
            }
            const double g = static_cast<double>(group);
            const double events = static_cast<double>(counters[native_tableau::kBacktracks]);
            const double rows = static_cast<double>(counters[native_tableau::kDeltaRows]);
            const double per_class = (events / g) * (rows / g);
            double best = per_class > 0 ? std::sqrt(kFixedPerEvent * static_cast<double>(weight_) / per_class)
                                        : static_cast<double>(kMaxGroup);
            best = std::min(best, static_cast<double>(kGrowth * size_));
            size_ = static_cast<size_t>(std::clamp(best, 1.0, static_cast<double>(kMaxGroup)));
        }

    private:
        static constexpr size_t kMaxGroup = 256;
        static constexpr size_t kFirstGroup = 8;
        static constexpr size_t kGrowth = 4;
        static constexpr uint64_t kChronologicalBacktracksPerClass = 2;
        // How many rows one backtrack handles in the time the fixed cost
        // spends on one unit of program weight.
        static constexpr double kFixedPerEvent = 16.0;
        uint64_t weight_;
        size_t size_;
        bool chronological_;
        bool singles_;
    };

    // What a query's fixed cost grows with: the program's clauses, facts and
    // predicates.
    static uint64_t program_weight(const SessionProgram& target) {
        const rules::ClauseProgram& p = target.document.program;
        uint64_t w = p.clauses.size();
        w = common::saturating_add(w, uint64_t{p.positive_facts.size()});
        w = common::saturating_add(w, uint64_t{p.negative_facts.size()});
        w = common::saturating_add(w, uint64_t{p.predicates.size()});
        return std::max<uint64_t>(w, 1);
    }

    // Runs model queries over every class but owl:Nothing, in groups. A
    // group whose classes are not satisfiable together is halved until each
    // unsatisfiable class stands alone; the number of model queries is
    // bounded, and a class left without a model is tested pair by pair.
    NativeStatus build_class_models(OperationControl& control) {
        const SessionProgram& target = abox_free_ ? *abox_free_->program : program_;
        const rules::ClauseProgram& clauses = target.document.program;
        // A model settles a positive answer only when the witnesses cannot
        // meet: the program then holds of each class alone whatever it
        // entails of all of them together.
        positives_settled_ = clauses.positive_facts.empty() && clauses.negative_facts.empty() &&
                             clauses.ground_disjunctions.empty() && classification_can_skip_abox(clauses);
        std::unordered_set<uint32_t> body_read;
        for (const rules::ClauseView& c : clauses.clauses)
            for (const rules::AtomView& a : c.body)
                if (!beside_its_complement(clauses, c, a)) body_read.insert(a.predicate_id);
        std::unordered_map<uint32_t, std::vector<uint32_t>> negated;  // class -> negated concept predicates
        for (const rules::Predicate& p : clauses.predicates) {
            if (!p.symbol_id) continue;
            if (p.kind == PredicateKind::concept_) positive_[*p.symbol_id].push_back(p.predicate_id);
            if (p.kind == PredicateKind::negated_concept) negated[*p.symbol_id].push_back(p.predicate_id);
        }
        // A test's negated fact that some clause reads may derive what the
        // model never saw, and two negated predicates make the test fail:
        // such classes are tested unless the model holds that very fact (see
        // `outside_refutes`). The session's program passed its checks, so
        // its opposites pair; were they not to, no negation would count as
        // held.
        auto paired = rules::pair_logical_opposites(clauses.predicates);
        const rules::OppositeMap opposites = paired.ok() ? std::move(paired).value() : rules::OppositeMap{};
        for (const auto& [cls, ids] : negated) {
            if (ids.size() > 1) {
                negation_read_.insert(cls);
                continue;
            }
            if (body_read.count(ids[0])) negation_read_.insert(cls);
            if (opposites.contains(ids[0])) held_negation_.emplace(cls, ids[0]);
        }
        std::vector<uint32_t> subs;
        subs.reserve(elements_->size());
        for (uint32_t e : *elements_)
            if (e != bottom_) subs.push_back(e);
        // Groups are sized by what the last one cost: a query's fixed cost
        // grows with the program and is what a group shares, while each
        // backtrack and blocking refresh costs time in the size of the whole
        // tableau, so the classes of a group that branches slow each other.
        const bool asserted = !clauses.positive_facts.empty() || !clauses.negative_facts.empty() ||
                              !clauses.ground_disjunctions.empty();
        GroupSizer sizer(program_weight(target), configuration_.disjunction_learning == 0 && clauses.expressivity.non_horn,
                         asserted);
        std::vector<std::pair<size_t, size_t>> pending;  // [begin, end) of `subs`, split groups
        size_t next = 0;                                 // the first class not yet grouped
        // Every class alone, and each split of a group, at most.
        uint64_t budget = common::saturating_add(common::saturating_add(subs.size(), subs.size()), 256);
        while ((!pending.empty() || next < subs.size()) && budget > 0) {
            --budget;
            if (pending.empty()) {
                const size_t take = std::min(sizer.size(), subs.size() - next);
                pending.emplace_back(next, next + take);
                next += take;
            }
            const auto [begin, end] = pending.back();
            pending.pop_back();
            const std::vector<uint32_t> group(subs.begin() + static_cast<std::ptrdiff_t>(begin),
                                              subs.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<uint32_t> witnesses;
            auto built = q::build_classification_model_query(view_of(target, &overlays_), group, witnesses);
            // A program the model query cannot be built for leaves every
            // test to its own query, which reports what is wrong.
            if (!built.ok()) return {};
            TW_TRY_ASSIGN(ModelQuery ran, run_keeping_model(std::move(built).value(), witnesses, control));
            if (!ran.report.ok()) {
                // A limit that the whole group reached may spare its halves;
                // any other failure is the classification's.
                if (ran.report.error().code != "RESOURCE_LIMIT") return common::fail(std::move(ran.report).error());
                TW_TRY_STATUS(control.poll_operation_control());
                if (end - begin > 1) {
                    const size_t middle = begin + (end - begin) / 2;
                    pending.emplace_back(middle, end);
                    pending.emplace_back(begin, middle);
                }
                continue;
            }
            sizer.observe(end - begin, ran.report->counters);
            if (ran.report->outcome != result_wire::CheckOutcome::satisfiable) {
                if (end - begin == 1) {
                    unsatisfiable_.insert(group[0]);
                } else {
                    const size_t middle = begin + (end - begin) / 2;
                    pending.emplace_back(middle, end);
                    pending.emplace_back(begin, middle);
                }
                continue;
            }
            if (!ran.model) continue;
            views_.push_back(std::move(*ran.model));
            for (size_t k = 0; k < group.size(); ++k)
                models_[group[k]].push_back(ClassModel{views_.size() - 1, witnesses[k], group.size() == 1});
        }
        models_built_ = true;
        return {};
    }

    // Whether a body atom of a negated class stands beside the same class's
    // positive atom over the same arguments: the clause then matches a test's
    // negated fact only where the class holds, which is never the witness of
    // a model that settles the test as false.
    static bool beside_its_complement(const rules::ClauseProgram& program, const rules::ClauseView& clause,
                                      const rules::AtomView& atom) {
        auto predicate = [&](uint32_t id) -> const rules::Predicate* {
            if (id >= program.predicates.size() || program.predicates[id].predicate_id != id) return nullptr;
            return &program.predicates[id];
        };
        const rules::Predicate* negated = predicate(atom.predicate_id);
        if (!negated || negated->kind != PredicateKind::negated_concept || !negated->symbol_id) return false;
        for (const rules::AtomView& other : clause.body) {
            const rules::Predicate* positive = predicate(other.predicate_id);
            if (positive && positive->kind == PredicateKind::concept_ && positive->symbol_id == negated->symbol_id &&
                other.arguments == atom.arguments)
                return true;
        }
        return false;
    }

    // The answer of (sub, sup) when the models settle it. A model of the
    // program with the witness in `sub` and not in `sup` is a model of the
    // test's query too, unless that query's negated fact starts a clause, so
    // the subsumption fails; a fact the model derived on no branch holds in
    // every model when the witnesses cannot meet. Without
    // `other_witnesses` only the models of `sub` are looked at, which is
    // far cheaper than looking for its class at every other witness.
    std::optional<bool> model_answer(const Pair& pair, bool other_witnesses = true) const {
        if (!elements_) return std::nullopt;
        const auto [sub, sup] = pair;
        if (unsatisfiable_.count(sub)) return true;
        auto found = models_.find(sub);
        if (found == models_.end() || found->second.empty()) return std::nullopt;
        if (sup == bottom_) return false;
        if (sup == top_) return std::nullopt;
        std::optional<uint32_t> predicate;
        if (auto predicates = positive_.find(sup); predicates != positive_.end()) {
            if (predicates->second.size() != 1) return std::nullopt;
            predicate = predicates->second[0];
        }
        for (const ClassModel& m : found->second) {
            const native_tableau::TableauModelView& view = views_[m.view];
            const std::optional<uint64_t> node = view.node_of(m.witness);
            if (!node) continue;
            const native_tableau::ModelFactState state =
                predicate ? view.unary_fact(*predicate, *node) : native_tableau::ModelFactState::absent;
            if (state == native_tableau::ModelFactState::absent) {
                if (!outside_refutes(view, sup, *node)) continue;
                return false;
            }
            if (state == native_tableau::ModelFactState::known && (positives_settled_ || m.entails) &&
                view.merge_known(m.witness))
                return true;
        }
        if (other_witnesses && predicate && refuted_by_another_witness(sub, sup, *predicate)) return false;
        return std::nullopt;
    }

    // Whether `node`, outside `sup` in the model, makes the model one of a
    // test of `sup` on that element: always, unless a clause reads the
    // negated fact the test asserts; then only if the model holds that very
    // fact, whatever the clauses that read it derive from it having been
    // applied. Only a class with a single negated predicate qualifies, as
    // the test needs one, and only one the engine keeps apart from the
    // class, as the test's clause does: no element of the model is then in
    // both.
    bool outside_refutes(const native_tableau::TableauModelView& view, uint32_t sup, uint64_t node) const {
        if (!negation_read_.count(sup)) return true;
        auto negated = held_negation_.find(sup);
        return negated != held_negation_.end() &&
               view.unary_fact(negated->second, node) != native_tableau::ModelFactState::absent;
    }

    // Whether the witness of some other class model is in `sub` and not in
    // the class of `sup_predicate` (holding the negated fact of `sup` where a
    // clause reads it): the model has an element of `sub` outside `sup`
    // however the witness came there, so `sub` is not below `sup`.
    bool refuted_by_another_witness(uint32_t sub, uint32_t sup, uint32_t sup_predicate) const {
        auto predicates = positive_.find(sub);
        if (predicates == positive_.end() || predicates->second.size() != 1) return false;
        const uint32_t sub_predicate = predicates->second[0];
        for (const auto& [cls, models] : models_) {
            if (cls == sub) continue;
            for (const ClassModel& m : models) {
                const native_tableau::TableauModelView& view = views_[m.view];
                const std::optional<uint64_t> node = view.node_of(m.witness);
                if (!node) continue;
                if (view.unary_fact(sub_predicate, *node) != native_tableau::ModelFactState::absent &&
                    view.unary_fact(sup_predicate, *node) == native_tableau::ModelFactState::absent &&
                    outside_refutes(view, sup, *node))
                    return true;
            }
        }
        return false;
    }

    // The object-property facts the edge models are read through, taken from
    // the program the queries run on: each property's edge predicates, and
    // the properties whose negated edge a model with it added may not
    // stand beside, which a model cannot settle.
    NativeStatus read_role_facts() {
        role_facts_read_ = true;
        const rules::ClauseProgram& clauses = (abox_free_ ? *abox_free_->program : program_).document.program;
        const std::unordered_set<uint32_t> body_read = body_read_predicates(clauses);
        TW_TRY_ASSIGN(auto edges, object_edge_predicates(clauses));
        for (auto& [role, predicates] : edges) {
            if (!inert_counterexample(predicates.negative, body_read)) unsettled_roles_.insert(role);
            if (predicates.walked) walked_roles_.insert(role);
            if (!predicates.positive.empty()) edge_predicates_[role] = std::move(predicates.positive);
        }
        return {};
    }

    // A property's edge predicate in the program the queries run on: none
    // when no clause or fact speaks of the property's edges.
    struct EdgePredicate {
        std::optional<uint32_t> id;
        bool several = false;
    };
    EdgePredicate edge_predicate(uint32_t role) const {
        auto found = edge_predicates_.find(role);
        if (found == edge_predicates_.end()) return {};
        if (found->second.size() != 1) return EdgePredicate{std::nullopt, true};
        return EdgePredicate{found->second[0], false};
    }

    // The answer of the object-property test (sub, sup) when an edge model
    // settles it. Each model is a complete tableau of the program in which
    // the witness and the target of its query are related by that query's
    // property and whatever follows; where they are related by `sub` and not
    // by `sup`, the same tableau with the negated edge of `sup` between them
    // is a complete one of the test (sub, sup), provided no clause reads that
    // negated edge, so `sub` is not below `sup`. Only refutes: the query's
    // own negated edge stands beside what the model derived.
    std::optional<bool> role_model_answer(const Pair& pair) const {
        if (!role_models_) return std::nullopt;
        const auto [sub, sup] = pair;
        if (sub == sup || sup == top_ || unsettled_roles_.count(sup)) return std::nullopt;
        const EdgePredicate sup_edge = edge_predicate(sup);
        if (sup_edge.several) return std::nullopt;
        const EdgePredicate sub_edge = edge_predicate(sub);
        auto holds = [](const native_tableau::TableauModelView& view, const EdgePredicate& edge, uint64_t from,
                        uint64_t to) {
            return !edge.several && edge.id &&
                   view.binary_fact(*edge.id, from, to) != native_tableau::ModelFactState::absent;
        };
        const bool walked = walked_roles_.count(sup) != 0;
        for (const EdgeModel& m : edge_models_) {
            const native_tableau::TableauModelView& view = views_[m.view];
            const std::optional<uint64_t> from = view.node_of(m.witness), to = view.node_of(m.target);
            if (!from || !to) continue;
            // A model of another property shows `sub` where it has the edge
            // through a predicate of the program (a query's own predicate
            // numbers are its own).
            if (m.sub != sub && !holds(view, sub_edge, *from, *to)) continue;
            if (walked) {
                // The negated edge's reading adds only labels the walk
                // shows, and none reaches the target in a final state.
                if (view.walk_accepts(sup, *to) == std::optional<bool>(false)) return false;
                continue;
            }
            if (!holds(view, sup_edge, *from, *to)) return false;
        }
        return std::nullopt;
    }

    // Runs the batch on the assertion-free engine and records it in the
    // session engine's events exactly as a batch of its own: one started
    // event, one completed check per query with its answer and digest, and
    // the completed (or aborted) operation.
    NativeResult<std::vector<session::OperationReport>> run_without_abox(
        std::vector<input_wire::QueryRequest> requests, OperationControl& control) {
        std::vector<std::array<uint8_t, 32>> digests;
        digests.reserve(requests.size());
        for (const auto& r : requests) digests.push_back(r.validated_query_digest);
        const uint64_t n = requests.size();
        TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(engine_));
        return session::contain_engine_panic(
            engine_, [&]() -> NativeResult<std::vector<session::OperationReport>> {
                session::EventLog& log = engine_.events;
                const uint32_t declared = n > kU32Max ? static_cast<uint32_t>(kU32Max) : static_cast<uint32_t>(n);
                TW_TRY_ASSIGN(uint64_t id, session::begin_operation(log, uint64_t{declared} + 2));
                const session::OperationInfo info{id, declared, session::OperationKind::batch};
                AddedMemoryControl added(control, session_memory_);
                auto reports = run_service_batch(*abox_free_->engine, std::move(requests), added, cancellation_, &overlays_);
                if (abox_free_->engine->poisoned.load(std::memory_order_acquire))
                    engine_.poisoned.store(true, std::memory_order_release);
                if (!reports.ok()) {
                    (void)session::emit_operation_aborted_event(log, info, reports.error().code);
                    return common::fail(std::move(reports).error());
                }
                if (reports->size() != n)
                    return common::fail(
                        native_invariant_error("classification check batch returned the wrong result count"));
                session::OperationStatistics statistics;
                statistics.checks = n;
                statistics.batches = 1;
                std::vector<session::CheckEventItem> items;
                items.reserve(n);
                for (size_t k = 0; k < reports->size(); ++k) {
                    const session::OperationReport& report = (*reports)[k];
                    for (size_t c = 0; c < statistics.counters.size(); ++c)
                        statistics.counters[c] = common::saturating_add(statistics.counters[c], report.counters[c]);
                    if (report.status == native_tableau::ReportStatus::short_circuited)
                        statistics.short_circuited = common::saturating_add(statistics.short_circuited, 1);
                    items.push_back(session::CheckEventItem{report, true, digests[k]});
                }
                TW_TRY_STATUS(session::emit_operation_events(log, info, statistics, items));
                return std::move(reports).value();
            });
    }

    const SessionProgram& program_;
    NativeEngine& engine_;
    const lib::CancellationRef& cancellation_;
    ClassificationKind kind_;
    const input_wire::NativeConfig& configuration_;
    bool skip_abox_;
    std::optional<AboxFreeEngine> abox_free_;
    q::OverlayRecycler overlays_;
    uint64_t session_memory_ = 0;  // what the session engine holds
    // Class models: the elements, top and bottom, whether the models were
    // built, and what they hold.
    const std::vector<uint32_t>* elements_ = nullptr;
    uint32_t top_ = 0, bottom_ = 0;
    bool models_tried_ = false;
    bool models_built_ = false;  // the model queries ran to the end
    bool positives_settled_ = false;
    std::unordered_map<uint32_t, std::vector<uint32_t>> positive_;  // class -> concept predicates
    // Class -> its one negated predicate, when that pairs with the class.
    std::unordered_map<uint32_t, uint32_t> held_negation_;
    std::unordered_set<uint32_t> negation_read_;                   // classes whose negation some clause reads
    std::unordered_set<uint32_t> unsatisfiable_;
    std::vector<native_tableau::TableauModelView> views_;
    std::unordered_map<uint32_t, std::vector<ClassModel>> models_;
    // Edge models: the view of a satisfiable object-property test, the
    // property its query asserted, and the two individuals it related.
    struct EdgeModel {
        size_t view = 0;
        uint32_t sub = 0, witness = 0, target = 0;
    };
    bool role_models_ = false;
    bool role_facts_read_ = false;
    bool read_hierarchy_ = false;
    static constexpr uint32_t kEdgeModelsPerProperty = 8;
    std::vector<EdgeModel> edge_models_;
    std::unordered_map<uint32_t, uint32_t> edge_models_of_;  // property -> models its tests ended in
    std::unordered_map<uint32_t, std::vector<uint32_t>> edge_predicates_;  // property -> its edge predicates
    std::unordered_set<uint32_t> unsettled_roles_;  // properties whose negated edge a clause reads
    // Properties whose negated edge the engine reads along their automata:
    // only a model without blocked elements draws all their edges.
    std::unordered_set<uint32_t> walked_roles_;
};

// The predicates between two objects through which realization reads
// sameness and difference. The model's shortcuts read them through one
// equality and one inequality at most; a program with more of either leaves
// its pairs to the queries.
struct ObjectEqualities {
    std::vector<uint32_t> equality, inequality;
    bool single() const { return equality.size() <= 1 && inequality.size() <= 1; }
};

ObjectEqualities object_equalities(const rules::ClauseProgram& program) {
    const std::vector<rules::ProgramSort> two{rules::ProgramSort::object, rules::ProgramSort::object};
    return ObjectEqualities{q::matching_realization_predicates(program.predicates, PredicateKind::equality, two,
                                                               std::nullopt, std::nullopt),
                            q::matching_realization_predicates(program.predicates, PredicateKind::inequality, two,
                                                               std::nullopt, std::nullopt)};
}

// The clauses the engine's runs of a program satisfy, when they are not the
// program's own (see ModelMergeCheck::build); found on first use, once for
// every reader of the session's models.
class EngineClauses {
public:
    explicit EngineClauses(bool disjunction_learning) : disjunction_learning_(disjunction_learning) {}

    NativeResult<const rules::ClauseTable*> of(const rules::ClauseProgram& program) {
        if (!read_) {
            TW_TRY_ASSIGN(table_, native_tableau::absorbed_clause_table(program, disjunction_learning_));
            read_ = true;
        }
        return table_ ? &*table_ : nullptr;
    }

private:
    bool disjunction_learning_;
    bool read_ = false;
    std::optional<rules::ClauseTable> table_;
};

// The final tableau of a consistent merge query, asked by the merge check
// whether two more candidates could be one element of it.
class QueryMergeModel final : public rz::MergeModel {
public:
    QueryMergeModel(native_tableau::TableauModelView view, ModelMergeCheck check,
                    std::vector<std::optional<uint64_t>> nodes)
        : view_(std::move(view)), check_(std::move(check)), nodes_(std::move(nodes)) {}

    bool mergeable(uint32_t left, uint32_t right) const override {
        if (left >= nodes_.size() || right >= nodes_.size() || !nodes_[left] || !nodes_[right]) return false;
        return *nodes_[left] == *nodes_[right] || check_.mergeable(view_, *nodes_[left], *nodes_[right]);
    }

private:
    native_tableau::TableauModelView view_;
    ModelMergeCheck check_;  // over `view_`
    std::vector<std::optional<uint64_t>> nodes_;  // by candidate position
};

class SessionChecker final : public rz::RealizationChecker {
public:
    // `model_merges`: whether a consistent merge's model is also asked which
    // other candidates it could join.
    SessionChecker(const SessionProgram& program, NativeEngine& engine, const lib::CancellationRef& cancellation,
                   bool model_merges, EngineClauses& engine_clauses)
        : program_(program),
          engine_(engine),
          cancellation_(cancellation),
          model_merges_(model_merges && object_equalities(program.document.program).single()),
          engine_clauses_(engine_clauses) {}

    // Most candidate facts fail, and a model of the program with the
    // counterexamples of many facts at once refutes them all: the batch is
    // asked as one query, and a part that is inconsistent is halved until
    // single facts are left, each then asked as its own check. A part that
    // holds ends early on a clash where its facts were derived on no branch.
    NativeResult<std::vector<uint8_t>> check(const std::vector<q::RealizedFact>& batch,
                                             OperationControl& control) override {
        std::vector<uint8_t> out(batch.size(), 0);
        std::vector<std::pair<size_t, size_t>> pending;
        if (!batch.empty()) pending.emplace_back(0, batch.size());
        while (!pending.empty()) {
            const auto [begin, end] = pending.back();
            pending.pop_back();
            const std::vector<q::RealizedFact> part(batch.begin() + static_cast<std::ptrdiff_t>(begin),
                                                    batch.begin() + static_cast<std::ptrdiff_t>(end));
            if (part.size() == 1) {
                TW_TRY_ASSIGN(std::vector<uint8_t> one, check_each(part, control));
                out[begin] = one[0];
                continue;
            }
            TW_TRY_ASSIGN(input_wire::QueryRequest r, q::build_realization_group_query(view_of(program_, &overlays_), part));
            std::vector<input_wire::QueryRequest> requests;
            requests.push_back(std::move(r));
            auto reports = run_service_batch(engine_, std::move(requests), control, cancellation_, &overlays_);
            // A limit the whole part reached may spare its halves, and single
            // facts meet their own checks' limits.
            if (!reports.ok() && reports.error().code != "RESOURCE_LIMIT") return common::fail(std::move(reports).error());
            if (reports.ok() && reports->size() != 1)
                return common::fail(native_invariant_error("realization check batch returned the wrong result count"));
            if (reports.ok() && (*reports)[0].outcome != result_wire::CheckOutcome::unsatisfiable) continue;
            const size_t middle = begin + (end - begin) / 2;
            pending.emplace_back(middle, end);
            pending.emplace_back(begin, middle);
        }
        return out;
    }

    // One query per fact, as one batch.
    NativeResult<std::vector<uint8_t>> check_each(const std::vector<q::RealizedFact>& batch,
                                                  OperationControl& control) {
        std::vector<input_wire::QueryRequest> requests;
        requests.reserve(batch.size());
        for (const q::RealizedFact& f : batch) {
            TW_TRY_ASSIGN(input_wire::QueryRequest r, q::build_realization_query(view_of(program_, &overlays_), f));
            requests.push_back(std::move(r));
        }
        TW_TRY_ASSIGN(auto reports, run_service_batch(engine_, std::move(requests), control, cancellation_, &overlays_));
        if (reports.size() != batch.size())
            return common::fail(native_invariant_error("realization check batch returned the wrong result count"));
        std::vector<uint8_t> out;
        out.reserve(reports.size());
        for (const auto& r : reports) out.push_back(r.outcome == result_wire::CheckOutcome::unsatisfiable ? 1 : 0);
        return out;
    }

    bool merges() const override { return true; }

    // The merge query keeps its final tableau when it is consistent: a model
    // of the program in which every candidate on one element with another is
    // equal to it.
    NativeResult<rz::MergeOutcome> merge(const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                         const std::vector<uint32_t>& candidates,
                                         OperationControl& control) override {
        TW_TRY_ASSIGN(input_wire::QueryRequest request, q::build_realization_merge_query(view_of(program_, &overlays_), merges));
        // The merge check finds the clauses that name an individual by its
        // node, so its model must place every named individual, not only
        // the candidates (an individual merged into a candidate's group is
        // not one).
        std::vector<uint32_t> individuals;
        try {
            individuals = candidates;
            if (model_merges_)
                individuals.insert(individuals.end(), program_.document.named_individuals.begin(),
                                   program_.document.named_individuals.end());
            std::sort(individuals.begin(), individuals.end());
            individuals.erase(std::unique(individuals.begin(), individuals.end()), individuals.end());
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(lib::allocation_failed_error("merge query individuals"));
        }
        {
            TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(engine_));
            engine_.backend->request_query_model(std::move(individuals),
                                                 model_merges_ ? native_tableau::ModelFacts::touching_named
                                                               : native_tableau::ModelFacts::between_named);
        }
        std::vector<input_wire::QueryRequest> requests;
        requests.push_back(std::move(request));
        auto reports = run_service_batch(engine_, std::move(requests), control, cancellation_, &overlays_);
        std::optional<native_tableau::TableauModelView> model;
        {
            TW_TRY_ASSIGN(session::EngineOperation scoped, session::EngineOperation::begin(engine_));
            model = engine_.backend->take_query_model();
        }
        rz::MergeOutcome outcome;
        // A merge of several pairs that reaches a limit is taken as one that
        // did not merge, so that its parts are tried; a single pair's merge
        // is its check, whose failure is the realization's.
        if (!reports.ok() && merges.size() > 1 && reports.error().code == "RESOURCE_LIMIT") return outcome;
        if (!reports.ok()) return common::fail(std::move(reports).error());
        if (reports->size() != 1)
            return common::fail(native_invariant_error("realization check batch returned the wrong result count"));
        outcome.consistent = (*reports)[0].outcome != result_wire::CheckOutcome::unsatisfiable;
        if (!outcome.consistent || !model) return outcome;
        std::map<uint64_t, std::vector<uint32_t>> on_node;
        for (uint32_t k = 0; k < candidates.size(); ++k)
            if (auto node = model->node_of(candidates[k])) on_node[*node].push_back(k);
        for (auto& [node, members] : on_node)
            if (members.size() > 1) outcome.together.push_back(std::move(members));
        if (!model_merges_) return outcome;
        TW_TRY_ASSIGN(const rules::ClauseTable* clauses, engine_clauses_.of(program_.document.program));
        TW_TRY_ASSIGN(std::optional<ModelMergeCheck> check,
                      ModelMergeCheck::build(program_.document.program, *model, clauses));
        if (!check) return outcome;
        try {
            std::vector<std::optional<uint64_t>> nodes;
            nodes.reserve(candidates.size());
            for (uint32_t c : candidates) nodes.push_back(model->node_of(c));
            outcome.model =
                std::make_shared<const QueryMergeModel>(std::move(*model), std::move(*check), std::move(nodes));
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(lib::allocation_failed_error("merge query model"));
        }
        return outcome;
    }

private:
    const SessionProgram& program_;
    NativeEngine& engine_;
    const lib::CancellationRef& cancellation_;
    bool model_merges_ = false;
    EngineClauses& engine_clauses_;
    q::OverlayRecycler overlays_;
};

// What a model of the permanent program settles: the committed permanent
// tableau, or the final tableau of a private run when the permanent operation
// left branches open (read on the first batch that asks). A complete,
// clash-free tableau is a model, so a fact it lacks is not entailed, and a
// fact it derived on no branch is. The check that would otherwise decide a
// fact asserts its counterexample on top of the program; the model answers
// "fails" only when that counterexample could not start any clause (its
// predicate is read by no clause body), so the model with the counterexample
// added is still a model of the check's program, or when the model holds the
// counterexample already, on any branch; a different-from pair
// fails when the model with its two nodes merged is still a model (see
// model_merge.hpp). Data targets are always checked.
class ProgramModel final : public rz::RealizationModel {
public:
    ProgramModel(const rules::ClauseProgram& program, NativeEngine& engine, const lib::CancellationRef& cancellation,
                 EngineClauses& engine_clauses)
        : program_(program), engine_(engine), cancellation_(cancellation), engine_clauses_(engine_clauses) {}

    bool available() const { return view_.has_value(); }

    NativeStatus prepare(OperationControl& control) override {
        row_subject_ = RowSubject{};
        TW_TRY_ASSIGN(view_, session::read_permanent_model(engine_, control, cancellation_));
        if (!view_) return {};
        TW_TRY_ASSIGN(const rules::ClauseTable* clauses, engine_clauses_.of(program_));
        TW_TRY_ASSIGN(merge_check_, ModelMergeCheck::build(program_, *view_, clauses));
        body_read_ = body_read_predicates(program_);
        equalities_ = object_equalities(program_);
        const std::vector<rules::ProgramSort> one{rules::ProgramSort::object};
        for (const rules::Predicate& p : program_.predicates) {
            if ((p.kind != PredicateKind::concept_ && p.kind != PredicateKind::negated_concept) || !p.symbol_id)
                continue;
            if (p.argument_sorts != one || p.role_id || p.cardinality || p.filler_predicate_id || !p.annotation.empty())
                continue;
            auto& entry = classes_[*p.symbol_id];
            (p.kind == PredicateKind::concept_ ? entry.positive : entry.negative).push_back(p.predicate_id);
        }
        TW_TRY_ASSIGN(roles_, object_edge_predicates(program_));
        return {};
    }

    rz::ModelAnswer answer(const q::RealizedFact& fact) const override {
        if (!view_) return rz::ModelAnswer::unknown;
        if (const auto* c = std::get_if<q::ClassFact>(&fact)) return class_answer(*c);
        if (const auto* s = std::get_if<q::SameFact>(&fact)) return same_answer(s->left_id, s->right_id);
        if (const auto* d = std::get_if<q::DifferentFact>(&fact)) return different_answer(d->left_id, d->right_id);
        if (const auto* o = std::get_if<q::ObjectFact>(&fact)) return object_answer(*o);
        return rz::ModelAnswer::unknown;
    }

private:
    bool inert(const std::vector<uint32_t>& counterexample) const {
        return inert_counterexample(counterexample, body_read_);
    }

    rz::ModelAnswer class_answer(const q::ClassFact& f) const {
        const auto node = view_->node_of(f.individual_id);
        if (!node) return rz::ModelAnswer::unknown;
        static const SignedPredicates none;
        auto found = classes_.find(f.class_id);
        const SignedPredicates& p = found == classes_.end() ? none : found->second;
        if (p.positive.size() > 1 || p.negative.size() > 1) return rz::ModelAnswer::unknown;
        if (p.positive.size() == 1) {
            switch (view_->unary_fact(p.positive[0], *node)) {
                // A fact of the node is the individual's on no branch only if
                // the individual came to the node on no branch either.
                case native_tableau::ModelFactState::known:
                    return view_->merge_known(f.individual_id) ? rz::ModelAnswer::holds : rz::ModelAnswer::unknown;
                case native_tableau::ModelFactState::present: return rz::ModelAnswer::unknown;
                case native_tableau::ModelFactState::absent: break;
            }
        }
        if (inert(p.negative)) return rz::ModelAnswer::fails;
        return holds_counterexample(p.negative, *node) ? rz::ModelAnswer::fails : rz::ModelAnswer::unknown;
    }

    // Whether the model already holds the counterexample of a fact (its one
    // negated predicate on the node, on whatever branch): then it is a model
    // of the check's program as it stands, whichever clauses read it.
    bool holds_counterexample(const std::vector<uint32_t>& negative, uint64_t node) const {
        return negative.size() == 1 && view_->unary_fact(negative[0], node) != native_tableau::ModelFactState::absent;
    }
    bool holds_counterexample(const std::vector<uint32_t>& negative, uint64_t subject, uint64_t object) const {
        return negative.size() == 1 &&
               view_->binary_fact(negative[0], subject, object) != native_tableau::ModelFactState::absent;
    }

    // As for classes: the role's edge between the two nodes, derived on no
    // branch, holds; an absent edge fails when the counterexample (the
    // negated role between them) is read by no clause, since the model with
    // it added is still a model. The top and bottom properties never come
    // here: the phase settles them from the role model.
    rz::ModelAnswer object_answer(const q::ObjectFact& f) const {
        const auto subject = view_->node_of(f.subject_id), object = view_->node_of(f.object_id);
        if (!subject || !object) return rz::ModelAnswer::unknown;
        static const SignedPredicates none;
        auto found = roles_.find(f.property_id);
        const SignedPredicates& p = found == roles_.end() ? none : found->second;
        if (p.positive.size() > 1 || p.negative.size() > 1) return rz::ModelAnswer::unknown;
        if (p.positive.size() == 1) {
            switch (view_->binary_fact(p.positive[0], *subject, *object)) {
                case native_tableau::ModelFactState::known:
                    return view_->merge_known(f.subject_id) && view_->merge_known(f.object_id)
                               ? rz::ModelAnswer::holds
                               : rz::ModelAnswer::unknown;
                case native_tableau::ModelFactState::present: return rz::ModelAnswer::unknown;
                case native_tableau::ModelFactState::absent: break;
            }
        }
        if (p.walked && view_->has_blocked_nodes()) return rz::ModelAnswer::unknown;
        if (inert(p.negative)) return rz::ModelAnswer::fails;
        return holds_counterexample(p.negative, *subject, *object) ? rz::ModelAnswer::fails : rz::ModelAnswer::unknown;
    }

    void index_objects(const std::vector<uint32_t>& objects) override {
        objects_on_node_.clear();
        nodeless_objects_.clear();
        if (!view_) return;
        for (uint32_t k = 0; k < objects.size(); ++k) {
            const auto node = view_->node_of(objects[k]);
            if (node)
                objects_on_node_[*node].push_back(k);
            else
                nodeless_objects_.push_back(k);
        }
        indexed_objects_ = &objects;
    }

    // The row of `object_answer` over every indexed candidate: the
    // subject's edges of the role give the holding and open targets, the
    // candidates without a node stay open, and the rest fail. Without an
    // inert counterexample nothing fails by the model, so there is no row.
    std::optional<rz::ObjectTargetRow> object_row(uint32_t subject_id, uint32_t property) const override {
        if (!view_ || !indexed_objects_) return std::nullopt;
        if (!row_subject_.present || row_subject_.id != subject_id)
            row_subject_ = RowSubject{true, subject_id, view_->node_of(subject_id), view_->merge_known(subject_id)};
        const std::optional<uint64_t>& subject = row_subject_.node;
        if (!subject) return std::nullopt;
        static const SignedPredicates none;
        auto found = roles_.find(property);
        const SignedPredicates& p = found == roles_.end() ? none : found->second;
        if (p.positive.size() > 1 || p.negative.size() > 1 || !inert(p.negative)) return std::nullopt;
        if (p.walked && view_->has_blocked_nodes()) return std::nullopt;
        rz::ObjectTargetRow row;
        row.open = nodeless_objects_;
        if (p.positive.size() == 1) {
            const bool subject_known = row_subject_.merge_known;
            for (const auto& [node, state] : view_->binary_objects(p.positive[0], *subject)) {
                auto on_node = objects_on_node_.find(node);
                if (on_node == objects_on_node_.end()) continue;
                for (uint32_t k : on_node->second) {
                    const bool holds = state == native_tableau::ModelFactState::known && subject_known &&
                                       view_->merge_known((*indexed_objects_)[k]);
                    (holds ? row.holding : row.open).push_back(k);
                }
            }
        }
        std::sort(row.holding.begin(), row.holding.end());
        std::sort(row.open.begin(), row.open.end());
        return row;
    }

    // Two candidates related by the same role to two individuals whose
    // inequality the model holds are likely different themselves (a
    // functional role would make them so); the merge query decides.
    std::vector<std::pair<uint32_t, uint32_t>> likely_different(
        const std::vector<uint32_t>& candidates) const override {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        if (!view_ || equalities_.inequality.size() != 1) return out;
        std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, uint32_t>>> into;  // object -> (role, subject)
        std::vector<uint64_t> nodes;
        for (uint32_t k = 0; k < candidates.size(); ++k) {
            const auto node = view_->node_of(candidates[k]);
            if (!node) continue;
            nodes.push_back(*node);
            for (const auto& [role, predicates] : roles_)
                for (uint32_t predicate : predicates.positive)
                    for (const auto& [object, state] : view_->binary_objects(predicate, *node))
                        into[object].emplace_back(predicate, k);
        }
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        for (uint64_t u : nodes) {
            auto from = into.find(u);
            if (from == into.end()) continue;
            for (const auto& [v, state] : view_->binary_objects(equalities_.inequality[0], u)) {
                auto to = into.find(v);
                if (to == into.end()) continue;
                for (const auto& [p, x] : from->second)
                    for (const auto& [q, y] : to->second)
                        if (p == q && x != y) out.emplace_back(std::min(x, y), std::max(x, y));
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // The pairs `same_answer` does not refute, without asking it pair by
    // pair: candidates on one node, any candidate without a node with every
    // other, and, where an inequality the check would assert could start a
    // clause, candidates apart whose inequality the model does not hold.
    std::optional<std::vector<std::pair<uint32_t, uint32_t>>> same_candidates(
        const std::vector<uint32_t>& candidates) const override {
        if (!view_ || !equalities_.single()) return std::nullopt;
        const bool apart_fails = inert(equalities_.inequality);
        std::vector<std::pair<uint64_t, uint32_t>> placed;  // (node, position)
        std::vector<uint8_t> nodeless(candidates.size(), 0);
        for (uint32_t k = 0; k < candidates.size(); ++k) {
            if (const auto node = view_->node_of(candidates[k]))
                placed.emplace_back(*node, k);
            else
                nodeless[k] = 1;
        }
        std::sort(placed.begin(), placed.end());
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t first = 0; first < placed.size();) {
            size_t last = first;
            while (last < placed.size() && placed[last].first == placed[first].first) ++last;
            for (size_t x = first; x < last; ++x)
                for (size_t y = x + 1; y < last; ++y) out.emplace_back(placed[x].second, placed[y].second);
            first = last;
        }
        for (uint32_t k = 0; k < candidates.size(); ++k)
            if (nodeless[k])
                for (uint32_t j = 0; j < candidates.size(); ++j)
                    if (j != k) out.emplace_back(std::min(j, k), std::max(j, k));
        if (!apart_fails)
            for (size_t x = 0; x < placed.size(); ++x)
                for (size_t y = 0; y < placed.size(); ++y) {
                    const auto [u, i] = placed[x];
                    const auto [v, j] = placed[y];
                    if (i < j && u != v && !holds_counterexample(equalities_.inequality, u, v)) out.emplace_back(i, j);
                }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    rz::ModelAnswer same_answer(uint32_t left, uint32_t right) const {
        const auto a = view_->node_of(left), b = view_->node_of(right);
        if (!a || !b || !equalities_.single()) return rz::ModelAnswer::unknown;
        if (*a == *b)
            return view_->merge_known(left) && view_->merge_known(right) ? rz::ModelAnswer::holds
                                                                          : rz::ModelAnswer::unknown;
        if (inert(equalities_.inequality)) return rz::ModelAnswer::fails;
        return holds_counterexample(equalities_.inequality, *a, *b) ? rz::ModelAnswer::fails : rz::ModelAnswer::unknown;
    }

    // Two individuals on one node are equal in the model, so asserting their
    // equality keeps it a model, and so does merging two nodes that the
    // merge check finds nothing against. An inequality between their nodes
    // derived on no branch, reached by both through merges on no branch,
    // holds in every model. Anything else is left to the check.
    rz::ModelAnswer different_answer(uint32_t left, uint32_t right) const {
        const auto a = view_->node_of(left), b = view_->node_of(right);
        if (!a || !b || !equalities_.single()) return rz::ModelAnswer::unknown;
        if (*a == *b) return rz::ModelAnswer::fails;
        if (equalities_.inequality.size() == 1 && view_->merge_known(left) && view_->merge_known(right) &&
            (view_->binary_fact(equalities_.inequality[0], *a, *b) == native_tableau::ModelFactState::known ||
             view_->binary_fact(equalities_.inequality[0], *b, *a) == native_tableau::ModelFactState::known))
            return rz::ModelAnswer::holds;
        if (merge_check_ && merge_check_->mergeable(*view_, *a, *b)) return rz::ModelAnswer::fails;
        return rz::ModelAnswer::unknown;
    }

    const rules::ClauseProgram& program_;
    NativeEngine& engine_;
    const lib::CancellationRef& cancellation_;
    std::optional<native_tableau::TableauModelView> view_;
    std::optional<ModelMergeCheck> merge_check_;  // over `view_`
    EngineClauses& engine_clauses_;
    std::unordered_set<uint32_t> body_read_;
    std::unordered_map<uint32_t, SignedPredicates> classes_;
    std::unordered_map<uint32_t, SignedPredicates> roles_;  // by object property
    // The candidate objects of the object-target rows, by node.
    const std::vector<uint32_t>* indexed_objects_ = nullptr;
    std::unordered_map<uint64_t, std::vector<uint32_t>> objects_on_node_;
    std::vector<uint32_t> nodeless_objects_;
    // Rows are asked subject by subject, one per property: the subject's node
    // is looked up once for all of its rows. Forgotten whenever the view is
    // read again.
    struct RowSubject {
        bool present = false;
        uint32_t id = 0;
        std::optional<uint64_t> node;
        bool merge_known = false;
    };
    mutable RowSubject row_subject_;
    ObjectEqualities equalities_;
};

bool same_arguments(const rules::AtomView& a, const rules::AtomView& b) { return a.arguments == b.arguments; }

// A single-variable concept atom of an element: its class, or none.
std::optional<uint32_t> atomic_class(const rules::ClauseProgram& program, const rules::AtomView& atom) {
    if (atom.predicate_id >= program.predicates.size()) return std::nullopt;
    const rules::Predicate& p = program.predicates[atom.predicate_id];
    if (p.kind != PredicateKind::concept_ || atom.arguments.size() != 1 || !p.symbol_id) return std::nullopt;
    const rules::Term t = atom.arguments[0];
    const auto* v = std::get_if<rules::Variable>(&t);
    if (!v || v->sort != rules::ProgramSort::object) return std::nullopt;
    return p.symbol_id;
}

// An inclusion atom of the kind over the predicate's canonical variables.
std::optional<uint32_t> inclusion_element(const rules::ClauseProgram& program, const rules::AtomView& atom,
                                          ClassificationKind kind) {
    if (atom.predicate_id >= program.predicates.size()) return std::nullopt;
    const rules::Predicate& p = program.predicates[atom.predicate_id];
    const PredicateKind wanted = kind == ClassificationKind::Classes           ? PredicateKind::concept_
                                 : kind == ClassificationKind::ObjectProperties ? PredicateKind::object_role
                                                                                : PredicateKind::data_role;
    if (p.kind != wanted || atom.arguments.size() != p.argument_sorts.size()) return std::nullopt;
    for (size_t i = 0; i < atom.arguments.size(); ++i) {
        const rules::Term t = atom.arguments[i];
        const auto* v = std::get_if<rules::Variable>(&t);
        if (!v || v->index != i || v->sort != p.argument_sorts[i]) return std::nullopt;
    }
    return kind == ClassificationKind::Classes ? p.symbol_id : p.role_id;
}

bool told_relations_complete(const rules::ClauseProgram& program, ClassificationKind kind,
                             const std::set<uint32_t>& elements) {
    if (!program.positive_facts.empty() || !program.negative_facts.empty() || !program.ground_disjunctions.empty())
        return false;
    constexpr std::string_view tag = "tarnwick:clausification:builtins:v1";
    const rules::Digest builtin = common::sha256_digest(tag);
    std::set<uint32_t> builtin_ids;
    for (const rules::ProvenanceEntry& e : program.provenance.entries)
        if (e.generated && e.source_sha256.size() == 1 && e.source_sha256[0] == builtin)
            builtin_ids.insert(e.provenance_id);
    if (builtin_ids.empty()) return false;
    std::set<rules::RolePair> told_pairs;
    if (kind != ClassificationKind::Classes) {
        const auto& pairs = kind == ClassificationKind::ObjectProperties ? program.role_model.simple_inclusions
                                                                         : program.role_model.data_inclusions;
        told_pairs.insert(pairs.begin(), pairs.end());
    }
    for (const rules::ClauseView& c : program.clauses) {
        bool all_builtin = !c.provenance_ids.empty();
        for (uint32_t id : c.provenance_ids) all_builtin = all_builtin && builtin_ids.count(id);
        if (all_builtin) continue;
        if (c.body.size() != 1 || c.head.size() != 1 || !same_arguments(c.body[0], c.head[0])) return false;
        auto a = inclusion_element(program, c.body[0], kind);
        auto b = inclusion_element(program, c.head[0], kind);
        if (!a || !b || !elements.count(*a) || !elements.count(*b)) return false;
        // Property hierarchies are seeded from the role model's inclusion
        // pairs, not from clauses: an inclusion clause without its pair would
        // be a subsumption the told quotient never sees.
        if (kind != ClassificationKind::Classes && !told_pairs.count(rules::RolePair{*a, *b})) return false;
    }
    return true;
}

// Whether an atom's extension relates only elements of one connected part
// of a model: role atoms and equalities do; inequalities hold between any
// two parts, and data values are shared by all of them.
bool connects(const rules::ClauseProgram& program, const rules::AtomView& atom) {
    switch (program.predicates[atom.predicate_id].kind) {
        case PredicateKind::object_role:
        case PredicateKind::negated_object_role:
        case PredicateKind::equality:
        case PredicateKind::annotated_equality: return true;
        default: return false;
    }
}

// Whether every clause can only relate elements it already finds related:
// its body is not empty and its object variables are joined by role and
// equality atoms (or are one variable), so that any match lies within one
// connected part of a model; every other atom and the head use only those
// variables or data variables of the body; and no atom names an individual
// or a literal or uses a top role.
bool clauses_stay_connected(const rules::ClauseProgram& program) {
    for (const rules::ClauseView& c : program.clauses) {
        struct Vars {
            std::vector<uint32_t> objects, data;
        };
        std::vector<Vars> atoms;
        std::vector<bool> joining;
        for (const rules::AtomView& a : c.body) {
            if (mentions_top_role(program, a)) return false;
            Vars vars;
            for (const rules::Term t : a.arguments) {
                const auto* v = std::get_if<rules::Variable>(&t);
                if (!v) return false;
                (v->sort == rules::ProgramSort::object ? vars.objects : vars.data).push_back(v->index);
            }
            joining.push_back(vars.objects.size() == 1 || connects(program, a));
            atoms.push_back(std::move(vars));
        }
        // Object variables reached from the first one through joining atoms.
        std::set<uint32_t> reached, data;
        for (const Vars& vars : atoms) data.insert(vars.data.begin(), vars.data.end());
        for (const Vars& vars : atoms)
            if (!vars.objects.empty()) {
                reached.insert(vars.objects.front());
                break;
            }
        if (reached.empty()) return false;
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t k = 0; k < atoms.size(); ++k) {
                if (!joining[k]) continue;
                bool shares = false;
                for (uint32_t v : atoms[k].objects) shares = shares || reached.count(v);
                if (!shares) continue;
                for (uint32_t v : atoms[k].objects) grew = reached.insert(v).second || grew;
            }
        }
        for (const Vars& vars : atoms)
            for (uint32_t v : vars.objects)
                if (!reached.count(v)) return false;
        for (const rules::AtomView& a : c.head) {
            if (mentions_top_role(program, a)) return false;
            for (const rules::Term t : a.arguments) {
                const auto* v = std::get_if<rules::Variable>(&t);
                if (!v || !(v->sort == rules::ProgramSort::object ? reached : data).count(v->index)) return false;
            }
        }
    }
    return true;
}

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

uint64_t capped_memory(const input_wire::NativeConfig& configuration) {
    if (configuration.max_memory_bytes_present && configuration.max_memory_bytes < kServiceMemoryCap)
        return configuration.max_memory_bytes;
    return kServiceMemoryCap;
}

}  // namespace

bool classification_can_skip_abox(const rules::ClauseProgram& program) {
    if (program.expressivity.nominals || program.expressivity.keys) return false;
    for (const rules::Predicate& p : program.predicates)
        if (p.kind == PredicateKind::nominal || p.kind == PredicateKind::negated_nominal ||
            p.kind == PredicateKind::named_individual)
            return false;
    return clauses_stay_connected(program);
}

NativeResult<cls::SharedHierarchy> classify_symbol_domain(const SessionProgram& session_program,
                                                          const input_wire::NativeConfig& configuration,
                                                          NativeEngine& engine, cls::ClassificationCache& cache,
                                                          const lib::CancellationRef& cancellation,
                                                          ClassificationKind kind) {
    return classify_symbol_domain(session_program, configuration, engine, cache, cancellation, kind,
                                  ClassificationOptions{});
}

NativeResult<cls::SharedHierarchy> classify_symbol_domain(const SessionProgram& session_program,
                                                          const input_wire::NativeConfig& configuration,
                                                          NativeEngine& engine, cls::ClassificationCache& cache,
                                                          const lib::CancellationRef& cancellation,
                                                          ClassificationKind kind,
                                                          const ClassificationOptions& options) {
    const rules::ClauseProgram& program = session_program.document.program;
    TW_TRY_STATUS(lib::poll_cancellation_reading_clock(*cancellation));
    lib::CancellationControl control(cancellation);
    TW_TRY_ASSIGN(session::OperationReport report,
                  session::run_engine_operation(engine, control, cancellation));
    if (report.outcome != result_wire::CheckOutcome::satisfiable)
        return common::fail(lib::make_native_error(ExceptionKind::InconsistentOntologyError, "INCONSISTENT_ONTOLOGY",
                                                   "classification is undefined for an inconsistent ontology"));
    TW_TRY_STATUS(lib::poll_cancellation(*cancellation));
    const SymbolDomainKind domain_kind = kind == ClassificationKind::Classes           ? SymbolDomainKind::class_expression
                                         : kind == ClassificationKind::ObjectProperties ? SymbolDomainKind::object_role
                                                                                        : SymbolDomainKind::data_property;
    const std::string_view word = kind == ClassificationKind::Classes           ? "class"
                                  : kind == ClassificationKind::ObjectProperties ? "object-property"
                                                                                 : "data-property";
    const rules::SymbolDomain* domain = rules::find_symbol_domain(program, domain_kind);
    if (!domain) return common::fail(wire_invalid_error("classification symbol domain is absent"));
    std::vector<uint32_t> elements;
    for (const rules::SymbolValue& v : domain->values) {
        if (v.generated || v.query_local) continue;
        const bool public_value =
            kind == ClassificationKind::Classes           ? has_prefix(v.display, "class:")
            : kind == ClassificationKind::ObjectProperties ? has_prefix(v.display, "object_property:") ||
                                                                 has_prefix(v.display, "inverse_object_property:")
                                                           : has_prefix(v.display, "data_property:");
        if (public_value) elements.push_back(v.identifier);
    }
    uint32_t top = 0, bottom = 0;
    if (kind == ClassificationKind::Classes) {
        TW_TRY_ASSIGN(top, q::find_builtin_class_symbol(domain->values, q::kThingDisplay));
        TW_TRY_ASSIGN(bottom, q::find_builtin_class_symbol(domain->values, q::kNothingDisplay));
    } else if (kind == ClassificationKind::ObjectProperties) {
        top = program.role_model.top_object_role_id;
        bottom = program.role_model.bottom_object_role_id;
    } else {
        top = program.role_model.top_data_property_id;
        bottom = program.role_model.bottom_data_property_id;
    }
    bool canonical = elements.size() >= 2;
    for (size_t i = 1; canonical && i < elements.size(); ++i) canonical = elements[i - 1] < elements[i];
    if (!canonical)
        return common::fail(wire_invalid_error("public " + std::string(word) + " classification IDs are not canonical"));
    if (top == bottom || !std::binary_search(elements.begin(), elements.end(), top) ||
        !std::binary_search(elements.begin(), elements.end(), bottom))
        return common::fail(
            wire_invalid_error("public " + std::string(word) + " classification domain lacks distinct top and bottom IDs"));
    const std::set<uint32_t> element_set(elements.begin(), elements.end());
    std::vector<Pair> known;
    if (kind == ClassificationKind::Classes) {
        for (const rules::ClauseView& c : program.clauses) {
            if (c.body.size() != 1 || c.head.size() != 1 || !same_arguments(c.body[0], c.head[0])) continue;
            auto a = atomic_class(program, c.body[0]);
            auto b = atomic_class(program, c.head[0]);
            if (a && b && element_set.count(*a) && element_set.count(*b)) known.emplace_back(*a, *b);
        }
    } else {
        const auto& pairs = kind == ClassificationKind::ObjectProperties ? program.role_model.simple_inclusions
                                                                         : program.role_model.data_inclusions;
        for (const auto& p : pairs)
            if (element_set.count(p.first) && element_set.count(p.second)) known.push_back(p);
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    cls::ClassificationRequest request;
    request.limits.max_memory_bytes = capped_memory(configuration);
    request.elements = &elements;
    request.known_relations = &known;
    request.top = top;
    request.bottom = bottom;
    request.relations_complete = told_relations_complete(program, kind, element_set);
    request.quasi_order = configuration.force_quasi_order_classification != 0 || program.expressivity.non_horn;
    cls::ClassificationCacheKey key{session_program.ontology_fingerprint, 0, kind};
    // Once the permanent program is known consistent, a query about a fresh
    // element that no clause can relate to an asserted individual is
    // decided by the program without its assertions: the asserted part of
    // any model stays a model beside the query's part.
    const bool has_assertions = !program.positive_facts.empty() || !program.negative_facts.empty() ||
                                !program.ground_disjunctions.empty();
    const bool skip_abox = options.skip_abox && has_assertions && classification_can_skip_abox(program);
    SessionTester tester(session_program, engine, cancellation, kind, configuration, skip_abox);
    if (options.class_models && kind == ClassificationKind::Classes) tester.use_class_models(&elements, top, bottom);
    if (options.class_models && options.read_hierarchy && kind == ClassificationKind::Classes)
        tester.read_hierarchy_from_models();
    if (options.class_models && kind == ClassificationKind::ObjectProperties) tester.use_role_models(top);
    TW_TRY_ASSIGN(cls::ClassificationOutcome outcome, cls::run_classification(request, key, cache, control, tester));
    return outcome.hierarchy;
}

// ---- payloads ----------------------------------------------------------------------

NativeResult<std::vector<uint8_t>> encode_hierarchy_payload(const ClassificationHierarchy& h) {
    TW_TRY_ASSIGN(uint32_t nodes, result_wire::u32_wire_limit_error(h.nodes.size(), "hierarchy node count"));
    uint32_t members = 0;
    for (const auto& n : h.nodes) {
        TW_TRY_ASSIGN(uint32_t size, result_wire::u32_wire_limit_error(n.size(), "hierarchy member count"));
        auto sum = common::checked_add_u32(members, size);
        if (!sum) return common::fail(native_invariant_error("hierarchy member count overflow"));
        members = *sum;
    }
    TW_TRY_ASSIGN(uint32_t edges, result_wire::u32_wire_limit_error(h.edges.size(), "hierarchy edge count"));
    const uint64_t length = 28 + 4 * (uint64_t{nodes} + members) + 8 * uint64_t{edges};
    std::vector<uint8_t> out;
    try {
        out.reserve(length);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("hierarchy-result payload allocation failed before encoding"));
    }
    const uint32_t header[] = {nodes, members, edges, h.top, h.bottom, 0, 0};
    result_wire::append_u32_le(out, header);
    uint32_t running = 0;
    for (const auto& n : h.nodes) {
        TW_TRY_ASSIGN(uint32_t size, result_wire::u32_wire_limit_error(n.size(), "hierarchy node size"));
        auto sum = common::checked_add_u32(running, size);
        if (!sum) return common::fail(native_invariant_error("hierarchy member offset overflow"));
        running = *sum;
        const uint32_t end[] = {running};
        result_wire::append_u32_le(out, end);
    }
    for (const auto& n : h.nodes) result_wire::append_u32_le(out, n);
    for (const auto& [c, p] : h.edges) {
        const uint32_t edge[] = {c, p};
        result_wire::append_u32_le(out, edge);
    }
    if (out.size() != length)
        return common::fail(native_invariant_error("hierarchy-result encoder length accounting diverged"));
    return out;
}

namespace {

NativeStatus validate_realization(const rz::RealizationResult& r) {
    std::set<uint32_t> seen;
    for (const auto& g : r.same_as_groups) {
        bool ok = !g.empty();
        for (size_t i = 1; ok && i < g.size(); ++i) ok = g[i - 1] < g[i];
        if (!ok) return common::fail(native_invariant_error("same-as group is empty or noncanonical"));
        for (uint32_t m : g)
            if (!seen.insert(m).second)
                return common::fail(native_invariant_error("same-as groups do not partition named individuals"));
    }
    TW_TRY_ASSIGN(uint32_t groups, result_wire::u32_wire_limit_error(r.same_as_groups.size(), "same-as group count"));
    auto ascending = [](const std::vector<uint32_t>& v) {
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i - 1] >= v[i]) return false;
        return true;
    };
    for (size_t i = 0; i < r.direct_types.size(); ++i) {
        const auto& row = r.direct_types[i];
        if ((i && r.direct_types[i - 1].group >= row.group) || row.group >= groups || !ascending(row.nodes))
            return common::fail(native_invariant_error("direct-type rows or values are noncanonical"));
    }
    for (int which = 0; which < 2; ++which) {
        const auto& rows = which == 0 ? r.object_targets : r.data_targets;
        const std::string label = which == 0 ? "object-target" : "data-target";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            const bool ordered = i == 0 || std::pair(rows[i - 1].group, rows[i - 1].property) <
                                               std::pair(row.group, row.property);
            if (!ordered || row.group >= groups || !ascending(row.values))
                return common::fail(native_invariant_error(label + " rows or values are noncanonical"));
            if (which == 0)
                for (uint32_t v : row.values)
                    if (v >= groups)
                        return common::fail(
                            native_invariant_error("object-target row references an absent same-as group"));
        }
    }
    for (size_t i = 0; i < r.different_from.size(); ++i) {
        const auto& [l, rr] = r.different_from[i];
        if ((i && r.different_from[i - 1] >= r.different_from[i]) || l >= rr || rr >= groups)
            return common::fail(native_invariant_error("different-from group pairs are noncanonical or invalid"));
    }
    return {};
}

}  // namespace

NativeResult<std::vector<uint8_t>> encode_realization_payload(const rz::RealizationResult& r) {
    TW_TRY_STATUS(validate_realization(r));
    result_wire::RealizationCounts counts;
    counts.groups = r.same_as_groups.size();
    for (const auto& g : r.same_as_groups) {
        auto sum = common::checked_add(counts.members, g.size());
        if (!sum) return common::fail(native_invariant_error("same-as member count overflow"));
        counts.members = *sum;
    }
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.members, "same-as member count"));
    counts.direct_type_rows = r.direct_types.size();
    counts.object_target_rows = r.object_targets.size();
    counts.data_target_rows = r.data_targets.size();
    counts.pairs = r.different_from.size();
    std::vector<result_wire::DirectTypeRow> direct;
    for (const auto& d : r.direct_types) {
        direct.push_back({d.group, d.nodes});
        counts.direct_type_values += d.nodes.size();
    }
    std::vector<result_wire::PropertyTargetRow> objects, datas;
    for (const auto& t : r.object_targets) {
        objects.push_back({t.group, t.property, t.values});
        counts.object_target_values += t.values.size();
    }
    for (const auto& t : r.data_targets) {
        datas.push_back({t.group, t.property, t.values});
        counts.data_target_values += t.values.size();
    }
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.direct_type_values, "nested result value count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.object_target_values, "nested result value count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.data_target_values, "nested result value count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.direct_type_rows, "direct-type row count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.object_target_rows, "object-target row count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.data_target_rows, "data-target row count"));
    TW_TRY_STATUS(result_wire::u32_wire_limit_error(counts.pairs, "different-from count"));
    TW_TRY_ASSIGN(uint64_t length, result_wire::realization_payload_size(counts));
    std::vector<uint8_t> out;
    try {
        out.reserve(length);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("realization-result payload allocation failed before encoding"));
    }
    const uint32_t header[] = {static_cast<uint32_t>(counts.groups),
                               static_cast<uint32_t>(counts.members),
                               static_cast<uint32_t>(counts.direct_type_rows),
                               static_cast<uint32_t>(counts.direct_type_values),
                               static_cast<uint32_t>(counts.object_target_rows),
                               static_cast<uint32_t>(counts.object_target_values),
                               static_cast<uint32_t>(counts.data_target_rows),
                               static_cast<uint32_t>(counts.data_target_values),
                               static_cast<uint32_t>(counts.pairs),
                               0};
    result_wire::append_u32_le(out, header);
    TW_TRY_STATUS(result_wire::write_nested_rows(out, r.same_as_groups));
    TW_TRY_STATUS(result_wire::encode_direct_type_values(out, direct));
    TW_TRY_STATUS(result_wire::encode_property_target_values(out, objects));
    TW_TRY_STATUS(result_wire::encode_property_target_values(out, datas));
    for (const auto& [l, rr] : r.different_from) {
        const uint32_t pair[] = {l, rr};
        result_wire::append_u32_le(out, pair);
    }
    if (out.size() != length)
        return common::fail(native_invariant_error("realization-result encoder length accounting diverged"));
    return out;
}

// ---- session operations --------------------------------------------------------------

NativeResult<std::vector<uint8_t>> classify_session_hierarchy(session::SessionOperation& operation,
                                                              ClassificationKind kind) {
    return classify_session_hierarchy(operation, kind, ClassificationOptions{});
}

NativeResult<std::vector<uint8_t>> classify_session_hierarchy(session::SessionOperation& operation,
                                                              ClassificationKind kind,
                                                              const ClassificationOptions& options) {
    session::SessionCore& core = operation.core();
    return session::contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        session::SessionState& state = operation.state();
        TW_TRY_ASSIGN(cls::SharedHierarchy hierarchy,
                      classify_symbol_domain(*state.program, state.configuration, *state.engine,
                                             state.classification_cache, operation.cancellation(), kind, options));
        TW_TRY_STATUS(lib::poll_cancellation(*operation.cancellation()));
        lib::CancellationControl control(operation.cancellation());
        TW_TRY_STATUS(cls::check_classification_hierarchy(*hierarchy, &control));
        TW_TRY_STATUS(lib::poll_cancellation_reading_clock(*operation.cancellation()));
        TW_TRY_ASSIGN(std::vector<uint8_t> payload, encode_hierarchy_payload(*hierarchy));
        return result_wire::encode_result_document(result_wire::ResultKind::classification_hierarchy,
                                                   static_cast<uint32_t>(hierarchy->nodes.size()), payload);
    });
}

namespace {

NativeResult<std::vector<uint32_t>> public_ids(const rules::ClauseProgram& program, SymbolDomainKind kind,
                                               std::initializer_list<std::string_view> prefixes) {
    const rules::SymbolDomain* domain = rules::find_symbol_domain(program, kind);
    if (!domain) return common::fail(wire_invalid_error("realization symbol domain is absent"));
    std::vector<uint32_t> out;
    for (const rules::SymbolValue& v : domain->values) {
        if (v.generated || v.query_local) continue;
        bool match = prefixes.size() == 0;
        for (std::string_view p : prefixes) match = match || has_prefix(v.display, p);
        if (match) out.push_back(v.identifier);
    }
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] >= out[i]) return common::fail(wire_invalid_error("realization public symbol IDs are not canonical"));
    return out;
}

NativeResult<rz::SharedRealization> compute_realization(session::SessionState& state,
                                                        const lib::CancellationRef& cancellation,
                                                        const RealizationOptions& options) {
    const SessionProgram& session_program = *state.program;
    const rules::ClauseProgram& program = session_program.document.program;
    lib::CancellationControl control(cancellation);
    const rz::RealizationCacheKey key{session_program.ontology_fingerprint, 0};
    if (state.realization_cache.completed && state.realization_cache.completed->key == key) {
        const rz::RealizationResult& cached = *state.realization_cache.completed->result;
        TW_TRY_STATUS(control.observe_memory_and_poll(rz::cached_realization_workspace_bytes(cached)));
        return state.realization_cache.completed->result;
    }
    TW_TRY_ASSIGN(session::OperationReport report,
                  session::run_engine_operation(*state.engine, control, cancellation));
    if (report.outcome != result_wire::CheckOutcome::satisfiable)
        return common::fail(lib::make_native_error(ExceptionKind::InconsistentOntologyError, "INCONSISTENT_ONTOLOGY",
                                                   "realization is undefined for an inconsistent ontology"));
    TW_TRY_ASSIGN(cls::SharedHierarchy hierarchy,
                  classify_symbol_domain(session_program, state.configuration, *state.engine,
                                         state.classification_cache, cancellation, ClassificationKind::Classes));
    rz::RealizationLimits limits;
    limits.max_memory_bytes = capped_memory(state.configuration);
    TW_TRY_STATUS(cls::check_classification_hierarchy(*hierarchy, &control));
    TW_TRY_ASSIGN(std::vector<uint32_t> object_properties,
                  public_ids(program, SymbolDomainKind::object_role, {"object_property:", "inverse_object_property:"}));
    TW_TRY_ASSIGN(std::vector<uint32_t> data_properties,
                  public_ids(program, SymbolDomainKind::data_property, {"data_property:"}));
    TW_TRY_ASSIGN(std::vector<uint32_t> literals, public_ids(program, SymbolDomainKind::source_literal, {}));
    TW_TRY_ASSIGN(rz::SourceLiteralIndex index,
                  rz::index_realization_source_literals(program.datatype_model.literal_identities, literals));
    EngineClauses engine_clauses(state.configuration.disjunction_learning != 0);
    SessionChecker session_checker(session_program, *state.engine, cancellation, options.use_model, engine_clauses);
    ProgramModel model(program, *state.engine, cancellation, engine_clauses);
    std::optional<rz::ModelAnsweredChecker> answered;
    if (options.use_model) answered.emplace(model, session_checker);
    rz::RealizationChecker& checker = answered ? static_cast<rz::RealizationChecker&>(*answered) : session_checker;
    rz::RealizationCounters counters;
    const rz::RealizationInput input{&program, &session_program.document.named_individuals};
    TW_TRY_ASSIGN(std::vector<rz::SameAsGroup> groups, rz::realize_same_as_groups(input, checker, control, counters));
    rz::CompletedRealization completed;
    TW_TRY_ASSIGN(completed.representatives, rz::collect_same_as_groups(groups));
    TW_TRY_ASSIGN(std::vector<uint32_t> representatives, rz::same_as_representatives(groups));
    TW_TRY_ASSIGN(completed.direct_types,
                  rz::realize_direct_types(*hierarchy, groups, checker, control, counters, &program));
    TW_TRY_ASSIGN(rz::CompletedObjectTargets object_targets,
                  rz::realize_object_targets(program, representatives, object_properties, checker, control, counters));
    completed.object_facts = std::move(object_targets.facts);
    completed.universal_object_properties = std::move(object_targets.universal_properties);
    TW_TRY_ASSIGN(completed.data_facts,
                  rz::realize_data_targets(program.role_model, representatives, data_properties, literals, index,
                                           checker, control, counters));
    const rz::EntailedFacts entailed{hierarchy.get(),           &groups,
                                     &completed.direct_types,   &completed.object_facts,
                                     &completed.data_facts,     &index};
    TW_TRY_ASSIGN(completed.different_from,
                  rz::realize_different_from_pairs(program, representatives, checker, control, counters,
                                                   options.prove_differences ? &entailed : nullptr));
    TW_TRY_STATUS(control.poll_operation_control());
    if (hierarchy->nodes.size() > kU32Max)
        return common::fail(native_invariant_error("realization class-node count exceeds u32"));
    completed.object_properties = std::move(object_properties);
    completed.data_properties = std::move(data_properties);
    completed.source_literals = std::move(literals);
    completed.program_digest = session_program.ontology_fingerprint;
    completed.context = 0;
    completed.class_nodes = static_cast<uint32_t>(hierarchy->nodes.size());
    TW_TRY_ASSIGN(auto staged, rz::stage_realization_result(completed, state.realization_cache, limits, control));
    state.last_realization = session::RealizationRunStatistics{
        model.available(), answered ? answered->model_answers() : 0,
        answered ? answered->native_checks() : counters.semantic_tests};
    return staged.first;
}

}  // namespace

NativeResult<std::vector<uint8_t>> realize_session(session::SessionOperation& operation) {
    return realize_session(operation, RealizationOptions{});
}

NativeResult<std::vector<uint8_t>> realize_session(session::SessionOperation& operation,
                                                   const RealizationOptions& options) {
    session::SessionCore& core = operation.core();
    return session::contain_session_panic(core, [&]() -> NativeResult<std::vector<uint8_t>> {
        TW_TRY_STATUS(lib::poll_cancellation_reading_clock(*operation.cancellation()));
        TW_TRY_ASSIGN(rz::SharedRealization result,
                      compute_realization(operation.state(), operation.cancellation(), options));
        TW_TRY_STATUS(lib::poll_cancellation_reading_clock(*operation.cancellation()));
        TW_TRY_ASSIGN(std::vector<uint8_t> payload, encode_realization_payload(*result));
        return result_wire::encode_result_document(result_wire::ResultKind::realization,
                                                   static_cast<uint32_t>(result->same_as_groups.size()), payload);
    });
}

}  // namespace tarnwick::realization_bridge
