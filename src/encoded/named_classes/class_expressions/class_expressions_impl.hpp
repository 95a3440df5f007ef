// Bodies of the class-expression compiler; included by class_expressions.hpp.
//
// The compiler is one loop over a stack of frames. A node is begun: complex
// leaves (literals, nominals, self and value restrictions, every data
// restriction) are finished at once; a Boolean or an object restriction
// pushes a frame that asks for its operands or fillers one at a time, each
// compiled by beginning it in turn, and takes their terms as they finish.
// A none anywhere makes every frame above it none.
#pragma once

#include <string>

#include "encoded/named_classes/class_expressions/cardinality_overflow.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// The exact-cardinality paths stop at this value before they ask for shapes, because the
// complement of "exactly n" needs "at least n+1" and 4294967296 does not fit in 32 bits. They stop
// there whether or not the restriction is negated.
inline constexpr uint32_t kLargestCardinality = UINT32_MAX;

// The term of a quantifier or cardinality restriction over a compiled object
// filler; `role_key` is the role expression's canonical bytes.
EncodedResult<NormalizedClassTerm> object_restriction_term(StructuralKey&& role_key, uint32_t role_id,
                                                           RestrictionShape&& shape, NormalizedClassTerm&& filler,
                                                           NamedClassBudget& budget);

// The same over a compiled data range.
EncodedResult<NormalizedClassTerm> data_restriction_term(StructuralKey&& property_key, uint32_t data_property_id,
                                                         RestrictionShape&& shape, CompiledDataRange&& range,
                                                         NamedClassBudget& budget);

// The shape a minimum or maximum cardinality of `n` takes at the given
// negation; none for the rows that compile to nothing, after counting an
// overflow where the successor does not fit. `data` picks the error message
// of a complemented zero minimum.
EncodedResult<std::optional<RestrictionShape>> min_max_cardinality_shape(bool maximum, bool negated, uint32_t n,
                                                                         StructuralKey&& scalar, bool data,
                                                                         NamedClassBudget& budget);

// The at-least and at-most parts of an exact cardinality `n` (0 < n < max),
// or of its complement (at-most n-1 or at-least n+1).
EncodedResult<std::pair<RestrictionShape, RestrictionShape>> exact_cardinality_shapes(bool negated, uint32_t n,
                                                                                      StructuralKey&& scalar,
                                                                                      NamedClassBudget& budget);

// Compiles the filler of a data restriction (its complement for a
// quantifier that asks so) and builds the restriction's term. A number
// restriction refuses a synthetic filler with `synthetic_message` and is
// none over the empty range.
template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_data_restriction(
    const EncodedView<View>& view, const SliceSymbolContext& context, uint32_t property_node,
    uint32_t data_property_id, uint32_t filler_node, uint64_t depth, RestrictionShape shape, AnonymousScopeMaps maps,
    std::string_view synthetic_message, NamedClassBudget& budget) {
    using Term = std::optional<NormalizedClassTerm>;
    // A null pointer here means a number restriction, and the rest of the function branches on
    // that. The pointer looks into `shape`, so it must not be read after `shape` is moved into the
    // term below.
    const auto* quantifier = std::get_if<QuantifierShape>(&shape);
    // A quantifier pushes its negation into the range, so the range is compiled as its own
    // complement. A number restriction has carried its negation in the count already and takes the
    // range as written.
    const bool complemented = quantifier != nullptr && quantifier->negate_filler;
    TW_TRY_ASSIGN(std::optional<CompiledDataRange> range,
                  data_ranges::compile_recursive_data_range(view, context, filler_node, complemented, depth, maps,
                                                            budget));
    // A range without a compiled form is a successful none, not an error, so the restriction above
    // it also becomes none.
    if (!range) return Term();
    // These checks apply to number restrictions over an atomic range. Quantifiers skip them, and
    // so do the other range forms.
    if (quantifier == nullptr) {
        if (const auto* atom = std::get_if<AtomicDataRange>(&range->form)) {
            // A synthetic range is one built by the compiler, as data_has_value does, rather than
            // read from a filler node. Finding one under a number restriction means an earlier
            // stage broke its contract, so this is an error and not a none.
            if (atom->mode == AtomicRangeMode::synthetic)
                return common::fail(lib::encoded_invariant_error(synthetic_message));
            if (atom->mode == AtomicRangeMode::complement) {
                // The complement of rdfs:Literal is the empty range.
                TW_TRY_ASSIGN(bool top, data_ranges::lookup_atomic_datatype(view, context, atom->literal.atom, false));
                // Counting values in an empty range has no term here. A complement of another
                // datatype passes on to the ordinary path.
                if (top) return Term();
            }
        }
    }
    // The property key is written after the range has compiled, so a restriction that turns out to
    // be none does not spend budget on it.
    TW_TRY_ASSIGN(StructuralKey property_key, write_canonical_node_named_class(view, property_node, maps, 0, budget));
    TW_TRY_ASSIGN(NormalizedClassTerm term, data_restriction_term(std::move(property_key), data_property_id,
                                                                  std::move(shape), std::move(*range), budget));
    return Term(std::move(term));
}

// Compiles one class expression without native recursion. begin() either finishes a node, leaving
// its term or a none in `walk_`, or pushes a frame that waits for operands. The loop then
// alternates between deliver(), which hands a finished term to the top frame, and advance(), which
// lets that frame begin its next operand or conclude. An error status stops the walk, while a none
// travels up as an ordinary result.
template <class View>
class ClassExpressionCompiler {
public:
    using Term = std::optional<NormalizedClassTerm>;

    // The view, context, signatures and budget are held by reference and must outlive the
    // compiler. The entry functions below build it as a local for a single call.
    ClassExpressionCompiler(const EncodedView<View>& view, const SliceSymbolContext& context,
                            const roles::ObjectRoleSignature& objects, const roles::DataPropertySignature& data,
                            AnonymousScopeMaps maps, NamedClassBudget& budget)
        : view_(view), context_(context), objects_(objects), data_(data), maps_(maps), budget_(budget) {}

    // The root is begun before the loop starts. A leaf root finishes inside begin() without a
    // frame, and a Boolean or object restriction leaves a first frame for the loop to work on.
    EncodedResult<Term> compile(uint32_t node, bool negated, ClassPolarity polarity, uint64_t depth) {
        walk_.reset();
        TW_TRY_STATUS(begin(node, negated, polarity, depth));
        return walk_.run([&] { return advance(); }, [&] { return deliver(); });
    }

    // Enters the same loop with a hand-made restriction frame in place of a begun node. advance()
    // then compiles the filler, and deliver() wraps it in the one shape given and finishes, so
    // `intersection` keeps its default and is not consulted.
    EncodedResult<Term> compile_filler(uint32_t role_node, uint32_t role_id, uint32_t filler, uint64_t depth,
                                       RestrictionShape&& shape, ClassPolarity polarity) {
        walk_.reset();
        Frame frame;
        frame.restriction = true;
        frame.role_node = role_node;
        frame.role_id = role_id;
        frame.filler = filler;
        // The depth is taken as the filler's own level and is not raised here, so the caller has
        // to count the step below the restriction itself.
        frame.child_depth = depth;
        frame.polarity = polarity;
        TW_TRY_STATUS(lib::guard_allocation(kStackFailure, [&] { frame.shapes.push_back(std::move(shape)); }));
        TW_TRY_STATUS(walk_.push(std::move(frame), kStackFailure));
        return walk_.run([&] { return advance(); }, [&] { return deliver(); });
    }

private:
    static constexpr std::string_view kStackFailure = "class-expression compiler stack allocation failed";

    // A Boolean collecting its operand terms, or an object restriction
    // collecting the terms built over its filler, one per shape (two for an
    // exact cardinality, combined at the end).
    struct Frame {
        // Selects which half of the frame is in use: `operands` for a Boolean, the role, filler
        // and shapes for a restriction.
        bool restriction = false;
        // Set for Booleans, which pass it to their operands. A restriction leaves it false because
        // its negation is already worked into its shapes.
        bool negated = false;
        // The polarity at which the expression itself occurs. For an at-most shape the exchange
        // happens in advance(), not here, so this value stays the same while two shapes are
        // processed.
        ClassPolarity polarity = ClassPolarity::positive;
        // The level at which operands or the filler are begun, already one below the expression
        // that pushed the frame, apart from compile_filler, which stores its argument unchanged.
        uint64_t child_depth = 0;
        // How the collected terms are joined, with negation already taken into account. A
        // restriction with a single shape does not use it.
        bool intersection = false;
        std::vector<NormalizedClassTerm> terms;
        // Boolean
        ResolvedCollection operands{};
        // Index of the next operand or shape. A Boolean raises it in advance() before the operand
        // is begun. A restriction raises it in deliver(), because the shape at this index is still
        // needed to wrap the filler when it comes back.
        uint64_t next = 0;
        // Restriction
        uint32_t role_node = 0;
        // The resolved role, kept beside `role_node` because the term needs the id while its key
        // is written from the node.
        uint32_t role_id = 0;
        // Begun once for each shape, so an exact cardinality compiles the same filler node twice,
        // at opposite polarities unless the polarity is `both`.
        uint32_t filler = 0;
        // Filled before the frame is pushed, and its size stays fixed afterwards. deliver() moves
        // elements out one by one but still relies on the size to tell one shape from two.
        std::vector<RestrictionShape> shapes;
    };

    std::span<const EntitySymbol> entities() const { return context_.entities(); }

    // Returns the level one below `depth`, or a resource error. With a limit of 3, depth 2 gives 3
    // and depth 3 is refused because 4 exceeds the limit.
    EncodedResult<uint64_t> descend(uint64_t depth, std::string_view overflow) {
        // Tested first, because adding one to the largest value would wrap to 0 and slip under the
        // limit.
        if (depth == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error(overflow));
        if (depth + 1 > budget_.limits.expression_depth) return common::fail(class_expression_depth_limit_error());
        return depth + 1;
    }

    // Ends the current node with none and reports success. Returning an error instead would abort
    // the whole walk, whereas a none merely leaves this expression without a term.
    EncodedStatus finish_none() {
        walk_.finish(std::nullopt);
        return {};
    }
    EncodedStatus finish(NormalizedClassTerm&& term) {
        walk_.finish(Term(std::move(term)));
        return {};
    }

    EncodedResult<uint32_t> field(const EncodedNode& node, uint64_t index, std::string_view what) {
        return read_named_class_node_field(view_, node.first_field_row, index, what);
    }

    // Reversed row bounds would make the arity meaningless, so they yield UINT64_MAX. That matches
    // no expected arity, and the caller's shape check then reports the node.
    static uint64_t arity_of(const EncodedNode& node) {
        return node.end_field_row >= node.first_field_row ? node.arity() : UINT64_MAX;
    }

    // The key as written, and its complement when negated (else a charged
    // copy), with the complement's seed.
    EncodedStatus polarize(const StructuralKey& key, bool negated, StructuralKey& polarized,
                           std::vector<ClassExpressionSeed>* seeds) {
        // The negated branch derives a new key from the positive one, and the other branch copies
        // it. Either way the caller keeps `key` intact beside `polarized`.
        if (negated) {
            TW_TRY_ASSIGN(polarized, object_complement_key(key, budget_));
            // Callers that do not track seeds for their term, such as object self, pass null and
            // receive the key alone.
            if (seeds != nullptr) {
                TW_TRY_ASSIGN(ExpressionSeed seed,
                              class_expression_seed(polarized, tag_value(NodeTag::ObjectComplementOf), budget_));
                TW_TRY_STATUS(collect_class_expression_seeds(*seeds, std::move(seed), budget_));
            }
            return {};
        }
        // The budget is charged before the copy is allocated, so an input over its limit is
        // refused before the memory is taken.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, key.size()));
        return lib::guard_allocation("class-expression key allocation failed", [&] { polarized = key; });
    }

    // Classifies one node in a fixed order: peel complements, send Booleans to a frame, settle
    // whatever normalises to a literal, then dispatch on the tag. On success it has either
    // finished a result or pushed one frame, and the loop depends on that.
    EncodedStatus begin(uint32_t node_id, bool negated, ClassPolarity polarity, uint64_t depth) {
        using lib::encoded_invariant_error;
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, node_id));
        // Remembers the last complement peeled, the one directly around the remaining node. For
        // three nested complements over A the walk ends negated, and this names the inner node,
        // which by itself already reads as not A.
        std::optional<uint32_t> innermost_complement;
        // A chain of complements is peeled in a loop, so its length costs no stack. Two
        // complements around A, begun unnegated at depth 0, leave A unnegated at depth 2.
        while (node.tag == NodeTag::ObjectComplementOf) {
            if (arity_of(node) != 1)
                return common::fail(encoded_invariant_error("recursive class complement no longer has schema-2 shape"));
            // A peeled complement still counts as a level and as work, so a long chain of them
            // meets the same limits as real nesting.
            TW_TRY_ASSIGN(depth, descend(depth, "class-expression depth overflowed"));
            TW_TRY_STATUS(charge_named_class_work(budget_));
            innermost_complement = node.node_id;
            TW_TRY_ASSIGN(uint32_t operand, field(node, 0, "recursive class-complement operand"));
            TW_TRY_ASSIGN(node, read_node(view_, operand));
            negated = !negated;
        }
        const auto tag = static_cast<NodeTag>(node.tag);
        // Booleans leave before the normalisation below, since their operands have to be compiled
        // one at a time through a frame.
        if (tag == NodeTag::ObjectIntersectionOf || tag == NodeTag::ObjectUnionOf)
            return begin_boolean(node, negated, polarity, depth);
        // The pending negation is not passed on. literal() applies it afterwards, where it is
        // known whether the document has a complement node for it.
        TW_TRY_ASSIGN(ClassNormalForm form,
                      normalize_class_expression_node(view_, context_, node.node_id, depth, false, budget_));
        // Comes before the switch, so a restriction that normalises to a literal is handled as
        // that literal and not by its tag.
        if (form.is_literal()) return literal(node, form.literal, negated, innermost_complement);
        switch (tag) {
            case NodeTag::ObjectSomeValuesFrom:
            case NodeTag::ObjectAllValuesFrom: return begin_object_quantifier(node, negated, polarity, depth);
            case NodeTag::ObjectHasValue: return object_has_value(node, negated, depth);
            case NodeTag::ObjectHasSelf: return object_has_self(node, negated);
            case NodeTag::ObjectMinCardinality:
            case NodeTag::ObjectMaxCardinality: return begin_object_cardinality(node, negated, polarity, depth);
            case NodeTag::ObjectExactCardinality: return begin_object_exact(node, negated, polarity, depth);
            case NodeTag::DataSomeValuesFrom:
            case NodeTag::DataAllValuesFrom: return data_quantifier(node, negated, depth);
            case NodeTag::DataHasValue: return data_has_value(node, negated, depth);
            case NodeTag::DataMinCardinality:
            case NodeTag::DataMaxCardinality: return data_cardinality(node, negated, polarity, depth);
            case NodeTag::DataExactCardinality: return data_exact(node, negated, polarity, depth);
            // A non-literal node with none of the tags above has no compiled form and ends as
            // none.
            default: return finish_none();
        }
    }

    // Turns a literal into an atomic or nominal term, applying the pending negation first. From
    // the nominal test onwards `literal.negated` is the flag that counts, not the parameter.
    EncodedStatus literal(const EncodedNode& node, ClassLiteral literal, bool negated,
                          std::optional<uint32_t> innermost_complement) {
        if (negated) {
            // The two built-in classes are looked for first because their complement is another
            // plain class: not owl:Thing becomes a positive owl:Nothing and the reverse, so no
            // complement key is made.
            TW_TRY_ASSIGN(bool thing, is_atomic_class_with_key(entities(), literal, kThingDisplay));
            TW_TRY_ASSIGN(bool nothing, is_atomic_class_with_key(entities(), literal, kNothingDisplay));
            if (thing || nothing) {
                // The opposite class must be present in the entity table. The node of the original
                // literal is passed along, since the swapped class may have no node of its own at
                // this place.
                TW_TRY_ASSIGN(literal, find_required_builtin_class_defined(entities(), literal.node,
                                                                           thing ? kNothingDisplay : kThingDisplay));
                negated = false;
            } else {
                // A literal may also come from a node of another kind that normalised to it. Apart
                // from the built-in swap above, a complement is formed just for a named class or a
                // written nominal set, and other cases give none.
                if (node.tag != NodeTag::Entity && node.tag != NodeTag::ObjectOneOf) return finish_none();
                literal.negated = true;
                // The negation stands in the document when a complement was
                // peeled around this node; otherwise it was pushed in from
                // outside and no node of its own expresses it.
                literal.implicit_negation = !innermost_complement.has_value();
                // Makes the literal name the complement node, so that node and negation agree. If
                // node 7 is the complement of A at node 4, the literal moves to node 7. If the
                // negation came from a surrounding Boolean, it stays on node 4.
                if (innermost_complement) literal.node = *innermost_complement;
            }
        }
        // For a nominal `literal.id` is the id of the set's node. In the atomic case further down
        // it is an index into the entity table, so the two must not be mixed.
        if (literal.kind == ClassLiteralKind::nominal) {
            NominalSetTerm term;
            TW_TRY_ASSIGN(term.key, write_canonical_node_named_class(view_, literal.id, maps_, 0, budget_));
            TW_TRY_ASSIGN(term.members, collect_selected_object_nominal_entities(view_, context_, literal.id, budget_));
            // The positive set gets its seed even when the term is negated. polarize() then adds a
            // second seed for the complement, so a negated nominal carries two and a positive one
            // carries one.
            TW_TRY_ASSIGN(ExpressionSeed seed, class_expression_seed(term.key, tag_value(NodeTag::ObjectOneOf), budget_));
            TW_TRY_STATUS(collect_class_expression_seeds(term.seeds, std::move(seed), budget_));
            TW_TRY_STATUS(polarize(term.key, literal.negated, term.polarized_key, &term.seeds));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 104));
            term.negated = literal.negated;
            return finish(NormalizedClassTerm(std::move(term)));
        }
        // The id is used as an index right below, so a value past the table is reported as an
        // error before the key is read.
        if (literal.id >= entities().size()) return common::fail(err_normalized_class_literal_entity_dangling());
        const std::string& entity_key = entities()[literal.id].key;
        AtomicLiteralTerm term;
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, entity_key.size()));
        StructuralKey copy;
        // Entity keys are kept as strings while structural keys are bytes, so the key is copied
        // element by element rather than assigned whole.
        TW_TRY_STATUS(lib::guard_allocation("class-expression key allocation failed",
                                            [&] { copy.assign(entity_key.begin(), entity_key.end()); }));
        // An atomic term has a single key, which already includes the negation, unlike nominal and
        // self terms, which keep both forms. A seed is recorded for the complement alone.
        if (literal.negated) {
            TW_TRY_ASSIGN(term.key, object_complement_key(copy, budget_));
            TW_TRY_ASSIGN(ExpressionSeed seed,
                          class_expression_seed(term.key, tag_value(NodeTag::ObjectComplementOf), budget_));
            TW_TRY_STATUS(collect_class_expression_seeds(term.seeds, std::move(seed), budget_));
        } else {
            term.key = std::move(copy);
        }
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 64));
        term.literal = literal;
        return finish(NormalizedClassTerm(std::move(term)));
    }

    // Object self has no filler, so it finishes at once without a frame. The key comes from the
    // whole node and the role id from its one field.
    EncodedStatus object_has_self(const EncodedNode& node, bool negated) {
        if (arity_of(node) != 1)
            return common::fail(lib::encoded_invariant_error("object-self definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t role_node, field(node, 0, "object-self definition role"));
        ObjectSelfTerm term;
        TW_TRY_ASSIGN(term.role_id, resolve_object_property_role(view_, context_, objects_, role_node, budget_));
        TW_TRY_ASSIGN(term.key, write_canonical_node_named_class(view_, node.node_id, maps_, 0, budget_));
        // No seed list is passed, so a negated self term carries its complement key without a
        // seed.
        TW_TRY_STATUS(polarize(term.key, negated, term.polarized_key, nullptr));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 56));
        term.negated = negated;
        return finish(NormalizedClassTerm(std::move(term)));
    }

    // Compiles "has value a" as "some R {a}", and its complement as "all R not {a}". The filler is
    // a set made here, so the term is finished without going through the stack.
    EncodedStatus object_has_value(const EncodedNode& node, bool negated, uint64_t depth) {
        if (arity_of(node) != 2)
            return common::fail(lib::encoded_invariant_error("object-has-value definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(uint32_t role_node, field(node, 0, "object-has-value definition role"));
        TW_TRY_ASSIGN(uint32_t role_id, resolve_object_property_role(view_, context_, objects_, role_node, budget_));
        TW_TRY_ASSIGN(uint32_t individual, field(node, 1, "object-has-value definition individual"));
        TW_TRY_ASSIGN(EncodedNode individual_node, read_node(view_, individual));
        // An anonymous individual is not an Entity node and ends as none.
        if (individual_node.tag != NodeTag::Entity) return finish_none();
        const std::optional<uint32_t> entity = reachable_entity_of_node(context_, individual);
        // Once the node is an Entity it must be reachable and inside the table. Failing either is
        // an error, because the input contradicts itself rather than falling outside what can be
        // compiled.
        if (!entity) return common::fail(err_object_has_value_individual_absent());
        if (*entity >= entities().size()) return common::fail(err_object_has_value_individual_dangling());
        const rules::SymbolValue& symbol = entities()[*entity];
        // The size test requires something after the prefix, so a display consisting of the prefix
        // alone is turned away as well. An entity that is not a named individual gives none.
        if (symbol.display.size() <= kNamedIndividualPrefix.size() ||
            !display_has_prefix(symbol.display, kNamedIndividualPrefix))
            return finish_none();
        const auto* individual_key = reinterpret_cast<const uint8_t*>(symbol.key.data());
        NominalSetTerm nominal;
        // The document has no ObjectOneOf node at this place, so the key of {a} is encoded
        // straight from the key of the individual.
        TW_TRY_ASSIGN(nominal.key, encode_singleton_set_key(NodeTag::ObjectOneOf,
                                                            KeyBytes(individual_key, symbol.key.size()), budget_));
        TW_TRY_ASSIGN(ExpressionSeed seed, class_expression_seed(nominal.key, tag_value(NodeTag::ObjectOneOf), budget_));
        TW_TRY_STATUS(collect_class_expression_seeds(nominal.seeds, std::move(seed), budget_));
        // The set is complemented here when needed, so by the time the restriction is built its
        // filler already has the polarity that the shape states.
        TW_TRY_STATUS(polarize(nominal.key, negated, nominal.polarized_key, &nominal.seeds));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 4));
        TW_TRY_STATUS(lib::reserve_exact(nominal.members, 1, "object-has-value nominal individual allocation failed"));
        nominal.members.push_back(*entity);
        nominal.negated = negated;
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 296));
        TW_TRY_ASSIGN(StructuralKey role_key, write_canonical_node_named_class(view_, role_node, maps_, 0, budget_));
        // Both flags follow the negation: false, false is "some R {a}" and true, true is "all R
        // not {a}". Changing one without the other would break the duality.
        TW_TRY_ASSIGN(NormalizedClassTerm term,
                      object_restriction_term(std::move(role_key), role_id, QuantifierShape{negated, negated},
                                              NormalizedClassTerm(std::move(nominal)), budget_));
        return finish(std::move(term));
    }

    // Checks the operand collection and pushes a frame without reading an operand. advance()
    // fetches them one by one.
    EncodedStatus begin_boolean(const EncodedNode& node, bool negated, ClassPolarity polarity, uint64_t depth) {
        using lib::encoded_invariant_error;
        if (arity_of(node) != 1)
            return common::fail(encoded_invariant_error("recursive class Boolean expression no longer has schema-2 shape"));
        TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view_, node.first_field_row));
        TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, "recursive class Boolean operands"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
        const auto* operands = std::get_if<ResolvedCollection>(&resolved);
        if (operands == nullptr)
            return common::fail(encoded_invariant_error("recursive class Boolean operands did not resolve to a collection"));
        // A Boolean with no operand or one operand is an error here, so a Boolean frame has at
        // least two terms to collect before it is joined.
        if (operands->item_count < 2)
            return common::fail(encoded_invariant_error("recursive class Boolean expression has fewer than two operands"));
        Frame frame;
        TW_TRY_ASSIGN(frame.child_depth, descend(depth, "class-expression depth overflowed"));
        frame.negated = negated;
        frame.polarity = polarity;
        // De Morgan as an inequality. An intersection under negation gives true != true, so it
        // joins as a union, and a negated union gives false != true and joins as an intersection.
        // The operands receive the same negation through the frame.
        frame.intersection = (node.tag == NodeTag::ObjectIntersectionOf) != negated;
        // Stores the position and count of the operand rows, not the operands, so the frame stays
        // small however long the list is.
        frame.operands = *operands;
        return walk_.push(std::move(frame), kStackFailure);
    }

    // Shared last step of the object restrictions. `filler_depth` must already be one level down,
    // and `intersection` matters just when two shapes are given.
    EncodedStatus push_restriction(uint32_t role_node, uint32_t role_id, uint32_t filler, uint64_t filler_depth,
                                   ClassPolarity polarity, std::vector<RestrictionShape>&& shapes, bool intersection) {
        Frame frame;
        frame.restriction = true;
        frame.role_node = role_node;
        frame.role_id = role_id;
        frame.filler = filler;
        frame.child_depth = filler_depth;
        frame.polarity = polarity;
        frame.shapes = std::move(shapes);
        frame.intersection = intersection;
        return walk_.push(std::move(frame), kStackFailure);
    }

    // Builds the list of one or two shapes under the allocation guard. Their order is the order in
    // which the filler is compiled and the terms are later joined.
    static EncodedResult<std::vector<RestrictionShape>> shape_list(RestrictionShape&& first,
                                                                   std::optional<RestrictionShape>&& second) {
        std::vector<RestrictionShape> shapes;
        TW_TRY_STATUS(lib::guard_allocation(kStackFailure, [&] {
            shapes.reserve(second ? 2 : 1);
            shapes.push_back(std::move(first));
            if (second) shapes.push_back(std::move(*second));
        }));
        return shapes;
    }

    EncodedStatus begin_object_quantifier(const EncodedNode& node, bool negated, ClassPolarity polarity,
                                          uint64_t depth) {
        if (arity_of(node) != 2)
            return common::fail(lib::encoded_invariant_error("object-quantifier definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        // Decided before the role is resolved, so a restriction outside what can be compiled is
        // none and raises no error about its role.
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(uint32_t role_node, field(node, 0, "object-quantifier definition role"));
        TW_TRY_ASSIGN(uint32_t role_id, resolve_object_property_role(view_, context_, objects_, role_node, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 1, "object-quantifier definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "object-quantifier filler depth overflowed"));
        // Negation swaps the quantifier and moves into the filler: not "some R C" gives false !=
        // true, hence "all R not C", and not "all R C" gives "some R not C". The frame's polarity
        // is left alone because the negation is consumed here.
        const bool universal = (node.tag == NodeTag::ObjectAllValuesFrom) != negated;
        TW_TRY_ASSIGN(std::vector<RestrictionShape> shapes, shape_list(QuantifierShape{universal, negated}, {}));
        return push_restriction(role_node, role_id, filler, filler_depth, polarity, std::move(shapes), false);
    }

    // Records a cardinality too large for 32 bits; the restriction is then
    // none.
    EncodedStatus overflow(const CardinalityScalar<View>& scalar, bool data, uint16_t tag, bool negated,
                           ClassPolarity polarity) {
        // Reads the low bit of the polarity as "occurs positively", so the numeric values of
        // ClassPolarity matter here. Renumbering that enum would change what is recorded.
        const bool positive_reading = (static_cast<uint8_t>(polarity) & 1) != 0;
        // The raw digits are passed by position and length, since a value that does not fit has no
        // usable `n`.
        return record_cardinality_overflow<View>(scalar.magnitude.scalar_bytes, scalar.magnitude.offset,
                                                 scalar.magnitude.length, budget_, data, tag, negated,
                                                 positive_reading);
    }

    // The fields are count, role and filler, in that order. The count is settled first, because it
    // may already decide that the restriction is none.
    EncodedStatus begin_object_cardinality(const EncodedNode& node, bool negated, ClassPolarity polarity,
                                           uint64_t depth) {
        if (arity_of(node) != 3)
            return common::fail(
                lib::encoded_invariant_error("object-cardinality definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(CardinalityScalar<View> scalar,
                      read_cardinality_scalar(view_, node.first_field_row, "object-cardinality definition cardinality",
                                              budget_));
        if (!scalar.fits) {
            // The overflow is recorded before the none is returned. Swapping the two would lose
            // the record, as nothing later sees this scalar.
            TW_TRY_STATUS(overflow(scalar, false, node.tag, negated, polarity));
            return finish_none();
        }
        // The negation is used up here. In normal form not "at least 3" is "at most 2" and not "at
        // most 3" is "at least 4", so the filler stays as written and the tag no longer tells
        // which kind of restriction remains.
        TW_TRY_ASSIGN(std::optional<RestrictionShape> shape,
                      min_max_cardinality_shape(node.tag == NodeTag::ObjectMaxCardinality, negated, scalar.n,
                                                std::move(scalar.bytes), false, budget_));
        if (!shape) return finish_none();
        TW_TRY_ASSIGN(uint32_t role_node, field(node, 1, "object-cardinality definition role"));
        TW_TRY_ASSIGN(uint32_t role_id, resolve_object_property_role(view_, context_, objects_, role_node, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 2, "object-cardinality definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "object-cardinality filler depth overflowed"));
        TW_TRY_ASSIGN(std::vector<RestrictionShape> shapes, shape_list(std::move(*shape), {}));
        return push_restriction(role_node, role_id, filler, filler_depth, polarity, std::move(shapes), false);
    }

    // Compiles "exactly n" as two number restrictions over the same filler, with the two ends of
    // the range, zero and the largest count, handled apart.
    EncodedStatus begin_object_exact(const EncodedNode& node, bool negated, ClassPolarity polarity, uint64_t depth) {
        if (arity_of(node) != 3)
            return common::fail(
                lib::encoded_invariant_error("object-exact-cardinality definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(CardinalityScalar<View> scalar,
                      read_cardinality_scalar(view_, node.first_field_row,
                                              "object-exact-cardinality definition cardinality", budget_));
        if (!scalar.fits) {
            TW_TRY_STATUS(overflow(scalar, false, node.tag, negated, polarity));
            return finish_none();
        }
        TW_TRY_ASSIGN(uint32_t role_node, field(node, 1, "object-exact-cardinality definition role"));
        TW_TRY_ASSIGN(uint32_t role_id, resolve_object_property_role(view_, context_, objects_, role_node, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 2, "object-exact-cardinality definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "object-exact-cardinality filler depth overflowed"));
        if (scalar.n == 0) {
            // "Exactly 0 R C" says that no R leads into C, which is "all R not C". Its complement
            // is "some R C". Hence both flags are the opposite of `negated`: true, true when it is
            // false, and false, false when it is true.
            TW_TRY_ASSIGN(std::vector<RestrictionShape> shapes, shape_list(QuantifierShape{!negated, !negated}, {}));
            return push_restriction(role_node, role_id, filler, filler_depth, polarity, std::move(shapes), false);
        }
        // Tested after zero and before the shapes are made, which keeps n-1 and n+1 within range
        // for the call below.
        if (scalar.n == kLargestCardinality) {
            TW_TRY_STATUS(push_incremented_cardinality(budget_));
            return finish_none();
        }
        // For n = 2 the parts are "at least 2" and "at most 2", and under negation "at most 1" and
        // "at least 3".
        TW_TRY_ASSIGN(auto parts, exact_cardinality_shapes(negated, scalar.n, std::move(scalar.bytes), budget_));
        TW_TRY_ASSIGN(std::vector<RestrictionShape> shapes,
                      shape_list(std::move(parts.first), std::optional<RestrictionShape>(std::move(parts.second))));
        // The last argument joins the two parts: both must hold for the exact count, while either
        // one is enough for its complement.
        return push_restriction(role_node, role_id, filler, filler_depth, polarity, std::move(shapes), !negated);
    }

    // The data property in the one-item property list of a data quantifier,
    // or none for any other count.
    EncodedResult<std::optional<uint32_t>> single_data_property(const EncodedNode& node) {
        using lib::encoded_invariant_error;
        TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view_, node.first_field_row));
        TW_TRY_ASSIGN(EncodedComponent component,
                      expect_validated_component(present, "data-quantifier definition properties"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
        const auto* properties = std::get_if<ResolvedCollection>(&resolved);
        if (properties == nullptr)
            return common::fail(
                encoded_invariant_error("data-quantifier definition properties did not resolve to a collection"));
        // A property list of another length is none rather than an error, so the caller drops the
        // restriction without failing the document.
        if (properties->item_count != 1) return std::optional<uint32_t>();
        TW_TRY_ASSIGN(std::optional<EncodedComponent> item, read_item_component(view_, properties->first_item_row));
        TW_TRY_ASSIGN(EncodedComponent item_component,
                      expect_validated_component(item, "data-quantifier definition property"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved_item, resolve_component(view_, item_component));
        const auto* ref = std::get_if<ResolvedNode>(&resolved_item);
        if (ref == nullptr)
            return common::fail(encoded_invariant_error("data-quantifier definition property did not resolve to a node"));
        return std::optional<uint32_t>(ref->node_id);
    }

    // Brings the result of the free data-restriction functions into the walk. An error is returned
    // as a status, while a term or a none becomes the finished result.
    EncodedStatus finish_data(EncodedResult<Term>&& term) {
        if (!term.ok()) return common::fail(std::move(term).error());
        walk_.finish(std::move(*term));
        return {};
    }

    // Takes no class polarity, because its filler is a data range and not a class. Data
    // restrictions finish here at once and push no frame.
    EncodedStatus data_quantifier(const EncodedNode& node, bool negated, uint64_t depth) {
        if (arity_of(node) != 2)
            return common::fail(lib::encoded_invariant_error("data-quantifier definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(std::optional<uint32_t> property, single_data_property(node));
        if (!property) return finish_none();
        // The check is made on the property, whereas the object quantifier checks its whole node.
        // A range without a compiled form is discovered later, by compiling it.
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, *property, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(uint32_t property_id,
                      data_ranges::resolve_data_property_role(view_, context_, data_.symbols, *property, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 1, "data-quantifier definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "data-quantifier filler depth overflowed"));
        // The same duality as for object quantifiers, with the negation carried into the data
        // range by the shape's second flag.
        const bool universal = (node.tag == NodeTag::DataAllValuesFrom) != negated;
        // The message is required by the signature but cannot appear here, since the synthetic
        // check is reached just for number restrictions.
        return finish_data(compile_data_restriction(view_, context_, *property, property_id, filler, filler_depth,
                                                    QuantifierShape{universal, negated}, maps_,
                                                    "data-cardinality source filler became synthetic", budget_));
    }

    // The data counterpart of object_has_value: "some P {v}", or "all P not {v}" when negated,
    // with the one-value range built by hand.
    EncodedStatus data_has_value(const EncodedNode& node, bool negated, uint64_t depth) {
        if (arity_of(node) != 2)
            return common::fail(lib::encoded_invariant_error("data-has-value definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t property, field(node, 0, "data-has-value definition role"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, property, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(bool bottom, data_ranges::is_bottom_data_restriction_property(view_, context_, property));
        // A has-value restriction on the bottom data property is left without a term, before the
        // property is resolved or the literal is read.
        if (bottom) return finish_none();
        TW_TRY_ASSIGN(uint32_t property_id,
                      data_ranges::resolve_data_property_role(view_, context_, data_.symbols, property, budget_));
        TW_TRY_ASSIGN(uint32_t literal_node, field(node, 1, "data-has-value definition literal"));
        TW_TRY_ASSIGN(EncodedNode literal, read_node(view_, literal_node));
        // Node ids start at 1 while the flags start at 0. Id 0 would wrap to the largest 64-bit
        // value and fail the size test below instead of reading outside the flags.
        const uint64_t flag = uint64_t{literal_node} - 1;
        if (literal.tag != NodeTag::Literal || flag >= context_.semantic_node_flags.size() ||
            context_.semantic_node_flags[flag] == 0)
            return finish_none();
        TW_TRY_ASSIGN(StructuralKey literal_key, write_canonical_node_named_class(view_, literal_node, maps_, 0, budget_));
        AtomicDataRange range;
        // `operand_key` stays the key of the plain set {v}, and `key` further down is the one that
        // reflects the negation. When nothing is negated the two are equal.
        TW_TRY_ASSIGN(range.operand_key, encode_singleton_set_key(NodeTag::DataOneOf, literal_key, budget_));
        TW_TRY_ASSIGN(ExpressionSeed seed,
                      literals::data_range_seed(range.operand_key, tag_value(NodeTag::DataOneOf), budget_));
        TW_TRY_STATUS(collect_data_range_seeds(range.seeds, std::move(seed), budget_));
        if (negated) {
            TW_TRY_ASSIGN(range.key, data_complement_key(range.operand_key, budget_));
            // A negated range carries a second seed, for the complement, in addition to the one
            // for the set inside it.
            TW_TRY_ASSIGN(ExpressionSeed complement,
                          literals::data_range_seed(range.key, tag_value(NodeTag::DataComplementOf), budget_));
            TW_TRY_STATUS(collect_data_range_seeds(range.seeds, std::move(complement), budget_));
        } else {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, range.operand_key.size()));
            TW_TRY_STATUS(lib::guard_allocation("class-expression key allocation failed",
                                                [&] { range.key = range.operand_key; }));
        }
        // Marks a range that no DataOneOf node in the document stands for.
        // compile_data_restriction refuses this mode for number restrictions, but this method
        // builds a quantifier and calls data_restriction_term directly.
        range.mode = AtomicRangeMode::synthetic;
        range.literal = DataRangeLiteral{negated ? DataRangeLiteralKind::negated_atom : DataRangeLiteralKind::positive_atom,
                                         literal_node, literal_node, depth};
        TW_TRY_ASSIGN(StructuralKey property_key, write_canonical_node_named_class(view_, property, maps_, 0, budget_));
        TW_TRY_ASSIGN(NormalizedClassTerm term,
                      data_restriction_term(std::move(property_key), property_id, QuantifierShape{negated, negated},
                                            CompiledDataRange(std::move(range)), budget_));
        return finish(std::move(term));
    }

    // The class polarity serves just the overflow record here. The range below does not receive
    // it, so nothing is exchanged for an at-most restriction.
    EncodedStatus data_cardinality(const EncodedNode& node, bool negated, ClassPolarity polarity, uint64_t depth) {
        if (arity_of(node) != 3)
            return common::fail(lib::encoded_invariant_error("data-cardinality definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(CardinalityScalar<View> scalar,
                      read_cardinality_scalar(view_, node.first_field_row, "data-cardinality definition cardinality",
                                              budget_));
        if (!scalar.fits) {
            TW_TRY_STATUS(overflow(scalar, true, node.tag, negated, polarity));
            return finish_none();
        }
        TW_TRY_ASSIGN(std::optional<RestrictionShape> shape,
                      min_max_cardinality_shape(node.tag == NodeTag::DataMaxCardinality, negated, scalar.n,
                                                std::move(scalar.bytes), true, budget_));
        if (!shape) return finish_none();
        TW_TRY_ASSIGN(uint32_t property, field(node, 1, "data-cardinality definition role"));
        // A second check after the one on the whole node. Either one failing makes the restriction
        // none before the property is resolved.
        TW_TRY_ASSIGN(bool property_reducible, check_reducible_expression(view_, context_, property, depth, budget_));
        if (!property_reducible) return finish_none();
        TW_TRY_ASSIGN(uint32_t property_id,
                      data_ranges::resolve_data_property_role(view_, context_, data_.symbols, property, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 2, "data-cardinality definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "data-cardinality filler depth overflowed"));
        return finish_data(compile_data_restriction(view_, context_, property, property_id, filler, filler_depth,
                                                    std::move(*shape), maps_,
                                                    "data-cardinality source filler became synthetic", budget_));
    }

    // Does on the spot what an object restriction frame does over several steps: compile the
    // filler for the two shapes, then join the terms.
    EncodedStatus data_exact(const EncodedNode& node, bool negated, ClassPolarity polarity, uint64_t depth) {
        if (arity_of(node) != 3)
            return common::fail(
                lib::encoded_invariant_error("data-exact-cardinality definition no longer has schema-2 shape"));
        TW_TRY_ASSIGN(bool reducible, check_reducible_expression(view_, context_, node.node_id, depth, budget_));
        if (!reducible) return finish_none();
        TW_TRY_ASSIGN(CardinalityScalar<View> scalar,
                      read_cardinality_scalar(view_, node.first_field_row,
                                              "data-exact-cardinality definition cardinality", budget_));
        if (!scalar.fits) {
            TW_TRY_STATUS(overflow(scalar, true, node.tag, negated, polarity));
            return finish_none();
        }
        TW_TRY_ASSIGN(uint32_t property, field(node, 1, "data-exact-cardinality definition role"));
        TW_TRY_ASSIGN(bool property_reducible, check_reducible_expression(view_, context_, property, depth, budget_));
        if (!property_reducible) return finish_none();
        TW_TRY_ASSIGN(uint32_t property_id,
                      data_ranges::resolve_data_property_role(view_, context_, data_.symbols, property, budget_));
        TW_TRY_ASSIGN(uint32_t filler, field(node, 2, "data-exact-cardinality definition filler"));
        TW_TRY_ASSIGN(uint64_t filler_depth, descend(depth, "data-exact-cardinality filler depth overflowed"));
        // Compiles the range afresh on each call, because the term built over it takes ownership.
        // The captures are references to locals, so the lambda must not leave this method.
        auto part = [&](RestrictionShape&& shape) {
            return compile_data_restriction_filler(view_, context_, property, property_id, filler, filler_depth,
                                                   std::move(shape), maps_, budget_);
        };
        // "Exactly 0 P D" becomes "all P not D", and its complement "some P D", as in the object
        // case.
        if (scalar.n == 0) return finish_data(part(QuantifierShape{!negated, !negated}));
        if (scalar.n == kLargestCardinality) {
            TW_TRY_STATUS(push_incremented_cardinality(budget_));
            return finish_none();
        }
        TW_TRY_ASSIGN(auto parts, exact_cardinality_shapes(negated, scalar.n, std::move(scalar.bytes), budget_));
        TW_TRY_ASSIGN(Term first, part(std::move(parts.first)));
        // A none from the first part settles the answer, so the range is not compiled a second
        // time.
        if (!first) return finish_none();
        TW_TRY_ASSIGN(Term second, part(std::move(parts.second)));
        if (!second) return finish_none();
        std::vector<NormalizedClassTerm> terms;
        TW_TRY_STATUS(push_normalized_class_term(terms, std::move(*first), budget_));
        TW_TRY_STATUS(push_normalized_class_term(terms, std::move(*second), budget_));
        // "At least n" and "at most n" are intersected, while the complement's "at most n-1" and
        // "at least n+1" are united.
        TW_TRY_ASSIGN(NormalizedClassTerm combined,
                      collect_class_literals(entities(), std::move(terms), !negated, budget_));
        return finish(std::move(combined));
    }

    // A finished operand or filler term reaches the frame that asked for it.
    EncodedStatus deliver() {
        // The last frame is the one that began the finished node. The reference is dead once the
        // frame is popped, so nothing may be read through it after that.
        Frame& frame = walk_.frames.back();
        // Drops the waiting frame with its terms and passes the none on as that frame's own
        // result. Repeated frame by frame, this empties the stack up to the root without compiling
        // further operands.
        if (!walk_.result) {
            walk_.frames.pop_back();
            return finish_none();
        }
        // The term is taken out and the slot cleared before anything else, so the loop does not
        // mistake it for a new result on the next round.
        NormalizedClassTerm term = std::move(*walk_.result);
        walk_.result.reset();
        if (!frame.restriction) return push_normalized_class_term(frame.terms, std::move(term), budget_);
        // Written again for each shape, because object_restriction_term consumes the key it is
        // given.
        TW_TRY_ASSIGN(StructuralKey role_key, write_canonical_node_named_class(view_, frame.role_node, maps_, 0, budget_));
        // The shape is moved out, but its slot remains, so the size test below still sees one or
        // two. Raising the index afterwards means the emptied slot is not visited again.
        RestrictionShape shape = std::move(frame.shapes[frame.next]);
        ++frame.next;
        TW_TRY_ASSIGN(NormalizedClassTerm restriction,
                      object_restriction_term(std::move(role_key), frame.role_id, std::move(shape), std::move(term),
                                              budget_));
        // A single shape is the whole answer and skips the joining step. With two, the term is
        // kept, and the loop returns to advance() for the second filler or for the join.
        if (frame.shapes.size() == 1) {
            walk_.frames.pop_back();
            return finish(std::move(restriction));
        }
        return push_normalized_class_term(frame.terms, std::move(restriction), budget_);
    }

    // The top frame asks for its next operand or filler, or concludes.
    EncodedStatus advance() {
        Frame& frame = walk_.frames.back();
        if (!frame.restriction) {
            if (frame.next < frame.operands.item_count) {
                // Charged for each operand, so a very wide Boolean is bounded by the budget just
                // as a deep one is by the depth limit.
                TW_TRY_STATUS(charge_named_class_work(budget_));
                TW_TRY_ASSIGN(std::optional<EncodedComponent> item,
                              read_item_component(view_, frame.operands.first_item_row + frame.next));
                TW_TRY_ASSIGN(EncodedComponent component,
                              expect_validated_component(item, "recursive class Boolean operand"));
                TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
                const auto* ref = std::get_if<ResolvedNode>(&resolved);
                if (ref == nullptr)
                    return common::fail(
                        lib::encoded_invariant_error("recursive class Boolean operand did not resolve to a node"));
                // Raised before begin(), which may push a frame and move the stack's storage,
                // leaving `frame` dangling. The arguments below are passed by value and so are
                // copied before that can happen.
                ++frame.next;
                return begin(ref->node_id, frame.negated, frame.polarity, frame.child_depth);
            }
        } else if (frame.next < frame.shapes.size()) {
            const RestrictionShape& shape = frame.shapes[frame.next];
            bool negate_filler = false;
            ClassPolarity polarity = frame.polarity;
            // The two kinds of shape treat the filler differently. A quantifier may complement it
            // and keeps the polarity, while a number restriction takes it as written and an
            // at-most one exchanges the polarity. So "exactly 2 R C" at positive polarity compiles
            // C first as positive, then as negative.
            if (const auto* quantifier = std::get_if<QuantifierShape>(&shape)) negate_filler = quantifier->negate_filler;
            else if (std::get<CardinalityShape>(shape).at_most) polarity = swap_class_polarity(polarity);
            return begin(frame.filler, negate_filler, polarity, frame.child_depth);
        }
        // Reached when a Boolean has all its operands or a two-shape restriction has both terms.
        // The flag and the terms are taken out first because popping destroys the frame.
        const bool intersection = frame.intersection;
        std::vector<NormalizedClassTerm> terms = std::move(frame.terms);
        walk_.frames.pop_back();
        // The joined result may have any form that collect_class_literals returns. It is finished
        // like a leaf and goes to the next frame down, if there is one.
        TW_TRY_ASSIGN(NormalizedClassTerm combined,
                      collect_class_literals(entities(), std::move(terms), intersection, budget_));
        return finish(std::move(combined));
    }

    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    const roles::ObjectRoleSignature& objects_;
    const roles::DataPropertySignature& data_;
    AnonymousScopeMaps maps_;
    NamedClassBudget& budget_;
    // The pending frames and the one finished result. Both entry methods reset it, so a walk that
    // ended early with an error leaves nothing behind for the next.
    ExpressionStack<Frame, Term> walk_;
};

template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_class_expression(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t node_id, bool negated, ClassPolarity polarity,
    uint64_t depth, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    // A new compiler, and so an empty stack, is made for each call. Budget and maps come from the
    // caller, which lets several calls draw on one budget.
    ClassExpressionCompiler<View> compiler(view, context, objects, data, maps, budget);
    return compiler.compile(node_id, negated, polarity, depth);
}

template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_object_restriction_filler(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t role_node, uint32_t role_id, uint32_t filler_node,
    uint64_t depth, RestrictionShape shape, ClassPolarity polarity, AnonymousScopeMaps maps,
    NamedClassBudget& budget) {
    // The role is taken as already resolved: neither `role_id` nor its match with `role_node` is
    // checked here.
    ClassExpressionCompiler<View> compiler(view, context, objects, data, maps, budget);
    return compiler.compile_filler(role_node, role_id, filler_node, depth, std::move(shape), polarity);
}

template <class View>
EncodedResult<std::optional<NormalizedClassTerm>> compile_data_restriction_filler(
    const EncodedView<View>& view, const SliceSymbolContext& context, uint32_t property_node,
    uint32_t data_property_id, uint32_t filler_node, uint64_t depth, RestrictionShape shape, AnonymousScopeMaps maps,
    NamedClassBudget& budget) {
    // Differs from calling compile_data_restriction directly just in the message for a synthetic
    // range, which tells the normalised path from the source path. data_exact comes through here
    // for its parts.
    return compile_data_restriction(view, context, property_node, data_property_id, filler_node, depth,
                                    std::move(shape), maps, "normalized data-cardinality filler became synthetic",
                                    budget);
}

template <class View>
EncodedResult<std::optional<std::vector<GeneratedClassDefinition>>> compile_root_class_expression(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, uint32_t node_id, DefinitionPolarity polarity,
    const NamespaceBytes& ns, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    using Definitions = std::optional<std::vector<GeneratedClassDefinition>>;
    // Any polarity other than negative is read as positive, so the class walk started here does
    // not begin at `both`.
    const ClassPolarity occurrence =
        polarity == DefinitionPolarity::negative ? ClassPolarity::negative : ClassPolarity::positive;
    // The expression is compiled unnegated at either polarity. Polarity says where it occurs, not
    // that it should be complemented.
    TW_TRY_ASSIGN(std::optional<NormalizedClassTerm> term,
                  compile_class_expression(view, context, objects, data, node_id, false, occurrence, 0, maps, budget));
    if (!term) return Definitions();
    if (std::holds_alternative<AtomicLiteralTerm>(term->form) || std::holds_alternative<NominalSetTerm>(term->form))
        return Definitions();
    std::vector<GeneratedClassDefinition> definitions;
    // `definitions` is filled in place. The node id and polarity go along with the term, so the
    // definitions can be tied to this occurrence.
    TW_TRY_STATUS(atomize_generated_definition(*term, true, node_id, polarity, ns, definitions, budget));
    return Definitions(std::move(definitions));
}

// Pairs a handler with the node tag its root must have and the words used for it in an error
// message.
struct ClassConstraintHandler {
    RootHandler handler;
    NodeTag tag;
    std::string_view label;
};
inline constexpr std::array<ClassConstraintHandler, 3> kClassConstraintHandlers = {{
    {RootHandler::ObjectPropertyDomain, NodeTag::ObjectPropertyDomain, "object-property domain"},
    {RootHandler::ObjectPropertyRange, NodeTag::ObjectPropertyRange, "object-property range"},
    {RootHandler::DataPropertyDomain, NodeTag::DataPropertyDomain, "data-property domain"},
}};

template <class View>
EncodedStatus compile_class_constraint_definition(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                  const roles::ObjectRoleSignature& objects,
                                                  const roles::DataPropertySignature& data, RootHandler handler,
                                                  uint32_t root_node, const NamespaceBytes& ns,
                                                  AnonymousScopeMaps maps,
                                                  GeneratedClassDefinitionList& definitions,
                                                  NamedClassBudget& budget) {
    const ClassConstraintHandler* chosen = nullptr;
    // An unlisted handler leaves `chosen` null and is an error. Adding a kind of root therefore
    // needs a row in the table as well as the right property branch below.
    for (const ClassConstraintHandler& candidate : kClassConstraintHandlers)
        if (candidate.handler == handler) chosen = &candidate;
    if (chosen == nullptr)
        return common::fail(
            lib::encoded_invariant_error("class constraint definition received a different root handler"));
    TW_TRY_ASSIGN(EncodedNode root, read_node(view, root_node));
    // The root must have the tag that belongs to its handler, so a mismatched pair stops here
    // before fields are read. The arity must be 3, although this function reads just the first two
    // fields.
    if (root.tag != chosen->tag || root.end_field_row < root.first_field_row || root.arity() != 3)
        return common::fail(
            lib::encoded_invariant_error(std::string(chosen->label) + " root no longer has schema-2 shape"));
    TW_TRY_ASSIGN(uint32_t property, read_named_class_node_field(view, root.first_field_row, 0, "class constraint property"));
    // The property is resolved for its failure alone and the id is dropped. A property that cannot
    // be resolved thus stops the root even when its class would need no definition.
    if (handler == RootHandler::DataPropertyDomain) {
        TW_TRY_STATUS(data_ranges::resolve_data_property_role(view, context, data.symbols, property, budget));
    } else {
        TW_TRY_STATUS(resolve_object_property_role(view, context, objects, property, budget));
    }
    TW_TRY_ASSIGN(uint32_t expression,
                  read_named_class_node_field(view, root.first_field_row, 1, "class constraint expression"));
    TW_TRY_ASSIGN(ClassNormalForm form, normalize_class_operand(view, context, expression, budget));
    // A literal class can be used as it stands, so the root succeeds and adds nothing to
    // `definitions`.
    if (form.is_literal()) return {};
    TW_TRY_ASSIGN(std::optional<std::vector<GeneratedClassDefinition>> generated,
                  compile_root_class_expression(view, context, objects, data, expression, DefinitionPolarity::positive,
                                                ns, maps, budget));
    // No definitions is a success too, and the list stays as it was. The caller cannot tell from
    // the status whether something was added.
    if (!generated) return {};
    // The digest is taken over the whole root, not just its class, and is computed once there is
    // something to attach it to. The definitions from one root share it.
    TW_TRY_ASSIGN(Digest digest, canonical_node_digest_named_class(view, root_node, maps, budget));
    for (GeneratedClassDefinition& definition : *generated)
        TW_TRY_STATUS(collect_generated_class_definitions(definitions, std::move(definition), digest, budget));
    return {};
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
