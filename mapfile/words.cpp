/*
 * Collects the words of texts into a case-folded index. Each distinct word keeps a list of 32-bit
 * references, a record offset with the kind in bit 31, and is found through an AVL map whose nodes
 * hold only an index into the word array and compare by that word's units. AddWordsToIndex splits
 * and folds text and files each word through InsertWord. WriteWordIndex walks the map in order and
 * writes the entries and a table of their offsets. References may arrive in any order and repeat,
 * because they are sorted and de-duplicated at write time.
 */
#include "mapfile/words.h"

#include <algorithm>

#include "mapfile/text.h"

namespace ZorvaneMap {

namespace {

// Unsigned unit order; a prefix sorts first.
int CompareUnits(const char16_t* a, size_t na, const char16_t* b, size_t nb) {
  // Example: "ab" against "abc" gives -1, and "b" against "abc" gives 1.
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

bool IsAsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

bool IsWordSeparator(char16_t c) {
  // ASCII units other than digits and letters separate words; unit 0 is not a separator here, and
  // AddWordsToIndex takes it as the end of the text. Above ASCII only the general punctuation
  // block and the three listed Latin-1 units separate, so other letters stay inside words.
  if (c >= 1 && c <= 0x7F) return !IsAsciiAlnum(c);
  return (c >= 0x2000 && c <= 0x206F) || c == 0x00AB || c == 0x00B7 || c == 0x00BB;
}

// Compares a string key with a stored word, so Find needs no CWideString to be built.
int CWordIndex::TCompare::operator()(const std::u16string_view& key, const TNodeValue& v) const {
  const CWideString& w = (*words)[v.index].word;
  return CompareUnits(key.data(), key.size(), w.GetText(), w.Length());
}

int CWordIndex::TCompare::operator()(const TNodeValue& a, const TNodeValue& b) const {
  const CWideString& w = (*words)[a.index].word;
  return (*this)(std::u16string_view(w.GetText(), w.Length()), b);
}

CWordIndex::CWordIndex() : pool(1000), map(&pool, TCompare{&words}) {}

void CWordIndex::Clear() {
  map.Clear();
  words.Free();
}

TWordRefs& CWordIndex::InsertWord(const char16_t* word, size_t n) {
  std::u16string_view key(word, n);
  // The map holds indexes, not pointers into words, so growth of the array leaves nodes valid; the
  // returned reference lasts only until the next insert.
  if (TMap::TNode* node = map.Find(key)) return words[node->value.index];
  words.EmplaceBack();
  words.Back().word.Assign(word, n);
  map.InsertUnique(key, TNodeValue{static_cast<uint32_t>(words.Size() - 1)});
  return words.Back();
}

void CWordIndex::AddWordsToIndex(const char16_t* text, size_t n, uint32_t offset, uint32_t kind) {
  // kind is 0 or 1 and offset stays below 2^31; a kind of 1 sets bit 31.
  const uint32_t ref = offset | kind << 31;
  size_t i = 0;
  for (;;) {
    while (i < n && text[i] != 0 && IsWordSeparator(text[i])) i++;
    if (i >= n || text[i] == 0) return;
    scratch.Clear();
    while (i < n && text[i] != 0 && !IsWordSeparator(text[i])) {
      char16_t u = FoldCase(text[i++]);
      // After folding, one unit is mapped onto another, so both spellings share one entry.
      scratch.AppendChar(u == 0x0451 ? char16_t(0x0435) : u);
    }
    // The key is the word as stored, so that two words cut to the same
    // 65535 units share one entry.
    size_t stored = StoredTextLength(scratch.GetText(), scratch.Length());
    InsertWord(scratch.GetText(), stored).refs.PushBack(ref);
  }
}

void CWordIndex::AddTitleWords(CTextEncoder& encoder, const std::string& title, uint32_t offset, uint32_t kind) {
  if (title.empty()) return;
  AddWordsToIndex(encoder.Decode(title), offset, kind);
}

void CWordIndex::WriteWordIndex(CWriteStream& stream) {
  const uint64_t start = stream.GetPos();
  stream.WriteU32(0);
  CReallocArray<uint32_t> table;
  table.Reserve(words.Size());
  for (TMap::TNode* node = map.First(); node; node = TMap::Next(node)) {
    TWordRefs& w = words[node->value.index];
    // The entry offset is taken before its alignment byte, so the table points at that byte.
    table.PushBack(static_cast<uint32_t>(stream.GetPos()));
    AlignTo2(stream);
    WriteTextUnits(stream, w.word.GetText(), w.word.Length());
    // Sorted and de-duplicated in place, so the written lists ascend without repeats.
    std::sort(w.refs.begin(), w.refs.end());
    w.refs.Resize(static_cast<size_t>(std::unique(w.refs.begin(), w.refs.end()) - w.refs.begin()));
    AlignTo4(stream);
    stream.WriteU32(static_cast<uint32_t>(w.refs.Size()));
    WriteU32Array(stream, w.refs.data, w.refs.Size());
  }
  const uint64_t tablePos = stream.GetPos();
  // The placeholder at start is patched with the table position, and writing then resumes at that
  // position.
  stream.Seek(start);
  stream.WriteU32(static_cast<uint32_t>(tablePos));
  stream.Seek(tablePos);
  stream.WriteU32(static_cast<uint32_t>(table.Size()));
  WriteU32Array(stream, table.data, table.Size());
}

}  // namespace ZorvaneMap
