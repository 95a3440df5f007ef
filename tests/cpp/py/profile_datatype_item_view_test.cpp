// The datatype checks through the item view under an embedded interpreter:
// on every node of a document, intact and damaged, both views give the same
// outcomes, rows, errors, charges and checkpoints.
#include <random>

#include "profile_datatype_transcript.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace profile_datatype_item_view_test {

using encoded::testing::EncodedDocument;
using py::Ref;

std::string transcript_both(const EncodedDocument& doc) {
    std::vector<Ref> keep;
    const std::string items = encoded::profile::testing::profile_datatype_transcript(item_view(doc, keep));
    EXPECT_FALSE(PyErr_Occurred());
    const std::string bytes =
        encoded::profile::testing::profile_datatype_transcript(encoded::testing::unchecked_view(doc));
    EXPECT_EQ(items, bytes);
    return bytes;
}

TEST(ProfileDatatypeItemView, BothViewsAnswerAlike) {
    const EncodedDocument doc = encoded::profile::testing::profile_datatype_writer().finish();
    const std::string transcript = transcript_both(doc);
    // The walk met every kind of check, and the invalid pattern decided.
    EXPECT_NE(transcript.find(" range 8 "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" definition ok urn:D <"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" literal ok "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("profile-datatype-pattern-work"), std::string::npos);
}

TEST(ProfileDatatypeItemView, DamagedColumnsAnswerAlike) {
    const EncodedDocument intact = encoded::profile::testing::profile_datatype_writer().finish();
    std::mt19937 random(38);
    for (int round = 0; round < 40; ++round) {
        EncodedDocument doc = intact;
        if (!damage_one_column(doc, random, round)) continue;
        transcript_both(doc);
    }
}

}  // namespace profile_datatype_item_view_test
}  // namespace tarnwick::testing
