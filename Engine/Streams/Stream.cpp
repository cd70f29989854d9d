// Default behaviour shared by every stream.

#include "Engine/CorvelStream.h"

namespace Corvel3D {

size_t Stream::GetLength() {
  const long position = Tell();
  if (position < 0 || !Seek(0, STREAM_SEEK_END))
    return 0;
  const long length = Tell();
  Seek(position, STREAM_SEEK_START);
  return length < 0 ? 0 : static_cast<size_t>(length);
}

bool Stream::SetModifiedTime(long) { return false; }

size_t Stream::GetRemaining() {
  const long position = Tell();
  if (position < 0)
    return 0;
  const size_t length = GetLength();
  return static_cast<size_t>(position) >= length ? 0 : length - static_cast<size_t>(position);
}

}  // namespace Corvel3D
