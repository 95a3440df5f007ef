// The canonical byte encoding of encoded nodes: the one byte string that
// identifies a structure independently of node IDs, row positions and slices.
// One writer serves every budget (fingerprint, named-class, role-
// characteristic, profile) and both views; it walks references with an
// explicit stack of node frames, because documents nest as deep as the host
// likes and each referenced node is written out in full at every reference.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/accessors.hpp"
#include "encoded/canonical_cache.hpp"
#include "encoded/scope_maps.hpp"
#include "lib/budget.hpp"
#include "lib/checkpoint.hpp"

namespace tarnwick::encoded {

using CanonicalBytes = std::vector<uint8_t>;
using EntityCatalog = std::vector<CanonicalBytes>;

// The three compile budgets (named-class, role-characteristic, profile) are
// the stage budgets of the compilers, seen with the two limits the encoder
// needs besides work and owned bytes.
struct StageCanonicalBudget {
    lib::CompileBudget& budget;
    uint64_t depth;
    uint64_t scope_maps;

    EncodedStatus charge_work(uint64_t n) { return lib::charge_work(budget, n); }
    EncodedStatus charge_owned_bytes(uint64_t n) { return lib::charge_owned_bytes(budget, n); }
    uint64_t depth_limit() const { return depth; }
    uint64_t scope_map_limit() const { return scope_maps; }
};

struct FingerprintLimits {
    uint64_t owned_byte_limit = 0;
    uint64_t work_limit = 0;
    uint64_t depth_limit = 512;
    uint64_t scope_map_limit = 32;
};

// The fingerprint budget also keeps a long traversal cancellable: every 1024
// work units it polls the program's checkpoint, and a failed poll is stashed
// so that the stage hands the poll's own error to its caller.
struct FingerprintBudget {
    std::optional<lib::NativeError> stashed_error;
    lib::CompileCheckpointContext* checkpoints = nullptr;
    FingerprintLimits limits;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t poll_residue = 0;

    EncodedStatus charge_work(uint64_t n);
    // Inline: every canonical byte is charged.
    EncodedStatus charge_owned_bytes(uint64_t n) {
        return lib::charge_stage_owned_bytes(lib::kFingerprintStage, owned_bytes_used, limits.owned_byte_limit, n);
    }
    uint64_t depth_limit() const { return limits.depth_limit; }
    uint64_t scope_map_limit() const { return limits.scope_map_limit; }
};

EncodedStatus charge_fingerprint_work(FingerprintBudget& budget, uint64_t n);
inline EncodedStatus charge_fingerprint_owned_bytes(FingerprintBudget& budget, uint64_t n) {
    return budget.charge_owned_bytes(n);
}

EncodedError canonical_byte_allocation_error();
EncodedError canonical_frame_allocation_error();

template <class Budget>
EncodedStatus push_canonical_byte(CanonicalBytes& out, uint8_t byte, Budget& budget) {
    TW_TRY_STATUS(budget.charge_owned_bytes(1));
    if (out.size() == out.capacity()) {
        if (!lib::try_allocation([&] { out.reserve(std::max<size_t>(8, 2 * out.capacity())); }))
            return common::fail(canonical_byte_allocation_error());
    }
    out.push_back(byte);
    return {};
}

template <class Budget>
EncodedStatus write_canonical_leb128(CanonicalBytes& out, uint64_t value, Budget& budget) {
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        TW_TRY_STATUS(push_canonical_byte(out, byte, budget));
    } while (value != 0);
    return {};
}

template <class Budget>
EncodedStatus push_canonical_child(CanonicalBytes& out, std::span<const uint8_t> child, Budget& budget) {
    TW_TRY_STATUS(write_canonical_leb128(out, child.size(), budget));
    TW_TRY_STATUS(budget.charge_owned_bytes(child.size()));
    const size_t needed = out.size() + child.size();
    if (needed > out.capacity()) {
        if (!lib::try_allocation([&] { out.reserve(std::max<size_t>({8, 2 * out.capacity(), needed})); }))
            return common::fail(canonical_frame_allocation_error());
    }
    out.insert(out.end(), child.begin(), child.end());
    return {};
}

// Every node of one call is written into one buffer. A referenced node's
// length prefix cannot be known before the node is written, so the writer
// leaves one byte for it and shifts the node's bytes right in the rare case
// (128 bytes or more) that the prefix needs more. The charges are those of a
// writer that builds each node in a buffer of its own and appends it to its
// parent when it is done: the prefix bytes one by one, then the node's
// length in one charge, at the moment the node finishes.
//
// A budget that offers a node cache (`node_cache()`, with its counters and a
// `fits` test) has the nested entity nodes it has written before appended
// from the cache, their charges made in two steps that the budget has said
// will succeed; every other budget writes as before.
template <class Budget>
concept CachingCanonicalBudget = requires(Budget& b, const Budget& c, uint64_t n) {
    { b.node_cache() } -> std::same_as<CanonicalNodeCache*>;
    { c.work_counter() } -> std::same_as<uint64_t>;
    { c.owned_counter() } -> std::same_as<uint64_t>;
    { c.fits(n, n) } -> std::same_as<bool>;
};

template <class View, class Budget>
class CanonicalWriter {
    static constexpr bool kCaches = CachingCanonicalBudget<Budget>;

public:
    // The writer borrows the thread's spare frames and byte buffer when no
    // other writer holds them: most nodes are a few levels and a few dozen
    // bytes, and growing fresh ones cost several allocations per node over
    // millions of nodes. A writer made while another runs grows its own.
    CanonicalWriter(const EncodedView<View>& view, AnonymousScopeMaps maps, EntityCatalog* catalog, Budget& budget)
        : view_(view), maps_(maps), catalog_(catalog), budget_(budget) {
        Spare& spare = thread_spare();
        if (!spare.in_use) {
            spare.in_use = true;
            borrowed_ = true;
            stack_.swap(spare.frames);
        }
    }
    CanonicalWriter(const CanonicalWriter&) = delete;
    CanonicalWriter& operator=(const CanonicalWriter&) = delete;
    ~CanonicalWriter() {
        if (!borrowed_) return;
        Spare& spare = thread_spare();
        stack_.clear();
        // A deep node must not pin its frames or bytes to the thread for good.
        if (stack_.capacity() <= kKeptFrames) stack_.swap(spare.frames);
        if (spare.bytes.capacity() > kKeptBytes) CanonicalBytes().swap(spare.bytes);
        spare.in_use = false;
    }

    // The node's bytes in a buffer of their own, sized to them.
    EncodedResult<CanonicalBytes> write_node(uint32_t node_id, uint64_t depth) {
        if (!borrowed_) {
            CanonicalBytes out;
            TW_TRY_STATUS(write_node_into(out, node_id, depth));
            return out;
        }
        TW_TRY_ASSIGN(std::span<const uint8_t> bytes, write_node_in_spare(node_id, depth));
        CanonicalBytes out;
        if (!lib::try_allocation([&] { out.assign(bytes.begin(), bytes.end()); }))
            return common::fail(canonical_byte_allocation_error());
        return out;
    }

    // The node's bytes, valid until the writer writes again or is gone.
    EncodedResult<std::span<const uint8_t>> write_node_view(uint32_t node_id, uint64_t depth) {
        if (borrowed_) return write_node_in_spare(node_id, depth);
        own_bytes_.clear();
        TW_TRY_STATUS(write_node_into(own_bytes_, node_id, depth));
        return std::span<const uint8_t>(own_bytes_);
    }

    // Appends one component to `out`; referenced nodes are written at `depth`.
    // On failure `out` keeps what was appended before the node whose writing
    // failed.
    EncodedStatus write_component(CanonicalBytes& out, const ResolvedComponent<View>& component, uint64_t depth,
                                  bool is_scope) {
        stack_.clear();
        out_ = &out;
        open_child_ = kNoChild;
        Frame host;
        host.host = true;
        host.child_depth = depth;
        if (!push_frame(host)) return common::fail(canonical_frame_allocation_error());
        auto status = emit(component, is_scope);
        if (status.ok()) status = run();
        if (!status.ok() && open_child_ != kNoChild) out.resize(open_child_);
        stack_.clear();
        return status;
    }

private:
    EncodedStatus write_node_into(CanonicalBytes& out, uint32_t node_id, uint64_t depth) {
        stack_.clear();
        out_ = &out;
        TW_TRY_STATUS(begin_node(node_id, depth, false));
        return run();
    }

    EncodedResult<std::span<const uint8_t>> write_node_in_spare(uint32_t node_id, uint64_t depth) {
        CanonicalBytes& bytes = thread_spare().bytes;
        bytes.clear();
        TW_TRY_STATUS(write_node_into(bytes, node_id, depth));
        return std::span<const uint8_t>(bytes);
    }

    struct Frame {
        // Where the node's bytes begin in the buffer; a nested node's
        // reserved prefix byte lies just before.
        size_t start = 0;
        bool host = false;
        bool nested = false;
        uint16_t tag = 0;
        uint32_t node_id = 0;
        uint64_t child_depth = 0;
        uint64_t next_row = 0, end_row = 0, field_index = 0;
        ComponentKind collection_kind = ComponentKind::none;
        uint64_t next_item = 0, end_item = 0;
        // For the node cache: the counters when the node began and the
        // levels written below it so far.
        uint64_t work_before = 0, owned_before = 0, height = 0;
    };

    // Most calls write a node a few levels deep, so the stack starts small
    // enough for the allocator's fast path.
    bool push_frame(const Frame& frame) {
        if (stack_.size() == stack_.capacity() &&
            !lib::try_allocation([&] { stack_.reserve(std::max<size_t>(8, 2 * stack_.capacity())); }))
            return false;
        stack_.push_back(frame);
        return true;
    }

    EncodedStatus grow(size_t needed, EncodedError (*failure)()) {
        CanonicalBytes& out = *out_;
        if (needed <= out.capacity()) return {};
        if (!lib::try_allocation([&] { out.reserve(std::max<size_t>({64, 2 * out.capacity(), needed})); }))
            return common::fail(failure());
        return {};
    }

    EncodedStatus push_byte(uint8_t byte) {
        TW_TRY_STATUS(budget_.charge_owned_bytes(1));
        CanonicalBytes& out = *out_;
        if (out.size() == out.capacity()) TW_TRY_STATUS(grow(out.size() + 1, canonical_byte_allocation_error));
        out.push_back(byte);
        return {};
    }

    EncodedStatus push_leb128(uint64_t value) {
        do {
            uint8_t byte = value & 0x7f;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            TW_TRY_STATUS(push_byte(byte));
        } while (value != 0);
        return {};
    }

    // `nested`: the node is appended to a parent in this buffer, behind its
    // length prefix.
    EncodedStatus begin_node(uint32_t node_id, uint64_t depth, bool nested) {
        uint64_t work_before = 0, owned_before = 0;
        if constexpr (kCaches) {
            if (nested && catalog_ == nullptr) {
                if (CanonicalNodeCache* cache = budget_.node_cache()) {
                    CanonicalNodeCache::Entry hit;
                    if (cache->find(node_id, hit)) {
                        const uint64_t limit = budget_.depth_limit();
                        if (hit.height <= limit && depth <= limit - hit.height && depth < UINT64_MAX - hit.height &&
                            budget_.fits(hit.work, hit.owned))
                            return replay(hit);
                    }
                }
            }
            work_before = budget_.work_counter();
            owned_before = budget_.owned_counter();
        }
        if (depth > budget_.depth_limit())
            return common::fail(
                lib::encoded_resource_limit_error("encoded provenance canonicalization exceeds its depth limit"));
        TW_TRY_STATUS(budget_.charge_work(1));
        EncodedNode node;
        if (!direct_read_node(view_, node_id, node)) {
            TW_TRY_ASSIGN(node, read_node(view_, node_id));
        }
        if (depth == UINT64_MAX) {
            TW_TRY_STATUS(push_leb128(node.tag));
            return common::fail(lib::encoded_resource_limit_error("encoded provenance canonical depth overflowed"));
        }
        Frame frame;
        if (nested) {
            // The prefix byte is charged when the node is done.
            CanonicalBytes& out = *out_;
            if (stack_.size() == 1 && stack_.front().host) open_child_ = out.size();
            if (out.size() == out.capacity()) TW_TRY_STATUS(grow(out.size() + 1, canonical_byte_allocation_error));
            out.push_back(0);
        }
        frame.start = out_->size();
        frame.nested = nested;
        frame.tag = node.tag;
        frame.node_id = node_id;
        TW_TRY_STATUS(push_leb128(node.tag));
        frame.child_depth = depth + 1;
        frame.work_before = work_before;
        frame.owned_before = owned_before;
        frame.next_row = node.first_field_row;
        frame.end_row = node.end_field_row;
        if (!push_frame(frame)) return common::fail(canonical_frame_allocation_error());
        return {};
    }

    // A cached nested node: the charges its writing made, then its length
    // prefix and bytes, as `close_nested` would have left them.
    EncodedStatus replay(const CanonicalNodeCache::Entry& hit) {
        TW_TRY_STATUS(budget_.charge_work(hit.work));
        TW_TRY_STATUS(budget_.charge_owned_bytes(hit.owned));
        CanonicalBytes& out = *out_;
        const size_t length = hit.bytes.size();
        TW_TRY_STATUS(grow(out.size() + leb128_size(length) + length, canonical_frame_allocation_error));
        uint64_t value = length;
        do {
            uint8_t byte = value & 0x7f;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            out.push_back(byte);
        } while (value != 0);
        out.insert(out.end(), hit.bytes.begin(), hit.bytes.end());
        Frame& parent = stack_.back();
        parent.height = std::max<uint64_t>(parent.height, uint64_t{hit.height} + 1);
        return {};
    }

    // Writes a component into the top frame, or opens the frame of the node
    // it references; that frame is appended to this one when it finishes.
    EncodedStatus emit(const ResolvedComponent<View>& component, bool is_scope) {
        const uint64_t depth = stack_.back().child_depth;
        if (std::holds_alternative<ResolvedNone>(component))
            return push_byte(static_cast<uint8_t>(ComponentKind::none));
        if (const auto* node = std::get_if<ResolvedNode>(&component)) {
            TW_TRY_STATUS(push_byte(static_cast<uint8_t>(ComponentKind::node)));
            return begin_node(node->node_id, depth, true);
        }
        if (const auto* scalar = std::get_if<ResolvedScalar<View>>(&component)) return emit_scalar(*scalar, is_scope);
        const auto& collection = std::get<ResolvedCollection>(component);
        const ComponentKind kind = collection.kind;
        if (!is_collection_kind(kind))
            return common::fail(lib::encoded_invariant_error("canonical collection has a scalar component kind"));
        TW_TRY_STATUS(push_byte(static_cast<uint8_t>(kind)));
        TW_TRY_STATUS(push_leb128(collection.item_count));
        Frame& top = stack_.back();
        top.collection_kind = kind;
        top.next_item = collection.first_item_row;
        top.end_item = collection.first_item_row + collection.item_count;
        return {};
    }

    EncodedStatus emit_scalar(const ResolvedScalar<View>& s, bool is_scope) {
        const ComponentKind kind = s.kind;
        if (is_scope) {
            if (kind != ComponentKind::bytes || s.length != 32)
                return common::fail(
                    lib::encoded_invariant_error("anonymous-individual scope no longer has bytes32 shape"));
            Scope scope{};
            for (uint64_t k = 0; k < 32; ++k) {
                auto b = read_u8<View>(s.scalar_bytes, s.offset + k, "canonical scalar");
                if (!b) return common::fail(lib::encoded_invariant_error("anonymous-individual scope disappeared"));
                scope[k] = *b;
            }
            TW_TRY_ASSIGN(scope, replace_anonymous_scope(scope, maps_, budget_));
            TW_TRY_STATUS(push_byte(static_cast<uint8_t>(ComponentKind::bytes)));
            return push_canonical_child(*out_, std::span<const uint8_t>(scope), budget_);
        }
        if (!is_scalar_kind(kind))
            return common::fail(lib::encoded_invariant_error("canonical scalar has a nonscalar component kind"));
        TW_TRY_STATUS(push_byte(static_cast<uint8_t>(kind)));
        if (kind == ComponentKind::integer) {
            if (s.length == 0)
                return common::fail(lib::encoded_invariant_error("canonical integer has an empty payload"));
            auto high = read_u8<View>(s.scalar_bytes, s.offset + s.length - 1, "integer scalar");
            if (!high) return common::fail(lib::encoded_invariant_error("canonical integer high byte disappeared"));
            if (s.length - 1 > (UINT64_MAX - 8) / 8)
                return common::fail(lib::encoded_resource_limit_error("canonical integer bit length overflowed"));
            const uint64_t bits = 8 * (s.length - 1) + static_cast<uint64_t>(std::bit_width(*high));
            const uint64_t groups = (bits + 6) / 7;
            const uint64_t n = std::max<uint64_t>(1, groups);
            TW_TRY_STATUS(budget_.charge_work(n));
            for (uint64_t j = 1; j <= n; ++j) {
                const uint64_t o = 7 * (j - 1), t = o / 8, shift = o % 8;
                auto lo = read_u8<View>(s.scalar_bytes, s.offset + t, "integer scalar");
                if (!lo) return common::fail(lib::encoded_invariant_error("canonical integer byte disappeared"));
                uint64_t value = *lo >> shift;
                if (shift != 0 && t + 1 < s.length) {
                    auto hi = read_u8<View>(s.scalar_bytes, s.offset + t + 1, "integer scalar");
                    if (!hi) return common::fail(lib::encoded_invariant_error("canonical integer byte disappeared"));
                    value |= uint64_t(*hi) << (8 - shift);
                }
                TW_TRY_STATUS(push_byte(static_cast<uint8_t>((value & 0x7f) | (j < groups ? 0x80 : 0))));
            }
            return {};
        }
        TW_TRY_STATUS(push_leb128(s.length));
        // Bytes in place are charged and copied as one run. A refused charge
        // leaves the counter as it was, so the byte-by-byte path below then
        // stops where the first refused byte lies, with that byte's message.
        if (const uint8_t* direct = contiguous_bytes<View>(s.scalar_bytes, s.offset, s.length);
            direct != nullptr && s.length != 0 && budget_.charge_owned_bytes(s.length).ok()) {
            CanonicalBytes& out = *out_;
            TW_TRY_STATUS(grow(out.size() + static_cast<size_t>(s.length), canonical_byte_allocation_error));
            out.insert(out.end(), direct, direct + s.length);
            return {};
        }
        for (uint64_t k = 0; k < s.length; ++k) {
            auto b = read_u8<View>(s.scalar_bytes, s.offset + k, "canonical scalar");
            if (!b) return common::fail(lib::encoded_invariant_error("canonical scalar byte disappeared"));
            TW_TRY_STATUS(push_byte(*b));
        }
        return {};
    }

    EncodedStatus step_item() {
        TW_TRY_STATUS(budget_.charge_work(1));
        Frame& top = stack_.back();
        const uint64_t row = top.next_item++;
        ResolvedComponent<View> resolved;
        if (!direct_resolve_item(view_, row, resolved)) {
            TW_TRY_ASSIGN(resolved, checked_row(read_item_component(view_, row),
                                                "validated canonical collection item component disappeared"));
        }
        if (top.collection_kind == ComponentKind::canonical_set) {
            const auto* node = std::get_if<ResolvedNode>(&resolved);
            if (!node) return common::fail(lib::encoded_invariant_error("canonical set item is not a node"));
            return begin_node(node->node_id, top.child_depth, true);
        }
        return emit(resolved, false);
    }

    EncodedStatus step_field() {
        TW_TRY_STATUS(budget_.charge_work(1));
        Frame& top = stack_.back();
        const uint64_t row = top.next_row++;
        const bool is_scope = top.tag == NodeTag::AnonymousIndividual && top.field_index == 0;
        ++top.field_index;
        ResolvedComponent<View> resolved;
        if (!direct_resolve_field(view_, row, resolved)) {
            TW_TRY_ASSIGN(resolved, checked_row(read_field_component(view_, row),
                                                "validated canonical node field component disappeared"));
        }
        return emit(resolved, is_scope);
    }

    // The checked read of a row, for a view without direct reads or a row
    // the direct read refused: each failure with its own message, a row past
    // its column with `missing`.
    EncodedResult<ResolvedComponent<View>> checked_row(EncodedResult<std::optional<EncodedComponent>> read,
                                                       std::string_view missing) {
        TW_TRY_ASSIGN(std::optional<EncodedComponent> c, std::move(read));
        if (!c) return common::fail(lib::encoded_invariant_error(missing));
        return resolve_component(view_, *c);
    }

    // Accounted as a catalog that grows by exactly one entry per key (24
    // owned bytes), stored with geometric growth so long roots stay linear.
    EncodedStatus catalog_entity(size_t start) {
        TW_TRY_STATUS(budget_.charge_owned_bytes(24));
        CanonicalBytes key;
        const CanonicalBytes& out = *out_;
        TW_TRY_STATUS(lib::guard_allocation("canonical signature entity key allocation failed",
                                            [&] { key.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end()); }));
        TW_TRY_STATUS(budget_.charge_owned_bytes(key.size()));
        return lib::push_or_fail(*catalog_, std::move(key), "canonical signature entity catalog allocation failed");
    }

    // Puts the length prefix before a finished nested node, charged as the
    // appending of the node's own buffer to its parent's would be.
    EncodedStatus close_nested(size_t start) {
        CanonicalBytes& out = *out_;
        const uint64_t length = out.size() - start;
        const uint64_t prefix = leb128_size(length);
        for (uint64_t k = 0; k < prefix; ++k) TW_TRY_STATUS(budget_.charge_owned_bytes(1));
        TW_TRY_STATUS(budget_.charge_owned_bytes(length));
        if (prefix > 1) {
            const size_t shift = static_cast<size_t>(prefix - 1);
            TW_TRY_STATUS(grow(out.size() + shift, canonical_frame_allocation_error));
            out.resize(out.size() + shift);
            std::memmove(out.data() + start + shift, out.data() + start, static_cast<size_t>(length));
        }
        uint8_t* at = out.data() + start - 1;
        uint64_t value = length;
        do {
            uint8_t byte = value & 0x7f;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            *at++ = byte;
        } while (value != 0);
        return {};
    }

    EncodedStatus run() {
        while (true) {
            Frame& top = stack_.back();
            if (top.next_item < top.end_item) {
                TW_TRY_STATUS(step_item());
                continue;
            }
            if (top.host) return {};
            if (top.next_row < top.end_row) {
                TW_TRY_STATUS(step_field());
                continue;
            }
            const size_t start = top.start;
            const bool nested = top.nested;
            if (top.tag == NodeTag::Entity && catalog_ != nullptr) TW_TRY_STATUS(catalog_entity(start));
            const size_t length = out_->size() - start;
            if (nested) TW_TRY_STATUS(close_nested(start));
            const uint64_t height = top.height;
            if constexpr (kCaches) {
                if (nested && top.tag == NodeTag::Entity && catalog_ == nullptr)
                    if (CanonicalNodeCache* cache = budget_.node_cache())
                        cache->store(top.node_id, std::span<const uint8_t>(out_->data() + out_->size() - length, length),
                                     budget_.work_counter() - top.work_before,
                                     budget_.owned_counter() - top.owned_before, height);
            }
            stack_.pop_back();
            if (stack_.empty()) return {};
            if (!stack_.back().host) stack_.back().height = std::max(stack_.back().height, height + 1);
            if (stack_.size() == 1) open_child_ = kNoChild;
        }
    }

    static constexpr size_t kNoChild = SIZE_MAX;
    static constexpr size_t kKeptFrames = 256;
    static constexpr size_t kKeptBytes = size_t{1} << 16;

    struct Spare {
        std::vector<Frame> frames;
        CanonicalBytes bytes;
        bool in_use = false;
    };
    static Spare& thread_spare() {
        thread_local Spare spare;
        return spare;
    }

    const EncodedView<View>& view_;
    AnonymousScopeMaps maps_;
    EntityCatalog* catalog_;
    Budget& budget_;
    CanonicalBytes* out_ = nullptr;
    // Where the host's child being written began, so that a failure leaves
    // the host's buffer as it stood before that child.
    size_t open_child_ = kNoChild;
    std::vector<Frame> stack_;
    bool borrowed_ = false;
    CanonicalBytes own_bytes_;  // write_node_view's buffer when the spare is taken
};

template <class View, class Budget>
EncodedResult<CanonicalBytes> write_canonical_node(const EncodedView<View>& view, uint32_t node_id,
                                                   AnonymousScopeMaps maps, uint64_t depth, EntityCatalog* catalog,
                                                   Budget& budget) {
    CanonicalWriter<View, Budget> writer(view, maps, catalog, budget);
    return writer.write_node(node_id, depth);
}

template <class View, class Budget>
EncodedStatus write_canonical_component(CanonicalBytes& out, const EncodedView<View>& view,
                                        const ResolvedComponent<View>& component, AnonymousScopeMaps maps,
                                        uint64_t depth, bool is_scope, EntityCatalog* catalog, Budget& budget) {
    CanonicalWriter<View, Budget> writer(view, maps, catalog, budget);
    return writer.write_component(out, component, depth, is_scope);
}

// ---- Digests ---------------------------------------------------------------

template <class View, class Budget>
EncodedResult<common::Sha256Digest> canonical_node_digest(const EncodedView<View>& view, uint32_t node_id,
                                                          AnonymousScopeMaps maps, Budget& budget) {
    CanonicalWriter<View, Budget> writer(view, maps, nullptr, budget);
    TW_TRY_ASSIGN(std::span<const uint8_t> bytes, writer.write_node_view(node_id, 0));
    TW_TRY_STATUS(budget.charge_work(bytes.size()));
    return common::sha256_digest(bytes);
}

// The root's bytes with its own top-level annotation set written as empty,
// so that one axiom annotated differently keeps one identity.
template <class View, class Budget>
EncodedResult<CanonicalBytes> write_annotation_free_root(const EncodedView<View>& view, uint32_t node_id,
                                                         AnonymousScopeMaps maps, Budget& budget) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.end_field_row <= node.first_field_row)
        return common::fail(encoded_invariant_error("encoded annotated root has no top-level annotation field"));
    const uint64_t last = node.end_field_row - 1;
    if (last >= view.field_count)
        return common::fail(encoded_invariant_error("validated encoded top-level annotation field component disappeared"));
    TW_TRY_ASSIGN(EncodedComponent annotations,
                  read_component<View>(view.column(Column::field_kinds), view.column(Column::field_values),
                                       view.column(Column::field_lengths), last, kFieldRowLabels));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, annotations));
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    if (!collection) return common::fail(encoded_invariant_error("encoded top-level annotation field is not a collection"));
    if (collection->kind != ComponentKind::canonical_set)
        return common::fail(encoded_invariant_error("encoded top-level annotation field is not a canonical set"));
    CanonicalBytes out;
    TW_TRY_STATUS(write_canonical_leb128(out, node.tag, budget));
    CanonicalWriter<View, Budget> writer(view, maps, nullptr, budget);
    for (uint64_t row = node.first_field_row; row < last; ++row) {
        TW_TRY_STATUS(budget.charge_work(1));
        TW_TRY_ASSIGN(auto present, read_field_component(view, row));
        TW_TRY_ASSIGN(EncodedComponent c, expect_normalized_axiom_field(present));
        TW_TRY_ASSIGN(ResolvedComponent<View> field, resolve_component(view, c));
        TW_TRY_STATUS(writer.write_component(out, field, 1, false));
    }
    TW_TRY_STATUS(push_canonical_byte(out, static_cast<uint8_t>(ComponentKind::canonical_set), budget));
    TW_TRY_STATUS(write_canonical_leb128(out, 0, budget));
    return out;
}

// Anonymous scopes are renamed through `maps`, as in the node digest, so a
// root's identity agrees with its provenance across slices; without maps
// the scopes are written as stored.
template <class View, class Budget>
EncodedResult<common::Sha256Digest> canonical_annotated_root_digest(const EncodedView<View>& view,
                                                                    uint32_t node_id, Budget& budget,
                                                                    AnonymousScopeMaps maps = {}) {
    TW_TRY_ASSIGN(CanonicalBytes bytes, write_annotation_free_root(view, node_id, maps, budget));
    TW_TRY_STATUS(budget.charge_work(bytes.size()));
    return common::sha256_digest_owned(std::move(bytes));
}

// Compiled once, in canonical.cpp; the item view's instantiations are
// py/encoded_item_view.cpp's.
extern template class CanonicalWriter<ByteView, FingerprintBudget>;
extern template class CanonicalWriter<ByteView, StageCanonicalBudget>;

}  // namespace tarnwick::encoded
