/*
 * Each test writes a layer configuration text into one shared temporary directory through
 * WriteTemp, loads it with LoadLayersConfig into a fresh CLayersConfig, and then checks two
 * results. The first is the level table, read through Levels. The second is the per-kind type
 * ranges, read through Find or the HasRange assertion. Tests give their files distinct names
 * because they all write into that same directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/layersconfig.h"
#include "support/testutil.h"

namespace {

std::string WriteTemp(const char* name, const std::string& text) {
  // The directory is created once per process, on the first call. Every later call writes into it,
  // so equal names overwrite each other's files.
  static const std::string dir = TestUtil::MakeTempDir("layers");
  TestUtil::WriteFile(dir + name, text);
  return dir + name;
}

// Copying the levels into a std::vector lets EXPECT_EQ compare them with a literal vector and
// print both sides on failure.
std::vector<int> Levels(const CLayersConfig& c) { return std::vector<int>(c.levels.begin(), c.levels.end()); }

::testing::AssertionResult HasRange(const CLayersConfig& c, TLayerKind kind, uint32_t type, int from, int to) {
  // Returning an AssertionResult makes a failure say which case went wrong: a type that Find
  // cannot find (printed in hex) or the range it actually holds.
  const TLayerRange* r = c.Find(kind, type);
  if (!r) return ::testing::AssertionFailure() << "type " << std::hex << type << " missing";
  if (r->from != from || r->to != to)
    return ::testing::AssertionFailure() << "range " << int(r->from) << "-" << int(r->to);
  return ::testing::AssertionSuccess();
}

TEST(LayersConfig, DocumentedExample) {
  CLayersConfig c;
  std::string path = WriteTemp("example.txt",
                               "level0=24\nlevel1=22\nlevel2=20\n[POI]\n2a00,0,1\n2a00,1,1\n[polyline]\n1,0,2\n");
  ASSERT_TRUE(LoadLayersConfig(c, path.c_str()));
  EXPECT_EQ(Levels(c), (std::vector<int>{24, 22, 20}));
  EXPECT_TRUE(HasRange(c, LayerPoi, 0x2a00, 0, 1));  // the first line of a type wins
  EXPECT_EQ(c.Find(LayerPolyline, 1), nullptr);        // 2 + 1 is not below 3
  EXPECT_EQ(c.Find(LayerPolygon, 0x2a00), nullptr);
  EXPECT_TRUE(c.InUse());
}

// Each case gives the text, whether loading should succeed, and the level table expected even when
// loading fails. In "level5=20", for example, levels 0 to 4 are expected to stay 0, so the table
// has six entries.
TEST(LayersConfig, LevelTables) {
  struct TCase {
    const char* text;
    bool loads;
    std::vector<int> levels;
  } cases[] = {
      {"level0=24\n", false, {24}},
      {"level5=20\n", true, {0, 0, 0, 0, 0, 20}},
      {"level0=24\nlevel1=0\nlevel1=256\nlevel-1=3\nlevels=3\n", false, {24}},
      {"level0=24\nlevel1=22\nlevel1=21\n", true, {24, 21}},  // a later line overwrites
      {"LEVEL0=24\r\nLevel1 = 22\r\n", true, {24, 22}},
      {"level256=3\nlevel0=1\nlevel1=2\n", true, {1, 2}},
      {"\xEF\xBB\xBFlevel0=24\nlevel1=22\n", true, {24, 22}},  // a byte-order mark is skipped
      {"; level0=24\nlevel0=24\nlevel1=18\n", true, {24, 18}},
      {"", false, {}},
  };
  int i = 0;
  for (const TCase& t : cases) {
    CLayersConfig c;
    // The counter gives each case its own file name in the shared directory.
    std::string path = WriteTemp(("levels" + std::to_string(i++)).c_str(), t.text);
    EXPECT_EQ(LoadLayersConfig(c, path.c_str()), t.loads) << t.text;
    EXPECT_EQ(Levels(c), t.levels) << t.text;
  }
}

// The table lines run from rejected ones to accepted ones. A section header the loader does not
// know stops type lines from counting until a known header comes again, and table names match in
// any case.
TEST(LayersConfig, TableLines) {
  CLayersConfig c;
  std::string path = WriteTemp("tables.txt",
                               "level0=24\nlevel1=22\nlevel2=20\n"
                               "[polygon]\n"
                               "1,0,-1\n"           // would wrap an unsigned check to level 255
                               "2,1,0\n"            // backwards
                               "3,-1,1\n"           // negative from
                               "4,0,1,junk\n"       // extra text after the three numbers is ignored
                               "5 ,0,1\n"           // no blank allowed before ','
                               "0x6,1,1\n"          // hexadecimal with prefix
                               "1ffffffff,0,1\n"    // not a 32-bit type
                               "ffffffff,0,0\n"
                               "7,0\n"
                               "[other]\n"
                               "8,0,1\n"            // no table selected
                               "level3=18\n"        // counts again once deselected
                               "[POLYGON]\n"
                               "9,0,2\n");
  ASSERT_TRUE(LoadLayersConfig(c, path.c_str()));
  EXPECT_EQ(Levels(c), (std::vector<int>{24, 22, 20, 18}));
  EXPECT_EQ(c.Find(LayerPolygon, 1), nullptr);
  EXPECT_EQ(c.Find(LayerPolygon, 2), nullptr);
  EXPECT_EQ(c.Find(LayerPolygon, 3), nullptr);
  EXPECT_TRUE(HasRange(c, LayerPolygon, 4, 0, 1));
  EXPECT_EQ(c.Find(LayerPolygon, 5), nullptr);
  EXPECT_TRUE(HasRange(c, LayerPolygon, 6, 1, 1));
  EXPECT_TRUE(HasRange(c, LayerPolygon, 0xffffffffu, 0, 0));
  EXPECT_EQ(c.Find(LayerPolygon, 7), nullptr);
  EXPECT_EQ(c.Find(LayerPolygon, 8), nullptr);
  EXPECT_TRUE(HasRange(c, LayerPolygon, 9, 0, 2));  // checked against the longer table
}

TEST(LayersConfig, LongLineComesInPieces) {
  // A long line is cut at the end of the 1024-byte buffer; the rest comes
  // as a line of its own, here a valid level line (10 + 1014 = 1024).
  std::string line(1014, 'x');
  line += "level1=22";
  CLayersConfig c;
  // The first line takes 10 bytes ("level0=24\n"). That puts the cut exactly after the 1014 filler
  // bytes of the second line.
  std::string path = WriteTemp("long.txt", "level0=24\n" + line + "\n");
  ASSERT_TRUE(LoadLayersConfig(c, path.c_str()));
  EXPECT_EQ(Levels(c), (std::vector<int>{24, 22}));
}

TEST(LayersConfig, MissingFileAndReset) {
  CLayersConfig c;
  // A newly made directory holds no "none.txt", so loading must fail for a missing file.
  EXPECT_FALSE(LoadLayersConfig(c, (TestUtil::MakeTempDir("layers-none") + "none.txt").c_str()));
  std::string path = WriteTemp("reset.txt", "level0=24\nlevel1=22\n[poi]\n10,0,0\n");
  ASSERT_TRUE(LoadLayersConfig(c, path.c_str()));
  EXPECT_TRUE(HasRange(c, LayerPoi, 0x10, 0, 0));
  // After the reset the earlier ranges are gone and InUse turns false. The same object can then be
  // loaded again.
  c.ResetLayersConfig();
  EXPECT_FALSE(c.InUse());
  EXPECT_EQ(c.Find(LayerPoi, 0x10), nullptr);
}

}  // namespace
