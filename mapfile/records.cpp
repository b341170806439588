/*
 * Writes the object records of the map image: POIs, polylines and polygons. Each record is opened
 * by BeginRecord, which leaves a length placeholder at a 4-aligned start, and closed by EndRecord,
 * which patches that length in. A record first looks up its object's address, so the address index
 * must already be laid out, and then adds its own offset as a reference to the street or house
 * number entry. Polylines with routing data also register their nodes and the places of their node
 * references with the routing writer. Scratch buffers on the writer (points, opening hours, label
 * distances) are reused from record to record.
 */
#include "mapfile/records.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/rtree.h"

using namespace PolskiFormat;

namespace ZorvaneMap {

namespace {

// 2^23 units per degree: 180 degrees is 0x5A000000 units, and kUnits360 (0xB4000000) is a full
// turn in the same units.
constexpr double kDegreeUnits = 8388608.0;  // 2^23
constexpr int64_t kUnits360 = 0xB4000000ll;

// Opens a record: 4-aligned start, a length placeholder. Record offsets
// must stay below 2^31: bit 31 of a tree item or word reference tells
// polygons from POIs, so a larger offset would be read as the wrong kind
// long before the final size check.
uint32_t BeginRecord(CMemStream& image) {
  // The check uses the start after rounding up plus the 4-byte placeholder: at position 13 the
  // record would start at 16 and need room up to 20.
  if (((image.GetPos() + 3) & ~uint64_t(3)) + 4 > kMaxMapImage) throw FormatLimitText("Too big out file");
  AlignTo4(image);
  uint32_t start = static_cast<uint32_t>(image.GetPos());
  image.WriteU32(0);
  return start;
}

// The stored length runs from the record start and includes the length field itself; the position
// is restored so the next record continues at the end.
void EndRecord(CMemStream& image, uint32_t start) {
  uint64_t end = image.GetPos();
  image.Seek(start);
  image.WriteU32(static_cast<uint32_t>(end - start));
  image.Seek(end);
}

// The int32 coordinates are stored as their u32 bit pattern, x first.
void WritePoint(CMemStream& image, double x, double y) {
  TGeoPoint p = DegreesToGeoPoint(x, y);
  image.WriteU32(static_cast<uint32_t>(p.x));
  image.WriteU32(static_cast<uint32_t>(p.y));
}

// Points of a ring or line in one write: they are the bulk of every map.
void WritePoints(CMapWriter& writer, CMemStream& image, const CReallocArray<TPointD>& points) {
  // 8 bytes per point, x then y little-endian, the same layout WritePoint gives but built in the
  // writer's reused buffer.
  CReallocArray<uint8_t>& buf = writer.pointBuffer;
  buf.Resize(points.Size() * 8);
  uint8_t* p = buf.data;
  for (const TPointD& pt : points) {
    TGeoPoint g = DegreesToGeoPoint(pt.x, pt.y);
    StoreLE32(p, static_cast<uint32_t>(g.x));
    StoreLE32(p + 4, static_cast<uint32_t>(g.y));
    p += 8;
  }
  image.Write(buf.data, buf.Size());
}

// A missing country, city or street is written as offset 0.
void WriteAddressRefs(CMemStream& image, const TObjectAddress& address) {
  image.WriteU32(address.country ? address.country->offset : 0);
  image.WriteU32(address.city ? address.city->offset : 0);
  image.WriteU32(address.street ? address.street->offset : 0);
}

// The five texts always follow in this order: phone, fax, e-mail, web page, free text.
void WriteObjectExtraTexts(CMapWriter& writer, const CMapObject& object, CMemStream& image) {
  AlignTo2(image);
  writer.text.WriteTitleString(image, object.Phone);
  writer.text.WriteTitleString(image, object.Fax);
  writer.text.WriteTitleString(image, object.Email);
  writer.text.WriteTitleString(image, object.Webpage);
  writer.text.WriteTitleString(image, object.Text);
}

// Entries past 65535 are dropped with a log line; each written entry is a title, padding to 4,
// then its point.
void WriteEntryPoints(CMapWriter& writer, const CReallocArray<TEntryPoint>& entries, CMemStream& image) {
  AlignTo2(image);
  size_t n = entries.Size();
  if (n > 0xFFFF) {
    g_Log.Print("Too many entry points (%u): the first 65535 are written", static_cast<unsigned>(n));
    n = 0xFFFF;
  }
  image.WriteU16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; i++) {
    writer.text.WriteTitleString(image, entries[i].Text);
    AlignTo4(image);
    WritePoint(image, entries[i].Position.x, entries[i].Position.y);
  }
}

// Level bytes of a run-based object (polyline entries, polygon rings): the
// bits of each entry's level, and for the entries of the last run of equal
// levels the bits of EndLevel (0 when it is unset).
void WriteEntryLevelBytes(const CMapWriter& writer, const CMapObject& object,
                          const CReallocArray<TDataLevel>& entries, size_t count, CMemStream& image) {
  // lastRun is the index where the trailing run of equal levels starts. Example: levels 0, 1, 1
  // give lastRun 1, so entry 0 gets level 0's bits and entries 1 and 2 get EndLevel's; with all
  // levels equal every entry gets EndLevel's. Callers pass count > 0.
  size_t lastRun = count;
  while (lastRun > 0 && entries[lastRun - 1].Level == entries[count - 1].Level) lastRun--;
  for (size_t i = 0; i < count; i++) {
    uint8_t bits;
    if (i < lastRun) {
      bits = writer.LevelBits(entries[i].Level);
    } else {
      bits = object.EndLevel == 255 ? 0 : writer.LevelBits(object.EndLevel);
    }
    image.WriteU8(bits);
  }
}

// One bit per day 0-6; a range runs forward and wraps past day 6, so First 5, Last 1 sets days 5,
// 6, 0, 1 (mask 0x63), and First equal to Last sets one day.
uint8_t WeekdayMask(const TOpeningRule& rule) {
  uint8_t mask = 0;
  for (const TWeekdayRange& r : rule.Weekdays) {
    int first = r.First % 7, last = r.Last % 7;
    for (int d = first;; d = (d + 1) % 7) {
      mask |= static_cast<uint8_t>(1 << d);
      if (d == last) break;
    }
  }
  // Bit 7 tells that nth-weekday bytes follow the mask.
  if (!rule.NthWeekdays.Empty()) mask |= 0x80;
  return mask;
}

// Minutes in bits 0-11, kind in bits 12-14: 600 minutes of kind 1 give 0x1258.
uint16_t TimeWord(const TTimePoint& t) {
  return static_cast<uint16_t>((static_cast<uint32_t>(t.Minutes) & 0xFFF) | (static_cast<uint32_t>(t.Kind) & 7) << 12);
}

// One rule, in a scratch stream whose position mod 4 equals the image's.
void EncodeRule(const TOpeningRule& rule, CMemStream& out) {
  // Flag byte: bit 0 dates, bit 1 weekdays, bit 2 time spans; the sections then follow in that
  // order.
  bool weekdays = !rule.Weekdays.Empty() || !rule.NthWeekdays.Empty();
  out.WriteU8(static_cast<uint8_t>((rule.Dates.Empty() ? 0 : 1) | (weekdays ? 2 : 0) |
                                   (rule.TimeSpans.Empty() ? 0 : 4)));
  if (weekdays) {
    out.WriteU8(WeekdayMask(rule));
    for (size_t i = 0; i < rule.NthWeekdays.Size(); i++) {
      const TNthWeekday& w = rule.NthWeekdays[i];
      // Each nth-weekday byte holds the weekday in bits 0-2, N in bits 3-5 (0xFF stored as 7) and
      // bit 6 set when another one follows.
      uint8_t n = w.N == 0xFF ? 7 : (w.N & 7);
      out.WriteU8(static_cast<uint8_t>((w.Weekday & 7) | n << 3 | (i + 1 < rule.NthWeekdays.Size() ? 0x40 : 0)));
    }
  }
  if (!rule.Dates.Empty()) {
    // Dates are 4-byte groups from a 4-aligned position; the last byte is 0x80 when another date
    // follows.
    AlignTo4(out);
    for (size_t i = 0; i < rule.Dates.Size(); i++) {
      const TOpeningDate& d = rule.Dates[i];
      out.WriteU8(static_cast<uint8_t>((d.StartMonth & 0x0F) | d.EndMonth << 4));
      out.WriteU8(d.StartDay);
      out.WriteU8(d.EndDay);
      out.WriteU8(i + 1 < rule.Dates.Size() ? 0x80 : 0);
    }
  }
  if (!rule.TimeSpans.Empty()) {
    // Each span is two u16 time words; bit 15 of the end word marks that another span follows, so
    // both words are cut to 15 bits.
    AlignTo4(out);
    for (size_t i = 0; i < rule.TimeSpans.Size(); i++) {
      const TTimeSpan& s = rule.TimeSpans[i];
      out.WriteU16(TimeWord(s.Start) & 0x7FFF);
      out.WriteU16(static_cast<uint16_t>((TimeWord(s.End) & 0x7FFF) | (i + 1 < rule.TimeSpans.Size() ? 0x8000 : 0)));
    }
  }
}

// Shifts by one full turn at most, so a difference of two longitudes lands no more than 180
// degrees from zero: 359 becomes -1, -359 becomes 1.
double WrapDegrees(double d) {
  if (d >= 180) return d - 360;
  if (d <= -180) return d + 360;
  return d;
}

// A longitude in units brought back below +180 degrees.
int32_t WrapUnits(int64_t x) {
  if (x > kGeoEast) x -= kUnits360;
  return static_cast<int32_t>(x);
}

// The number of leading entries that share entry 0's level: levels 0, 0, 1 give 2; an empty list
// gives 0.
size_t FirstRunLength(const CReallocArray<TDataLevel>& geometry) {
  size_t n = 0;
  while (n < geometry.Size() && geometry[n].Level == geometry[0].Level) n++;
  return n;
}

// Route-node checks of a routing road (the count fits its u16, every point
// index lies on the road's first entry, in a u16, and never goes back).
void CheckRouteNodes(const CPolyline& line, const TRoadAttributes& road) {
  if (road.Nodes.Size() > 0xFFFF) throw FormatLimitText("To much nodes (RoadId = %u)", road.RoadId);
  size_t points = line.Geometry.Empty() ? 0 : line.Geometry[0].Points.Size();
  // Indices may repeat but never decrease; the first may be 0.
  uint32_t previous = 0;
  for (const TRoadNode& n : road.Nodes) {
    if (n.PointIndex >= points || n.PointIndex > 0xFFFF || n.PointIndex < previous) {
      throw FormatLimitText("Wrong node point index (RoadId = %u)", road.RoadId);
    }
    previous = n.PointIndex;
  }
}

// A road's count field holds `limit` at most: the items past it are left
// out, with a warning, rather than miscounted.
size_t RoadCount(size_t n, size_t limit, const char* what, const TRoadAttributes& road) {
  if (n <= limit) return n;
  g_Log.Print("Too many %s (%u, RoadId = %u): the first %u are written", what, static_cast<unsigned>(n),
              road.RoadId, static_cast<unsigned>(limit));
  return limit;
}

// Block of 58 bytes: id 4, speed limit 1, speed 1, flags 2, speed pairs 48, node count 2.
void WriteRoadBlock(CMapWriter& writer, const TRoadAttributes& road, CMemStream& image) {
  image.WriteU32(road.RoadId);
  image.WriteU8(RoadSpeedLimit(road, writer.onlyLegalSpeed));
  double v = EstimateRoadSpeed(road);
  // The estimate is scaled by 4/3.6 and rounded to the nearest integer: 90 gives 100.
  image.WriteU8(static_cast<uint8_t>(std::floor(v * 4 / 3.6 + 0.5)));
  // Flags: bit 0 one way, bit 1 toll, bits 2-9 the eight access bans, bit 10 RouteParamExt, bits
  // 11-13 the road class.
  uint32_t flags = (road.OneWay ? 1 : 0) | (road.Toll ? 2 : 0);
  for (int i = 0; i < 8; i++) {
    if (road.AccessDenied[i]) flags |= 1u << (2 + i);
  }
  if (road.RouteParamExt) flags |= 1u << 10;
  // Class 255 is written as 0 and larger classes are clamped to 4, so the class never reaches past
  // bit 13.
  uint32_t roadClass = road.RoadClass == 255 ? 0 : std::min<uint32_t>(road.RoadClass, 4);
  flags |= roadClass << 11;
  image.WriteU16(static_cast<uint16_t>(flags));
  image.Write(road.SpeedPairs, 48);
  image.WriteU16(static_cast<uint16_t>(road.Nodes.Size()));
}

}  // namespace

// A nonzero legal speed always wins; otherwise onlyLegalSpeed gives 255, speed class 255 gives 5,
// classes 0-6 come from the table (class 3 gives 60) and any other class gives 255.
uint8_t RoadSpeedLimit(const TRoadAttributes& road, bool onlyLegalSpeed) {
  static const uint8_t kBySpeedClass[7] = {5, 20, 40, 60, 80, 90, 110};
  if (road.LegalSpeed != 0) return road.LegalSpeed;
  if (onlyLegalSpeed) return 255;
  if (road.SpeedClass == 255) return 5;
  return road.SpeedClass < 7 ? kBySpeedClass[road.SpeedClass] : 255;
}

void WriteOpeningHours(CMapWriter& writer, const CReallocArray<TOpeningRule>& rules, CMemStream& image) {
  uint64_t countPos = image.GetPos();
  image.WriteU16(0);
  if (rules.Empty()) return;
  // Rules are encoded apart, aligned as they will be in the image, so that
  // one that would overflow the u16 byte count can be left out whole.
  CMemStream& scratch = writer.hoursBuffer;
  // The scratch stream starts at the image's position mod 4, so its own 4-alignments pad exactly
  // as the image would: after the count at image position 14, base is 2 and a date section pads to
  // scratch offset 4, matching image offset 16.
  uint64_t base = image.GetPos() % 4;
  scratch.Seek(base);
  uint64_t kept = base;
  size_t written = 0;
  for (const TOpeningRule& rule : rules) {
    EncodeRule(rule, scratch);
    // The first rule that takes the byte count past 65535 stops the loop; only bytes up to the
    // last whole rule are copied.
    if (scratch.GetPos() - base > 0xFFFF) break;
    kept = scratch.GetPos();
    written++;
  }
  if (written < rules.Size()) {
    g_Log.Print("Too long opening hours: %u of %u rules written", static_cast<unsigned>(written),
                static_cast<unsigned>(rules.Size()));
  }
  image.Write(scratch.Data() + base, kept - base);
  uint64_t end = image.GetPos();
  image.Seek(countPos);
  // The count field holds the copied byte count, excluding the base offset.
  image.WriteU16(static_cast<uint16_t>(kept - base));
  image.Seek(end);
  // Cleared so the next object's rules start from an empty scratch stream.
  scratch.Clear();
}

uint32_t WritePoiRecord(CMapWriter& writer, const CPOI& poi, CMemStream& image) {
  uint32_t start = BeginRecord(image);
  TObjectAddress address = writer.address.LookupObjectAddress(writer, poi);
  THouseNumberEntry* house = nullptr;
  if (address.street && !poi.HouseNumber.empty()) {
    house = writer.address.FindOrAddHouseNumber(writer, poi.HouseNumber, *address.street);
    // Only the first POI with this house number is referenced; a polygon with it replaces that
    // reference through AddPolygonRef.
    if (house && house->refs.refs.Empty()) house->AddRef(start);
  }
  image.WriteU32(static_cast<uint32_t>(poi.Type));
  WriteAddressRefs(image, address);
  image.WriteU32(house ? house->offset : 0);
  writer.text.WriteTitleString(image, poi.Label);
  writer.text.WriteTitleString(image, poi.Highway);
  image.WriteU8(poi.OvernightParking);
  int32_t from, to;
  const TLayerRange* range = writer.layers ? writer.layers->Find(LayerPoi, static_cast<uint32_t>(poi.Type)) : nullptr;
  // With a layers table the type's range is used and a type missing from it gets lower code 255;
  // without one the range runs from the first point's level to EndLevel, or to that same level
  // when EndLevel is unset (255).
  if (writer.layers) {
    from = range ? range->from : 0;
    to = range ? range->to : 0;
  } else {
    from = poi.Points.Empty() ? 0 : poi.Points[0].Level;
    to = poi.EndLevel == 255 ? from : poi.EndLevel;
  }
  image.WriteU8(writer.layers && !range ? 255 : writer.LowerLevelCode(from));
  image.WriteU8(writer.LevelBits(to));
  AlignTo4(image);
  // A POI without points is written at (0, 0).
  if (poi.Points.Empty()) {
    WritePoint(image, 0, 0);
  } else {
    WritePoint(image, poi.Points[0].x, poi.Points[0].y);
  }
  WriteOpeningHours(writer, poi.OpeningHours, image);
  WriteObjectExtraTexts(writer, poi, image);
  WriteEntryPoints(writer, poi.EntryPoints, image);
  EndRecord(image, start);
  // The title words and the type's tag words are indexed under the record offset unless DontFind
  // is set; the last argument is 0 here and 1 for polygons.
  if (!poi.DontFind) {
    writer.words.AddTitleWords(writer.text, poi.Label, start, 0);
    if (const CWideString* tags = writer.tags ? writer.tags->Find(poi.Type) : nullptr) {
      writer.words.AddWordsToIndex(*tags, start, 0);
    }
  }
  return start;
}

uint32_t WritePolylineRecord(CMapWriter& writer, const CPolyline& line, CMemStream& image) {
  // A road with AccessDenied[2] set is written as a plain polyline, without routing block, nodes
  // or node references.
  const TRoadAttributes* road = line.Routing && !line.Routing->AccessDenied[2] ? line.Routing : nullptr;
  if (road) CheckRouteNodes(line, *road);
  // Without layers every geometry entry gets a level byte behind a u8 count, hence the 255 limit;
  // with layers only the first entry is written.
  if (!writer.layers && line.Geometry.Size() > 255) {
    throw FormatLimitText("Too many geometry entries (%u) in one polyline", static_cast<unsigned>(line.Geometry.Size()));
  }
  uint32_t start = BeginRecord(image);
  TObjectAddress address = writer.address.LookupObjectAddress(writer, line);
  if (address.street) address.street->AddRef(start);
  image.WriteU32(static_cast<uint32_t>(line.Type));
  WriteAddressRefs(image, address);
  size_t nodes = road ? road->Nodes.Size() : 0;
  CMapRouting* routing = road ? writer.routing : nullptr;
  // Node keys are inserted only when the writer has a routing object; the road block is still
  // written without one.
  if (routing) {
    for (const TRoadNode& n : road->Nodes) routing->InsertNodeKey(n.NodeId, n.Bound ? 1 : 0, start, n.PointIndex);
  }
  if (road) {
    WriteRoadBlock(writer, *road, image);
    // After the road block come 2*(n-1) zero bytes and then n u16 point indices.
    if (nodes > 0) WriteZeros(image, 2 * (nodes - 1));
    for (const TRoadNode& n : road->Nodes) image.WriteU16(static_cast<uint16_t>(n.PointIndex));
  } else {
    // 58 zero bytes take the size of a road block, so the label sits at the same offset in both
    // cases.
    WriteZeros(image, 58);
  }
  writer.text.WriteTitleString(image, line.Label);

  // Level bytes.
  size_t entries = line.Geometry.Size();
  if (writer.layers) {
    const TLayerRange* range = writer.layers->Find(LayerPolyline, static_cast<uint32_t>(line.Type));
    image.WriteU8(1);
    image.WriteU8(range ? writer.LowerLevelCode(range->from) : 255);
    image.WriteU8(writer.LevelBits(range ? range->to : 0));
    // With layers one level triplet (count 1, lower code, upper bits) covers the single entry that
    // is written.
    entries = entries ? 1 : 0;
  } else {
    image.WriteU8(static_cast<uint8_t>(entries));
    image.WriteU8(writer.LowerLevelCode(entries ? line.Geometry[0].Level : 0));
    if (entries) WriteEntryLevelBytes(writer, line, line.Geometry, entries, image);
  }

  // At most 255 intervals fit the u8 count; each takes 12 bytes after 4-alignment: point index,
  // four bounds and two parity bytes.
  size_t intervals = road ? RoadCount(road->Numbers.Size(), 255, "house-number intervals", *road) : 0;
  image.WriteU8(static_cast<uint8_t>(intervals));
  AlignTo4(image);
  for (size_t i = 0; i < intervals; i++) {
    const THouseNumbers& h = road->Numbers[i];
    image.WriteU16(static_cast<uint16_t>(h.PointIndex));
    image.WriteU16(static_cast<uint16_t>(h.LeftStart));
    image.WriteU16(static_cast<uint16_t>(h.LeftEnd));
    image.WriteU16(static_cast<uint16_t>(h.RightStart));
    image.WriteU16(static_cast<uint16_t>(h.RightEnd));
    image.WriteU8(static_cast<uint8_t>(h.LeftParity));
    image.WriteU8(static_cast<uint8_t>(h.RightParity));
  }

  for (size_t i = 0; i < entries; i++) image.WriteU32(static_cast<uint32_t>(line.Geometry[i].Points.Size()));
  for (size_t i = 0; i < entries; i++) WritePoints(writer, image, line.Geometry[i].Points);

  if (road) {
    // The node table references, filled with section 8, then the segment
    // blocks.
    const uint64_t refs = image.GetPos();
    // One zeroed u32 per node; their image positions are handed to the routing writer so the
    // references can be filled in later.
    WriteZeros(image, 4 * static_cast<uint64_t>(nodes));
    if (routing) {
      for (size_t i = 0; i < nodes; i++) {
        routing->AddNodeRefPlace(road->Nodes[i].NodeId, static_cast<uint32_t>(refs + 4 * i));
      }
      routing->WriteRoadGraphData(*road, image, start);
    }
  }
  // Height levels: a u16 count capped at 65535, then point index and level pairs.
  size_t heights = road ? RoadCount(road->HLevels.Size(), 0xFFFF, "height levels", *road) : 0;
  image.WriteU16(static_cast<uint16_t>(heights));
  for (size_t i = 0; i < heights; i++) {
    image.WriteU16(static_cast<uint16_t>(road->HLevels[i].PointIndex));
    image.WriteU16(static_cast<uint16_t>(road->HLevels[i].Level));
  }
  WriteObjectExtraTexts(writer, line, image);
  EndRecord(image, start);
  return start;
}

uint32_t WritePolygonRecord(CMapWriter& writer, const CPolygon& polygon, int drawDepth, CMemStream& image) {
  // With layers only the rings of the first level run are written, all sharing the type's level
  // bits.
  size_t rings = writer.layers ? FirstRunLength(polygon.Geometry) : polygon.Geometry.Size();
  if (rings > 0xFFFF) {
    throw FormatLimitText("Too many rings (%u) in one polygon", static_cast<unsigned>(rings));
  }
  uint32_t start = BeginRecord(image);
  TObjectAddress address = writer.address.LookupObjectAddress(writer, polygon);
  THouseNumberEntry* house = nullptr;
  if (address.street && !polygon.HouseNumber.empty()) {
    house = writer.address.FindOrAddHouseNumber(writer, polygon.HouseNumber, *address.street);
    // A polygon carrying a house number always adds itself to that entry, replacing a POI
    // reference when one stands there.
    if (house) house->AddPolygonRef(start);
  }
  image.WriteU32(static_cast<uint32_t>(polygon.Type));
  WriteAddressRefs(image, address);
  image.WriteU32(house ? house->offset : 0);
  // The label point is taken before the rings are written and uses the writer's reused distance
  // buffer.
  TGeoPoint label = ComputeLabelPoint(polygon, writer.labelScratch);
  image.WriteU32(static_cast<uint32_t>(label.x));
  image.WriteU32(static_cast<uint32_t>(label.y));
  writer.text.WriteTitleString(image, polygon.Label);
  image.WriteU16(static_cast<uint16_t>(rings));
  if (writer.layers) {
    const TLayerRange* range = writer.layers->Find(LayerPolygon, static_cast<uint32_t>(polygon.Type));
    image.WriteU8(range ? writer.LowerLevelCode(range->from) : 255);
    uint8_t bits = writer.LevelBits(range ? range->to : 0);
    for (size_t i = 0; i < rings; i++) image.WriteU8(bits);
  } else {
    image.WriteU8(writer.LowerLevelCode(rings ? polygon.Geometry[0].Level : 0));
    if (rings) WriteEntryLevelBytes(writer, polygon, polygon.Geometry, rings, image);
  }
  // Bit 0: every ring convex; bit 1: background polygon.
  image.WriteU8(static_cast<uint8_t>((AreRingsConvex(polygon) ? 1 : 0) | (polygon.Background ? 2 : 0)));
  // Depth is stored minus one and clamped: 0 gives 0, 300 gives 255.
  image.WriteU8(static_cast<uint8_t>(std::clamp(drawDepth - 1, 0, 255)));
  AlignTo4(image);
  for (size_t i = 0; i < rings; i++) image.WriteU32(static_cast<uint32_t>(polygon.Geometry[i].Points.Size()));
  for (size_t i = 0; i < rings; i++) WritePoints(writer, image, polygon.Geometry[i].Points);
  WriteOpeningHours(writer, polygon.OpeningHours, image);
  WriteObjectExtraTexts(writer, polygon, image);
  WriteEntryPoints(writer, polygon.EntryPoints, image);
  EndRecord(image, start);
  if (!polygon.DontFind) writer.words.AddTitleWords(writer.text, polygon.Label, start, 1);
  return start;
}

TGeoPoint ComputeLabelPoint(const CPolygon& polygon, CReallocArray<uint32_t>& distances) {
  // Only the rings of the first level run count for the label point.
  size_t rings = FirstRunLength(polygon.Geometry);
  CGeoRect rect;
  for (size_t r = 0; r < rings; r++) {
    for (const TPointD& p : polygon.Geometry[r].Points) rect.ExtendByPoint(DegreesToGeoPoint(p.x, p.y));
  }
  // No points at all: both coordinates are 0x7FFFFFFF, the unknown value.
  if (rect.IsEmpty()) return {0x7FFFFFFF, 0x7FFFFFFF};
  // Spans and sums in 64 bits: a span may be wider than half the int32 range.
  const int64_t x1 = rect.x1;
  int64_t span = static_cast<int64_t>(rect.x2) - x1;
  // x2 below x1 means the box crosses the 180th meridian: x1 at 170 degrees and x2 at -160 give a
  // span of -330 + 360 = 30 degrees, centred at 185 degrees before WrapUnits brings it back.
  if (rect.x2 < rect.x1) span += kUnits360;
  int32_t x = WrapUnits(x1 + span / 2);
  const int32_t y = static_cast<int32_t>((static_cast<int64_t>(rect.y1) + rect.y2) / 2);
  // The scan line runs at the box's centre latitude, in degrees.
  const double scan = y / kDegreeUnits;

  distances.Clear();
  for (size_t r = 0; r < rings; r++) {
    const CReallocArray<TPointD>& pts = polygon.Geometry[r].Points;
    for (size_t i = 0; i < pts.Size(); i++) {
      const TPointD& a = pts[i == 0 ? pts.Size() - 1 : i - 1];
      const TPointD& b = pts[i];
      const TPointD& lo = a.y <= b.y ? a : b;
      const TPointD& hi = a.y <= b.y ? b : a;
      // Half-open test: an edge counts when its lower end is on or below the line and its upper
      // end above, so a vertex on the line is counted once and horizontal edges never.
      if (!(lo.y <= scan && hi.y > scan)) continue;
      // The wrapped difference lets an edge crossing the 180th meridian be interpolated the short
      // way.
      double dx = WrapDegrees(hi.x - lo.x);
      double cx = lo.x + (scan - lo.y) * dx / (hi.y - lo.y);
      if (cx >= 180) cx -= 360;
      if (cx < -180) cx += 360;
      double u = cx * kDegreeUnits;
      // Rounded to the nearest unit, halves away from zero.
      int64_t units = static_cast<int64_t>(u > 0 ? u + 0.5 : u - 0.5);
      // Each crossing is kept as its distance measured by EastDistance from the box's west edge.
      distances.PushBack(EastDistance(rect.x1, static_cast<int32_t>(units)));
    }
  }
  // After sorting, crossings 0-1, 2-3 and so on bound the stretches inside the polygon by the
  // even-odd rule; the middle of the widest stretch becomes x. Example: 0, 10, 30, 80 give
  // stretches of 10 and 50, so x is x1 + 55. With fewer than two crossings the box centre stays.
  std::sort(distances.begin(), distances.end());
  uint32_t widest = 0;
  for (size_t i = 0; i + 1 < distances.Size(); i += 2) {
    uint32_t gap = distances[i + 1] - distances[i];
    if (gap > widest) {
      widest = gap;
      x = WrapUnits(x1 + distances[i] + gap / 2);
    }
  }
  return {x, y};
}

// Every ring must turn one way: the sign of the cross product of each pair of consecutive edges,
// with wrapped longitude differences, must not change. Collinear triples are skipped; an empty
// polygon counts as convex.
bool AreRingsConvex(const CPolygon& polygon) {
  for (const TDataLevel& ring : polygon.Geometry) {
    const CReallocArray<TPointD>& p = ring.Points;
    size_t n = p.Size();
    // The sign restarts for every ring, so rings of opposite orientation can each pass.
    int sign = 0;
    for (size_t i = 0; i < n; i++) {
      const TPointD& a = p[i];
      const TPointD& b = p[(i + 1) % n];
      const TPointD& c = p[(i + 2) % n];
      double d1 = WrapDegrees(b.x - a.x), d2 = WrapDegrees(c.x - b.x);
      double v = (c.y - b.y) * d1 - (b.y - a.y) * d2;
      int s = v > 0 ? 1 : (v < 0 ? -1 : 0);
      if (s == 0) continue;
      if (sign != 0 && s != sign) return false;
      sign = s;
    }
  }
  return true;
}

}  // namespace ZorvaneMap
