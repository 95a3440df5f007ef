// Root selection by posting lists and the dispatch of roots to compiler
// handlers. A selection walk asks about every root index once, in ascending
// order, so the cursor is a merge of two ascending sequences: one list read
// per root, no search and no allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoded/columns.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded {

enum class RootSelectionMode : uint8_t { all = 0, include = 1, exclude = 2 };

// The mode a posting-mode byte from a caller names; nothing for a byte that
// names none, which each family refuses in its own words.
inline std::optional<RootSelectionMode> root_selection_mode_from_byte(uint8_t byte) {
    if (byte > static_cast<uint8_t>(RootSelectionMode::exclude)) return std::nullopt;
    return static_cast<RootSelectionMode>(byte);
}

// The two families differ only in the words of their messages.
struct PostingWords {
    std::string_view list_prefix;      // "encoded root " or "encoded profile root "
    std::string_view posting_label;    // "root posting" or "profile root posting"
    std::string_view index_overflow;   // "encoded root index overflowed" ...
};
inline constexpr PostingWords kRootPostingWords{"encoded root ", "root posting", "encoded root index overflowed"};
inline constexpr PostingWords kProfileRootPostingWords{"encoded profile root ", "profile root posting",
                                                       "encoded profile root index overflowed"};

template <class View>
struct RootPostingCursor {
    RootSelectionMode mode = RootSelectionMode::all;
    typename View::Handle list{};
    uint64_t byte_length = 0;
    uint64_t count = 0;
    uint64_t position = 0;
};

template <class View>
EncodedResult<RootPostingCursor<View>> parse_root_ids_with(const PostingWords& words,
                                                           const typename View::Handle& list, uint64_t byte_length,
                                                           uint64_t root_count, std::string_view name) {
    const std::string head = std::string(words.list_prefix) + std::string(name);
    if (byte_length % 4 != 0) return common::fail(lib::encoded_view_invalid_error(head + " contain a partial u32"));
    if (byte_length == 0) return common::fail(lib::encoded_view_invalid_error(head + " are empty"));
    uint64_t previous = 0;
    for (uint64_t j = 0; j < byte_length / 4; ++j) {
        TW_TRY_ASSIGN(uint32_t value, read_u32<View>(list, j, name));
        if (!(previous < value && value <= root_count))
            return common::fail(lib::encoded_view_invalid_error(head + " are not sorted unique in-range IDs"));
        previous = value;
    }
    RootPostingCursor<View> cursor;
    cursor.list = list;
    cursor.byte_length = byte_length;
    cursor.count = byte_length / 4;
    return cursor;
}

template <class View>
EncodedResult<RootPostingCursor<View>> parse_root_ids(const typename View::Handle& list, uint64_t byte_length,
                                                      uint64_t root_count, std::string_view name) {
    return parse_root_ids_with<View>(kRootPostingWords, list, byte_length, root_count, name);
}

template <class View>
EncodedResult<RootPostingCursor<View>> parse_profile_root_ids(const typename View::Handle& list, uint64_t byte_length,
                                                              uint64_t root_count, std::string_view name) {
    return parse_root_ids_with<View>(kProfileRootPostingWords, list, byte_length, root_count, name);
}

// True when root `index` is not selected.
template <class View>
EncodedResult<bool> next_root_posting_with(const PostingWords& words, RootPostingCursor<View>& cursor,
                                           uint64_t index) {
    if (cursor.mode == RootSelectionMode::all) return false;
    const bool include = cursor.mode == RootSelectionMode::include;
    if (cursor.position >= cursor.count) return include;
    TW_TRY_ASSIGN(uint32_t entry, read_u32<View>(cursor.list, cursor.position, words.posting_label));
    if (index == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error(words.index_overflow));
    if (entry == index + 1) {
        ++cursor.position;
        return !include;
    }
    return include;
}

template <class View>
EncodedResult<bool> next_root_posting(RootPostingCursor<View>& cursor, uint64_t index) {
    return next_root_posting_with<View>(kRootPostingWords, cursor, index);
}

template <class View>
EncodedResult<bool> next_profile_root_posting(RootPostingCursor<View>& cursor, uint64_t index) {
    return next_root_posting_with<View>(kProfileRootPostingWords, cursor, index);
}

// The handler of a validated root, by the root-constructor table.
EncodedResult<RootHandler> dispatch_root_handler(RootKind kind, uint16_t tag);
// The handler's word, or empty for a value that is no handler.
std::string_view root_handler_word(RootHandler handler);

}  // namespace tarnwick::encoded
