// The .mp loader: the hand-written fixture map field by field, the error
// texts, and the load loop's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "polski/map.h"
#include "polski_testutil.h"

using namespace PolskiFormat;
using PolskiTest::kHeader;
using PolskiTest::LoadText;

namespace {

// Every Fixture test loads this one file, so editing fixture.mp changes what all four of them
// expect. ORLUMO_SOURCE_DIR must be defined by the build.
std::string FixturePath() { return std::string(ORLUMO_SOURCE_DIR) + "/tests/polski/data/fixture.mp"; }

// LoadFile returns nullptr on success and an error text otherwise. ASSERT_EQ therefore ends the
// test before Header is dereferenced on a failed load.
TEST(Loader, FixtureHeaderAndLists) {
  CMap map;
  std::string path = FixturePath();
  ASSERT_EQ(map.LoadFile(path.c_str(), nullptr), nullptr);
  // On success FileName holds the exact path given. ErrorTexts shows it stays empty after a
  // failure.
  EXPECT_EQ(map.FileName, path);
  const CHeaderSection& h = *map.Header;
  EXPECT_EQ(h.Name, "Fixture Map");
  EXPECT_EQ(h.CodePage, "1251");
  // Utf8Labels stays 0 because the header names a single-byte code page. CodePages lists which
  // values switch it on.
  EXPECT_EQ(map.Utf8Labels, 0);
  EXPECT_EQ(h.LblCoding, "9");
  EXPECT_EQ(h.Datum, "W84");
  EXPECT_EQ(h.Copyright, "(c) Fixture makers");
  EXPECT_EQ(h.Revision, "42");
  EXPECT_EQ(h.Country, "Freedonia");
  EXPECT_EQ(h.Region, "West");
  EXPECT_EQ(h.ElevationInFeet, 1);
  EXPECT_EQ(h.LeftSideTraffic, 1);
  // LevelCount is the size of Header->Levels. The zero in Levels[2] shows a level value of 0 is
  // kept as read and not rejected.
  ASSERT_EQ(map.LevelCount(), 4u);
  EXPECT_EQ(h.Levels[0], 24);
  EXPECT_EQ(h.Levels[1], 21);
  EXPECT_EQ(h.Levels[2], 0);
  EXPECT_EQ(h.Levels[3], 16);
  EXPECT_TRUE(h.Pairs.Empty());  // they pointed into the file buffer

  ASSERT_EQ(map.Countries.Size(), 2u);
  EXPECT_EQ(map.Countries[0], "Freedonia");
  EXPECT_EQ(map.Countries[1], "Sylvania East");
  ASSERT_EQ(map.Regions.Size(), 2u);
  EXPECT_EQ(map.Regions[0].Name, "West");
  // Region and city indexes in the file start at 1, while Parent is stored from 0. In ErrorTexts,
  // RegionIdx1=1 is the only valid index into a one-region list and 2 fails. So Parent 0 here is
  // the first country and Parent 1 the second.
  EXPECT_EQ(map.Regions[0].Parent, 0u);
  EXPECT_EQ(map.Regions[1].Name, "Coast");
  EXPECT_EQ(map.Regions[1].Parent, 1u);
  ASSERT_EQ(map.Cities.Size(), 2u);
  EXPECT_EQ(map.Cities[0].Name, "Capital");
  EXPECT_EQ(map.Cities[0].Parent, 0u);
  EXPECT_EQ(map.Cities[1].Name, "Port Town");
  EXPECT_EQ(map.Cities[1].Parent, 1u);
}

TEST(Loader, FixturePoints) {
  CMap map;
  // The comment below counts four POIs because the discarded open one is replaced rather than
  // added.
  ASSERT_EQ(map.LoadFile(FixturePath().c_str(), nullptr), nullptr);
  // POI, RGN10, RGN20 and the POI that replaced a discarded open one.
  ASSERT_EQ(map.POIs.Size(), 4u);
  const CPOI& p = *map.POI(0);
  EXPECT_EQ(p.Type, 0x2F06);
  EXPECT_EQ(p.Label, "Main Station");
  EXPECT_EQ(p.EndLevel, 2);
  EXPECT_EQ(p.CityIndex, 1);
  EXPECT_EQ(p.StreetDesc, "Harbour Road");
  EXPECT_EQ(p.Phone, "+1 555");
  EXPECT_EQ(p.Fax, "+1 556");
  EXPECT_EQ(p.Email, "a@b.c");
  EXPECT_EQ(p.Webpage, "http://x");
  EXPECT_EQ(p.Text, "first\nsecond");
  EXPECT_EQ(p.DontFind, 1);
  EXPECT_EQ(p.HouseNumber, "12a");
  EXPECT_EQ(p.Highway, "A1");
  EXPECT_EQ(p.OvernightParking, 1);
  ASSERT_EQ(p.Points.Size(), 2u);
  // Each point carries its own Level. One POI can therefore hold one position per level, here
  // levels 0 and 1.
  EXPECT_EQ(p.Points[0].Level, 0);
  EXPECT_EQ(p.Points[0].y, 45.5);
  EXPECT_EQ(p.Points[0].x, 10.25);
  EXPECT_EQ(p.Points[1].Level, 1);
  EXPECT_EQ(p.Points[1].y, 45.75);
  EXPECT_EQ(p.Points[1].x, 10.5);
  ASSERT_EQ(p.EntryPoints.Size(), 1u);
  EXPECT_EQ(p.EntryPoints[0].Position.y, 45.51);
  EXPECT_EQ(p.EntryPoints[0].Position.x, 10.26);
  EXPECT_EQ(p.EntryPoints[0].Text, "gate");
  ASSERT_EQ(p.OpeningHours.Size(), 2u);
  EXPECT_EQ(p.OpeningHours[0].Weekdays[0].First, 1);
  EXPECT_EQ(p.OpeningHours[0].Weekdays[0].Last, 5);
  EXPECT_EQ(p.OpeningHours[1].TimeSpans[0].End.Minutes, 780);

  EXPECT_EQ(map.POI(1)->Type, 0x6616);
  EXPECT_EQ(map.POI(1)->Label, "2641");
  EXPECT_EQ(map.POI(2)->Type, 0xB00);
  EXPECT_EQ(map.POI(2)->CityName, "Rotenboden");
  EXPECT_EQ(map.POI(2)->RegionName, "West");
  EXPECT_EQ(map.POI(2)->CountryName, "Freedonia");
  // This POI names its city, region and country instead of giving an index, so CityIndex stays -1.
  // ErrorTexts shows that giving both an index and a name is rejected.
  EXPECT_EQ(map.POI(2)->CityIndex, -1);
  EXPECT_EQ(map.POI(2)->Points[0].Level, 1);
  // Only the Type of the replacement POI is checked.
  EXPECT_EQ(map.POI(3)->Type, 2);
}

TEST(Loader, FixtureAreas) {
  CMap map;
  ASSERT_EQ(map.LoadFile(FixturePath().c_str(), nullptr), nullptr);
  ASSERT_EQ(map.Polygons.Size(), 2u);
  const CPolygon& a = *map.Polygon(0);
  EXPECT_EQ(a.Type, 0x10500);
  EXPECT_EQ(a.Label, "Lake");
  // Background and HouseNumber are area fields as well as POI fields. The writer test reads them
  // back after a round trip.
  EXPECT_EQ(a.Background, 1);
  EXPECT_EQ(a.HouseNumber, "7");
  ASSERT_EQ(a.EntryPoints.Size(), 1u);
  // An entry point without text is stored with an empty Text rather than being dropped.
  EXPECT_EQ(a.EntryPoints[0].Text, "");
  ASSERT_EQ(a.OpeningHours.Size(), 1u);
  // An end of 1440 minutes is kept as it is, not wrapped to 0.
  EXPECT_EQ(a.OpeningHours[0].TimeSpans[0].End.Minutes, 1440);
  // The hole came first: the outer ring moves in front of it.
  ASSERT_EQ(a.Geometry.Size(), 3u);
  // Ring 0 is the outer ring even though the file lists it second; its third point has x 10. The
  // level-1 ring stays after both level-0 rings, so reordering happens only within one level.
  EXPECT_EQ(a.Geometry[0].Level, 0);
  EXPECT_EQ(a.Geometry[0].IsHole, 0);
  EXPECT_EQ(a.Geometry[0].Points[2].x, 10);
  EXPECT_EQ(a.Geometry[1].Level, 0);
  EXPECT_EQ(a.Geometry[1].IsHole, 1);
  EXPECT_EQ(a.Geometry[1].Points[0].x, 2);
  EXPECT_EQ(a.Geometry[2].Level, 1);
  EXPECT_EQ(a.Geometry[2].Points.Size(), 3u);
  // The second area has a single ring, so it has nothing to reorder.
  EXPECT_EQ(map.Polygon(1)->Type, 0x13);
  EXPECT_EQ(map.Polygon(1)->Geometry.Size(), 1u);
}

// Checks polylines with their routing records. It also checks the id-sorted road list, and the
// restriction and lane records that refer to road and node ids.
TEST(Loader, FixtureLinesAndRoads) {
  CMap map;
  ASSERT_EQ(map.LoadFile(FixturePath().c_str(), nullptr), nullptr);
  ASSERT_EQ(map.Polylines.Size(), 3u);
  const CPolyline& l = *map.Polyline(0);
  EXPECT_EQ(l.Type, 6);
  EXPECT_EQ(l.Label, "Harbour Road");
  EXPECT_EQ(l.CityIndex, 0);
  EXPECT_EQ(l.EndLevel, 1);
  ASSERT_EQ(l.Geometry.Size(), 2u);
  EXPECT_EQ(l.Geometry[0].Points.Size(), 3u);
  EXPECT_EQ(l.Geometry[1].Level, 1);
  // Routing is nullptr for a polyline without road data (see Polyline(1)), so ASSERT_NE guards the
  // dereference below.
  ASSERT_NE(l.Routing, nullptr);
  const TRoadAttributes& r = *l.Routing;
  EXPECT_EQ(r.RoadId, 7u);
  EXPECT_EQ(r.SpeedClass, 3);
  EXPECT_EQ(r.RoadClass, 2);
  EXPECT_EQ(r.OneWay, 1);
  EXPECT_EQ(r.Toll, 0);
  // memcmp compares raw bytes, so each of the eight flags must be exactly 0 or 1, not just
  // nonzero.
  const uint8_t access[8] = {0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(r.AccessDenied, access, 8), 0);
  EXPECT_EQ(r.RouteParamExt, 1);
  EXPECT_EQ(r.LanesForward, 2);   // TurnLanes overrides TrafficLanes
  EXPECT_EQ(r.LanesBackward, 1);  // and so does TurnLanesBackward
  ASSERT_EQ(r.TurnLanesForward.Size(), 4u);
  // Separators are kept as list entries: the forward list has four entries, and entry 1 is
  // LaneSeparator.
  EXPECT_EQ(r.TurnLanesForward[1], LaneSeparator);
  ASSERT_EQ(r.TurnLanesBackward.Size(), 1u);
  EXPECT_EQ(r.TurnLanesBackward[0], LaneNone);
  EXPECT_EQ(r.LegalSpeed, 50);
  EXPECT_EQ(r.SpeedPairs[0][0], 10);
  EXPECT_EQ(r.SpeedPairs[1][1], 40);
  ASSERT_EQ(r.Nodes.Size(), 2u);
  EXPECT_EQ(r.Nodes[0].NodeId, 1000u);
  EXPECT_EQ(r.Nodes[1].PointIndex, 2u);
  // 3000000000 is above INT32_MAX, so node ids are held as unsigned 32-bit values. The RoadLines
  // writer test shows how such ids are printed.
  EXPECT_EQ(r.Nodes[1].NodeId, 3000000000u);
  EXPECT_EQ(r.Nodes[1].Bound, 1);
  ASSERT_EQ(r.Numbers.Size(), 1u);
  EXPECT_EQ(r.Numbers[0].RightEnd, 10u);
  ASSERT_EQ(r.HLevels.Size(), 1u);
  EXPECT_EQ(r.HLevels[0].PointIndex, 1u);
  ASSERT_EQ(r.FirstLevelPoints.Size(), 3u);
  EXPECT_EQ(r.FirstLevelPoints[2].x, 3);

  EXPECT_EQ(map.Polyline(1)->Type, 0x1d);
  // A polyline without road keys gets no routing record.
  EXPECT_EQ(map.Polyline(1)->Routing, nullptr);
  EXPECT_EQ(map.Polyline(1)->Geometry.Size(), 2u);
  ASSERT_NE(map.Polyline(2)->Routing, nullptr);
  EXPECT_EQ(map.Polyline(2)->Routing->Nodes[1].PartIndex, 1);

  // Sorted by id; each record is the one its polyline points to.
  ASSERT_EQ(map.RoadAttributes.Size(), 2u);
  // These are compared as pointers, so RoadAttributes holds the very records the polylines point
  // to, not copies. Road 7 of Polyline(0) sorts after the other road's id.
  EXPECT_EQ(map.RoadAttributes[0], map.Polyline(2)->Routing);
  EXPECT_EQ(map.RoadAttributes[1], map.Polyline(0)->Routing);

  ASSERT_EQ(map.Restrictions.Size(), 1u);
  const TRestriction& t = *map.Restrictions[0];
  // The restriction's node 1000 and its point 3000000000 are the node ids of road 7's two nodes.
  // TraffRoads and LaneRoads refer to roads by RoadId.
  EXPECT_EQ(t.NodeId, 1000);
  ASSERT_EQ(t.TraffPoints.Size(), 3u);
  EXPECT_EQ(t.TraffPoints[1], 3000000000u);
  ASSERT_EQ(t.TraffRoads.Size(), 2u);
  EXPECT_EQ(t.TraffRoads[1], 3u);
  ASSERT_EQ(map.Lanes.Size(), 1u);
  EXPECT_EQ(map.Lanes[0]->LanePoints[1], 3000000000u);
  EXPECT_EQ(map.Lanes[0]->LaneRoads[0], 7u);
  ASSERT_EQ(map.Lanes[0]->LaneConnections.Size(), 2u);
  EXPECT_EQ(map.Lanes[0]->LaneConnections[0], 0x10);
}

// Each case loads text through LoadText and expects either one exact error text or success. The
// last case uses the same kind of address lists without a fault, so the failing cases differ from
// it only in the faulty index.
TEST(Loader, ErrorTexts) {
  struct TCase {
    const char* name;
    std::string text;
    const char* error;
  };
  // The three "No header" cases cover an empty text, objects with no header section, and a header
  // section never closed with [END]. The "failed countries list" case starts at Country2, and the
  // region that points at country 1 then fails.
  const TCase cases[] = {
      {"empty file", "", "No header"},
      {"objects only", "[POI]\nType=1\nData0=(1,1)\n[END]\n", "No header"},
      {"unclosed header", "[IMG ID]\nName=x\n", "No header"},
      {"region without country index", std::string(kHeader) + "[Countries]\nCountry1=A\n[END]\n"
                                                             "[Regions]\nRegion1=R\n[END]\n",
       "Bad address info"},
      {"city index equal to the region count", std::string(kHeader) + "[Countries]\nCountry1=A\n[END]\n"
                                                                     "[Regions]\nRegion1=R\nCountryIdx1=1\n[END]\n"
                                                                     "[Cities]\nCity1=C\nRegionIdx1=2\n[END]\n",
       "Bad address info"},
      {"POI city index without cities", std::string(kHeader) + "[POI]\nType=1\nCityIdx=1\nData0=(1,1)\n[END]\n",
       "Bad address info"},
      {"POI with index and name", std::string(kHeader) + "[Countries]\nCountry1=A\n[END]\n"
                                                         "[Regions]\nRegion1=R\nCountryIdx1=1\n[END]\n"
                                                         "[Cities]\nCity1=C\nRegionIdx1=1\n[END]\n"
                                                         "[POI]\nType=1\nCityIdx=1\nCityName=C\nData0=(1,1)\n[END]\n",
       "Bad address info"},
      {"failed countries list", std::string(kHeader) + "[Countries]\nCountry2=A\n[END]\n"
                                                       "[Regions]\nRegion1=R\nCountryIdx1=1\n[END]\n",
       "Bad address info"},
      {"valid addresses", std::string(kHeader) + "[Countries]\nCountry1=A\n[END]\n"
                                                 "[Regions]\nRegion1=R\nCountryIdx1=1\n[END]\n"
                                                 "[Cities]\nCity1=C\nRegionIdx1=1\n[END]\n"
                                                 "[POLYLINE]\nType=1\nCityIdx=1\nData0=(1,1)\n[END]\n",
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMap map;
    const char* error = LoadText(map, c.text);
    if (c.error) {
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error, c.error);
      // After any error FileName stays empty, so a failed map never looks loaded.
      EXPECT_TRUE(map.FileName.empty());
    } else {
      EXPECT_EQ(error, nullptr);
    }
  }
}

// A directory named like a map, a missing file, a plain directory and the empty path all give the
// same single error text.
TEST(Loader, FilesThatCannotBeRead) {
  std::string dir = TestUtil::MakeTempDir("polski_unreadable");
  // MakeTempDir's result has file names appended directly, so it ends with a separator.
  std::filesystem::create_directory(dir + "folder.mp");
  for (std::string path : {dir + "folder.mp", dir + "missing.mp", dir, std::string("")}) {
    CMap map;
    EXPECT_STREQ(map.LoadFile(path.c_str(), nullptr), "Error loading file.") << path;
  }
}

TEST(Loader, StopFlag) {
  bool stop = true;
  CMap stopped;
  // With the flag already set, the load stops before the header is stored. The result is therefore
  // "No header", not the interruption text.
  EXPECT_STREQ(LoadText(stopped, std::string(kHeader), &stop), "No header");
  // Set after the lines were read: the address check still comes first.
  CMap map;
  // The same text loads when the flag stays false, so the failure above comes from the flag alone.
  bool notYet = false;
  ASSERT_EQ(LoadText(map, std::string(kHeader), &notYet), nullptr);
  CMap interrupted;
  // FinishLoad is called directly with an empty header, so only the finishing steps run. With
  // empty address lists the interruption is reported. Adding a default region without a country
  // then makes the address check fail first.
  interrupted.Header = new CHeaderSection;
  EXPECT_STREQ(interrupted.FinishLoad("x.mp", &stop), "Interrupted by user");
  interrupted.Regions.EmplaceBack();
  EXPECT_STREQ(interrupted.FinishLoad("x.mp", &stop), "Bad address info");
}

TEST(Loader, CodePages) {
  // The header's value, whether the texts are UTF-8, the single-byte code
  // page otherwise (0: unknown, read as Windows-1251 with a warning).
  const struct {
    const char* line;
    uint8_t utf8;
    uint32_t codePage;
  } cases[] = {
      {"", 1, 0},                   {"CodePage=\n", 1, 0},       {"CodePage=utf8\n", 1, 0},
      {"CodePage=UTF8\n", 1, 0},    {"CodePage=65001\n", 1, 0},  {"CodePage=UTF-8\n", 1, 0},
      {"CodePage=utf-8\n", 1, 0},   {"CodePage=1251\n", 0, 1251}, {"CodePage=1252\n", 0, 1252},
      {"CodePage=1250\n", 0, 1250}, {"CodePage=874\n", 0, 874},  {"CodePage=1258\n", 0, 1258},
      {"CodePage= 65001\n", 0, 0}, {"CodePage=1252x\n", 0, 0}, {"CodePage=437\n", 0, 0},
      {"CodePage=utf-16\n", 0, 0}, {"CodePage=99999999991252\n", 0, 0},
  };
  // Each row gives a CodePage line, the expected Utf8Labels and the single-byte page. No line or
  // an empty value means UTF-8. A leading blank, trailing characters, an unsupported number or a
  // value too large for 32 bits all count as unknown. The overlong row shows no wraparound to
  // 1252.
  for (const auto& c : cases) {
    CMap map;
    // The capture collects stdout while it lives, and Finish returns the text so the warning can
    // be searched for.
    TestUtil::CStdoutCapture capture;
    ASSERT_EQ(LoadText(map, std::string("[IMG ID]\n") + c.line + "[END]\n"), nullptr);
    std::string log = capture.Finish();
    EXPECT_EQ(map.Utf8Labels, c.utf8) << c.line;
    bool unknown = !c.utf8 && !c.codePage;
    // LabelTable is set for UTF-8 maps too, to the Windows-1251 table.
    EXPECT_EQ(map.LabelTable, SingleByteCodePage(c.codePage ? c.codePage : 1251)) << c.line;
    std::string warning = "Unknown code page \"" + map.Header->CodePage + "\": texts are read as Windows-1251";
    size_t at = log.find(warning);
    EXPECT_EQ(at != std::string::npos, unknown) << c.line << log;
    if (unknown) {
      // The second search starts one past the first hit, so a warning printed twice fails the
      // test.
      EXPECT_EQ(log.find("Unknown code page", at + 1), std::string::npos) << "twice: " << log;
    }
  }
}

TEST(Loader, LineEndsAndByteOrderMark) {
  CMap map;
  // This text mixes CRLF, bare CR and LF endings, starts with a byte-order mark, and ends its last
  // line with no newline; all of it must load.
  ASSERT_EQ(LoadText(map, "\xEF\xBB\xBF[IMG ID]\r\nName=crlf\r\n[END]\r[POI]\rType=1\nData0=(1,1)\r\n[END]"), nullptr);
  EXPECT_EQ(map.Header->Name, "crlf");
  EXPECT_EQ(map.POIs.Size(), 1u);
  // A byte-order mark elsewhere is an ordinary byte.
  CMap late;
  // A mark after the first newline leaves bytes before '[' on the header line. The header is not
  // recognised, so the load fails.
  EXPECT_STREQ(LoadText(late, "\n\xEF\xBB\xBF[IMG ID]\nName=x\n[END]\n"), "No header");
}

TEST(Loader, SectionSequences) {
  // A second header replaces the first, a second country list replaces the first, and a POI before
  // any header is still kept.
  CMap map;
  ASSERT_EQ(LoadText(map,
                     "[POI]\nType=1\nData0=(1,1)\n[END]\n"
                     "[IMG ID]\nName=first\n[END]\n"
                     "[Countries]\nCountry1=A\nCountry2=B\n[END]\n"
                     "[Countries]\nCountry1=C\n[END]\n"
                     "[POI]\n  Type=2\nData0=(1,1)\n[END]\n"
                     "[IMG ID]\nName=second\n[END]\n"),
            nullptr);
  EXPECT_EQ(map.Header->Name, "second");  // the replaced header is freed
  ASSERT_EQ(map.Countries.Size(), 1u);    // a second list replaces the first
  EXPECT_EQ(map.Countries[0], "C");
  ASSERT_EQ(map.POIs.Size(), 2u);  // objects before the header load normally
  EXPECT_EQ(map.POI(1)->Type, 2);  // blanks before a key are skipped
}

// Whatever a map received before an error stays with it; the destructor
// frees it all (checked by the sanitizer build).
TEST(Loader, ErrorKeepsWhatWasLoaded) {
  CMap map;
  // The error is only found after the whole text has been read. The polyline, its road record and
  // the restriction were all added before the city index check failed.
  EXPECT_STREQ(LoadText(map, std::string(kHeader) + "[POLYLINE]\nType=1\nRoadId=4\nData0=(1,1),(2,2)\nCityIdx=1\n"
                                                  "[END]\n[Restrict]\nTraffPoints=1,2\n[END]\n"),
               "Bad address info");
  EXPECT_EQ(map.Polylines.Size(), 1u);
  EXPECT_EQ(map.RoadAttributes.Size(), 1u);
  EXPECT_EQ(map.Restrictions.Size(), 1u);
}

// ClampLevel maps any level into 0..LevelCount()-1 and returns -1 when there is no header or the
// level table is empty.
TEST(Loader, ClampLevel) {
  CMap map;
  EXPECT_EQ(map.ClampLevel(0), -1);  // no header, no levels
  map.Header = new CHeaderSection;
  EXPECT_EQ(map.ClampLevel(3), -1);
  map.Header->Levels.ResizeZeroed(3);
  // With three levels, 3, 255 and INT32_MAX clamp to 2, and -1 and INT32_MIN clamp to 0. The
  // extremes show no overflow in the comparison.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {2, 2}, {3, 2}, {255, 2}, {INT32_MAX, 2}, {-1, 0}, {INT32_MIN, 0}};
  for (const auto& [level, clamped] : cases) EXPECT_EQ(map.ClampLevel(level), clamped) << level;
}

}  // namespace
