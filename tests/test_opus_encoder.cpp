// The Ogg/Opus encoder: the exact page layout (re-parsed and CRC-checked here independently of
// libogg), the errors, and a real decoder's view of the result (ffprobe).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>
#include <opus/opus.h>

#include "audio/opus/ogg_opus_encoder.h"
#include "lib/base64.h"
#include "test_support.h"

using namespace audio::opus;
using testing_support::TempDir;

namespace {

// RFC 3533 CRC-32: polynomial 0x04C11DB7, initial 0, not reflected, no final inversion.
uint32_t ogg_crc(const uint8_t* p, std::size_t n) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The first three bytes promote to int and stay below the sign bit. The fourth is made unsigned
// first, since 0x80 << 24 does not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Reads from the highest byte down. The result is signed because the granule uses -1, eight 0xFF
// bytes, as a marker value.
int64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

// One parsed page. In flags, 0x01 means the page continues a packet, 0x02 marks the first page and
// 0x04 the last. The size covers header, lacing table and body.
struct Page {
  uint8_t flags;
  int64_t granule;
  uint32_t sequence;
  std::vector<uint8_t> lacing;
  std::size_t offset, size;
};

struct Stream {
  std::vector<Page> pages;
  // Payloads joined across page borders. Entries 0 and 1 are the two header packets, so audio
  // packet k, counted from 1, is entry 1 + k.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::size_t> packet_pages;  // the page each packet ends on
};

// Parses the whole stream and checks every structural rule that holds for any input.
Stream parse_and_check(const std::vector<uint8_t>& ogg) {
  Stream s;
  std::size_t off = 0;
  // Both partial and open_packet outlive the page loop: a packet cut by a page end keeps its bytes
  // here until a later page finishes it.
  std::vector<uint8_t> partial;
  bool open_packet = false;
  while (off < ogg.size()) {
    EXPECT_GE(ogg.size() - off, 27u);
    const uint8_t* h = ogg.data() + off;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "OggS");
    EXPECT_EQ(h[4], 0);
    // Fixed header offsets: flags at 5, granule at 6, serial at 14, sequence at 18, checksum at
    // 22, number of lacing values at 26, then the lacing table from 27.
    Page pg{h[5], le64(h + 6), le32(h + 18), {}, off, 0};
    EXPECT_EQ(le32(h + 14), 0u) << "serial";
    std::size_t count = h[26];
    EXPECT_GE(count, 1u);
    pg.lacing.assign(h + 27, h + 27 + count);
    std::size_t body = 0;
    // The body has no length field of its own; its size is the sum of the lacing values. Values
    // 255, 255 and 90 give 600 bytes.
    for (auto v : pg.lacing) body += v;
    pg.size = 27 + count + body;
    EXPECT_LE(off + pg.size, ogg.size());
    std::vector<uint8_t> copy(h, h + pg.size);
    uint32_t stored = le32(h + 22);
    // The checksum was computed with its own four bytes at zero, so they are cleared in a copy
    // before comparing, leaving the stream untouched.
    copy[22] = copy[23] = copy[24] = copy[25] = 0;
    EXPECT_EQ(ogg_crc(copy.data(), copy.size()), stored) << "page " << s.pages.size();
    EXPECT_EQ(pg.sequence, s.pages.size()) << "sequence numbers without gaps";
    // open_packet still describes the previous page here, so the flag must be set exactly when
    // that page ended in the middle of a packet.
    EXPECT_EQ((pg.flags & 0x01) != 0, open_packet) << "continuation flag of page " << pg.sequence;

    const uint8_t* data = h + 27 + count;
    bool ended_any = false;
    for (auto v : pg.lacing) {
      partial.insert(partial.end(), data, data + v);
      data += v;
      // A value below 255 ends a packet and 255 means more follows. A packet of 600 bytes is 255,
      // 255, 90, and one of exactly 255 bytes needs a closing 0.
      if (v < 255) {
        s.packets.push_back(std::move(partial));
        // The current page is not in s.pages yet, so the size is this page's index.
        s.packet_pages.push_back(s.pages.size());
        partial.clear();
        ended_any = true;
      }
    }
    // Only the last lacing value decides whether the packet runs on; earlier values of 255 were
    // already followed by more data on this page.
    open_packet = pg.lacing.back() == 255;
    if (!ended_any) {
      EXPECT_EQ(pg.granule, -1) << "no packet ends on page " << pg.sequence;
    }
    s.pages.push_back(pg);
    off += pg.size;
  }
  EXPECT_FALSE(open_packet);
  EXPECT_EQ(off, ogg.size());
  int bos = 0, eos = 0;
  for (std::size_t i = 0; i < s.pages.size(); ++i) {
    bos += (s.pages[i].flags & 0x02) != 0;
    eos += (s.pages[i].flags & 0x04) != 0;
    // Audio pages close only at their 255th lacing value, except the last one.
    if (i >= 2 && i + 1 < s.pages.size()) {
      // The two header pages are exempt because they hold one packet each, and the last page
      // because the audio may run out at any count.
      EXPECT_EQ(s.pages[i].lacing.size(), 255u) << "page " << i;
    }
  }
  EXPECT_EQ(bos, 1);
  EXPECT_EQ(eos, 1);
  if (!s.pages.empty()) {
    EXPECT_TRUE(s.pages.front().flags & 0x02);
    EXPECT_TRUE(s.pages.back().flags & 0x04);
  }
  return s;
}

// n counts values, not time: with stereo input the two channels share the run, so 32001 values are
// about one second at 16 kHz.
std::vector<int16_t> tone(std::size_t n, uint32_t rate, double amplitude = 8000) {
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * i / rate));
  return v;
}

std::vector<int16_t> noise(std::size_t n) {
  // The fixed seed repeats the same values on every run. Noise is used because it compresses badly
  // and so yields large packets.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<int16_t> v(n);
  for (auto& x : v) x = static_cast<int16_t>(d(rng));
  return v;
}

// On failure the test is marked failed and an empty result comes back, so callers can go on to
// their own size checks without touching an error value.
OpusEncodeResult encode_ok(const std::vector<int16_t>& pcm, OpusEncodeConfig c) {
  auto r = encode_pcm_to_ogg_opus(pcm, c);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(*r) : OpusEncodeResult{};
}

}  // namespace

TEST(OggOpusEncoder, HeaderPagesAreExactlyAsSpecified) {
  auto r = encode_ok(tone(16000, 16000), kSpeechEncodeConfig);
  // 99 bytes are the two header pages, 47 + 52. It must be an ASSERT because the raw reads below
  // rely on that length.
  ASSERT_GE(r.ogg.size(), 99u);
  const uint8_t* p = r.ogg.data();
  // Page 0: 47 bytes, BOS, granule 0, one lacing value of 19, OpusHead.
  EXPECT_EQ(p[5], 0x02);
  EXPECT_EQ(le64(p + 6), 0);
  EXPECT_EQ(le32(p + 18), 0u);
  EXPECT_EQ(p[26], 1);
  EXPECT_EQ(p[27], 19);
  // After the magic: version 1, one channel, pre-skip 0x03A8 = 936, input rate 0x3E80 = 16000,
  // gain 0 and mapping family 0, with numbers low byte first. The 936 is the offset found in the
  // granules below.
  const uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0xA8, 0x03, 0x80, 0x3E, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(p + 28, p + 47), std::vector<uint8_t>(head, head + 19));
  // Page 1: 52 bytes, no flags, granule 0, sequence 1, OpusTags with the vendor and no comments.
  const uint8_t* q = p + 47;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q), 4), "OggS");
  EXPECT_EQ(q[5], 0x00);
  EXPECT_EQ(le64(q + 6), 0);
  EXPECT_EQ(le32(q + 18), 1u);
  EXPECT_EQ(q[26], 1);
  EXPECT_EQ(q[27], 24);
  // Magic 8, vendor length 4, vendor 8 and comment count 4 make 24 bytes. The trailing letters
  // only reserve room for the count.
  const char tags[] = "OpusTags\x08\0\0\0SorvanelABCD";
  std::vector<uint8_t> expected(tags, tags + 24);
  // The comment count is zero: no comments follow.
  expected[20] = expected[21] = expected[22] = expected[23] = 0;
  EXPECT_EQ(std::vector<uint8_t>(q + 28, q + 52), expected);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 99), 4), "OggS");
}

TEST(OggOpusEncoder, PageAndGranuleCases) {
  struct Case {
    const char* name;
    std::size_t n;
    OpusEncodeConfig config;
    // Audio packets only: the input's frames, rounded up, plus one of silence. 16000 values in
    // frames of 320 give 50 + 1 = 51, and a single value gives 1 + 1 = 2.
    std::size_t packets;
    // Granules count 48 kHz samples per channel including the pre-skip. The end value E is 936 +
    // ratio * values per channel, 939 for one value at 16 kHz. With 81281 values, 255 packets
    // would reach 245736, so the first page is capped at E = 244779.
    std::vector<std::pair<uint8_t, int64_t>> audio_pages;  // flags and granule of pages 2...
    // At these bitrates a packet stays below 255 bytes and takes one lacing value, so the counts
    // add up to the packet count.
    std::vector<std::size_t> lacing_counts;
  } cases[] = {
      {"one value", 1, kSpeechEncodeConfig, 2, {{0x04, 939}}, {2}},
      {"one second", 16000, kSpeechEncodeConfig, 51, {{0x04, 48936}}, {51}},
      {"exactly 255 packets fill one page that ends the stream", 81280, kSpeechEncodeConfig, 255,
       {{0x04, 936 + 3 * 81280}}, {255}},
      {"256 packets: the granule never passes E", 81281, kSpeechEncodeConfig, 256,
       {{0x00, 936 + 3 * 81281}, {0x04, 936 + 3 * 81281}}, {255, 1}},
      {"six seconds", 96000, kSpeechEncodeConfig, 301, {{0x00, 936 + 255 * 960}, {0x04, 936 + 3 * 96000}},
       {255, 46}},
      {"8 kHz: 160-value frames, ratio 6", 8000, {8000, 24000, 1}, 51, {{0x04, 936 + 6 * 8000}}, {51}},
      {"48 kHz: 960-value frames, ratio 1", 48000, {48000, 24000, 1}, 51, {{0x04, 936 + 48000}}, {51}},
      {"stereo: 10 ms frames, granule per channel", 32001, {16000, 24000, 2}, 102, {{0x04, 936 + 3 * 16001}},
       {102}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = encode_ok(tone(c.n, c.config.sample_rate), c.config);
    auto s = parse_and_check(r.ogg);
    ASSERT_EQ(s.pages.size(), 2 + c.audio_pages.size());
    for (std::size_t i = 0; i < c.audio_pages.size(); ++i) {
      EXPECT_EQ(s.pages[2 + i].flags, c.audio_pages[i].first) << "page " << 2 + i;
      EXPECT_EQ(s.pages[2 + i].granule, c.audio_pages[i].second) << "page " << 2 + i;
      EXPECT_EQ(s.pages[2 + i].lacing.size(), c.lacing_counts[i]) << "page " << 2 + i;
    }
    EXPECT_EQ(s.packets.size(), 2 + c.packets);
    // Two bytes per 16-bit value, over both channels together.
    EXPECT_EQ(r.original_bytes, 2 * c.n);
    EXPECT_EQ(r.compressed_bytes, r.ogg.size());
  }
}

TEST(OggOpusEncoder, LargePacketsContinueAcrossPages) {
  // At 48 kHz and a high bitrate, noise makes packets of several lacing values each, so pages
  // split packets: the next page carries the continuation flag and a page on which no packet
  // ends has granule -1 (both checked by the parser).
  OpusEncodeConfig c{48000, 256000, 1};
  // Four seconds are 192000 values, or 200 frames of 960. At 256 kbit/s a 20 ms packet averages
  // about 640 bytes, three lacing values, so page ends can fall inside packets.
  auto pcm = noise(48000 * 4);
  auto r = encode_ok(pcm, c);
  auto s = parse_and_check(r.ogg);
  std::size_t continued = 0;
  for (const auto& p : s.pages) continued += (p.flags & 0x01) != 0;
  // Guards against an empty proof: without a split packet the continuation rules in the parser
  // would not be exercised.
  EXPECT_GT(continued, 0u);
  ASSERT_EQ(s.packets.size(), 2u + 201u);
  // A page's granule is that of the last packet k ending on it: min(936 + k * 960, E).
  const int64_t e = 936 + 48000 * 4;
  for (std::size_t k = 1; k <= 201; ++k) {
    // Packet k sits at index 1 + k behind the two headers. It closes its page's granule if the
    // next packet ends elsewhere or there is none; k == 201 is tested first so the lookup stays in
    // range.
    std::size_t page = s.packet_pages[1 + k];
    bool last_on_page = k == 201 || s.packet_pages[2 + k] != page;
    if (last_on_page) {
      // For k = 201 the product gives 193896, so the cap e = 192936 applies.
      EXPECT_EQ(s.pages[page].granule, std::min<int64_t>(936 + 960 * static_cast<int64_t>(k), e)) << k;
    }
  }
}

TEST(OggOpusEncoder, RefusesBadInputInOrder) {
  // Some cases break several rules at once, which pins the order of the checks: empty input, then
  // sample rate, then channel count.
  std::vector<int16_t> one(10, 0);
  struct Case {
    std::vector<int16_t> pcm;
    OpusEncodeConfig config;
    const char* error;
  } cases[] = {
      {{}, {44100, 24000, 3}, "输入 PCM 数据为空"},
      {one, {44100, 24000, 1}, "不支持的采样率: 44100"},
      {one, {44100, 24000, 3}, "不支持的采样率: 44100"},
      {one, {16000, 24000, 0}, "不支持的声道数: 0"},
      {one, {16000, 24000, 3}, "不支持的声道数: 3"},
  };
  for (const auto& c : cases) {
    auto r = encode_pcm_to_ogg_opus(c.pcm, c.config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The Base64 variant must pass the same message on unchanged.
    auto b = encode_pcm_to_ogg_opus_base64(c.pcm, c.config);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), c.error);
  }
  auto bad_rate = encode_pcm_to_ogg_opus(one, {16000, 0x7fffffff, 1});  // libopus clamps, no error
  EXPECT_TRUE(bad_rate.ok());
  // As a signed 32-bit number this is -5, which libopus rejects, unlike the too large value above.
  // Only the start of the message is compared.
  auto refused = encode_pcm_to_ogg_opus(one, {16000, static_cast<uint32_t>(-5), 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), testing::StartsWith("设置比特率失败: "));
}

TEST(OggOpusEncoder, Base64VariantCarriesTheSameStream) {
  auto pcm = tone(16000, 16000);
  auto b = encode_pcm_to_ogg_opus_base64(pcm, kSpeechEncodeConfig);
  ASSERT_TRUE(b.ok()) << b.error();
  auto decoded = lib::base64_decode(b->base64);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, b->ogg);
  EXPECT_EQ(b->original_bytes, 32000u);
  EXPECT_EQ(b->compressed_bytes, b->ogg.size());
  // Nothing carried between calls: the same input gives the same bytes.
  EXPECT_EQ(encode_ok(pcm, kSpeechEncodeConfig).ogg, b->ogg);
}

// ------------------------------------------------------------------ the stream as it arrives

namespace {

// Speech-like input: a gliding tone with noise, so consecutive packets differ.
std::vector<int16_t> voice(std::size_t n) {
  // The fixed seed makes a shorter call return a prefix of a longer one. Peaks stay within 6000 +
  // 1500 = 7500, well inside 16 bits.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-1500, 1500);
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (180.0 + i / 400.0) * i / 16000.0) + d(rng));
  return v;
}

// Provides the reference bytes for the streaming tests. An empty vector means failure, since a
// good stream has at least its header pages.
std::vector<uint8_t> one_shot(std::span<const int16_t> pcm, OpusEncodeConfig c = kSpeechEncodeConfig) {
  auto r = encode_pcm_to_ogg_opus(pcm, c);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r->ogg : std::vector<uint8_t>{};
}

// Hands `pcm` over in pieces of the given sizes (cycled), then finishes.
std::vector<uint8_t> in_pieces(std::span<const int16_t> pcm, std::vector<std::size_t> sizes,
                               OpusEncodeConfig c = kSpeechEncodeConfig) {
  auto enc = OggOpusEncoder::create(c);
  EXPECT_TRUE(enc.ok()) << enc.error();
  if (!enc.ok()) return {};
  // k cycles through the sizes while off tracks progress, so the list needs at least one size
  // above zero. The last piece is cut to what remains: 1000 values by 333 end with a piece of 1.
  for (std::size_t off = 0, k = 0; off < pcm.size(); ++k) {
    std::size_t n = std::min(sizes[k % sizes.size()], pcm.size() - off);
    EXPECT_TRUE(enc->append(pcm.subspan(off, n)).ok());
    off += n;
  }
  // The count includes values still waiting in an incomplete frame, not just encoded ones.
  EXPECT_EQ(enc->values(), pcm.size());
  auto ogg = enc->finish();
  EXPECT_TRUE(ogg.ok()) << ogg.error();
  return ogg.ok() ? *ogg : std::vector<uint8_t>{};
}

}  // namespace

TEST(OggOpusEncoder, PiecesOfAnySizeGiveTheOneShotBytes) {
  // Must be at least as long as the largest n in the table, because the slices below point into it
  // without copying.
  const auto pcm = voice(16000 * 7);
  struct Case {
    const char* name;
    std::size_t n;
    // Sizes are in values, not sample pairs. The odd 1001 of the stereo case cuts between the left
    // and right value of a pair.
    std::vector<std::size_t> sizes;
    OpusEncodeConfig config = kSpeechEncodeConfig;
  } cases[] = {
      {"one value", 1, {1}},
      {"exactly one frame", 320, {320}},
      {"one value over a frame", 321, {320, 1}},
      {"values one at a time", 1000, {1}},
      {"pieces that never meet a frame boundary", 16000, {7, 333, 1, 511}},
      {"one piece", 16000, {16000}},
      {"a whole page of packets and one more", 81281, {3200}},
      {"seven seconds in odd pushes", 16000 * 7, {3199, 3201, 1}},
      {"stereo", 32001, {1001}, {16000, 24000, 2}},
      {"48 kHz", 48000, {4097}, {48000, 24000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const int16_t> slice(pcm.data(), c.n);
    auto expected = one_shot(slice, c.config);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(in_pieces(slice, c.sizes, c.config), expected);
  }
}

TEST(OggOpusEncoder, PacketsAreAFreshEncodersFramesOfThePaddedInput) {
  // The reference: libopus itself, one new encoder over the input, the last frame filled up with
  // zeros and one frame of silence after it.
  for (std::size_t n : {1u, 320u, 16001u, 16000u * 6}) {
    SCOPED_TRACE(n);
    auto pcm = voice(n);
    std::vector<int16_t> padded(pcm);
    // Rounds up to whole frames and adds one of silence: 1 and 320 both become 640, and 16001
    // becomes 16320 + 320 = 16640, or 52 packets.
    padded.resize((n + 319) / 320 * 320 + 320, 0);
    int err = 0;
    // Application, rate, channels and bitrate have to match the speech configuration, since any of
    // them can change the packet bytes.
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_NE(enc, nullptr);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    std::vector<std::vector<uint8_t>> expected;
    for (std::size_t off = 0; off < padded.size(); off += 320) {
      unsigned char packet[4000];
      // The encoder carries state from frame to frame, so the frames must go through this one
      // instance in order. A negative length would be a libopus error code.
      int len = opus_encode(enc, padded.data() + off, 320, packet, sizeof packet);
      ASSERT_GT(len, 0);
      expected.emplace_back(packet, packet + len);
    }
    opus_encoder_destroy(enc);
    // 1234 is no multiple of 320, so the pieces straddle frame borders.
    auto s = parse_and_check(in_pieces(pcm, {1234}));
    ASSERT_EQ(s.packets.size(), 2 + expected.size());
    // Skips the two header packets. The size check above keeps the comparison within s.packets.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.packets.begin() + 2));
  }
}

TEST(OggOpusEncoder, RewindingGivesTheBytesOfTheShorterInput) {
  const auto pcm = voice(16000 * 6);
  struct Case {
    const char* name;
    std::size_t handed;  // values handed over before the rewind
    std::size_t keep;    // values the stream ends up with
  } cases[] = {
      {"only the incomplete frame goes", 16000 + 100, 16000 + 37},
      {"back to a frame boundary", 16000 * 3, 16000 * 3 - 320},
      {"back to the middle of a frame", 16000 * 3, 16000 * 3 - 650 * 16 + 5},
      {"back past a kept state", 16000 * 4 + 200, 16000 * 4 - 160 * 16},
      {"further back than the kept states: starts over", 16000 * 6, 16000 * 2 + 9},
      {"back to a single value", 16000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = OggOpusEncoder::create(kSpeechEncodeConfig);
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE(enc->append(std::span(pcm).first(c.handed)).ok());
    // The encoder may land below the requested position, even at 0, and returns where it stands.
    // The caller has to hand over the values again from there.
    const uint64_t kept = enc->rewind(c.keep);
    EXPECT_LE(kept, c.keep);
    EXPECT_EQ(enc->values(), kept);
    // Refills the gap from kept to keep; the span is empty when the rewind hit the position
    // exactly.
    ASSERT_TRUE(enc->append(std::span(pcm).subspan(kept, c.keep - kept)).ok());
    auto ogg = enc->finish();
    ASSERT_TRUE(ogg.ok()) << ogg.error();
    // Equal bytes prove that no dropped value left a trace in the encoder's state or in the
    // finished packets.
    EXPECT_EQ(*ogg, one_shot(std::span(pcm).first(c.keep)));
  }
}

TEST(OggOpusEncoder, StreamRefusesNothingHandedOverAndBadSettings) {
  auto enc = OggOpusEncoder::create(kSpeechEncodeConfig);
  ASSERT_TRUE(enc.ok());
  auto empty = enc->finish();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "输入 PCM 数据为空");
  // The failed finish does not use up the encoder: it still accepts values. 500 of them are one
  // full frame of 320 and 180 waiting.
  ASSERT_TRUE(enc->append(voice(500)).ok());
  EXPECT_EQ(enc->rewind(0), 0u);  // back to nothing
  auto again = enc->finish();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "输入 PCM 数据为空");

  // Settings are checked on creation, before any value is handed over, with the same messages as
  // the one-shot call.
  auto rate = OggOpusEncoder::create({44100, 24000, 1});
  ASSERT_FALSE(rate.ok());
  EXPECT_EQ(rate.error(), "不支持的采样率: 44100");
  auto channels = OggOpusEncoder::create({16000, 24000, 3});
  ASSERT_FALSE(channels.ok());
  EXPECT_EQ(channels.error(), "不支持的声道数: 3");
  auto bitrate = OggOpusEncoder::create({16000, static_cast<uint32_t>(-5), 1});
  ASSERT_FALSE(bitrate.ok());
  EXPECT_THAT(bitrate.error(), testing::StartsWith("设置比特率失败: "));
}

TEST(OggOpusEncoder, FfprobeReadsOpusOfTheInputsDuration) {
  TempDir dir;
  for (std::size_t n : {1u, 4000u, 16000u, 96000u, 81281u}) {
    auto r = encode_ok(tone(n, 16000), kSpeechEncodeConfig);
    auto path = dir / ("s" + std::to_string(n) + ".ogg");
    testing_support::write_file(path, std::string(r.ogg.begin(), r.ogg.end()));
    // Error output is merged into the pipe so that a failing run shows its reason in the assertion
    // message.
    std::string cmd = "ffprobe -v error -show_entries stream=codec_name,sample_rate:format=duration -of json '" +
                      path.string() + "' 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, f)) out.append(buf, k);
    // Nonzero also when the shell cannot find ffprobe, so the test needs it installed rather than
    // skipping.
    ASSERT_EQ(::pclose(f), 0) << out;
    auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["streams"][0]["codec_name"], "opus") << out;
    // ffprobe writes the duration as a JSON string, hence the conversion.
    double duration = std::stod(j["format"]["duration"].get<std::string>());
    // The padding and the silent frame must not count. The tolerance is just above the pre-skip of
    // 936 / 48000 = 0.0195 s, so including that still passes.
    EXPECT_NEAR(duration, n / 16000.0, 0.020) << "n=" << n << " " << out;
  }
}
