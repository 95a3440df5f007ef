// The state of one XML literal canonicalisation, shared by the event
// handlers (xml_literal.cpp) and the name rules (names.cpp). The three
// namespace stacks keep their frames in the order bindings were added, and
// each also keeps lookup tables by prefix and by namespace name, so that
// resolving a name costs a few lookups per open element instead of a walk
// over every binding in scope: a literal may hold a hundred thousand
// siblings, each with declarations of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::xml_literal {

inline constexpr std::string_view kNotWellFormed = "rdf:XMLLiteral is not a well-formed XML fragment";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

struct NamespaceBinding {
    std::string prefix;          // empty for the default namespace
    std::string namespace_name;  // empty when there is no namespace
};

struct ExpandedName {
    std::string namespace_name;
    std::string local_name;
    std::string expanded_text;  // "{ns}local", or the local name alone
    std::string namespace_key;  // "{ns", or the local name alone
    friend bool operator==(const ExpandedName&, const ExpandedName&) = default;
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A stack of frames of bindings. Every growth may throw std::bad_alloc; the
// callers turn that into the storage's own error.
class BindingStack {
public:
    struct Location {
        uint32_t frame;
        uint32_t index;
        friend bool operator==(const Location&, const Location&) = default;
    };

    size_t frame_count() const { return frames_.size(); }
    const std::vector<NamespaceBinding>& frame(size_t i) const { return frames_[i].bindings; }
    const NamespaceBinding& at(Location at) const { return frames_[at.frame].bindings[at.index]; }

    void push_frame() { frames_.emplace_back(); }
    // Pops the top frame; false when there is none.
    bool pop_frame();
    // Appends to the top frame, which must exist.
    void add(NamespaceBinding binding);

    // The innermost binding of a prefix (the last one added to the innermost
    // frame that binds it), or nothing.
    const Location* innermost(std::string_view prefix) const;
    // The first binding of a namespace name that `accept` takes, walking the
    // frames from the innermost outwards and each frame in the order its
    // bindings were added; nullptr when there is none.
    template <class Accept>
    const NamespaceBinding* find_in_walk_order(std::string_view namespace_name, Accept&& accept) const {
        auto found = by_namespace_.find(namespace_name);
        if (found == by_namespace_.end()) return nullptr;
        // Every frame's bindings were added before those of the frames above
        // it that still exist, so this list is in (frame, index) order.
        const auto& locations = found->second;
        size_t end = locations.size();
        while (end > 0) {
            size_t begin = end - 1;
            while (begin > 0 && locations[begin - 1].frame == locations[end - 1].frame) --begin;
            for (size_t i = begin; i < end; ++i)
                if (accept(locations[i])) return &at(locations[i]);
            end = begin;
        }
        return nullptr;
    }

private:
    struct Frame {
        std::vector<NamespaceBinding> bindings;
    };
    std::vector<Frame> frames_;
    std::unordered_map<std::string, std::vector<Location>, StringHash, std::equal_to<>> by_namespace_;
    std::unordered_map<std::string, std::vector<Location>, StringHash, std::equal_to<>> by_prefix_;
};

struct OpenElement {
    ExpandedName name;
    // The name its start tag was written under; the end tag repeats it.
    std::string qualified;
};

struct XmlLiteralLimits {
    uint64_t max_nesting_depth = 256;
    uint64_t max_nodes = 100'000;
};

struct CanonicalXmlWriter {
    explicit CanonicalXmlWriter(lib::CompileBudget& budget_ref, XmlLiteralLimits limits_in)
        : budget(budget_ref), limits(limits_in) {}

    std::string output;
    BindingStack namespace_scopes;
    BindingStack source_namespaces;
    BindingStack declared_namespaces;
    std::vector<OpenElement> elements;
    lib::CompileBudget& budget;
    XmlLiteralLimits limits;
    uint64_t node_count = 0;
    bool root_started = false;
};

// ---- error helpers shared by the XML literal files ----------------------

inline common::Failure<lib::EncodedError> not_well_formed() {
    return common::fail(lib::literal_refusal_error(lib::LiteralRefusal::xml_not_well_formed, kNotWellFormed));
}

// Adds a + b + c under an overflow message.
lib::EncodedResult<uint64_t> checked_sum(std::initializer_list<uint64_t> terms, std::string_view overflow);

}  // namespace tarnwick::encoded::xml_literal
