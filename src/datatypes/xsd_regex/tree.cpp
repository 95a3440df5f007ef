// Interval sets, normal-form constructors, the tree order and derivatives.
// Derivatives walk the tree on an explicit stack of frames; besides the one
// unit per visited node they charge the size of the unions they flatten and
// the items they copy, so a pattern whose derivatives grow quadratically
// meets max_pattern_transitions instead of running for minutes.
#include "datatypes/xsd_regex/tree.hpp"

#include <algorithm>

namespace tarnwick::datatypes::xsd_regex {

// Builds regex trees in a normal form and derives them by one code point, on top of a small
// algebra of sorted code-point intervals. The make_* constructors fold trivial cases, sort and
// deduplicate set members and then hand over to make_node, which computes hash, size, nullability
// and depth from the children, so children must be complete before their parent. The comparison
// functions use those stored values to find equal trees quickly, and both the member sets and the
// derivative cache depend on that. Deriver feeds its partial results back through the same
// constructors, so derivatives are in normal form too. The interval functions expect sorted,
// disjoint input, as this constant is.
const IntervalSet XML_CHAR_RANGES = {
    {0x9, 0xA}, {0xD, 0xD}, {0x20, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};

// ---- Interval sets ----------------------------------------------------------

IntervalSet normalize_intervals(IntervalSet intervals) {
    // Sorting by first, then last, means each interval can only touch the last one written, so a
    // single pass is enough.
    std::sort(intervals.begin(), intervals.end());
    IntervalSet out;
    out.reserve(intervals.size());
    for (const auto& iv : intervals) {
        if (!out.empty()) {
            // Adding one makes neighbours merge as well as overlaps: {1,3} and {4,6} become {1,6}.
            // The largest value is left as it is, because adding one would wrap to 0.
            uint32_t reach = out.back().last == 0xFFFFFFFFu ? out.back().last : out.back().last + 1;
            if (reach >= iv.first) {
                // The maximum is needed because the later interval may lie inside the earlier one,
                // as {2,3} does in {1,9}.
                out.back().last = std::max(out.back().last, iv.last);
                continue;
            }
        }
        out.push_back(iv);
    }
    return out;
}

IntervalSet union_intervals(const IntervalSet& a, const IntervalSet& b) {
    IntervalSet joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return normalize_intervals(std::move(joined));
}

// Both inputs must be sorted and disjoint. Subtracting {3,4},{8,12} from {1,10} writes {1,2},
// moves cur to 5, writes {5,7}, moves cur to 13 and stops, since 13 is past 10.
IntervalSet subtract_intervals(const IntervalSet& a, const IntervalSet& b) {
    IntervalSet out;
    // Kept across the intervals of a: whatever ends before the current start also ends before all
    // later starts, so b is not rescanned from its beginning.
    size_t j = 0;
    for (const auto& [s, e] : a) {
        // Held in 64 bits so that stepping past an interval ending at 0xFFFFFFFF does not wrap to
        // 0.
        uint64_t cur = s;
        bool done = false;
        while (j < b.size() && b[j].last < cur) ++j;
        // Uses its own index because one interval of b can reach into several intervals of a and
        // must stay available for the next one.
        for (size_t k = j; k < b.size() && b[k].first <= e; ++k) {
            if (cur < b[k].first) out.push_back({static_cast<uint32_t>(cur), b[k].first - 1});
            cur = uint64_t{b[k].last} + 1;
            if (cur > e) {
                done = true;
                break;
            }
        }
        if (!done && cur <= e) out.push_back({static_cast<uint32_t>(cur), e});
    }
    return out;
}

// Members of x that are not XML characters have no effect, since only the XML ranges are
// subtracted from.
IntervalSet complement_in_xml_chars(const IntervalSet& x) { return subtract_intervals(XML_CHAR_RANGES, x); }

// Checks bounds before normalizing, because merging could hide a reversed interval. Code points up
// to 0x10FFFF pass even if they are not XML characters; intersect_with_xml_chars is the step that
// removes those.
DatatypeResult<IntervalSet> build_interval_set(IntervalSet intervals) {
    for (const auto& iv : intervals)
        if (iv.first > iv.last || iv.last > 0x10FFFF)
            return common::fail(datatype_invalid_error("invalid native XSD regex character interval"));
    return normalize_intervals(std::move(intervals));
}

IntervalSet intersect_with_xml_chars(const IntervalSet& x) {
    IntervalSet out;
    size_t i = 0, j = 0;
    while (i < x.size() && j < XML_CHAR_RANGES.size()) {
        uint32_t lo = std::max(x[i].first, XML_CHAR_RANGES[j].first);
        uint32_t hi = std::min(x[i].last, XML_CHAR_RANGES[j].last);
        if (lo <= hi) out.push_back({lo, hi});
        // Moves past whichever interval ends first, since nothing later on the other side can
        // overlap it. On a tie the XML range advances, and x follows in a later round without
        // producing output.
        if (x[i].last < XML_CHAR_RANGES[j].last)
            ++i;
        else
            ++j;
    }
    return out;
}

// Binary search for the first interval that starts after c. In a sorted, disjoint set only the one
// before it can contain c, and if there is none before it, c lies below the whole set.
bool intervals_contain(const IntervalSet& set, uint32_t c) {
    auto it = std::upper_bound(set.begin(), set.end(), c, [](uint32_t v, const CodePointInterval& iv) {
        return v < iv.first;
    });
    return it != set.begin() && std::prev(it)->last >= c;
}

uint64_t interval_character_count(const IntervalSet& set) {
    uint64_t total = 0;
    // Widening before the subtraction keeps the +1 from overflowing for a full 32-bit interval.
    // The sum is right only for disjoint intervals.
    for (const auto& iv : set) total += uint64_t{iv.last} - iv.first + 1;
    return total;
}

// ---- Nodes ------------------------------------------------------------------

struct RegexNodeData {
    RegexKind kind = RegexKind::EmptyLanguage;
    IntervalSet intervals;
    std::vector<RegexNode> children;
    bool nullable = false;
    // What a node-by-node nullability test would cost. It stays 1 for leaves and stars, whose
    // answer does not depend on a child.
    uint64_t nullable_work = 1;
    uint64_t depth = 0;
    uint64_t size = 1;
    uint64_t hash = 0;

    RegexNodeData() = default;
    RegexNodeData(const RegexNodeData&) = delete;
    RegexNodeData& operator=(const RegexNodeData&) = delete;

    // Children whose last owner is this node are taken apart on a stack, so a
    // deep tree never destroys itself recursively.
    ~RegexNodeData() {
        // Leaves end here, and so do nodes already emptied by the loop below, which is what keeps
        // the destructor from recursing.
        if (children.empty()) return;
        std::vector<std::shared_ptr<const RegexNodeData>> stack;
        for (auto& child : children) stack.push_back(std::move(child.data_));
        children.clear();
        while (!stack.empty()) {
            std::shared_ptr<const RegexNodeData> node = std::move(stack.back());
            stack.pop_back();
            // A count of 1 means that only the local variable still owns the node, so its children
            // can be taken. A node with other owners just loses this reference and keeps its
            // children.
            if (node && node.use_count() == 1) {
                // The cast is allowed because make_node creates the object as non-const and only
                // hands it out through a const pointer.
                auto& kids = const_cast<RegexNodeData&>(*node).children;
                for (auto& child : kids) stack.push_back(std::move(child.data_));
                kids.clear();
            }
        }
    }
};

namespace {

// Not symmetric in its arguments, so the hash depends on the order of children and not only on
// which ones are present.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

bool is_tail_chain(RegexKind k) {
    return k == RegexKind::Union || k == RegexKind::Intersection || k == RegexKind::Concatenation;
}

}  // namespace

// Applies no simplification, so callers must already have put the children in normal form. The
// stored children's values are reused instead of walking the subtrees, which makes the cost
// proportional to the direct children and intervals.
RegexNode make_node(RegexKind kind, IntervalSet intervals, std::vector<RegexNode> children) {
    auto data = std::make_shared<RegexNodeData>();
    data->kind = kind;
    data->intervals = std::move(intervals);
    data->children = std::move(children);
    uint64_t h = mix(0x51ED270B27u, static_cast<uint64_t>(kind));
    for (const auto& iv : data->intervals) h = mix(mix(h, iv.first), iv.last);
    for (const auto& c : data->children) h = mix(h, c.hash());
    data->hash = h;
    const auto& kids = data->children;
    uint64_t size = 1;
    // Shared subtrees are counted at each place they occur, so size can far exceed the nodes in
    // memory; saturation keeps it from wrapping.
    for (const auto& c : kids) size = sat_add(size, c.size());
    data->size = size;
    switch (kind) {
        case RegexKind::EmptyLanguage:
        case RegexKind::CharClass:
            data->nullable = false;
            break;
        case RegexKind::EmptyString:
        case RegexKind::Star:
            data->nullable = true;
            break;
        case RegexKind::Union: {
            uint64_t w = 1;
            bool any = false;
            for (const auto& c : kids) {
                w = sat_add(w, c.nullable_work());
                // The first nullable member settles a union, so later members add no work. With a
                // first member of work 1 that is nullable, the total is 2 however many follow.
                if (c.nullable()) {
                    any = true;
                    break;
                }
            }
            data->nullable = any;
            data->nullable_work = w;
            break;
        }
        case RegexKind::Concatenation:
        case RegexKind::Intersection: {
            uint64_t w = 1;
            bool all = true;
            for (const auto& c : kids) {
                w = sat_add(w, c.nullable_work());
                // Here the first child that is not nullable settles the answer, so the work again
                // depends on child order.
                if (!c.nullable()) {
                    all = false;
                    break;
                }
            }
            data->nullable = all;
            data->nullable_work = w;
            break;
        }
        case RegexKind::Complement:
            data->nullable = !kids[0].nullable();
            data->nullable_work = sat_add(1, kids[0].nullable_work());
            break;
    }
    // Depth counts nesting, except that a union, intersection or
    // concatenation in the last position of a concatenation, or a
    // concatenation inside a union or intersection, continues its parent's
    // level: the chains that bounded repetition builds stay shallow.
    uint64_t depth = kids.empty() ? 0 : 1;
    // For a(b|c) the union has depth 1 and stands last, so the concatenation also has depth 1. A
    // star around the whole does not continue the level and gets depth 2.
    for (size_t i = 0; i < kids.size(); ++i) {
        const auto& c = kids[i];
        bool continues = false;
        if (kind == RegexKind::Concatenation && i + 1 == kids.size()) continues = is_tail_chain(c.kind());
        if ((kind == RegexKind::Union || kind == RegexKind::Intersection) && c.kind() == RegexKind::Concatenation)
            continues = true;
        uint64_t d = continues ? std::max<uint64_t>(c.depth(), 1) : sat_add(c.depth(), 1);
        depth = std::max(depth, d);
    }
    if (kind == RegexKind::Union || kind == RegexKind::Intersection || kind == RegexKind::Concatenation)
        depth = std::max<uint64_t>(depth, 1);
    data->depth = depth;
    return RegexNode(std::move(data));
}

// Shares the static empty-language node, so default construction allocates nothing after the first
// use.
RegexNode::RegexNode() : data_(make_empty_language().data_) {}
// The accessors dereference data_ unchecked. A moved-from node holds a null pointer, so it may
// only be assigned to or destroyed.
RegexKind RegexNode::kind() const { return data_->kind; }
const IntervalSet& RegexNode::intervals() const { return data_->intervals; }
const std::vector<RegexNode>& RegexNode::children() const { return data_->children; }
bool RegexNode::nullable() const { return data_->nullable; }
uint64_t RegexNode::nullable_work() const { return data_->nullable_work; }
uint64_t RegexNode::depth() const { return data_->depth; }
uint64_t RegexNode::size() const { return data_->size; }
uint64_t RegexNode::hash() const { return data_->hash; }

RegexNode make_empty_language() {
    // One shared instance lets comparisons of this node end at the identity check. It is made
    // through make_node, because the default constructor itself calls this function.
    static const RegexNode node = make_node(RegexKind::EmptyLanguage, {}, {});
    return node;
}

RegexNode make_empty_string() {
    static const RegexNode node = make_node(RegexKind::EmptyString, {}, {});
    return node;
}

// The intervals must already be normalized, since intervals_contain searches them by bisection and
// comparison goes interval by interval. An empty set stays a CharClass and is not folded into
// EmptyLanguage.
RegexNode make_char_class(IntervalSet normalized) { return make_node(RegexKind::CharClass, std::move(normalized), {}); }

namespace {

// Sorted, deduplicated members by the tree order.
std::vector<RegexNode> as_member_set(std::vector<RegexNode> members) {
    // Sorting must come first because std::unique only removes neighbours. It also makes a|b and
    // b|a the same tree.
    std::stable_sort(members.begin(), members.end(), RegexNodeLess{});
    members.erase(std::unique(members.begin(), members.end(), RegexNodeEqual{}), members.end());
    return members;
}

}  // namespace

RegexNode make_union(std::vector<RegexNode> list) {
    std::vector<RegexNode> members;
    for (auto& n : list) {
        if (n.kind() == RegexKind::EmptyLanguage) continue;
        // One level of flattening is enough, because the members of a union built here are never
        // unions themselves.
        if (n.kind() == RegexKind::Union) {
            members.insert(members.end(), n.children().begin(), n.children().end());
        } else {
            members.push_back(std::move(n));
        }
    }
    members = as_member_set(std::move(members));
    // Folding zero or one member means that a Union node has at least two children, which
    // flatten_cost relies on.
    if (members.empty()) return make_empty_language();
    if (members.size() == 1) return members[0];
    return make_node(RegexKind::Union, {}, std::move(members));
}

RegexNode make_union_of_two(RegexNode a, RegexNode b) {
    std::vector<RegexNode> list;
    list.push_back(std::move(a));
    list.push_back(std::move(b));
    return make_union(std::move(list));
}

// Follows the second child of each pair, so a chain (a,(b,c)) gives 3. The cost is linear in the
// chain.
uint64_t concatenation_length(const RegexNode& node) {
    uint64_t length = 1;
    for (const RegexNode* link = &node; link->kind() == RegexKind::Concatenation; link = &link->children()[1]) ++length;
    return length;
}

RegexNode make_concatenation(std::vector<RegexNode> list) {
    std::vector<RegexNode> items;
    std::optional<RegexNode> tail;
    for (size_t i = 0; i < list.size(); ++i) {
        RegexNode& n = list[i];
        if (n.kind() == RegexKind::EmptyString) continue;
        // One item that matches nothing empties the whole sequence, whatever has been collected so
        // far.
        if (n.kind() == RegexKind::EmptyLanguage) return make_empty_language();
        if (n.kind() != RegexKind::Concatenation) {
            items.push_back(std::move(n));
            continue;
        }
        // A concatenation last in the list is shared as the tail as it is;
        // one before it has its items spliced in.
        bool last = true;
        for (size_t k = i + 1; k < list.size() && last; ++k) last = list[k].kind() == RegexKind::EmptyString;
        if (last) {
            tail = std::move(n);
            break;
        }
        // Unrolls the chain into its items and then adds the final link, which is not a
        // concatenation. For the list ab, c this gives a, b and then c, rebuilt as (a,(b,c)).
        const RegexNode* link = &n;
        for (; link->kind() == RegexKind::Concatenation; link = &link->children()[1])
            items.push_back(link->children()[0]);
        items.push_back(*link);
    }
    if (!tail) {
        // Reached when the list was empty or held only empty strings.
        if (items.empty()) return make_empty_string();
        tail = std::move(items.back());
        items.pop_back();
    }
    RegexNode chain = std::move(*tail);
    // Runs from back to front because each pair needs its finished rest as second child, whose
    // hash, size and depth go into the new node.
    for (size_t i = items.size(); i-- > 0;) {
        std::vector<RegexNode> pair;
        pair.reserve(2);
        pair.push_back(std::move(items[i]));
        pair.push_back(std::move(chain));
        chain = make_node(RegexKind::Concatenation, {}, std::move(pair));
    }
    return chain;
}

RegexNode make_concatenation_of_two(RegexNode a, RegexNode b) {
    std::vector<RegexNode> list;
    list.push_back(std::move(a));
    list.push_back(std::move(b));
    return make_concatenation(std::move(list));
}

RegexNode make_intersection(std::vector<RegexNode> list) {
    std::vector<RegexNode> members;
    for (auto& n : list) {
        if (n.kind() == RegexKind::EmptyLanguage) return make_empty_language();
        if (n.kind() == RegexKind::Intersection)
            members.insert(members.end(), n.children().begin(), n.children().end());
        else
            members.push_back(std::move(n));
    }
    members = as_member_set(std::move(members));
    // An intersection of nothing puts no restriction on strings, so it is the complement of the
    // empty language.
    if (members.empty()) return make_complement(make_empty_language());
    if (members.size() == 1) return members[0];
    for (const auto& m : members) {
        // A tree and its complement share no string. The binary search works because members are
        // sorted by the same order, and since make_complement strips an existing complement, the
        // pair is found from either side.
        RegexNode complement = make_complement(m);
        if (std::binary_search(members.begin(), members.end(), complement, RegexNodeLess{}))
            return make_empty_language();
    }
    return make_node(RegexKind::Intersection, {}, std::move(members));
}

RegexNode make_complement(RegexNode node) {
    // Removing a double complement keeps the normal form unique and stops complements from piling
    // up over repeated derivatives.
    if (node.kind() == RegexKind::Complement) return node.children()[0];
    std::vector<RegexNode> inner;
    inner.push_back(std::move(node));
    return make_node(RegexKind::Complement, {}, std::move(inner));
}

RegexNode make_star(RegexNode node) {
    // Repeating nothing, or only the empty string, still yields the empty string and nothing else.
    if (node.kind() == RegexKind::EmptyLanguage || node.kind() == RegexKind::EmptyString) return make_empty_string();
    if (node.kind() == RegexKind::Star) return node;
    std::vector<RegexNode> inner;
    inner.push_back(std::move(node));
    return make_node(RegexKind::Star, {}, std::move(inner));
}

// Callers must bound min and max, since the tree grows linearly with them, and must ensure max is
// not below min: otherwise the loop for optional copies does not run and min copies result.
RegexNode make_repetition(RegexNode node, uint64_t min, std::optional<uint64_t> max) {
    std::vector<RegexNode> list;
    list.reserve(min + 1);
    for (uint64_t i = 0; i < min; ++i) list.push_back(node);
    if (max) {
        RegexNode tail = make_empty_string();
        // Nests the optional copies from the inside out. For min 2 and max 4 the tail becomes
        // (empty | n(empty | n)) after two rounds, placed behind two required copies of n.
        for (uint64_t i = min; i < *max; ++i)
            tail = make_union_of_two(make_empty_string(), make_concatenation_of_two(node, std::move(tail)));
        list.push_back(std::move(tail));
    } else {
        list.push_back(make_star(node));
    }
    return make_concatenation(std::move(list));
}

uint64_t repetition_size(const RegexNode& node, uint64_t min, std::optional<uint64_t> max) {
    // For an open range the extra copy is the one inside the star. Saturating arithmetic turns
    // huge bounds into a huge result instead of a small wrapped one, so a limit check still
    // catches them.
    uint64_t copies = max ? std::max(min, *max) : sat_add(min, 1);
    // Each optional copy adds a union and a concatenation around it.
    uint64_t optional = max && *max > min ? *max - min : 0;
    return sat_add(sat_add(sat_mul(copies, node.size()), sat_mul(optional, 2)), 1);
}

// ---- Order ------------------------------------------------------------------

namespace {

std::strong_ordering compare_leaf(const RegexNode& a, const RegexNode& b) {
    const auto& x = a.intervals();
    const auto& y = b.intervals();
    return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

// Compares two trees in step, depth first, and returns at the first difference. Frames point into
// the children of immutable nodes, which a and b keep alive for the whole call.
std::strong_ordering compare_regex_nodes(const RegexNode& a, const RegexNode& b) {
    struct Frame {
        const RegexNode* a;
        const RegexNode* b;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&a, &b, 0});
    // True only when the top frame has just been pushed. A frame that is resumed after a child has
    // already passed the kind and leaf checks.
    bool fresh = true;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (fresh) {
            fresh = false;
            // Shared subtrees are equal without being visited, which saves most of the work when
            // derivatives reuse parts of a tree.
            if (f.a->identity() == f.b->identity()) {
                stack.pop_back();
                continue;
            }
            if (f.a->kind() != f.b->kind()) return f.a->kind() <=> f.b->kind();
            if (f.a->kind() == RegexKind::CharClass) {
                auto c = compare_leaf(*f.a, *f.b);
                if (c != 0) return c;
                stack.pop_back();
                continue;
            }
        }
        const auto& ca = f.a->children();
        const auto& cb = f.b->children();
        size_t i = f.next;
        // The common prefix is compared before the number of children, so a length difference only
        // decides when that prefix is equal. Empty leaves also finish here, with no children on
        // either side.
        if (i == ca.size() || i == cb.size()) {
            if (ca.size() != cb.size()) return ca.size() <=> cb.size();
            stack.pop_back();
            continue;
        }
        // Must be set before the push, which may reallocate the stack and leave f dangling.
        f.next = i + 1;
        stack.push_back({&ca[i], &cb[i], 0});
        fresh = true;
    }
    return std::strong_ordering::equal;
}

bool regex_nodes_equal(const RegexNode& a, const RegexNode& b) {
    if (a.identity() == b.identity()) return true;
    // Different hashes or sizes prove inequality cheaply. Equal ones do not prove equality,
    // because hashes can collide, so the full comparison still follows.
    if (a.hash() != b.hash() || a.size() != b.size()) return false;
    return compare_regex_nodes(a, b) == 0;
}

uint64_t regex_node_depth(const RegexNode& node) { return node.depth(); }

// ---- Nullability and derivatives --------------------------------------------

DatatypeResult<bool> regex_node_nullable(const RegexNode& node, PatternWork& work) {
    // The answer is already stored, but the cost of a node-by-node test is charged, so the work
    // budget does not depend on that shortcut.
    TW_TRY_STATUS(charge_derivative_work_units(work, node.nullable_work()));
    return node.nullable();
}

// A hit costs nothing and a miss one unit, whereas the uncached variant charges the full
// nullable_work on each call.
DatatypeResult<bool> regex_node_nullable_cached(const RegexNode& node, RegexDerivativeCache& cache, PatternWork& work) {
    auto found = cache.nullability.find(node);
    if (found != cache.nullability.end()) return found->second;
    TW_TRY_STATUS(charge_derivative_work(work));
    cache.nullability[node] = node.nullable();
    return node.nullable();
}

namespace {

// The units a union or intersection costs beyond its visit: the members it
// flattens out of nested nodes.
uint64_t flatten_cost(const std::vector<RegexNode>& parts, RegexKind kind) {
    uint64_t cost = 0;
    for (const auto& p : parts)
        if (p.kind() == kind) cost = sat_add(cost, p.children().size() - 1);
    return cost;
}

class Deriver {
public:
    Deriver(uint32_t c, PatternWork& work, RegexDerivativeCache* cache) : c_(c), work_(work), cache_(cache) {}

    // Exactly one thing happens per round: a finished child result in returned_ goes to the top
    // frame, or that frame takes its next step. When the stack is empty, returned_ holds the
    // root's derivative. This also covers a root that is a leaf or a cache hit and never pushed a
    // frame.
    DatatypeResult<RegexNode> run(const RegexNode& root) {
        TW_TRY_STATUS(enter(root));
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            if (returned_) {
                RegexNode r = std::move(*returned_);
                // Moving out of an optional leaves it engaged, so without the reset the next round
                // would deliver the same result again.
                returned_.reset();
                TW_TRY_STATUS(accept(f, std::move(r)));
                continue;
            }
            TW_TRY_STATUS(step(f));
        }
        return std::move(*returned_);
    }

private:
    struct Frame {
        // An owning handle, so the children that step refers to stay alive even when the stack
        // reallocates.
        RegexNode node;
        size_t next = 0;
        // Set once the later items of a concatenation cannot contribute, so step finishes the
        // frame without deriving them.
        bool concat_stop = false;
        std::vector<RegexNode> parts;
    };

    DatatypeStatus enter(const RegexNode& node) {
        // Looked up before charging, so a cached derivative costs no work units.
        if (cache_) {
            auto found = cache_->derivatives.find(DerivativeKey{node, c_});
            if (found != cache_->derivatives.end()) {
                returned_ = found->second;
                return {};
            }
        }
        TW_TRY_STATUS(charge_derivative_work(work_));
        switch (node.kind()) {
            case RegexKind::EmptyLanguage:
            case RegexKind::EmptyString:
                // A leaf needs no frame: neither the empty language nor the empty string has
                // anything left after reading a character.
                return finish_leaf(node, make_empty_language());
            case RegexKind::CharClass:
                return finish_leaf(node,
                                   intervals_contain(node.intervals(), c_) ? make_empty_string() : make_empty_language());
            default:
                stack_.push_back(Frame{node, 0, false, {}});
                return {};
        }
    }

    DatatypeStatus finish_leaf(const RegexNode& node, RegexNode result) {
        if (cache_) cache_->derivatives[DerivativeKey{node, c_}] = result;
        returned_ = std::move(result);
        return {};
    }

    // Descend into the next child whose derivative the frame needs, or finish.
    DatatypeStatus step(Frame& f) {
        const auto& kids = f.node.children();
        if (!f.concat_stop && f.next < kids.size()) {
            const RegexNode& child = kids[f.next];
            // The push inside may invalidate f, so nothing may touch f after this call.
            return enter(child);  // may push a frame or set returned_
        }
        return finish(f);
    }

    // For a concatenation, the derivative of item i is followed by the items after it, and later
    // items count only while the earlier ones are nullable. Deriving (empty|a)b by b gives nothing
    // for the first item, but that item is nullable, so b is derived too and yields the empty
    // string.
    DatatypeStatus accept(Frame& f, RegexNode d) {
        const auto& kids = f.node.children();
        size_t i = f.next++;
        if (f.node.kind() == RegexKind::Concatenation) {
            std::vector<RegexNode> items;
            items.reserve(kids.size() - i);
            // Charged before d is moved away, and only if an item follows: a last chain is shared
            // as the tail and not copied.
            if (i + 1 < kids.size()) TW_TRY_STATUS(charge_splice(d));
            items.push_back(std::move(d));
            items.insert(items.end(), kids.begin() + static_cast<std::ptrdiff_t>(i) + 1, kids.end());
            f.parts.push_back(make_concatenation(std::move(items)));
            bool nullable;
            if (cache_) {
                TW_TRY_ASSIGN(nullable, regex_node_nullable_cached(kids[i], *cache_, work_));
            } else {
                TW_TRY_ASSIGN(nullable, regex_node_nullable(kids[i], work_));
            }
            if (!nullable || i + 1 >= kids.size()) f.concat_stop = true;
            return {};
        }
        f.parts.push_back(std::move(d));
        return {};
    }

    DatatypeStatus finish(Frame& f) {
        RegexNode result;
        switch (f.node.kind()) {
            case RegexKind::Union:
            // A concatenation's parts are alternatives, one for each item that could consume the
            // character, so they are joined like the members of a union.
            case RegexKind::Concatenation:
                // Charging before building means an exhausted budget stops the work before the
                // large union is allocated.
                TW_TRY_STATUS(charge_derivative_work_units(work_, flatten_cost(f.parts, RegexKind::Union)));
                result = make_union(std::move(f.parts));
                break;
            case RegexKind::Intersection:
                TW_TRY_STATUS(charge_derivative_work_units(work_, flatten_cost(f.parts, RegexKind::Intersection)));
                result = make_intersection(std::move(f.parts));
                break;
            case RegexKind::Star:
                TW_TRY_STATUS(charge_splice(f.parts[0]));
                // One round of the body is partly consumed and the same star follows, reused as
                // the shared tail.
                result = make_concatenation_of_two(std::move(f.parts[0]), f.node);
                break;
            case RegexKind::Complement:
                // A string is in the complement exactly when it is not in the inner language, so
                // derivative and complement can be swapped.
                result = make_complement(std::move(f.parts[0]));
                break;
            default:
                break;
        }
        // Must come before pop_back, which destroys the frame and with it f.node.
        if (cache_) cache_->derivatives[DerivativeKey{f.node, c_}] = result;
        stack_.pop_back();
        returned_ = std::move(result);
        return {};
    }

    // A derivative that is a concatenation and goes before another item has
    // its chain copied; the copy is charged, one unit per eight items.
    DatatypeStatus charge_splice(const RegexNode& d) {
        if (d.kind() != RegexKind::Concatenation) return {};
        // Integer division makes chains shorter than 8 items free; one of 20 items costs 2 units.
        return charge_derivative_work_units(work_, concatenation_length(d) / 8);
    }

    uint32_t c_;
    PatternWork& work_;
    // Null means no memoization, which also selects the nullability test that charges in full.
    RegexDerivativeCache* cache_;
    std::vector<Frame> stack_;
    std::optional<RegexNode> returned_;
};

}  // namespace

DatatypeResult<RegexNode> derive_regex_node(const RegexNode& node, uint32_t c, PatternWork& work) {
    // Equal subtrees are derived again each time they occur, since nothing is remembered between
    // or within calls.
    return Deriver(c, work, nullptr).run(node);
}

DatatypeResult<RegexNode> derive_regex_node_cached(const RegexNode& node, uint32_t c, RegexDerivativeCache& cache,
                                                   PatternWork& work) {
    // Entries are keyed by node and code point, so one cache can serve calls for different
    // characters. It also receives the subtrees' derivatives, and these remain if a later step
    // fails.
    return Deriver(c, work, &cache).run(node);
}

}  // namespace tarnwick::datatypes::xsd_regex
