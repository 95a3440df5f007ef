// Texts sorted eight bytes at a time. A group's common prefix is found by
// one walk against its first text, so a prefix shared by the whole group
// costs one pass instead of a comparison per sort step; each text's next
// eight bytes become a big-endian key, and a tag records how many bytes were
// left (nine meaning more than eight), so that a text that ends sorts before
// its extensions even when the key is padded with zero bytes.
//
// A large group is put in order by a stable radix sort on the tag and the
// key's bytes, least significant first, rather than by comparisons: a group
// always lists its texts by ascending position (the whole list does, and a
// stable pass keeps ties in the order they came), so the stable sort gives
// exactly the order that comparing the position last would. A byte that every
// text of the group shares costs no pass, and in canonical records most key
// bytes are shared.
#include "common/text_order.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/little_endian.hpp"

namespace tarnwick::common {

namespace {

struct Keyed {
    uint64_t key;
    uint32_t left;  // bytes from the key's offset, at most 9
    uint32_t position;
};

struct Group {
    size_t begin;
    size_t end;
    size_t depth;  // every text of the group is longer than this
};

uint64_t key_at(std::string_view text, size_t offset) {
    if (offset < text.size() && text.size() - offset >= 8) return load_u64_big_endian(text.data() + offset);
    unsigned char bytes[8] = {};
    if (offset < text.size()) std::memcpy(bytes, text.data() + offset, std::min<size_t>(8, text.size() - offset));
    uint64_t key = 0;
    for (unsigned char b : bytes) key = (key << 8) | b;
    return key;
}

bool before(const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.left != b.left) return a.left < b.left;
    return a.position < b.position;
}

// Below this many texts a comparison sort costs less than the radix
// passes' counting.
constexpr size_t kRadixThreshold = 128;

// The digit of `k` in pass `pass`: pass 0 is the tag, passes 1 to 8 the
// key's bytes from the least significant.
inline size_t digit(const Keyed& k, size_t pass) {
    return pass == 0 ? k.left : static_cast<size_t>((k.key >> (8 * (pass - 1))) & 0xff);
}

// Orders [begin, end) of `items` by key, then tag, keeping the incoming
// order of ties; `scratch` is room for the group.
void radix_sort_group(Keyed* begin, Keyed* end, std::vector<Keyed>& scratch) {
    constexpr size_t kPasses = 9;
    const size_t n = static_cast<size_t>(end - begin);
    size_t counts[kPasses][256] = {};
    for (const Keyed* k = begin; k != end; ++k) {
        ++counts[0][k->left];
        uint64_t key = k->key;
        for (size_t pass = 1; pass < kPasses; ++pass, key >>= 8) ++counts[pass][key & 0xff];
    }
    if (scratch.size() < n) scratch.resize(n);
    Keyed* from = begin;
    Keyed* to = scratch.data();
    for (size_t pass = 0; pass < kPasses; ++pass) {
        size_t* count = counts[pass];
        // A digit all texts share leaves the order as it is.
        if (count[digit(*from, pass)] == n) continue;
        size_t next = 0;
        for (size_t d = 0; d < 256; ++d) {
            const size_t c = count[d];
            count[d] = next;
            next += c;
        }
        for (const Keyed* k = from; k != from + n; ++k) to[count[digit(*k, pass)]++] = *k;
        std::swap(from, to);
    }
    if (from != begin) std::copy(from, from + n, begin);
}

}  // namespace

void order_texts(std::span<const std::string_view> texts, std::vector<uint32_t>& order) {
    // Positions are 32-bit: more texts than that is a length no list may
    // reach, reported as the callers report a failed allocation.
    if (texts.size() > UINT32_MAX) throw std::length_error("text order exceeds u32 positions");
    std::vector<Keyed> items(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) items[i].position = static_cast<uint32_t>(i);
    std::vector<Keyed> scratch;
    std::vector<Group> groups;
    if (items.size() > 1) groups.push_back({0, items.size(), 0});
    while (!groups.empty()) {
        const Group g = groups.back();
        groups.pop_back();
        const std::string_view first = texts[items[g.begin].position];
        size_t common = first.size() - std::min(first.size(), g.depth);
        // The texts lie wherever their owners put them: each walk asks for
        // a text a few places ahead, so that its bytes are near when needed.
        constexpr size_t kAhead = 8;
        auto prefetch = [&](size_t i, size_t offset) {
            if (i < g.end) {
                const std::string_view t = texts[items[i].position];
                if (offset < t.size()) __builtin_prefetch(t.data() + offset);
            }
        };
        for (size_t i = g.begin + 1; i < g.end && common > 0; ++i) {
            prefetch(i + kAhead, g.depth);
            const std::string_view t = texts[items[i].position];
            const size_t limit = std::min(common, t.size() - std::min(t.size(), g.depth));
            const char* a = first.data() + g.depth;
            const char* b = t.data() + g.depth;
            size_t k = 0;
            // Eight bytes at a time while they agree, then byte by byte.
            while (k + 8 <= limit && std::memcmp(a + k, b + k, 8) == 0) k += 8;
            while (k < limit && a[k] == b[k]) ++k;
            common = k;
        }
        const size_t offset = g.depth + common;
        for (size_t i = g.begin; i < g.end; ++i) {
            prefetch(i + kAhead, offset);
            const std::string_view t = texts[items[i].position];
            items[i].key = key_at(t, offset);
            items[i].left = static_cast<uint32_t>(std::min<size_t>(9, t.size() - std::min(t.size(), offset)));
        }
        if (g.end - g.begin >= kRadixThreshold)
            radix_sort_group(items.data() + g.begin, items.data() + g.end, scratch);
        else
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(g.begin),
                      items.begin() + static_cast<std::ptrdiff_t>(g.end), before);
        // Texts that tie on all eight bytes and go on are not yet ordered
        // among themselves; texts that end within the key and tie are equal.
        for (size_t i = g.begin; i < g.end;) {
            size_t j = i + 1;
            while (j < g.end && items[j].key == items[i].key && items[j].left == items[i].left) ++j;
            if (j - i > 1 && items[i].left == 9) groups.push_back({i, j, offset + 8});
            i = j;
        }
    }
    order.clear();
    order.reserve(items.size());
    for (const Keyed& k : items) order.push_back(k.position);
}

}  // namespace tarnwick::common
