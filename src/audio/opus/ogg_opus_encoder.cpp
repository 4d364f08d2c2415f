#include "audio/opus/ogg_opus_encoder.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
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

// ------------------------------------------------------------------ the stream as it arrives

struct OggOpusEncoder::State {
  // A frame's encoder state, kept so that frames handed over too far can be undone.
  struct Kept {
    uint64_t frames;
    std::vector<uint8_t> bytes;
  };
  // A stream may end up to about a second before what was handed over (the dictation page cuts
  // trailing silence of at most 650 ms): a state every 5 frames for the last 12 covers that.
  static constexpr uint64_t kKeepEvery = 5;
  static constexpr std::size_t kKept = 12;

  OpusEncodeConfig config;
  uint64_t frame = 0;  // values per frame: 20 ms of mono audio
  std::unique_ptr<OpusEncoder, EncoderDeleter> enc;
  std::size_t enc_size = 0;  // the encoder state is one position-independent block (opus.h)
  std::vector<uint8_t> initial;
  std::deque<Kept> kept;
  OggPageWriter writer;  // holds the two header pages from the start
  std::vector<int16_t> partial;  // values of the frame not yet complete
  std::vector<uint8_t> packet_bytes;
  std::vector<std::size_t> packet_ends;
  std::string failure;
  bool spent = false;

  uint64_t frames() const { return packet_ends.size(); }

  void restore(const std::vector<uint8_t>& bytes) { std::memcpy(enc.get(), bytes.data(), enc_size); }

  lib::Status<std::string> encode(const int16_t* chunk) {
    unsigned char packet[kMaxPacketBytes];
    opus_int32 len = opus_encode(enc.get(), chunk, static_cast<int>(frame / config.channels), packet,
                                 static_cast<opus_int32>(kMaxPacketBytes));
    if (len < 0) {
      failure = fmt::format("Opus 编码失败: {}", opus_strerror(len));
      return lib::fail(failure);
    }
    packet_bytes.insert(packet_bytes.end(), packet, packet + len);
    packet_ends.push_back(packet_bytes.size());
    if (frames() % kKeepEvery == 0) {
      Kept k{frames(), {}};
      if (kept.size() == kKept) {
        k.bytes = std::move(kept.front().bytes);  // reuse the oldest block
        kept.pop_front();
      }
      k.bytes.resize(enc_size);
      std::memcpy(k.bytes.data(), enc.get(), enc_size);
      kept.push_back(std::move(k));
    }
    return lib::Unit{};
  }
};

OggOpusEncoder::OggOpusEncoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
OggOpusEncoder::OggOpusEncoder(OggOpusEncoder&&) noexcept = default;
OggOpusEncoder& OggOpusEncoder::operator=(OggOpusEncoder&&) noexcept = default;
OggOpusEncoder::~OggOpusEncoder() = default;

lib::Result<OggOpusEncoder> OggOpusEncoder::create(const OpusEncodeConfig& config) {
  if (!supported_rate(config.sample_rate)) return lib::fail(fmt::format("不支持的采样率: {}", config.sample_rate));
  if (config.channels != 1 && config.channels != 2)
    return lib::fail(fmt::format("不支持的声道数: {}", static_cast<unsigned>(config.channels)));

  auto s = std::make_unique<State>();
  s->config = config;
  s->frame = config.sample_rate / 50;
  int err = OPUS_OK;
  s->enc.reset(
      opus_encoder_create(static_cast<opus_int32>(config.sample_rate), config.channels, OPUS_APPLICATION_VOIP, &err));
  if (!s->enc || err != OPUS_OK) return lib::fail(fmt::format("创建 Opus 编码器失败: {}", opus_strerror(err)));
  if (int r = opus_encoder_ctl(s->enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(config.bitrate))); r < 0)
    return lib::fail(fmt::format("设置比特率失败: {}", opus_strerror(r)));
  s->enc_size = static_cast<std::size_t>(opus_encoder_get_size(config.channels));
  s->initial.resize(s->enc_size);
  std::memcpy(s->initial.data(), s->enc.get(), s->enc_size);

  auto head = opus_head(config);
  if (auto e = s->writer.write(head.data(), head.size(), 0, OggPageWriter::End::ClosePage); !e.empty())
    return lib::fail("写入 OpusHead 失败: " + e);
  auto tags = opus_tags();
  if (auto e = s->writer.write(tags.data(), tags.size(), 0, OggPageWriter::End::ClosePage); !e.empty())
    return lib::fail("写入 OpusTags 失败: " + e);
  return OggOpusEncoder(std::move(s));
}

uint64_t OggOpusEncoder::values() const { return s_->frames() * s_->frame + s_->partial.size(); }

lib::Status<std::string> OggOpusEncoder::append(std::span<const int16_t> values) {
  State& s = *s_;
  if (!s.failure.empty()) return lib::fail(s.failure);
  std::size_t i = 0;
  if (!s.partial.empty()) {
    i = std::min<std::size_t>(s.frame - s.partial.size(), values.size());
    s.partial.insert(s.partial.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i));
    if (s.partial.size() < s.frame) return lib::Unit{};
    if (auto r = s.encode(s.partial.data()); !r) return r;
    s.partial.clear();
  }
  for (; values.size() - i >= s.frame; i += s.frame) {
    if (auto r = s.encode(values.data() + i); !r) return r;
  }
  s.partial.assign(values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
  return lib::Unit{};
}

uint64_t OggOpusEncoder::rewind(uint64_t values) {
  State& s = *s_;
  const uint64_t whole = s.frames() * s.frame;
  if (values >= whole) {
    // Only values of the incomplete frame go.
    s.partial.resize(std::min<uint64_t>(s.partial.size(), values - whole));
    return whole + s.partial.size();
  }
  const uint64_t target = values / s.frame;
  while (!s.kept.empty() && s.kept.back().frames > target) s.kept.pop_back();
  uint64_t frames = 0;
  if (s.kept.empty()) {
    s.restore(s.initial);
  } else {
    frames = s.kept.back().frames;
    s.restore(s.kept.back().bytes);
  }
  s.packet_ends.resize(frames);
  s.packet_bytes.resize(frames == 0 ? 0 : s.packet_ends.back());
  s.partial.clear();
  return frames * s.frame;
}

lib::Result<std::vector<uint8_t>> OggOpusEncoder::finish() {
  State& s = *s_;
  if (s.spent) return lib::fail(std::string("Ogg 流已结束"));
  if (!s.failure.empty()) return lib::fail(s.failure);
  const uint64_t n = values();
  if (n == 0) return lib::fail(std::string("输入 PCM 数据为空"));
  s.spent = true;
  // The last frame filled up with zeros, then one frame of silence, so the encoder's
  // look-ahead reaches past the audio.
  if (!s.partial.empty()) {
    s.partial.resize(s.frame, 0);
    if (auto r = s.encode(s.partial.data()); !r) return lib::fail(r.error());
  }
  const std::vector<int16_t> silence(s.frame, 0);
  if (auto r = s.encode(silence.data()); !r) return lib::fail(r.error());

  const uint64_t channels = s.config.channels;
  const uint64_t rate_ratio = 48000 / s.config.sample_rate;
  const int64_t step = static_cast<int64_t>(rate_ratio * s.frame / channels);
  const int64_t end_granule = static_cast<int64_t>(kPreSkip + (n + channels - 1) / channels * rate_ratio);
  int64_t granule = kPreSkip;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < s.packet_ends.size(); ++k) {
    granule = std::min(granule + step, end_granule);
    auto end = k + 1 == s.packet_ends.size() ? OggPageWriter::End::EndStream : OggPageWriter::End::None;
    if (auto e = s.writer.write(s.packet_bytes.data() + begin, s.packet_ends[k] - begin, granule, end); !e.empty())
      return lib::fail("写入 OGG 包失败: " + e);
    begin = s.packet_ends[k];
  }
  return s.writer.take();
}

// ------------------------------------------------------------------ one shot

lib::Result<OpusEncodeResult> encode_pcm_to_ogg_opus(std::span<const int16_t> samples, const OpusEncodeConfig& config) {
  const auto started = std::chrono::steady_clock::now();
  if (samples.empty()) return lib::fail(std::string("输入 PCM 数据为空"));
  auto encoder = OggOpusEncoder::create(config);
  if (!encoder) return lib::fail(encoder.error());
  if (auto r = encoder->append(samples); !r) return lib::fail(r.error());
  auto ogg = encoder->finish();
  if (!ogg) return lib::fail(ogg.error());

  OpusEncodeResult result;
  result.ogg = std::move(*ogg);
  result.encode_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  result.original_bytes = 2 * samples.size();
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
