#pragma once
// Small helpers that the address expressions and the lookups share.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Sdb.h"

// A type record, or null.
inline SdbType* TypeOf(SdbDatabase* Database, int32_t Index) {
  return Database && Index >= 0 ? SdbTypeAt(&Database->Types, Index) : nullptr;
}

// Kinds 31 (qualified) and 32 (attributed) lead on through their second word.
inline bool LeadsOn(const SdbType* Type) { return Type->Kind == kTypeQualified || Type->Kind == kTypeAttributed; }

// The name up to its first '.', into Buffer (Size bytes); false when it does not fit.
inline bool BaseName(const char* Name, char* Buffer, size_t Size) {
  size_t n = std::strcspn(Name, ".");
  if (n >= Size) return false;
  std::memcpy(Buffer, Name, n);
  Buffer[n] = 0;
  return true;
}
