// The PNG decoder against the PNG test suite, libpng and zlib (where the
// build has them), and against hand-made files for every error it reports.
#include "raster/pngdecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "raster/pngtestutil.h"
#include "support/testutil.h"
#ifdef ORLUMO_PNG_ORACLE
#include "raster/pngoracle.h"
#endif

namespace {

using PngTest::CBitWriter;
using PngTest::TBytes;
using PngTest::THeader;

// Both directory paths end with a slash because file names are appended directly.
const std::string kSuite = TestUtil::DataPath("pngsuite/");
const std::string kExtra = TestUtil::DataPath("png-extra/");

// error is 0 on success; rgba holds four bytes per pixel (see the size check in
// SuiteDecodesWithExpectedSizes).
struct TDecoded {
  int32_t error;
  uint32_t width, height;
  TBytes rgba;
};

TDecoded Decode(const TBytes& file) {
  TPngInfo info;
  CReallocArray<uint8_t> pixels;
  // The return value is ignored; the result is read from info.error and the pixel array.
  DecodePngImage(info, pixels, file.data(), file.size());
  return {info.error, info.width, info.height, TBytes(pixels.begin(), pixels.end())};
}

std::vector<std::string> PngFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting keeps the order of failures the same on
  // every run.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The test images --------------------------------------------------------

TEST(PngDecoder, SuiteDecodesWithExpectedSizes) {
  ASSERT_TRUE(TestUtil::HasData({kSuite, kExtra}));
  std::vector<std::string> names = PngFiles(kSuite);
  // The lower bound stops a nearly empty data directory from passing unnoticed.
  ASSERT_GE(names.size(), 35u);
  for (const std::string& name : names) {
    TBytes file = PngTest::ReadFileBytes(kSuite + name);
    TDecoded d = Decode(file);
    ASSERT_EQ(d.error, 0) << name;
    // The product is formed in size_t so that a large width times height does not overflow 32
    // bits.
    EXPECT_EQ(d.rgba.size(), size_t{d.width} * d.height * 4) << name;
  }
}

#ifdef ORLUMO_PNG_ORACLE
TEST(PngDecoder, PixelsEqualTheOracle) {
  ASSERT_TRUE(TestUtil::HasData({kSuite, kExtra}));
  for (const std::string& dir : {kSuite, kExtra}) {
    for (const std::string& name : PngFiles(dir)) {
      TBytes file = PngTest::ReadFileBytes(dir + name);
      TDecoded d = Decode(file);
      if (d.error) continue;  // the damaged files are checked below
      PngOracle::TImage o = PngOracle::Decode(file);
      ASSERT_TRUE(o.ok) << name;
      EXPECT_EQ(d.width, o.width) << name;
      EXPECT_EQ(d.height, o.height) << name;
      EXPECT_TRUE(d.rgba == o.rgba) << name;
    }
  }
}

// Every suite image written again by libpng: interlaced, with each filter
// type alone, and through every zlib level and strategy.
TEST(PngDecoder, ReencodedImagesDecodeToTheSamePixels) {
  ASSERT_TRUE(TestUtil::HasData({kSuite, kExtra}));
  std::vector<PngOracle::TEncoding> encodings;
  // The first encoding is interlaced with every filter allowed at default compression. The filter
  // loop then isolates each filter type, interlaced and plain, at level 6.
  encodings.push_back({PNG_INTERLACE_ADAM7, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS});
  for (int f : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    encodings.push_back({PNG_INTERLACE_ADAM7, 6, Z_DEFAULT_STRATEGY, f});
    encodings.push_back({PNG_INTERLACE_NONE, 6, Z_DEFAULT_STRATEGY, f});
  }
  for (int level = 0; level <= 9; level++) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
      encodings.push_back({PNG_INTERLACE_NONE, level, strategy, PNG_ALL_FILTERS});
    }
  }
  for (const std::string& name : PngFiles(kSuite)) {
    TBytes file = PngTest::ReadFileBytes(kSuite + name);
    TDecoded original = Decode(file);
    ASSERT_EQ(original.error, 0) << name;
    for (const PngOracle::TEncoding& e : encodings) {
      TBytes again = PngOracle::Reencode(file, e);
      ASSERT_FALSE(again.empty()) << name;
      TDecoded d = Decode(again);
      ASSERT_EQ(d.error, 0) << name << " level " << e.level << " strategy " << e.strategy;
      EXPECT_TRUE(d.rgba == original.rgba)
          << name << " interlace " << e.interlace << " level " << e.level << " strategy " << e.strategy
          << " filters " << e.filters;
    }
  }
}

TEST(PngDecoder, ZlibRoundTripsAtEveryLevelAndStrategy) {
  // Text-like runs, long repeats and noise, across several stored-block sizes.
  TBytes raw;
  // Every 7000-byte period holds 3000 bytes of repeated text, 1000 zeros and 3000 pseudo-random
  // bytes. Over 300000 bytes this gives long matches, runs and bytes that barely compress.
  uint32_t seed = 12345;
  for (int i = 0; i < 300000; i++) {
    // The seed advances for every byte, so the noise differs from one period to the next.
    seed = seed * 1103515245 + 12345;
    if (i % 7000 < 3000) raw.push_back(static_cast<uint8_t>("the quick brown fox "[i % 20]));
    else if (i % 7000 < 4000) raw.push_back(0);
    else raw.push_back(static_cast<uint8_t>(seed >> 16));
  }
  for (int level = 0; level <= 9; level++) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
      TBytes z = PngOracle::Compress(raw, level, strategy);
      CReallocArray<uint8_t> out;
      // The last argument is the number of bytes wanted, and 0 means success.
      ASSERT_EQ(ZlibUnwrap(out, z.data(), z.size(), raw.size()), 0) << level << " " << strategy;
      EXPECT_TRUE(TBytes(out.begin(), out.end()) == raw) << level << " " << strategy;
      // Asked for fewer bytes, it stops there.
      ASSERT_EQ(ZlibUnwrap(out, z.data(), z.size(), 1000), 0);
      EXPECT_EQ(out.Size(), 1000u);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), raw.begin()));
    }
  }
}
#else
// Without the oracle build only this placeholder records the skip; the re-encoding and zlib tests
// are not compiled at all.
TEST(PngDecoder, PixelsEqualTheOracle) { GTEST_SKIP() << "this build has no libpng and zlib to compare with"; }
#endif

TEST(PngDecoder, DamagedFilesGiveTheirResults) {
  ASSERT_TRUE(TestUtil::HasData({kSuite, kExtra}));
  // Each damaged file gives a fixed error code. The ones that decode must match the pixels of
  // invalid-crc32.png, which shows the damage did not change the image.
  struct {
    const char* name;
    int32_t error;
  } cases[] = {
      {"invalid-crc32.png", PngOk},          // CRCs are not checked
      {"invalid-zlib.png", PngOk},           // nor the Adler-32 sum
      {"invalid-trunc.png", PngOk},          // IEND's CRC is cut short: never read
      {"invalid-noend.png", PngNoIend},
      {"invalid-palette.png", PngPaletteIndex8},
  };
  TDecoded reference = Decode(PngTest::ReadFileBytes(kExtra + "invalid-crc32.png"));
  for (const auto& c : cases) {
    TDecoded d = Decode(PngTest::ReadFileBytes(kExtra + c.name));
    EXPECT_EQ(d.error, c.error) << c.name;
    // On any error the pixel array must be empty.
    EXPECT_TRUE(d.error ? d.rgba.empty() : d.rgba == reference.rgba) << c.name;
  }
}

TEST(PngDecoder, InterlacedTwinsDecodeEqual) {
  ASSERT_TRUE(TestUtil::HasData({kSuite, kExtra}));
  const char* pairs[][2] = {{"benchRGB.png", "benchRGB-interlace.png"},
                            {"gray-gradient.png", "gray-gradient.interlaced.png"}};
  for (const auto& p : pairs) {
    TDecoded a = Decode(PngTest::ReadFileBytes(kExtra + p[0]));
    TDecoded b = Decode(PngTest::ReadFileBytes(kExtra + p[1]));
    ASSERT_EQ(a.error, 0) << p[0];
    ASSERT_EQ(b.error, 0) << p[1];
    EXPECT_TRUE(a.rgba == b.rgba) << p[0];
  }
}

// ---- Hand-made images -------------------------------------------------------

// Samples of one image, packed per row as the PNG format packs them.
struct TRawImage {
  // A test image whose samples PackRow packs as the PNG format packs them; Scanlines lays those
  // rows out plain or in Adam7 passes.
  uint32_t width, height;
  unsigned bitsPerPixel;
  std::vector<uint32_t> samples;  // one value per pixel and channel, row-major

  unsigned channels = 1;
  unsigned depth = 8;

  // Packs the samples of row y from column x0 in steps of step. Each sample goes into the row bits
  // most significant first, and a new byte starts every 8 bits. A row ends padded with zero bits;
  // for example, three 2-bit samples fill 6 bits and leave the low 2 bits of the byte at 0.
  TBytes PackRow(uint32_t y, uint32_t x0, uint32_t step) const {
    TBytes row;
    unsigned used = 0;
    auto put = [&](uint32_t v, unsigned bits) {
      for (unsigned i = bits; i-- > 0;) {
        if (used % 8 == 0) row.push_back(0);
        row.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - used % 8));
        used++;
      }
    };
    for (uint32_t x = x0; x < width; x += step) {
      for (unsigned c = 0; c < channels; c++) put(samples[(size_t{y} * width + x) * channels + c], depth);
    }
    return row;
  }
  // Scanlines with filter 0, plain or in Adam7 passes (empty passes have none).
  TBytes Scanlines(bool interlaced) const {
    // Each Adam7 pass gives its first x, first y, x step and y step. The plain layout uses the
    // single whole-image entry, so both paths share one loop.
    static const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const uint32_t whole[1][4] = {{0, 0, 1, 1}};
    TBytes out;
    for (const auto& p : interlaced ? std::vector<const uint32_t*>(std::begin(passes), std::end(passes))
                                    : std::vector<const uint32_t*>{whole[0]}) {
      // A pass whose first column lies past the width is skipped, and a pass whose first row lies
      // past the height adds no rows. At width 1 and height 1, only the first pass gives any
      // scanline.
      if (p[0] >= width) continue;
      for (uint32_t y = p[1]; y < height; y += p[3]) {
        // Each scanline starts with filter type 0, so its bytes are the packed samples unchanged.
        out.push_back(0);
        TBytes row = PackRow(y, p[0], p[2]);
        out.insert(out.end(), row.begin(), row.end());
      }
    }
    return out;
  }
};

// Fills every sample with a pseudo-random value masked to depth bits. The seed comes from the size
// and depth, so each image differs.
TRawImage Gradient(uint32_t w, uint32_t h, unsigned channels, unsigned depth) {
  TRawImage img{w, h, channels * depth, {}, channels, depth};
  uint32_t seed = w * 131 + h * 7 + depth;
  for (size_t i = 0; i < size_t{w} * h * channels; i++) {
    seed = seed * 1664525 + 1013904223;
    img.samples.push_back((seed >> 8) & ((1u << depth) - 1));
  }
  return img;
}

// Small images in every size from 1x1 to 9x9 (and 1x16) decode the same
// interlaced as plain, including the passes that have no pixels.
TEST(PngDecoder, SmallInterlacedImagesMatchPlainOnes) {
  struct {
    uint8_t colour;
    unsigned channels, depth;
  } kinds[] = {{0, 1, 1}, {0, 1, 2}, {0, 1, 4}, {0, 1, 8}, {0, 1, 16}, {2, 3, 8}, {2, 3, 16}, {4, 2, 8}, {6, 4, 16}};
  // 1x16 and 16x1 add images with one column or one row that span two Adam7 blocks.
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 16}, {16, 1}};
  for (uint32_t w = 1; w <= 9; w++) {
    for (uint32_t h = 1; h <= 9; h++) sizes.push_back({w, h});
  }
  for (const auto& k : kinds) {
    for (auto [w, h] : sizes) {
      TRawImage img = Gradient(w, h, k.channels, k.depth);
      // THeader fields are, in order, width, height, bit depth, colour type, compression, filter
      // and interlace (see the OnePixelPng cases in EveryErrorCode).
      THeader header{w, h, static_cast<uint8_t>(k.depth), k.colour};
      // StoredZlib wraps the scanlines without compressing them, so only the scanline layout
      // differs between the two files.
      TDecoded plain = Decode(PngTest::MakePng(header, PngTest::StoredZlib(img.Scanlines(false))));
      header.interlace = 1;
      TDecoded interlaced = Decode(PngTest::MakePng(header, PngTest::StoredZlib(img.Scanlines(true))));
      ASSERT_EQ(plain.error, 0) << w << "x" << h << " depth " << k.depth;
      ASSERT_EQ(interlaced.error, 0) << w << "x" << h << " depth " << k.depth;
      EXPECT_TRUE(plain.rgba == interlaced.rgba) << w << "x" << h << " depth " << k.depth;
    }
  }
}

// The conversion rules, pixel by pixel.
TEST(PngDecoder, ConversionRules) {
  using TChunks = std::vector<std::pair<std::string, TBytes>>;
  // Each case has a header, raw scanlines with their filter byte, extra chunks and the expected
  // RGBA. Low-bit grey is scaled to 8 bits: 0x60 holds 2-bit values 1 and 2, which give 85 and
  // 170, and 4-bit 3 gives 51. With 16 bits only the high byte is kept, but the tRNS key is
  // compared on all 16 bits. The palette case reads indexes 0, 1, 0, and only entry 0 gets alpha
  // 128.
  struct {
    const char* what;
    THeader header;
    TBytes scanlines;
    TChunks chunks;
    TBytes rgba;
  } cases[] = {
      {"grey 1-bit scaled", {2, 1, 1, 0}, {0, 0x40}, {}, {0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey 2-bit scaled", {2, 1, 2, 0}, {0, 0x60}, {}, {85, 85, 85, 255, 170, 170, 170, 255}},
      {"grey 4-bit with key", {2, 1, 4, 0}, {0, 0x3F}, {{"tRNS", {0, 3}}}, {51, 51, 51, 0, 255, 255, 255, 255}},
      {"grey 8-bit with key", {2, 1, 8, 0}, {0, 7, 8}, {{"tRNS", {0, 7}}}, {7, 7, 7, 0, 8, 8, 8, 255}},
      {"grey 16-bit: high byte, key on 16 bits",
       {2, 1, 16, 0},
       {0, 0x12, 0x34, 0x12, 0x35},
       {{"tRNS", {0x12, 0x34}}},
       {0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255}},
      {"rgb 8-bit with key",
       {2, 1, 8, 2},
       {0, 1, 2, 3, 1, 2, 4},
       {{"tRNS", {0, 1, 0, 2, 0, 3}}},
       {1, 2, 3, 0, 1, 2, 4, 255}},
      {"rgb 16-bit",
       {1, 1, 16, 2},
       {0, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2},
       {{"tRNS", {0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2}}},
       {0xA1, 0xB1, 0xC1, 0}},
      {"palette with alpha",
       {3, 1, 2, 3},
       {0, 0x10},
       {{"PLTE", {10, 11, 12, 20, 21, 22}}, {"tRNS", {128}}},
       {10, 11, 12, 128, 20, 21, 22, 255, 10, 11, 12, 128}},
      {"grey alpha 16-bit", {1, 1, 16, 4}, {0, 0x55, 1, 0x66, 2}, {}, {0x55, 0x55, 0x55, 0x66}},
      {"rgba 16-bit", {1, 1, 16, 6}, {0, 1, 0, 2, 0, 3, 0, 4, 0}, {}, {1, 2, 3, 4}},
      {"rgba 8-bit as is", {1, 1, 8, 6}, {0, 9, 8, 7, 6}, {}, {9, 8, 7, 6}},
      {"an ancillary chunk is skipped", {1, 1, 8, 0}, {0, 5}, {{"teXt", {1, 2, 3}}}, {5, 5, 5, 255}},
  };
  for (const auto& c : cases) {
    TDecoded d = Decode(PngTest::MakePng(c.header, PngTest::StoredZlib(c.scanlines), c.chunks));
    ASSERT_EQ(d.error, 0) << c.what;
    EXPECT_TRUE(d.rgba == c.rgba) << c.what;
  }
}

TEST(PngDecoder, ScanlineFilters) {
  // 3 pixels of RGB 8-bit over two lines, each line with one filter type.
  const TBytes first = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  const TBytes second = {15, 25, 35, 5, 250, 65, 200, 100, 95};
  auto paeth = [](int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (uint8_t type = 0; type <= 4; type++) {
    TBytes lines = {0};
    lines.insert(lines.end(), first.begin(), first.end());
    lines.push_back(type);
    for (size_t i = 0; i < second.size(); i++) {
      int left = i >= 3 ? second[i - 3] : 0, up = first[i], upLeft = i >= 3 ? first[i - 3] : 0;
      int predicted = type == 1 ? left : type == 2 ? up : type == 3 ? (left + up) / 2 : type == 4 ? paeth(left, up, upLeft) : 0;
      // The cast subtracts modulo 256, as PNG filtering does; Average uses the floor of (left +
      // up) / 2.
      lines.push_back(static_cast<uint8_t>(second[i] - predicted));
    }
    TDecoded d = Decode(PngTest::MakePng({3, 2, 8, 2}, PngTest::StoredZlib(lines)));
    ASSERT_EQ(d.error, 0) << int(type);
    for (size_t p = 0; p < 3; p++) {
      for (size_t c = 0; c < 3; c++) {
        // The second row starts at byte 12 of the RGBA output: three pixels of four bytes.
        EXPECT_EQ(d.rgba[12 + p * 4 + c], second[p * 3 + c]) << int(type);
      }
    }
  }
  // The first line reads its missing line above as zeros.
  TDecoded d = Decode(PngTest::MakePng({2, 1, 8, 0}, PngTest::StoredZlib({4, 100, 7})));
  ASSERT_EQ(d.error, 0);
  EXPECT_EQ(d.rgba[0], 100);
  EXPECT_EQ(d.rgba[4], 107);
}

TEST(PngDecoder, DataBeyondTheImageIsIgnored) {
  TBytes lines = {0, 5, 0, 6};
  TBytes more = lines;
  more.resize(100000, 0xEE);
  // 100000 bytes are given where two rows of 2 bytes are needed; the rest is ignored without
  // error.
  TDecoded d = Decode(PngTest::MakePng({1, 2, 8, 0}, PngTest::StoredZlib(more)));
  ASSERT_EQ(d.error, 0);
  EXPECT_TRUE(d.rgba == TBytes({5, 5, 5, 255, 6, 6, 6, 255}));
}

// ---- Every error from a small file -----------------------------------------

TBytes OnePixelPng(const TBytes& zlibData, THeader h = {1, 1, 8, 0}) { return PngTest::MakePng(h, zlibData); }
const TBytes kOnePixel = {0, 0x80};

// The three bits that open a block.
CBitWriter Block(unsigned final, unsigned type) {
  // Writes the final flag in one bit and the block type in two bits.
  CBitWriter w;
  w.Bits(final, 1);
  w.Bits(type, 2);
  return w;
}

// A stored block's header after the padding to the byte boundary.
CBitWriter Stored(unsigned final, uint32_t len, uint32_t nlen) {
  // Five zero bits pad the three header bits to a byte boundary. LEN and NLEN follow; a valid
  // block has NLEN equal to the one's complement of LEN.
  CBitWriter w = Block(final, 0);
  w.Bits(0, 5);
  w.Bits(len, 16);
  w.Bits(nlen, 16);
  return w;
}

// A dynamic block header whose code-length code gives symbols 0, 16, 17
// and 18 two bits each (codes 00, 01, 10, 11).
CBitWriter DynamicHeader(unsigned hclenCount = 4) {
  // Writes the literal/length count field, the distance count field and the code-length count
  // field. The first four code-length lengths belong to symbols 16, 17, 18 and 0, so giving them 2
  // bits yields codes 00 to 11 as the comment above says.
  CBitWriter w = Block(1, 2);
  w.Bits(0, 5);  // 257 literal/length codes
  w.Bits(0, 5);  // 1 distance code
  w.Bits(hclenCount - 4, 4);
  for (unsigned i = 0; i < hclenCount; i++) w.Bits(i < 4 ? 2 : 0, 3);
  return w;
}
// Code 16 repeats the previous length 3 to 6 times; code 17 writes 3 to 10 zeros; code 18 writes
// 11 to 138 zeros.
void Repeat16(CBitWriter& w, unsigned times) { w.Code(1, 2), w.Bits(times - 3, 2); }
void Zeros17(CBitWriter& w, unsigned n) { w.Code(2, 2), w.Bits(n - 3, 3); }
void Zeros18(CBitWriter& w, unsigned n) { w.Code(3, 2), w.Bits(n - 11, 7); }

// Builds one minimal file per error code. Each must decode to exactly that code, with pixels
// present only on success.
TEST(PngDecoder, EveryErrorCode) {
  struct TCase {
    const char* what;
    TBytes file;
    int32_t error;
  };
  std::vector<TCase> cases;
  auto add = [&](const char* what, TBytes file, int32_t error) { cases.push_back({what, std::move(file), error}); };
  auto addDeflate = [&](const char* what, const CBitWriter& w, int32_t error) {
    add(what, OnePixelPng(w.Zlib()), error);
  };
  const TBytes good = OnePixelPng(PngTest::StoredZlib(kOnePixel));

  // File and chunk level.
  add("no input", {}, PngNoInput);
  // The file is cut to 28 bytes, which is inside the IHDR chunk that follows the 8-byte signature.
  add("28 bytes", TBytes(good.begin(), good.begin() + 28), PngFileTooShort);
  {
    TBytes f = good;
    // Byte 1 lies inside the signature.
    f[1] = 'Q';
    add("signature", f, PngBadSignature);
  }
  {
    TBytes f = good;
    // Byte 12 is the first letter of the first chunk's type, after the 8-byte signature and the
    // 4-byte length.
    f[12] = 'i';
    add("first chunk not IHDR", f, PngNoIhdr);
  }
  add("colour type 5", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 8, 5}), PngBadColourType);
  add("compression method", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 8, 0, 1}), PngBadCompressionMethod);
  add("filter method", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 8, 0, 0, 1}), PngBadFilterMethod);
  add("interlace method", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 8, 0, 0, 0, 2}), PngBadInterlaceMethod);
  add("depth 16 palette", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 16, 3}), PngBadBitDepth);
  add("depth 4 rgb", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 4, 2}), PngBadBitDepth);
  add("depth 3 grey", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 1, 3, 0}), PngBadBitDepth);
  add("width 0", OnePixelPng(PngTest::StoredZlib(kOnePixel), {0, 1, 8, 0}), PngEmptyImage);
  add("height 0", OnePixelPng(PngTest::StoredZlib(kOnePixel), {1, 0, 8, 0}), PngEmptyImage);
  // Each side fits in 31 bits, but the pixel count is too large; 8193 x 4096 fails as well.
  add("2^31-1 square", OnePixelPng(PngTest::StoredZlib(kOnePixel), {0x7FFFFFFF, 0x7FFFFFFF, 8, 0}), PngImageTooLarge);
  add("8193 x 4096", OnePixelPng(PngTest::StoredZlib(kOnePixel), {8193, 4096, 8, 0}), PngImageTooLarge);
  {
    TBytes f = good;
    // IEND with no data is 12 bytes: length, type and CRC.
    f.resize(f.size() - 12);  // IEND gone
    add("no IEND", f, PngNoIend);
  }
  {
    TBytes f = PngTest::PngStart({1, 1, 8, 0});
    // 0x80000000 is one more than the largest chunk length PNG allows.
    PngTest::PutBigEndian32(f, 0x80000000u);
    f.insert(f.end(), {'t', 'E', 'X', 't', 0, 0, 0, 0});
    add("chunk length 2^31", f, PngChunkLengthTooLarge);
  }
  {
    TBytes f = PngTest::PngStart({1, 1, 8, 0});
    // The length claims 100 bytes, but only four follow the type.
    PngTest::PutBigEndian32(f, 100);
    f.insert(f.end(), {'t', 'E', 'X', 't', 0, 0, 0, 0});
    add("chunk past the end", f, PngChunkPastEnd);
  }
  // An upper-case first letter marks a chunk as critical, so an unknown one cannot be skipped.
  add("unknown critical chunk", PngTest::MakePng({1, 1, 8, 0}, PngTest::StoredZlib(kOnePixel), {{"CRIT", {}}}),
      PngUnknownCriticalChunk);
  add("filter type 5", OnePixelPng(PngTest::StoredZlib({5, 0x80})), PngBadFilterType);
  // 771 bytes are 257 three-byte entries.
  add("257 palette entries", PngTest::MakePng({1, 1, 8, 3}, PngTest::StoredZlib(kOnePixel), {{"PLTE", TBytes(771)}}),
      PngPaletteTooLarge);
  add("tRNS longer than the palette",
      PngTest::MakePng({1, 1, 8, 3}, PngTest::StoredZlib(kOnePixel), {{"PLTE", TBytes(6)}, {"tRNS", {1, 2, 3}}}),
      PngTrnsTooLong);
  add("grey tRNS of 3 bytes", PngTest::MakePng({1, 1, 8, 0}, PngTest::StoredZlib(kOnePixel), {{"tRNS", {0, 0, 0}}}),
      PngTrnsGreySize);
  add("rgb tRNS of 2 bytes", PngTest::MakePng({1, 1, 8, 2}, PngTest::StoredZlib({0, 1, 2, 3}), {{"tRNS", {0, 0}}}),
      PngTrnsRgbSize);
  add("tRNS with alpha", PngTest::MakePng({1, 1, 8, 6}, PngTest::StoredZlib({0, 1, 2, 3, 4}), {{"tRNS", {0, 0}}}),
      PngTrnsWithAlpha);
  add("8-bit index past the palette",
      PngTest::MakePng({1, 1, 8, 3}, PngTest::StoredZlib({0, 2}), {{"PLTE", TBytes(6)}}), PngPaletteIndex8);
  add("4-bit index past the palette",
      PngTest::MakePng({1, 1, 4, 3}, PngTest::StoredZlib({0, 0x20}), {{"PLTE", TBytes(6)}}), PngPaletteIndexPacked);
  add("palette image without palette", PngTest::MakePng({1, 1, 1, 3}, PngTest::StoredZlib({0, 0})),
      PngPaletteIndexPacked);
  // The only scanline holds its filter byte but no sample.
  add("scanlines short", OnePixelPng(PngTest::StoredZlib({0})), PngImageDataShort);
  add("interlaced scanlines short", OnePixelPng(PngTest::StoredZlib({0}), {1, 1, 8, 0, 0, 0, 1}), PngImageDataShort);

  // zlib wrapper.
  add("no IDAT", OnePixelPng({}), PngZlibTooShort);
  // Cases cover a header too short, a two-byte header whose check value fails, a method other than
  // deflate, a window too large, and the preset-dictionary flag.
  add("one zlib byte", OnePixelPng({0x78}), PngZlibTooShort);
  add("zlib check value", OnePixelPng({0x78, 0x02, 1, 0, 0, 0xFF, 0xFF}), PngZlibCheck);
  add("zlib method 7", OnePixelPng({0x77, 0x85}), PngZlibMethod);
  add("zlib window 8", OnePixelPng({0x88, 0x98}), PngZlibMethod);
  add("zlib dictionary", OnePixelPng({0x78, 0x20}), PngZlibDictionary);

  // Blocks.
  add("nothing after the zlib header", OnePixelPng({0x78, 0x01}), PngBlockPastInput);
  {
    // First a header with no block bits at all. Then a one-byte non-final stored block, after
    // which the input ends without a final block.
    CBitWriter w = Stored(0, 1, 0xFFFE);
    w.Bits(0, 8);
    addDeflate("no final block", w, PngBlockPastInput);
  }
  {
    CBitWriter w = Block(1, 0);
    w.Bits(0, 5);
    // LEN is present but the input ends before NLEN.
    w.Bits(2, 16);  // NLEN missing
    addDeflate("stored header cut", w, PngBlockPastInput);
  }
  {
    CBitWriter w = Stored(1, 2, 0xFFFC);
    w.Bits(0, 16);
    // 0xFFFC is not the complement of 2.
    addDeflate("stored LEN and NLEN", w, PngStoredLengthMismatch);
  }
  {
    CBitWriter w = Stored(1, 3, 0xFFFC);
    w.Bits(0, 16);
    // 0xFFFC is the complement of 3, but only two data bytes follow.
    addDeflate("stored block past the input", w, PngStoredPastInput);
  }
  {
    CBitWriter w = Block(1, 3);
    addDeflate("block type 3", w, PngBadBlockType);
  }
  {
    CBitWriter w = Block(1, 1);
    w.FixedLiteral(0);
    // Four bits 0x3 are only the start of a longer fixed code.
    w.Code(0x3, 4);  // half of the next code, then the input ends
    addDeflate("input ends inside a symbol", w, PngHuffmanPastInput);
  }
  {
    CBitWriter w = Block(1, 1);
    w.FixedLiteral(0);
    w.FixedLiteral(257);
    // Fixed distance codes 30 and 31 have no meaning.
    w.Code(30, 5);
    addDeflate("distance symbol 30", w, PngBadDistanceSymbol);
  }
  {
    CBitWriter w = Block(1, 1);
    w.FixedLiteral(0);
    w.FixedLiteral(257);
    w.Code(1, 5);  // distance 2, one byte out
    addDeflate("distance before the start", w, PngDistanceBeforeStart);
  }
  {
    // Six 9-bit literals and a 7-bit length code end on a byte boundary,
    // so the length's extra bit is past the input.
    CBitWriter w = Block(1, 1);
    for (int i = 0; i < 6; i++) w.FixedLiteral(200);
    w.FixedLiteral(265);
    ASSERT_EQ(w.BitCount(), 64u);
    // Symbol 265 uses 7 bits and one extra bit; 3 + 6 x 9 + 7 = 64 bits, so the extra bit falls
    // past the end.
    add("length extra bits past the input", OnePixelPng(w.Zlib(), {64, 1, 8, 0}), PngPairPastInput);
  }
  {
    CBitWriter w = Block(1, 1);
    w.FixedLiteral(200);
    w.FixedLiteral(257);
    w.Code(4, 5);  // distance code 4 takes one extra bit
    ASSERT_EQ(w.BitCount(), 24u);
    // 3 + 8 + 8 + 5 = 24 bits, and distance code 4 needs one more bit.
    addDeflate("distance extra bits past the input", w, PngPairPastInput);
  }
  {
    CBitWriter w = Block(1, 1);
    w.FixedLiteral(0);
    w.FixedLiteral(286);  // carries nothing
    w.FixedLiteral(0x80);
    w.FixedLiteral(256);
    // The output is 0 then 0x80, which is exactly kOnePixel.
    add("symbol 286 is skipped", OnePixelPng(w.Zlib()), PngOk);
  }

  // Dynamic code tables.
  {
    CBitWriter w = Block(1, 2);
    // Only the three block bits are present, so the count fields are cut off.
    addDeflate("dynamic header: under 2 bytes left", w, PngDynamicHeaderPastInput);
  }
  {
    CBitWriter w = Block(1, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    // The field value 15 announces 19 code-length lengths.
    w.Bits(15, 4);  // 19 code-length codes announced, none follow
    addDeflate("dynamic header past the input", w, PngDynamicHeaderPastInput);
  }
  {
    CBitWriter w = DynamicHeader();
    Repeat16(w, 3);
    // Code 16 copies the previous length, and there is none yet.
    addDeflate("repeat 16 first", w, PngRepeatWithoutPrevious);
  }
  {
    CBitWriter w = DynamicHeader();
    // 257 + 1 = 258 lengths are needed. 138 + 119 zeros leave one slot, so a repeat of 3
    // overshoots; the next two cases overshoot with 17, and with 18 (259).
    Zeros18(w, 138);
    Zeros18(w, 119);
    Repeat16(w, 3);
    addDeflate("repeat 16 past the lengths", w, PngRepeat16PastLengths);
  }
  {
    CBitWriter w = DynamicHeader();
    Zeros18(w, 138);
    Zeros18(w, 119);
    Zeros17(w, 3);
    addDeflate("repeat 17 past the lengths", w, PngRepeat17PastLengths);
  }
  {
    CBitWriter w = DynamicHeader();
    Zeros18(w, 138);
    Zeros18(w, 121);
    addDeflate("repeat 18 past the lengths", w, PngRepeat18PastLengths);
  }
  {
    CBitWriter w = DynamicHeader();
    // Code 18 needs seven more bits, but the last byte holds only one.
    w.Code(3, 2);  // 18 at bit 31: one bit is left for its seven
    addDeflate("input ends inside a repeat", w, PngRepeatPastInput);
  }
  {
    CBitWriter w = DynamicHeader();
    Zeros18(w, 138);
    // 138 + 120 fills all 258 lengths with zeros, so symbol 256 gets no code.
    Zeros18(w, 120);  // 258 zero lengths: no code for 256
    addDeflate("no end-of-block code", w, PngNoEndCode);
  }
  {
    CBitWriter w = Block(1, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(1, 4);
    // The field value 1 gives five code-length lengths, and five one-bit codes cannot all fit in a
    // code tree.
    for (int i = 0; i < 5; i++) w.Bits(1, 3);  // five codes of one bit
    w.Bits(0, 16);
    addDeflate("over-subscribed code lengths", w, PngBadCodeLengths);
  }
  {
    CBitWriter w = Block(1, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(0, 4);
    // Only symbol 0 gets a length, of 1 bit, so the code "1" leads nowhere.
    w.Bits(0, 3), w.Bits(0, 3), w.Bits(0, 3), w.Bits(1, 3);  // only symbol 0, code "0"
    w.Code(1, 1);                                            // the unfilled half of the tree
    w.Bits(0, 8);
    addDeflate("code outside its tree", w, PngHuffmanOutsideTree);
  }
  {
    // Literal/length code: 257 = "0", 0 = "10", 256 = "11"; no distance code at all.
    CBitWriter w = Block(1, 2);
    w.Bits(1, 5);   // 258 literal/length codes
    w.Bits(0, 5);   // 1 distance code
    w.Bits(15, 4);  // 19 code-length codes
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Symbols 0, 1, 2, 18 get two bits: codes 00, 01, 10, 11.
    for (unsigned s : order) w.Bits(s <= 2 || s == 18 ? 2 : 0, 3);
    w.Code(2, 2);                   // literal 0: length 2
    w.Code(3, 2), w.Bits(127, 7);  // 138 zeros
    w.Code(3, 2), w.Bits(106, 7);  // 117 zeros: up to 255
    w.Code(2, 2);                   // 256: length 2
    w.Code(1, 2);                   // 257: length 1
    w.Code(0, 2);                   // the distance length: 0
    w.Code(2, 2);                   // literal 0
    // Symbol 257 is a length of 3, which then needs a distance from a code with no entries.
    w.Code(0, 1);                   // length 3, then a distance from the empty tree
    w.Bits(0, 8);
    addDeflate("distance from an empty code", w, PngHuffmanOutsideTree);
  }
  for (const TCase& c : cases) {
    TDecoded d = Decode(c.file);
    EXPECT_EQ(d.error, c.error) << c.what;
    // A file decodes to pixels only when its error is PngOk.
    EXPECT_EQ(d.rgba.empty(), c.error != PngOk) << c.what;
  }
}

}  // namespace
