// The digest stream's write: count and limit first (so a refused write
// hashes nothing), then the bytes in pieces that end on every multiple of
// the checkpoint stride, with one checkpoint per full stride. A checkpoint
// that fails is parked for the caller, who reports it unchanged, and every
// later write is refused.
#include "encoded/permanent_program/digest_stream.hpp"

#include <algorithm>

namespace tarnwick::encoded::permanent_program {

ProgramDigestStream::ProgramDigestStream(std::string_view checkpoint_name, lib::CompileCheckpointContext* checkpoints,
                                         std::optional<uint64_t> byte_limit)
    : byte_limit_(byte_limit), checkpoint_context_(checkpoints), checkpoint_name_(checkpoint_name) {}

void ProgramDigestStream::absorb_prefix(std::string_view bytes) { common::sha256_update(hash_, bytes); }

lib::EncodedStatus ProgramDigestStream::refuse(const char* message) {
    lib::EncodedError error = lib::encoded_invariant_error(message);
    last_failure_ = error;
    return common::fail(std::move(error));
}

lib::EncodedStatus ProgramDigestStream::write_bytes(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (control_failure_) return refuse("permanent-program digest control already failed");
    uint64_t new_count = 0;
    if (__builtin_add_overflow(byte_count_, static_cast<uint64_t>(bytes.size()), &new_count)) {
        failed_ = true;
        return refuse("permanent-program digest byte count overflowed");
    }
    if (byte_limit_ && new_count > *byte_limit_) {
        failed_ = true;
        return refuse("permanent-program digest byte limit was exceeded");
    }
    byte_count_ = new_count;
    while (!bytes.empty()) {
        const uint64_t room = kDigestCheckpointStride - chunk_position_;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(room, bytes.size()));
        common::sha256_update(hash_, bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        chunk_position_ += piece;
        if (chunk_position_ == kDigestCheckpointStride) {
            chunk_position_ = 0;
            if (checkpoint_context_) {
                lib::NativeStatus polled = lib::poll_compile_checkpoint(*checkpoint_context_, checkpoint_name_);
                if (!polled.ok()) {
                    control_failure_ = std::move(polled).error();
                    return refuse("permanent-program digest was interrupted");
                }
            }
        }
    }
    return {};
}

bool ProgramDigestStream::write(std::string_view bytes) { return write_bytes(bytes).ok(); }

common::Sha256Digest ProgramDigestStream::finish() && { return common::sha256_finalize(std::move(hash_)); }

std::optional<lib::NativeError> ProgramDigestStream::take_control_failure() {
    std::optional<lib::NativeError> taken = std::move(control_failure_);
    control_failure_.reset();
    return taken;
}

}  // namespace tarnwick::encoded::permanent_program
