/*
 * Checks the fixed-point geography routines against pinned values and floating-point references.
 * It covers the 1024-scaled sine, cosine and tangent tables, degree-to-unit conversion, offsets,
 * distances, integer roots and angles, longitude spans that wrap at the 180th meridian, and
 * point-in-polygon. Coordinates are int32 units of 2^23 per degree (Deg), and longitudes are first
 * wrapped into [-180, 180) (Lon), so a CGeoRect whose x1 lies east of x2 runs across the meridian.
 * Random cases use fixed seeds, so every run draws the same inputs. They are compared with
 * reference code kept here: Haversine, ReferenceIntersects and ReferenceInside.
 */
#include "core/geo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// 2^23 = 8388608 units per degree, so int32 holds just under ±256 degrees: 256 x 2^23 is 2^31, one
// past INT32_MAX.
constexpr int32_t kDeg = 1 << 23;
constexpr double kPi = 3.14159265358979323846;

// llround rounds half away from zero, e.g. half a unit in degrees gives 1 and minus that gives -1;
// the cast is only in range for |d| below 256.
int32_t Deg(double d) { return static_cast<int32_t>(std::llround(d * kDeg)); }
// Loops rather than stepping once, so any finite value lands in [-180, 180): 180 becomes -180, and
// 540 goes to 180 and then to -180.
double WrapLon(double d) {
  while (d >= 180) d -= 360;
  while (d < -180) d += 360;
  return d;
}
// Longitude in degrees to units, wrapped into [-180, 180).
int32_t Lon(double d) { return Deg(WrapLon(d)); }

// ---- Tables -----------------------------------------------------------------

struct TTableCase {
  // Only the first character is read, by Table.
  const char* table;
  // Degrees; tangents are only pinned below 90.
  int index;
  // The stored entry: the function's value times 1024, truncated.
  int32_t value;
};

// Picks by first character alone, so any name not starting with 's' or 'c' reads the tangent
// table.
const int32_t* Table(const char* name) {
  if (name[0] == 's') return g_SinTable;
  if (name[0] == 'c') return g_CosTable;
  return g_TanTable;
}

// sin 30 is exactly 512 in theory but the table holds 511, and cos 120 holds -511: the double
// product fell just short of the integer in magnitude, and truncation toward zero kept the smaller
// magnitude.
TEST(TrigTables, ValuesBesideAnIntegerAreTruncatedFromTheDoubleResult) {
  // Every entry within 1e-9 of an integer: the double result lands a hair
  // above or below, and truncation keeps that side. Both builds must agree.
  const TTableCase cases[] = {
      {"sin", 0, 0},       {"sin", 30, 511},     {"sin", 90, 1024},   {"sin", 150, 511},
      {"sin", 180, 0},     {"sin", 210, -512},   {"sin", 270, -1024}, {"sin", 330, -512},
      {"cos", 0, 1024},    {"cos", 60, 512},     {"cos", 90, 0},      {"cos", 120, -511},
      {"cos", 180, -1024}, {"cos", 240, -512},   {"cos", 270, 0},     {"cos", 300, 512},
      {"tan", 0, 0},       {"tan", 45, 1023},    {"cos", 89, 17},     {"tan", 89, 58664},
  };
  for (const TTableCase& c : cases) EXPECT_EQ(Table(c.table)[c.index], c.value) << c.table << " " << c.index;
}

TEST(TrigTables, OtherEntriesMatchAWiderReference) {
  for (int i = 0; i < 360; i++) {
    // The angle is the double product i x pi/180, widened afterwards, so the reference sees the
    // same angle as a double build and differs only in the wider sin, cos and tan.
    long double a = static_cast<long double>(i * 0.017453292519943295);
    // The tangent is only taken below 90 degrees, where it stays finite; the slot is 0 otherwise
    // and skipped below.
    long double ref[3] = {sinl(a) * 1024, cosl(a) * 1024, i < 90 ? tanl(a) * 1024 : 0};
    const int32_t* tables[3] = {g_SinTable, g_CosTable, g_TanTable};
    for (int t = 0; t < 3; t++) {
      if (t == 2 && i >= 90) continue;
      if (fabsl(ref[t] - roundl(ref[t])) < 1e-6L) continue;  // pinned above
      // The cast truncates toward zero like the tables: sin 1 x 1024 = 17.87 gives 17, the same 17
      // pinned for cos 89.
      EXPECT_EQ(tables[t][i], static_cast<int32_t>(ref[t])) << t << " " << i;
    }
  }
}

TEST(TrigTables, WholeTablesAreTheSameInEveryBuild) {
  // FNV-1a style hash, seeded with the 64-bit offset basis.
  uint64_t h = 1469598103934665603ull;
  // Each entry is mixed as one 32-bit word rather than byte by byte; the uint32_t cast keeps a
  // negative entry as its two's-complement bits.
  auto mix = [&h](int32_t v) { h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull; };
  for (int i = 0; i < 360; i++) {
    mix(g_SinTable[i]);
    mix(g_CosTable[i]);
    // Tangents only for 0 to 89, the range the other tangent checks use.
    if (i < 90) mix(g_TanTable[i]);
  }
  // A change to any mixed entry almost surely changes this value.
  EXPECT_EQ(h, 0xa16c938cf1cbc1b3ull);
}

// ---- Conversion -------------------------------------------------------------

TEST(DegreesToGeoPoint, RoundsHalfAwayFromZeroAndKeepsLongitudesBelow180) {
  // Half a unit in degrees; since rounding goes away from zero, half gives 1 and 3 x half (1.5
  // units) gives 2, with signs kept.
  const double half = 0.5 / kDeg;
  // 180 gives 0x59FFFFFF, one unit below 180 x 2^23 = 0x5A000000, rather than wrapping; -180 gives
  // 0xA6000000, which as int32 is exactly -0x5A000000.
  struct {
    double lon, lat;
    int32_t x, y;
  } cases[] = {
      {180, 0, 0x59FFFFFF, 0},
      {-180, 0, static_cast<int32_t>(0xA6000000u), 0},
      {-0.00000001, 0.00000001, 0, 0},
      {1, -1, kDeg, -kDeg},
      {half, -half, 1, -1},
      {3 * half, -3 * half, 2, -2},
      {0.4 / kDeg, -0.4 / kDeg, 0, 0},
      {0, 95, 0, 95 * kDeg},  // latitudes are not clamped
      {255.9, -255.9, Deg(255.9), Deg(-255.9)},
  };
  for (const auto& c : cases) {
    TGeoPoint p = DegreesToGeoPoint(c.lon, c.lat);
    EXPECT_EQ(p.x, c.x) << c.lon;
    EXPECT_EQ(p.y, c.y) << c.lat;
  }
}

// 300 degrees is past int32's reach and saturates to INT32_MAX or INT32_MIN by sign, as do
// infinities and 1e300; NaN gives 0.
TEST(DegreesToGeoPoint, OutOfRangeSaturatesInsteadOfOverflowing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(DegreesToGeoPoint(300, -300), (TGeoPoint{INT32_MAX, INT32_MIN}));
  EXPECT_EQ(DegreesToGeoPoint(-inf, inf), (TGeoPoint{INT32_MIN, INT32_MAX}));
  EXPECT_EQ(DegreesToGeoPoint(nan, nan), (TGeoPoint{0, 0}));
  EXPECT_EQ(DegreesToGeoPoint(1e300, -1e300), (TGeoPoint{INT32_MAX, INT32_MIN}));
  // The cut falls between 255.99 and 256, where the units would reach 2^31; NaN in either
  // coordinate is rejected.
  EXPECT_TRUE(IsRepresentableDegrees(-180, 90));
  EXPECT_TRUE(IsRepresentableDegrees(255.99, -255.99));
  EXPECT_FALSE(IsRepresentableDegrees(256, 0));
  EXPECT_FALSE(IsRepresentableDegrees(0, nan));
}

// ---- Offsets and distances --------------------------------------------------

TEST(GetOffset, CrossesTheMeridianTheShortWay) {
  // Two points 0.2 degrees apart across the 180th meridian, at latitude 10.
  TGeoPoint a = DegreesToGeoPoint(179.9, 10);
  TGeoPoint b = DegreesToGeoPoint(-179.9, 10);
  TGeoOffset ab = a.GetOffset(b);
  TGeoOffset ba = b.GetOffset(a);
  // dx is signed eastward: the short way from 179.9 to -179.9 runs east, so it is positive, and
  // the reverse is negative.
  EXPECT_GT(ab.dx, 0);
  EXPECT_LT(ba.dx, 0);
  // 0.2 degrees x cos 10 (1008 / 1024), through the large-offset branch.
  EXPECT_NEAR(ab.dx, 0.2 * kDeg * 1008 / 1024, 1024);
  // Same latitude, so there is no north-south part.
  EXPECT_EQ(ab.dy, 0);
}

TEST(GetOffset, SmallAndLargeBranchesAgree) {
  // Just below and just above the branch point the results differ only by
  // the rounding of the second branch.
  TGeoPoint p{0, Deg(45)};
  // cos 45 x 1024 truncated, 724.
  int32_t c = g_CosTable[45];
  // 0x200000 is 2^21 units, a quarter degree; each sign is tried at it and one unit short of it.
  for (int32_t d : {0x1FFFFF, 0x200000, -0x1FFFFF, -0x200000}) {
    TGeoOffset o = p.GetOffset({d, Deg(45)});
    // Expected dx is d scaled by the cosine entry over 1024, with a tolerance of c units.
    EXPECT_NEAR(o.dx, static_cast<double>(d) * c / 1024, c) << d;
  }
  // Extreme inputs stay defined (the sanitizer build checks the arithmetic).
  TGeoPoint lo{INT32_MIN, INT32_MIN}, hi{INT32_MAX, INT32_MAX};
  (void)lo.GetOffset(hi);
  (void)hi.GetOffset(lo);
  // A point's distance to itself is 0 even at the int32 corners.
  EXPECT_EQ(GeoDistance(lo, lo), 0u);
  (void)GeoDistance(lo, hi);
}

TEST(GeoDistance, FixedCases) {
  TGeoPoint p = DegreesToGeoPoint(37.6, 55.7);
  EXPECT_EQ(GeoDistance(p, p), 0u);
  // One degree of latitude gives 111200; the next case gives the same at -40, so north-south
  // distance does not depend on latitude.
  EXPECT_EQ(GeoDistance({0, 0}, {0, kDeg}), 111200u);
  EXPECT_EQ(GeoDistance({Deg(20), Deg(-40)}, {Deg(20), Deg(-41)}), 111200u);
  EXPECT_EQ(GeoDistance({0, 0}, {kDeg, 0}), 111200u);  // cos 0 = 1024
}

// Great-circle distance in metres between points whose x is longitude and y is latitude, in
// degrees, on a sphere of radius 6371302 m; the ChordDistance test uses the same radius.
double Haversine(TPointD a, TPointD b) {
  const double r = kPi / 180;
  double dphi = (b.y - a.y) * r, dlam = (b.x - a.x) * r;
  double h = std::sin(dphi / 2) * std::sin(dphi / 2) +
             std::cos(a.y * r) * std::cos(b.y * r) * std::sin(dlam / 2) * std::sin(dlam / 2);
  // h is sin^2 of half the central angle, so the angle is 2 asin(sqrt h).
  return 2 * 6371302.0 * std::asin(std::sqrt(h));
}

// The offset scales longitudes by the cosine of the mean latitude floored to
// whole degrees, which at latitude L costs up to tan(L) x 1 degree of
// relative error; the pairs keep that below the tolerance: anywhere near the
// equator, and at higher latitudes with a mean just above a whole degree.
TEST(GeoDistance, AgreesWithHaversineOnRandomPairs) {
  // Fixed seed: the same 20000 pairs every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; i++) {
    double lat, lon = unit(rng) * 360 - 180;
    // Odd i: latitudes within 10 degrees of the equator.
    if (i % 2) {
      lat = unit(rng) * 20 - 10;
    } else {
      // Even i: a draw of 0.75, for example, gives floor(35) + 0.005 + up to 0.04, a latitude in
      // [35.005, 35.045).
      lat = std::floor(unit(rng) * 140 - 70) + 0.005 + unit(rng) * 0.04;
    }
    // When i % 3 == 0 the ends differ by up to ±0.3 degrees; otherwise by up to ±0.005.
    double dlat = (unit(rng) - 0.5) * (i % 3 ? 0.01 : 0.6);
    double dlon = (unit(rng) - 0.5) * (i % 3 ? 0.01 : 0.6);
    // The ends straddle (lon, lat) symmetrically, so their mean latitude is lat.
    TPointD a{lon - dlon / 2, lat - dlat / 2}, b{lon + dlon / 2, lat + dlat / 2};
    // lon ± dlon / 2 can pass ±180; wrapping turns such pairs into pairs across the meridian.
    a.x = WrapLon(a.x);
    b.x = WrapLon(b.x);
    TGeoPoint ga = DegreesToGeoPoint(a.x, a.y), gb = DegreesToGeoPoint(b.x, b.y);
    double want = Haversine(a, b);
    double got = GeoDistance(ga, gb);
    // Tolerance is 0.5 percent of the reference plus 1 m, e.g. 6 m on a 1 km pair.
    ASSERT_NEAR(got, want, want * 0.005 + 1) << a.x << "," << a.y << " " << b.x << "," << b.y;
    // Swapping the ends must give exactly the same value.
    ASSERT_EQ(GeoDistance(gb, ga), GeoDistance(ga, gb));
  }
}

TEST(IntegerSqrt, ExactAroundPerfectSquares) {
  // r must be the floor root: r^2 <= s < (r + 1)^2.
  auto check = [](uint64_t s) {
    uint64_t r = IntegerSqrt(s);
    ASSERT_LE(r * r, s) << s;
    // For r = 2^32 - 1, (r + 1)^2 is 2^64 and wraps to 0 in uint64, so the upper check is skipped.
    if (r < 0xFFFFFFFFull) {
      ASSERT_GT((r + 1) * (r + 1), s) << s;
    }
  };
  for (uint64_t s = 0; s < 5000; s++) check(s);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; i++) {
    // A shift of 32 to 63 leaves 32 down to 1 random bits, so k^2 always fits in uint64.
    uint64_t k = rng() >> (i % 32 + 32);  // roots of every size up to 2^32 - 1
    uint64_t sq = k * k;
    // sq + 2k is (k + 1)^2 - 1 and sq + 2k + 1 is (k + 1)^2; for k = 0, sq - 1 wraps to 2^64 - 1,
    // still a valid input.
    for (uint64_t s : {sq - 1, sq, sq + 1, sq + 2 * k, sq + 2 * k + 1}) check(s);
  }
  // 2^64 - 1 and (2^32 - 1)^2 both have root 2^32 - 1, while one below that square drops to 2^32 -
  // 2.
  EXPECT_EQ(IntegerSqrt(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(IntegerSqrt(0xFFFFFFFE00000001ull), 0xFFFFFFFFu);
  EXPECT_EQ(IntegerSqrt(0xFFFFFFFE00000000ull), 0xFFFFFFFEu);
  // 3037000499^2 is just under 2^63 and 3037000500^2 just over it.
  EXPECT_EQ(IntegerSqrt(1ull << 63), 3037000499u);
}

// ChordDistance takes (longitude, latitude) in degrees: antipodes give the diameter 2R, and points
// 90 degrees apart on the equator give sqrt(2) R.
TEST(ChordDistance, IsTheStraightLineThroughTheSphere) {
  EXPECT_EQ(ChordDistance({10, 20}, {10, 20}), 0);
  EXPECT_NEAR(ChordDistance({0, 0}, {180, 0}), 2 * 6371302.0, 1e-6);
  EXPECT_NEAR(ChordDistance({0, 90}, {0, -90}), 2 * 6371302.0, 1e-6);
  EXPECT_NEAR(ChordDistance({0, 0}, {90, 0}), std::sqrt(2.0) * 6371302.0, 1e-6);
  // Short chords match the arc.
  EXPECT_NEAR(ChordDistance({179.999, 50}, {-179.999, 50}), Haversine({179.999, 50}, {-179.999, 50}), 1e-3);
}

// ---- Angles ---------------------------------------------------------------

TEST(AngleFromTan, Table) {
  // Nonnegative t gives the largest whole angle whose tangent entry is at most t: 16 is below tan
  // 1's entry of 17, and 1023 is the entry pinned for 45.
  struct {
    int32_t t;
    // Negative t gives 360 minus the angle for -t, with -10 giving 0 rather than 360; INT32_MIN,
    // which has no int32 negation, gives the same 271 as -58664.
    int angle;
  } cases[] = {
      {0, 0},        {16, 0},         {17, 1},      {1023, 45},   {1024, 45},   {58663, 88},
      {58664, 89},   {INT32_MAX, 89}, {-10, 0},     {-18, 359},   {-1024, 315}, {-58664, 271},
      {INT32_MIN, 271},
  };
  for (const auto& c : cases) EXPECT_EQ(AngleFromTan(c.t), c.angle) << c.t;
}

// Whole degrees counterclockwise from east, in [0, 360); the zero vector gives 0.
TEST(VectorAngle, Table) {
  struct {
    // With dy at INT32_MIN, a small negative dx still gives 269 and dx = 0 gives 270; both int32
    // extremes on a diagonal give 225 or 45.
    int32_t dy, dx;
    int angle;
  } cases[] = {
      {1, 1, 45},         {1, -1, 135},           {-1, -1, 225},         {-1, 1, 315},
      {0, -5, 180},       {0, 0, 0},              {0, 7, 0},             {5, 0, 90},
      {-5, 0, 270},       {INT32_MIN, -1, 269},   {INT32_MIN, -1024, 269}, {INT32_MIN, -2048, 269},
      {INT32_MAX, -1024, 91}, {INT32_MIN, INT32_MIN, 225}, {INT32_MAX, INT32_MAX, 45}, {INT32_MIN, 0, 270},
  };
  for (const auto& c : cases) EXPECT_EQ(VectorAngle(c.dy, c.dx), c.angle) << c.dy << " " << c.dx;
}

TEST(VectorAngle, WithinADegreeOfAtan2) {
  std::mt19937 rng(11);
  // Magnitudes from 1000 to 2^24, each given a random sign below.
  std::uniform_int_distribution<int32_t> mag(1000, 1 << 24);
  for (int i = 0; i < 20000; i++) {
    int32_t dy = mag(rng) * (rng() % 2 ? 1 : -1);
    int32_t dx = mag(rng) * (rng() % 2 ? 1 : -1);
    double want = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180 / kPi;
    // atan2 gives (-180, 180]; adding 360 to negatives maps it onto [0, 360) like VectorAngle.
    if (want < 0) want += 360;
    int got = VectorAngle(dy, dx);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, 360);
    double diff = std::fabs(got - want);
    // The difference is measured round the circle: 359 against 0.4 is 358.6 apart, counted as 1.4.
    if (diff > 180) diff = 360 - diff;
    ASSERT_LE(diff, 1.5) << dy << " " << dx;
  }
}

// ---- Longitude spans --------------------------------------------------------

TEST(LongitudeSide, Table) {
  // Degrees for the point and the span's west and east ends; side -1 is west of the span, 0 inside
  // it, 1 east.
  struct {
    double x, west, east;
    // Outside the span the shorter way round decides: -170 against 0..10 is 170 west of 0 but 180
    // east of 10, so -1.
    int side;
  } cases[] = {
      {5, 0, 10, 0},      {0, 0, 10, 0},        {10, 0, 10, 0},     {-5, 0, 10, -1},
      {20, 0, 10, 1},     {-175, 170, -170, 0}, {179, 170, -170, 0}, {160, 170, -170, -1},
      {-160, 170, -170, 1}, {-170, 0, 10, -1},  {100, 0, 10, 1},     {-175, 0, 10, 1},  // tie goes east
  };
  // Lon wraps before converting, so 170..-170 is a span across the meridian.
  for (const auto& c : cases) EXPECT_EQ(LongitudeSide(Lon(c.x), Lon(c.west), Lon(c.east)), c.side) << c.x;
}

// Arguments run west, east, south, north, the same order as the braces' x1, x2, y1, y2; only
// longitudes are wrapped.
CGeoRect Rect(double west, double east, double south, double north) {
  return {Lon(west), Lon(east), Deg(south), Deg(north)};
}

TEST(AroundPoint, SquareOfAbout25Metres) {
  // Half-width 1875 units each way in both axes at latitude 0.2, where the cosine entry is 1024.
  CGeoRect r = CGeoRect::AroundPoint({Deg(10), Deg(0.2)});
  EXPECT_EQ(r, (CGeoRect{Deg(10) - 1875, Deg(10) + 1875, Deg(0.2) - 1875, Deg(0.2) + 1875}));
  r = CGeoRect::AroundPoint({0, Deg(60)});
  // The east-west half-width is 1920000 over the cosine entry: 1920000 / 1024 = 1875 at the
  // equator, 1920000 / 512 = 3750 at 60.
  EXPECT_EQ(r.x2, static_cast<int32_t>(1920000 / g_CosTable[60]));
  EXPECT_EQ(r.x1, -r.x2);
  // Across the meridian from either side.
  r = CGeoRect::AroundPoint({0x59FFFFFF, 0});
  EXPECT_EQ(r.x1, 0x59FFFFFF - 1875);
  EXPECT_EQ(r.x2, static_cast<int32_t>(0xA6000000u) + 1874);
  // From -180 the west end wraps the other way, to 0x5A000000 - 1875.
  r = CGeoRect::AroundPoint({static_cast<int32_t>(0xA6000000u), 0});
  EXPECT_EQ(r.x1, 0x5A000000 - 1875);
  EXPECT_EQ(r.x2, static_cast<int32_t>(0xA6000000u) + 1875);
}

TEST(AroundPoint, LatitudesClampAt89AndPolesGetTheFullWidth) {
  // The north edge clamps to exactly Deg(89); the south edge keeps its full 1875.
  CGeoRect r = CGeoRect::AroundPoint({0, Deg(89) - 100});
  EXPECT_EQ(r.y2, Deg(89));
  EXPECT_EQ(r.y1, Deg(89) - 100 - 1875);
  r = CGeoRect::AroundPoint({0, Deg(-89) + 1875});
  EXPECT_EQ(r.y1, Deg(-89));
  r = CGeoRect::AroundPoint({0, Deg(89.2)});  // beyond 89: y +/- 1875
  EXPECT_EQ(r.y2, Deg(89.2) + 1875);
  // The 89-degree cosine entry is 17, so the half-width is 1920000 / 17 = 112941 units.
  EXPECT_EQ(r.x2, static_cast<int32_t>(1920000 / g_CosTable[89]));
  // These latitudes, from 89.5 out past the poles, get the whole width and stay non-empty.
  for (double lat : {89.5, 89.9, 90.0, -89.5, -90.0, 200.0, -255.0}) {
    r = CGeoRect::AroundPoint({Deg(33), Deg(lat)});
    EXPECT_EQ(r.x1, static_cast<int32_t>(0xA6000000u)) << lat;
    EXPECT_EQ(r.x2, 0x59FFFFFF) << lat;
    EXPECT_FALSE(r.IsEmpty());
  }
  (void)CGeoRect::AroundPoint({INT32_MIN, INT32_MIN});
  (void)CGeoRect::AroundPoint({INT32_MAX, INT32_MAX});
}

// Every point whose squared offset from p is below the limit lies in the
// rectangle: each latitude of the circle is walked, and on it the farthest
// longitude either way (dx grows with the longitude difference). The
// rectangle is at most a few percent wider than the widest row.
TEST(WithinOffset, HoldsEveryPointBelowTheLimit) {
  // sqrt(3556250) is about 1885.8: 1885^2 = 3553225 is below the limit and 1886^2 = 3556996 is
  // not.
  constexpr uint64_t kLimit = 3556250;  // 25 m, squared: |dy| reaches 1885
  // The rows of these circles cross whole degrees of latitude (near ±60), cross the meridian or
  // -180, or come near a pole.
  const TGeoPoint points[] = {{Deg(10), Deg(0.2)},        {0, Deg(60) - 500},       {0, Deg(-60) + 500},
                              {0x59FFFFFF - 100, Deg(47)}, {Lon(-180), Deg(-33.5)}, {Deg(5), Deg(89.4)},
                              {Deg(5), Deg(-88.6)}};
  for (const TGeoPoint p : points) {
    SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ")");
    const CGeoRect r = CGeoRect::WithinOffset(p, kLimit);
    EXPECT_EQ(r.y1, p.y - 1885);
    EXPECT_EQ(r.y2, p.y + 1885);
    // Adds d to p.x and wraps by 360 degrees (0xB4000000 units) into [-0x5A000000, 0x59FFFFFF].
    auto at = [&](int64_t d) {
      int64_t x = p.x + d;
      if (x > 0x59FFFFFF) x -= 0xB4000000ll;
      if (x < -0x5A000000ll) x += 0xB4000000ll;
      return static_cast<int32_t>(x);
    };
    int64_t widest = 0;
    // Rows a few units past the 1885 reach are tried too, and below(0) skips any row that fails
    // even at dx = 0.
    for (int32_t dy = -1890; dy <= 1890; dy++) {
      for (int sign : {-1, 1}) {
        auto below = [&](int64_t d) {
          const TGeoOffset o = p.GetOffset({at(sign * d), p.y + dy});
          return int64_t{o.dx} * o.dx + int64_t{o.dy} * o.dy < static_cast<int64_t>(kLimit);
        };
        if (!below(0)) continue;
        // The upper end, 2^22 units, is half a degree.
        int64_t lo = 0, hi = 1 << 22;  // below(lo), not below(hi)
        while (hi - lo > 1) (below((lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
        EXPECT_TRUE(p.y + dy >= r.y1 && p.y + dy <= r.y2) << dy;
        EXPECT_TRUE(r.SpanContains(at(sign * lo))) << dy << " " << sign * lo;
        widest = std::max(widest, lo);
      }
    }
    // EastDistance(x1, x2) is the span's eastward length, and half of it may exceed the widest row
    // by at most 5 percent (21/20).
    EXPECT_LE(int64_t{EastDistance(r.x1, r.x2)} / 2, widest * 21 / 20);
  }
  // A mean latitude of whole degree 90 or -90 has a cosine of 0: every longitude.
  for (double lat : {90.0, -89.4}) EXPECT_EQ(CGeoRect::WithinOffset({0, Deg(lat)}, kLimit).x1, kGeoWest) << lat;
  // A latitude near INT32_MAX gives the full width, with the latitude range pinned to the int32
  // ends.
  EXPECT_EQ(CGeoRect::WithinOffset({0, INT32_MAX - 10}, kLimit), CGeoRect::FullWidth(INT32_MIN, INT32_MAX));
}

TEST(CGeoRect, ExtendCases) {
  struct {
    CGeoRect a, b, want;
  } cases[] = {
      // Disjoint spans joined across the meridian, the short way.
      {Rect(170, 175, 0, 1), Rect(-175, -170, 2, 3), Rect(170, -170, 0, 3)},
      {Rect(-175, -170, 2, 3), Rect(170, 175, 0, 1), Rect(170, -170, 0, 3)},
      {Rect(0, 10, 0, 1), Rect(20, 30, 0, 1), Rect(0, 30, 0, 1)},
      {Rect(0, 10, 0, 1), Rect(-30, -20, 0, 1), Rect(-30, 10, 0, 1)},
      {Rect(0, 10, 0, 1), Rect(-175, -175, 0, 1), Rect(-175, 10, 0, 1)},  // tie: westward
      // Nested, overlapping, containing.
      {Rect(0, 10, 0, 1), Rect(2, 5, -1, 0), Rect(0, 10, -1, 1)},
      {Rect(0, 10, 0, 1), Rect(5, 20, 0, 1), Rect(0, 20, 0, 1)},
      {Rect(0, 10, 0, 1), Rect(-20, 5, 0, 1), Rect(-20, 10, 0, 1)},
      {Rect(0, 10, 0, 1), Rect(-20, 20, 0, 1), Rect(-20, 20, 0, 1)},
      // The other runs east out of this span, all round, and back into it.
      {Rect(0, 10, 0, 1), Rect(5, 2, 0, 1), CGeoRect::FullWidth(0, Deg(1))},
      // Empties.
      {CGeoRect(), Rect(1, 2, 3, 4), Rect(1, 2, 3, 4)},
      {Rect(1, 2, 3, 4), CGeoRect(), Rect(1, 2, 3, 4)},
  };
  for (const auto& c : cases) {
    CGeoRect r = c.a;
    r.Extend(c.b);
    EXPECT_EQ(r, c.want) << c.a.x1 << " " << c.b.x1;
  }
}

struct TRandomRect {
  std::mt19937 rng;
  explicit TRandomRect(unsigned seed) : rng(seed) {}
  // kGeoWest plus an offset below kGeo360.
  int32_t Longitude() { return static_cast<int32_t>(kGeoWest + static_cast<int64_t>(rng() % kGeo360)); }
  CGeoRect Next() {
    // Spans of every length, often short, some across the meridian.
    int32_t x1 = Longitude();
    // One span in four may have any length below kGeo360; the rest are at most 4 degrees long.
    int64_t w = rng() % 4 == 0 ? rng() % kGeo360 : rng() % (kDeg * 4u);
    // x1 + w is reduced modulo kGeo360 counting from kGeoWest, so a span running past the east end
    // comes back in at the west, with x2 < x1.
    int32_t x2 = static_cast<int32_t>(kGeoWest + (int64_t{x1} - kGeoWest + w) % kGeo360);
    // South edge from -90 to just below 90 degrees; the north edge is up to 4 degrees higher.
    int32_t y1 = static_cast<int32_t>(rng() % (180u * kDeg)) - 90 * kDeg;
    int32_t y2 = y1 + static_cast<int32_t>(rng() % (kDeg * 4u));
    return {x1, x2, y1, y2};
  }
};

bool InLongitudeRange(int32_t x) { return x >= kGeoWest && x <= kGeoEast; }

TEST(CGeoRect, ExtendCoversBothOnRandomPairs) {
  TRandomRect gen(5);
  for (int i = 0; i < 100000; i++) {
    CGeoRect a = gen.Next(), b = gen.Next();
    ASSERT_TRUE(InLongitudeRange(a.x2) && InLongitudeRange(b.x2));
    CGeoRect r = a;
    r.Extend(b);
    for (const CGeoRect& s : {a, b}) {
      ASSERT_TRUE(r.SpanContains(s.x1) && r.SpanContains(s.x2)) << i;
      // The whole span, not only its ends (the full width holds everything).
      if (r.x1 != kGeoWest || r.x2 != kGeoEast) {
        // s lies inside r when going east r.x1 to s.x1 and then s.x1 to s.x2 is no longer than r
        // itself; the sum is taken in uint64_t.
        ASSERT_LE(uint64_t{EastDistance(r.x1, s.x1)} + EastDistance(s.x1, s.x2), EastDistance(r.x1, r.x2)) << i;
      }
      ASSERT_TRUE(r.y1 <= s.y1 && s.y2 <= r.y2);
    }
  }
}

// Two spans on a circle meet exactly when an end of one lies in both.
bool ReferenceIntersects(const CGeoRect& a, const CGeoRect& b) {
  // Empty rectangles never meet; latitude ranges are closed, so equal edges still meet.
  if (a.IsEmpty() || b.IsEmpty() || a.y1 > b.y2 || b.y1 > a.y2) return false;
  for (int32_t x : {a.x1, a.x2, b.x1, b.x2}) {
    if (a.SpanContains(x) && b.SpanContains(x)) return true;
  }
  return false;
}

TEST(CGeoRect, IntersectsCases) {
  EXPECT_TRUE(Rect(0, 10, 0, 10).Intersects(Rect(10, 20, 10, 20)));  // shared corner
  EXPECT_TRUE(Rect(0, 10, 0, 10).Intersects(Rect(-20, 0, -5, 0)));
  // An empty rectangle meets nothing, not even a full-width one or another empty one.
  EXPECT_FALSE(Rect(0, 10, 0, 10).Intersects(CGeoRect()));
  EXPECT_FALSE(CGeoRect().Intersects(CGeoRect()));
  EXPECT_FALSE(CGeoRect().Intersects(CGeoRect::FullWidth(-kDeg, kDeg)));
  // The span across the meridian holds -175..-172, whichever side the call is made from.
  EXPECT_TRUE(Rect(170, -170, 0, 1).Intersects(Rect(-175, -172, 0, 1)));
  EXPECT_TRUE(Rect(-175, -172, 0, 1).Intersects(Rect(170, -170, 0, 1)));
  // -160 east to 160 runs through 0 and misses 170..-170; reaching 171 overlaps it by a degree.
  EXPECT_FALSE(Rect(170, -170, 0, 1).Intersects(Rect(-160, 160, 0, 1)));
  EXPECT_TRUE(Rect(170, -170, 0, 1).Intersects(Rect(-160, 171, 0, 1)));
  // Same longitudes, but latitudes 0..1 and 2..3 do not meet.
  EXPECT_FALSE(Rect(0, 10, 0, 1).Intersects(Rect(0, 10, 2, 3)));
}

TEST(CGeoRect, IntersectsAndIntersectOnRandomPairs) {
  TRandomRect gen(9);
  for (int i = 0; i < 100000; i++) {
    CGeoRect a = gen.Next(), b = gen.Next();
    // Every fifth pair shares a longitude end and every seventh a latitude edge, so touching cases
    // recur.
    if (i % 5 == 0) b.x1 = a.x2;  // shared edges
    if (i % 7 == 0) b.y1 = a.y2;
    bool want = ReferenceIntersects(a, b);
    ASSERT_EQ(a.Intersects(b), want) << i;
    ASSERT_EQ(b.Intersects(a), want) << i;
    CGeoRect c = a.Intersect(b);
    // Intersect returns an empty rectangle exactly when the two do not meet.
    ASSERT_EQ(c.IsEmpty(), !want);
    if (!want) continue;
    ASSERT_EQ(c.y1, std::max(a.y1, b.y1));
    ASSERT_EQ(c.y2, std::min(a.y2, b.y2));
    // Its ends lie in both spans.
    ASSERT_TRUE(a.SpanContains(c.x1) && b.SpanContains(c.x1)) << i;
    ASSERT_TRUE(a.SpanContains(c.x2) && b.SpanContains(c.x2)) << i;
  }
  // Both spans run across the meridian and share 175..-170.
  CGeoRect c = Rect(170, -170, 0, 2).Intersect(Rect(175, -100, 1, 3));
  EXPECT_EQ(c, Rect(175, -170, 1, 2));
}

TEST(CGeoRect, ExtendByPointGrowsTheNearerSide) {
  CGeoRect r;
  // The first point into an empty rectangle becomes both ends.
  r.ExtendByPoint({Lon(175), Deg(1)});
  EXPECT_EQ(r, Rect(175, 175, 1, 1));
  // -178 is 7 degrees east of 175 but 353 west of it, so the east end moves.
  r.ExtendByPoint({Lon(-178), Deg(-1)});
  EXPECT_EQ(r, Rect(175, -178, -1, 1));
  // 179 already lies in the span: nothing changes.
  r.ExtendByPoint({Lon(179), Deg(0)});
  EXPECT_EQ(r, Rect(175, -178, -1, 1));
  // 170 is 5 degrees west: the west end moves, and the north edge rises to 2.
  r.ExtendByPoint({Lon(170), Deg(2)});
  EXPECT_EQ(r, Rect(170, -178, -1, 2));
}

// ---- Point in polygon -------------------------------------------------------

TEST(PointInPolygon, NotchedRingAndBoundary) {
  // A 20 by 10 rectangle with its top-right corner, x 15..20 by y 5..10, cut out.
  const TPointD notched[] = {{0, 0}, {20, 0}, {20, 5}, {15, 5}, {15, 10}, {0, 10}};
  EXPECT_TRUE(PointInPolygon(notched, 6, {5, 5}));  // level with the notch's floor
  EXPECT_TRUE(PointInPolygon(notched, 6, {5, 0}));
  EXPECT_TRUE(PointInPolygon(notched, 6, {17, 5}));   // on the notch's floor
  EXPECT_TRUE(PointInPolygon(notched, 6, {15, 5}));   // vertex
  EXPECT_TRUE(PointInPolygon(notched, 6, {0, 0}));    // first vertex
  EXPECT_TRUE(PointInPolygon(notched, 6, {0, 7}));    // closing edge
  EXPECT_FALSE(PointInPolygon(notched, 6, {17, 7}));  // in the notch
  EXPECT_FALSE(PointInPolygon(notched, 6, {25, 5}));
  EXPECT_FALSE(PointInPolygon(notched, 6, {-1, 10}));
  EXPECT_FALSE(PointInPolygon(notched, 6, {21, 0}));
  EXPECT_FALSE(PointInPolygon(notched, 0, {5, 5}));
  EXPECT_TRUE(PointInPolygon(notched, 1, {0, 0}));
  EXPECT_FALSE(PointInPolygon(notched, 1, {0, 1}));
}

// Even-odd rule with the other half-open convention (an edge counts when one
// end lies strictly above the point), plus an exact on-boundary test.
bool ReferenceInside(const std::vector<TPointD>& ring, TPointD p) {
  // Points on an edge count as inside and are settled before any crossing count.
  size_t n = ring.size();
  for (size_t i = 0; i < n; i++) {
    TPointD a = ring[i], b = ring[(i + 1) % n];
    // A zero cross product puts p on the edge's line; the bounding-box test keeps it on the
    // segment.
    double cr = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cr == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
        p.y <= std::max(a.y, b.y))
      return true;
  }
  bool in = false;
  // j trails i by one, starting at the last vertex so the closing edge is included.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    TPointD a = ring[i], b = ring[j];
    // An edge counts only when exactly one end lies strictly above p: horizontal edges never
    // count, and a vertex on the line is counted once.
    if ((a.y > p.y) != (b.y > p.y)) {
      // a.y differs from b.y here, so the division is defined.
      double xc = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < xc) in = !in;
    }
  }
  return in;
}

TEST(PointInPolygon, AgreesWithCrossingNumberOnRandomGridRings) {
  // Small integer grids make shared latitudes, vertices on the scan line and
  // points on edges common.
  std::mt19937 rng(21);
  for (int iter = 0; iter < 4000; iter++) {
    // 3 to 10 vertices on a 9 by 9 integer grid; rings may repeat points or cross themselves.
    size_t n = 3 + rng() % 8;
    std::vector<TPointD> ring(n);
    for (TPointD& q : ring) q = {static_cast<double>(rng() % 9), static_cast<double>(rng() % 9)};
    for (int k = 0; k < 20; k++) {
      // x from -0.5 to 9.5 in half steps and y from -1 to 9, so points fall on vertices, on edges
      // and outside the grid.
      TPointD p{static_cast<double>(rng() % 21) / 2 - 0.5, static_cast<double>(rng() % 11) - 1};
      bool want = ReferenceInside(ring, p);
      ASSERT_EQ(PointInPolygon(ring.data(), n, p), want) << iter << " " << p.x << "," << p.y;
      // The same ring moved across the meridian gives the same answer.
      std::vector<TPointD> moved(ring);
      // Shifts 175 degrees east and wraps: x = 8 becomes 183 and then -177, so any ring with x >=
      // 5 crosses the meridian.
      auto move = [](TPointD q) { q.x += 175; if (q.x >= 180) q.x -= 360; return q; };
      for (TPointD& q : moved) q = move(q);
      ASSERT_EQ(PointInPolygon(moved.data(), n, move(p)), want) << iter;
    }
  }
}

}  // namespace
