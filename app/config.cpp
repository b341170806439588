/*
 * Reads a key = value configuration file into a list of items and turns the known keys into
 * converter settings. Load only splits the file into lines and items. LoadConfig then resets every
 * setting, gathers the repeatable map and tiles keys, and looks up each single key with Find. It
 * reports bad values through two exception types that only it catches. Find and the list loop mark
 * items as used, so any key left unmarked at the end is logged as a wrong parameter, but the load
 * still succeeds.
 */
#include "app/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/dirutil.h"
#include "core/log.h"
#include "core/streams.h"

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) begin++;
  while (end > begin && IsBlank(end[-1])) end--;
  return std::string(begin, end);
}

// A configuration error: the offending key, or a message printed as it is.
struct TBadValue {
  std::string key;
};
struct TConfigMessage {
  const char* text;
};

}  // namespace

TConfigItem* CConfigFile::AddItem() { return items.EmplaceBack(); }

bool CConfigFile::Load(const char* path) {
  try {
    CFileReadStream stream(CBufReadStream::kWholeStream);
    if (!stream.Open(path)) return false;
    // A UTF-8 byte order mark is skipped: the first three bytes are read, and if they are anything
    // else the stream goes back to the start.
    if (stream.GetRemaining() >= 3) {
      const uint8_t* bom = stream.GetData(3);
      if (!(bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) stream.Seek(0);
    }
    while (char* line = stream.ReadLine()) {
      // A comment marker counts only as the very first character of a line, before any leading
      // blanks are skipped.
      if (line[0] == '#' || line[0] == ';') continue;
      while (*line && IsBlank(*line)) line++;
      if (!*line) continue;
      char* eq = std::strchr(line, '=');
      // A non-blank line with no '=', or with '=' as its first non-blank character, fails the
      // whole load; the items read before it stay in the list.
      if (!eq || eq == line) return false;
      TConfigItem* item = AddItem();
      // Example: the line "  Compress = 0 " gives the key "Compress" and the value "0".
      item->key = Trim(line, eq);
      item->value = Trim(eq + 1, eq + std::strlen(eq));
    }
    return true;
  } catch (const TStreamException&) {
    return false;
  }
}

TConfigItem* CConfigFile::Find(const char* key) {
  TConfigItem* first = nullptr;
  for (TConfigItem& item : items) {
    // Every item with this key, compared case-insensitively, is marked used, so duplicates are
    // never reported later. The first match wins, and it counts as absent when its value is empty.
    if (Platform::StrICmp(item.key.c_str(), key) != 0) continue;
    item.used = true;
    if (!first) first = &item;
  }
  return first && !first->value.empty() ? first : nullptr;
}

bool CConfigFile::GetBool(const char* key, bool* out) {
  TConfigItem* item = Find(key);
  if (!item) return false;
  const char* text = item->value.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  // Only a value that parses completely as 0 or 1 passes. A value such as "true" or "2" throws
  // TBadValue, which only LoadConfig catches.
  if (errno == ERANGE || end == text || *end || (v != 0 && v != 1)) throw TBadValue{item->key};
  *out = v == 1;
  return true;
}

void CConverterConfig::ResetConfig() {
  file.items.Free();
  mapInputs.Free();
  tileInputs.Free();
  outputDirectory.clear();
  layers.ResetLayersConfig();
  tags.Reset();
  subdirs = false;
  compress = true;
  generalize = false;
  removeJitters = false;
  removeDupes = false;
  atlasMode = AtlasModeInput;
  url.clear();
  onlyLegalSpeed = false;
}

bool CConverterConfig::LoadConfig(const char* path) {
  // The reset comes first because Load appends to the item list; without it, a second load would
  // keep items and settings from the first.
  ResetConfig();
  if (!file.Load(path)) {
    g_Log.PrintText("Error loading config file.");
    return false;
  }
  try {
    for (TConfigItem& item : file.items) {
      CReallocArray<std::string>* list = nullptr;
      if (Platform::StrICmp(item.key.c_str(), "map") == 0) list = &mapInputs;
      if (Platform::StrICmp(item.key.c_str(), "tiles") == 0) list = &tileInputs;
      if (!list) continue;
      item.used = true;
      // Empty map or tiles entries are marked used but add nothing to the list.
      if (!item.value.empty()) list->PushBack(item.value);
    }
    if (TConfigItem* item = file.Find("output")) {
      outputDirectory = item->value;
      // The stored directory always ends in a separator: for example, "out" becomes "out/".
      if (!EndsWithSeparator(outputDirectory)) outputDirectory += '/';
    }
    if (TConfigItem* item = file.Find("atlas")) {
      const char* v = item->value.c_str();
      if (Platform::StrICmp(v, "none") == 0) {
        atlasMode = AtlasModeNone;
      } else if (Platform::StrICmp(v, "input") == 0) {
        atlasMode = AtlasModeInput;
      } else if (Platform::StrICmp(v, "output") == 0) {
        atlasMode = AtlasModeOutput;
      } else {
        // Any atlas value other than none, input or output, in any letter case, fails the load.
        throw TBadValue{"atlas"};
      }
    }
    // A missing or empty key leaves the default that ResetConfig set.
    file.GetBool("subdirs", &subdirs);
    file.GetBool("compress", &compress);
    file.GetBool("generalize", &generalize);
    file.GetBool("removeDupes", &removeDupes);
    file.GetBool("removeJitters", &removeJitters);
    if (TConfigItem* item = file.Find("tags")) {
      if (!LoadTagsConfig(tags, item->value.c_str())) throw TConfigMessage{"Error loading tags config."};
    }
    if (TConfigItem* item = file.Find("layers")) {
      if (!LoadLayersConfig(layers, item->value.c_str())) throw TConfigMessage{"Error loading layers config."};
    }
    if (TConfigItem* item = file.Find("url")) url = item->value;
    file.GetBool("onlyLegalSpeed", &onlyLegalSpeed);
  } catch (const TBadValue& bad) {
    g_Log.Print("Bad \"%s\" value.", bad.key.c_str());
    return false;
  } catch (const TConfigMessage& message) {
    g_Log.PrintText(message.text);
    return false;
  }
  // Unknown keys only produce a warning; the load still returns true.
  for (const TConfigItem& item : file.items) {
    if (!item.used) g_Log.Print("Wrong param \"%s\".", item.key.c_str());
  }
  return true;
}
