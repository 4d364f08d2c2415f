#include "audio/opus/ogg_opus_encoder.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lib/base64.h"

namespace audio::opus {
namespace {

constexpr std::size_t kMaxPacketBytes = 4000;
constexpr int kSerial = 0;

bool supported_rate(uint32_t r) { return r == 8000 || r == 12000 || r == 16000 || r == 24000 || r == 48000; }

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

void put_u16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

std::vector<uint8_t> opus_head(const OpusEncodeConfig& c) {
  std::vector<uint8_t> p;
  const char magic[] = "OpusHead";
  p.insert(p.end(), magic, magic + 8);
  p.push_back(1);  // version
  p.push_back(c.channels);
  put_u16(p, kPreSkip);
  put_u32(p, c.sample_rate);
  put_u16(p, 0);   // output gain
  p.push_back(0);  // channel mapping family: mono or stereo, no table
  return p;
}

std::vector<uint8_t> opus_tags() {
  std::vector<uint8_t> p;
  const char magic[] = "OpusTags";
  p.insert(p.end(), magic, magic + 8);
  const auto vendor_len = static_cast<uint32_t>(std::strlen(kVendor));
  put_u32(p, vendor_len);
  p.insert(p.end(), kVendor, kVendor + vendor_len);
  put_u32(p, 0);  // no user comments
  return p;
}

// libogg's stream writer into memory. Where pages close is decided here: a header packet
// closes its page; an audio packet only joins the current page, which libogg closes at its
// 255th lacing value (an unreachable fill size turns off libogg's own 4096-byte page size);
// the last packet ends the stream, closing its page with the end-of-stream flag.
class OggPageWriter {
 public:
  enum class End { None, ClosePage, EndStream };

  OggPageWriter() { ok_ = ogg_stream_init(&os_, kSerial) == 0; }
  ~OggPageWriter() {
    if (ok_) ogg_stream_clear(&os_);
  }
  OggPageWriter(const OggPageWriter&) = delete;
  OggPageWriter& operator=(const OggPageWriter&) = delete;

  // Empty on success, else the writer's description of the fault.
  std::string write(const uint8_t* data, std::size_t size, int64_t granule, End end) {
    if (!ok_) return "无法初始化 Ogg 流";
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(data);
    op.bytes = static_cast<long>(size);
    op.b_o_s = packetno_ == 0 ? 1 : 0;
    op.e_o_s = end == End::EndStream ? 1 : 0;
    op.granulepos = granule;
    op.packetno = packetno_++;
    if (ogg_stream_packetin(&os_, &op) != 0) return "Ogg 流状态无效或内存不足";
    ogg_page page;
    if (end == End::None) {
      while (ogg_stream_pageout_fill(&os_, &page, INT_MAX) != 0) append(page);
    } else {
      // Plain flush would also split pages at libogg's nominal 4096 bytes; only the 255
      // lacing values may split them here.
      while (ogg_stream_flush_fill(&os_, &page, INT_MAX) != 0) append(page);
    }
    return {};
  }

  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  void append(const ogg_page& page) {
    out_.insert(out_.end(), page.header, page.header + page.header_len);
    out_.insert(out_.end(), page.body, page.body + page.body_len);
  }

  ogg_stream_state os_{};
  bool ok_ = false;
  int64_t packetno_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

lib::Result<OpusEncodeResult> encode_pcm_to_ogg_opus(std::span<const int16_t> samples, const OpusEncodeConfig& config) {
  const auto started = std::chrono::steady_clock::now();
  if (samples.empty()) return lib::fail(std::string("输入 PCM 数据为空"));
  if (!supported_rate(config.sample_rate)) return lib::fail(fmt::format("不支持的采样率: {}", config.sample_rate));
  if (config.channels != 1 && config.channels != 2)
    return lib::fail(fmt::format("不支持的声道数: {}", static_cast<unsigned>(config.channels)));

  int err = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> enc(
      opus_encoder_create(static_cast<opus_int32>(config.sample_rate), config.channels, OPUS_APPLICATION_VOIP, &err));
  if (!enc || err != OPUS_OK) return lib::fail(fmt::format("创建 Opus 编码器失败: {}", opus_strerror(err)));
  if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(config.bitrate))); r < 0)
    return lib::fail(fmt::format("设置比特率失败: {}", opus_strerror(r)));

  OggPageWriter writer;
  auto head = opus_head(config);
  if (auto e = writer.write(head.data(), head.size(), 0, OggPageWriter::End::ClosePage); !e.empty())
    return lib::fail("写入 OpusHead 失败: " + e);
  auto tags = opus_tags();
  if (auto e = writer.write(tags.data(), tags.size(), 0, OggPageWriter::End::ClosePage); !e.empty())
    return lib::fail("写入 OpusTags 失败: " + e);

  const uint64_t n = samples.size();
  const uint64_t rate_ratio = 48000 / config.sample_rate;
  const uint64_t frame = config.sample_rate / 50;  // values per 20 ms of mono audio
  const uint64_t step = rate_ratio * frame / config.channels;
  const int64_t end_granule = static_cast<int64_t>(kPreSkip + (n + config.channels - 1) / config.channels * rate_ratio);
  const uint64_t packets = (n + frame + frame - 1) / frame;

  // The input plus one frame of silence, so the encoder's look-ahead reaches past the audio.
  std::vector<int16_t> pcm(packets * frame, 0);
  std::copy(samples.begin(), samples.end(), pcm.begin());
  unsigned char packet[kMaxPacketBytes];
  int64_t granule = kPreSkip;
  for (uint64_t k = 1; k <= packets; ++k) {
    const int16_t* chunk = pcm.data() + (k - 1) * frame;
    opus_int32 len = opus_encode(enc.get(), chunk, static_cast<int>(frame / config.channels), packet,
                                 static_cast<opus_int32>(kMaxPacketBytes));
    if (len < 0) return lib::fail(fmt::format("Opus 编码失败: {}", opus_strerror(len)));
    granule = std::min(granule + static_cast<int64_t>(step), end_granule);
    auto end = k == packets ? OggPageWriter::End::EndStream : OggPageWriter::End::None;
    if (auto e = writer.write(packet, static_cast<std::size_t>(len), granule, end); !e.empty())
      return lib::fail("写入 OGG 包失败: " + e);
  }

  OpusEncodeResult result;
  result.ogg = writer.take();
  result.encode_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  result.original_bytes = 2 * n;
  result.compressed_bytes = result.ogg.size();
  return result;
}

lib::Result<OpusEncodeBase64Result> encode_pcm_to_ogg_opus_base64(std::span<const int16_t> samples,
                                                                  const OpusEncodeConfig& config) {
  auto r = encode_pcm_to_ogg_opus(samples, config);
  if (!r.ok()) return lib::fail(r.error());
  OpusEncodeBase64Result out;
  out.base64 = lib::base64_encode(r->ogg);
  out.ogg = std::move(r->ogg);
  out.encode_ms = r->encode_ms;
  out.original_bytes = r->original_bytes;
  out.compressed_bytes = r->compressed_bytes;
  return out;
}

}  // namespace audio::opus
