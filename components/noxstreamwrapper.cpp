// The stream wrapper's forwarding operations.
#include "noxstreamwrapper.h"

namespace nox {

int64_t TNOXStreamWrapper::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  // The check runs before forwarding, so the wrapped stream is not asked to handle an unknown
  // origin. A result of 0 therefore does not prove the stream stands at its start.
  if (Origin != orBeginning && Origin != orCurrent && Origin != orEnd) return 0;
  return FStream.Seek(Offset, Origin);
}

int32_t TNOXStreamWrapper::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  return FStream.Read(Buffer, Offset, Count);
}

int32_t TNOXStreamWrapper::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return FStream.Write(Buffer, Offset, Count);
}

}  // namespace nox
