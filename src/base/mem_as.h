// A typed view of memory that is aligned for its type by construction:
// pool blocks (8-byte aligned at least) and work areas carved from them at
// offsets that are multiples of the type's alignment. A cast from a byte
// pointer says nothing about the alignment; this one says that the carve
// guarantees it (a misaligned word access traps on the core, and the
// sanitizer build reports one on the host). Bytes that can sit at any
// offset (fields of stored records) are read and written with byteorder.h
// or memcpy instead. Any context.
#pragma once

template <class T>
inline T* mem_as(void* p) {
  return static_cast<T*>(p);
}
template <class T>
inline const T* mem_as(const void* p) {
  return static_cast<const T*>(p);
}
