#pragma once
// Field-by-field reading and writing of the records of our stored formats, little-endian as the files
// are: GUIDs in Windows byte order, SYSTEMTIMEs, IEEE floats, short strings (a length byte and a field
// of fixed capacity, in the 8-bit code page) and fixed UTF-16 fields. Lengths read from a file are
// clamped to their field, so that a damaged length never reads into the next field.

#include "System.Guid.h"
#include "System.Streams.h"
#include "System.Time.h"

#include <string>
#include <string_view>

void WriteGuid(TStream& S, const TGUID& G);
TGUID ReadGuid(TStream& S);
void WriteSystemTime(TStream& S, const TSystemTime& T);
TSystemTime ReadSystemTime(TStream& S);
void WriteSingle(TStream& S, float Value);
float ReadSingle(TStream& S);
void WriteDouble(TStream& S, double Value);
double ReadDouble(TStream& S);
void WritePadding(TStream& S, int Count);
void SkipPadding(TStream& S, int Count);

// Capacity + 1 bytes. The text is converted to the code page and cut to Capacity bytes, or to
// MaxLength where a format writes fewer than its field holds.
void WriteShortString(TStream& S, std::string_view Utf8, int Capacity, int MaxLength = -1);
std::string ReadShortString(TStream& S, int Capacity);

// Units UTF-16 code units, zero-filled after the text. A text is cut to Units - 1 units, whole
// characters only, so that a reader always finds its terminator.
void WriteWideChars(TStream& S, std::string_view Utf8, int Units);
std::string ReadWideChars(TStream& S, int Units);
