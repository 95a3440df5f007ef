// The byte sink every canonical JSON digest of the program is written into:
// the program digest of session construction and of the parity probe, and
// the component digests of the compiler manifest. The canonical text is
// never held whole; it passes through here in small writes and is hashed,
// counted against an optional byte limit and, every 8,192 bytes, reported to
// a compile checkpoint so that cancelling a long digest is prompt whatever
// the record sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/sha256.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::permanent_program {

inline constexpr uint64_t kDigestCheckpointStride = 8192;

// The checkpoint names a stream may poll.
inline constexpr std::string_view kProgramDigestCheckpoint = "permanent-program-digest";
inline constexpr std::string_view kManifestComponentCheckpoint = "compiler-manifest-component";
inline constexpr std::string_view kManifestDigestCheckpoint = "compiler-manifest-digest";

class ProgramDigestStream final : public rules::IrTextSink {
public:
    // `checkpoints` may be null: a stream without a checkpoint hook.
    ProgramDigestStream(std::string_view checkpoint_name, lib::CompileCheckpointContext* checkpoints,
                        std::optional<uint64_t> byte_limit);

    // Hashes `bytes` without counting them; the caller then sets the chunk
    // position (the compiler digest's domain tag).
    void absorb_prefix(std::string_view bytes);
    void set_chunk_position(uint64_t position) { chunk_position_ = position % kDigestCheckpointStride; }

    // Accepts n bytes: refuses after a checkpoint failed, on a byte count
    // that overflows or passes the limit (a count equal to the limit is
    // accepted), and stops hashing at a checkpoint that fails. A write of no
    // bytes always succeeds.
    lib::EncodedStatus write_bytes(std::string_view bytes);
    bool write(std::string_view bytes) override;

    // Completes the SHA-256 of everything accepted.
    common::Sha256Digest finish() &&;

    // The failure of the last refused write, for writers that only learn
    // that the sink refused.
    const std::optional<lib::EncodedError>& last_failure() const { return last_failure_; }
    // The checkpoint's error, taken out: reported unchanged by the caller.
    std::optional<lib::NativeError> take_control_failure();

    std::optional<uint64_t> byte_limit() const { return byte_limit_; }
    uint64_t byte_count() const { return byte_count_; }
    uint64_t chunk_position() const { return chunk_position_; }
    bool failed() const { return failed_; }
    bool has_control_failure() const { return control_failure_.has_value(); }

private:
    lib::EncodedStatus refuse(const char* message);

    std::optional<uint64_t> byte_limit_;
    std::optional<lib::NativeError> control_failure_;
    lib::CompileCheckpointContext* checkpoint_context_;
    std::string_view checkpoint_name_;
    common::Sha256State hash_;
    uint64_t chunk_position_ = 0;
    uint64_t byte_count_ = 0;
    bool failed_ = false;
    std::optional<lib::EncodedError> last_failure_;
};

}  // namespace tarnwick::encoded::permanent_program
