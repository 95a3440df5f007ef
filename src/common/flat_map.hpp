// An ordered map kept as one sorted vector of its entries. The engine's maps
// from individual and data-value identifiers to nodes hold an entry per
// individual of the program, are built in key order and walked whole by the
// checks every query makes: a tree spends a node allocation per entry and a
// pointer chase per step of those walks, where the vector appends and reads
// its entries in a row. The interface is the part of std::map those maps use,
// with the same meaning; unlike std::map, inserting or erasing an entry
// invalidates iterators and references.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick::common {

template <class K, class V>
class FlatMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatMap() = default;
    FlatMap(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) emplace(entry.first, entry.second);
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    iterator find(const K& key) {
        auto it = lower(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    const_iterator find(const K& key) const {
        auto it = lower(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    bool contains(const K& key) const { return find(key) != end(); }
    size_t count(const K& key) const { return contains(key) ? 1 : 0; }

    V& at(const K& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    V& operator[](const K& key) { return emplace(key, V{}).first->second; }

    // Inserts unless the key is present, as std::map::emplace does.
    std::pair<iterator, bool> emplace(const K& key, V value) {
        auto it = lower(key);
        if (it != entries_.end() && it->first == key) return {it, false};
        return {entries_.emplace(it, key, std::move(value)), true};
    }
    // A key past the last one, the usual case, is appended.
    iterator emplace_hint(const_iterator hint, const K& key, V value) {
        if (hint == entries_.end() && (entries_.empty() || entries_.back().first < key)) {
            entries_.emplace_back(key, std::move(value));
            return std::prev(entries_.end());
        }
        return emplace(key, std::move(value)).first;
    }
    size_t erase(const K& key) {
        auto it = find(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }

    friend bool operator==(const FlatMap&, const FlatMap&) = default;

private:
    iterator lower(const K& key) {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const value_type& entry, const K& k) { return entry.first < k; });
    }
    const_iterator lower(const K& key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const value_type& entry, const K& k) { return entry.first < k; });
    }

    std::vector<value_type> entries_;
};

}  // namespace tarnwick::common
