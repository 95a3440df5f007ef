// Generated documents for the profile tests that compare two ways of
// walking or finishing: each made from 4,096 bytes drawn from the caller's
// generator, so that a test's seed fixes its documents and the selections
// it draws after each.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "encoded/profile/limits.hpp"
#include "encoded_docs_fixture.hpp"
#include "encoded_document_generator.hpp"

namespace tarnwick::encoded::testing {

// Calls `visit(view, index)` for each of `count` generated documents that
// validates.
template <class Visit>
void for_each_generated_profile_document(std::mt19937& random, int count, Visit&& visit) {
    for (int index = 0; index < count; ++index) {
        std::vector<uint8_t> bytes(4096);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        tarnwick::testing::ByteReader in(bytes.data(), bytes.size());
        const EncodedDocument doc = tarnwick::testing::generate_encoded_document(in, {.max_roots = 40});
        auto view = validate(doc);
        if (view.ok()) visit(*view, index);
    }
}

// About half of roots 1 to `root_count`, included.
inline profile::ProfileRootSelection random_half_selection(uint64_t root_count, std::mt19937& random) {
    profile::ProfileRootSelection half;
    half.mode = RootSelectionMode::include;
    for (uint32_t r = 1; r <= root_count; ++r)
        if (random() % 2) half.roots.push_back(r);
    return half;
}

}  // namespace tarnwick::encoded::testing
