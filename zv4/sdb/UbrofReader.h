#pragma once
// The UBROF reader: linked output as a stream of tagged records (modules, code bytes,
// segments, sources, line rows, names, types, symbols, scope blocks, memory descriptions),
// read once from start to end into the database being built. SdbReadUbrof (Sdb.h) is the
// dispatcher's entry; these are the parts the tests look at on their own.
#include <cstdint>

// The database's type index for a UBROF type number: basic type codes map to the basic
// types, codes from 100 are user types and pass unchanged, other codes give 0.
int32_t SdbUbrofType(uint32_t Code);

// Copies the length-prefixed text at Data (first byte = length) into Buffer, at most
// Size - 1 characters, and terminates it; the number of characters copied.
int32_t SdbUbrofName(char* Buffer, int32_t Size, const uint8_t* Data);
