// The least cache sizes a table's catalog entry accepts, shared with the storage that sizes the
// caches from them.
#pragma once

#include <cstdint>

namespace nox {

// The least MAX ROW, INDEX, BLOB and PUBLISH BUFFER SIZE of a table, in bytes.
inline constexpr int32_t MinRowBufferSize = 4096;
inline constexpr int32_t MinIndexBufferSize = 8192;
inline constexpr int32_t MinBlobBufferSize = 4096;
inline constexpr int32_t MinPublishBufferSize = 4096;

}  // namespace nox
