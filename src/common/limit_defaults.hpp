// The default values of the limits that recur across the compiler stages, the
// wire readers and the engine. Several meanings share one value today; each
// meaning has its own name so that a limits struct reads by what it bounds and
// one meaning can move without dragging the others along.
#pragma once

#include <cstdint>

namespace tarnwick::common {

// The bytes one compiler stage may own while it runs (512 MiB).
inline constexpr uint64_t kStageOwnedBytes = 536870912;
// The bytes of the manifest a compiler stage writes.
inline constexpr uint64_t kManifestBytes = 536870912;
// The work units one compiler stage may spend.
inline constexpr uint64_t kStageWork = 2000000000;
// The bytes of one input document (wire container, context) a reader accepts.
inline constexpr uint64_t kInputDocumentBytes = 536870912;
// The bytes of the string pool of one input container.
inline constexpr uint64_t kStringPoolBytes = 268435456;
// The entities, records or symbols of one kind read from one source.
inline constexpr uint32_t kSourceEntities = 16000000;
// The memory the role runtimes of one program may hold together.
inline constexpr uint64_t kRuntimeMemoryBytes = 536870912;

}  // namespace tarnwick::common
