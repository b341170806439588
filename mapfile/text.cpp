/*
 * Writes map texts and u32 arrays little-endian into a write stream, and decodes map byte strings
 * to UTF-16. WriteTextUnits cuts a text with StoredTextLength, then writes its u16 count and the
 * units through WriteUnits. WriteWideString first pads to an even position. CTextEncoder keeps a
 * code-page table (null meaning UTF-8) and one buffer, so each Decode overwrites the text the last
 * one returned.
 */
#include "mapfile/text.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace ZorvaneMap {

size_t StoredTextLength(const char16_t* units, size_t n) {
  if (n <= kMaxTextUnits) return n;
  // For n = 70000 this keeps 65535 units, or 65534 when unit index 65534 is a high surrogate.
  n = kMaxTextUnits;
  // A high surrogate as the last stored unit would lose its partner.
  if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) n--;
  return n;
}

void WriteUnits(CWriteStream& stream, const char16_t* units, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    stream.Write(units, 2 * static_cast<uint64_t>(n));
  } else {
    // Big-endian hosts swap through this chunk, up to 256 units per write, low byte first.
    uint8_t chunk[512];
    while (n > 0) {
      size_t k = n < sizeof chunk / 2 ? n : sizeof chunk / 2;
      for (size_t i = 0; i < k; i++) {
        chunk[2 * i] = static_cast<uint8_t>(units[i]);
        chunk[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
      }
      stream.Write(chunk, 2 * k);
      units += k;
      n -= k;
    }
  }
}

void WriteU32Array(CWriteStream& stream, const uint32_t* values, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    stream.Write(values, 4 * static_cast<uint64_t>(n));
  } else {
    for (size_t i = 0; i < n; i++) stream.WriteU32(values[i]);
  }
}

void WriteTextUnits(CWriteStream& stream, const char16_t* units, size_t n) {
  n = StoredTextLength(units, n);
  // The cast cannot truncate: StoredTextLength keeps n at or below 65535.
  stream.WriteU16(static_cast<uint16_t>(n));
  WriteUnits(stream, units, n);
}

void WriteZeros(CWriteStream& stream, uint64_t n) {
  static const uint8_t zeros[64] = {};
  while (n > 0) {
    uint64_t k = n < sizeof zeros ? n : sizeof zeros;
    stream.Write(zeros, k);
    n -= k;
  }
}

void AlignTo4(CWriteStream& stream) {
  // At position 13, misalign is 1, and three zeros bring the position to 16.
  uint64_t misalign = stream.GetPos() % 4;
  if (misalign) WriteZeros(stream, 4 - misalign);
}

void AlignTo2(CWriteStream& stream) {
  if (stream.GetPos() % 2) stream.WriteU8(0);
}

void WriteWideString(CWriteStream& stream, const CWideString& text) {
  AlignTo2(stream);
  WriteTextUnits(stream, text.GetText(), text.Length());
}

void CTextEncoder::SetCodePage(const char16_t* codePageTable) {
  if (!codePageTable) throw std::invalid_argument("no table for the map's code page");
  table = codePageTable;
}

const CWideString& CTextEncoder::Decode(const std::string& text) {
  if (!table) return DecodeUtf8(text);
  buffer.Clear();
  buffer.AppendSingleByte(text.data(), std::strlen(text.c_str()), table);  // a 0 byte ends the text
  return buffer;
}

const CWideString& CTextEncoder::DecodeUtf8(const std::string& text) {
  buffer.Clear();
  buffer.AppendUtf8(text.data(), std::strlen(text.c_str()));
  return buffer;
}

}  // namespace ZorvaneMap
