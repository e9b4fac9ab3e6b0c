// Sections: byte helpers, Parse and acceptance, ID field and header, client
// packets, readers, server packets, StreamParams, ports, TCP greeting.
#include "proto/proto.h"

#include <algorithm>
#include <cstring>

namespace zv::proto {

namespace {

// Big-endian writers and readers for the wire format: put16(p, 0x1234) stores 12 34, and get16
// reads it back.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Header into the first 26 bytes of a buffer that is at least that long.
void writeHeader(std::uint8_t* p, std::uint8_t type, const IDField& id, std::uint32_t seq) {
  // Copies only the four magic bytes, without the terminator; the ID is written as all 16 padded
  // bytes.
  std::memcpy(p, kMagic.data(), 4);
  p[kOffVersion] = kVersion;
  p[kOffType] = type;
  std::memcpy(p + kOffID, id.data(), kIDSize);
  put32(p + kOffSeq, seq);
}

Bytes packet(std::size_t size, std::uint8_t type, std::string_view testID, std::uint32_t seq) {
  // A size below 26 is raised to the header size; the body is zero-filled, which provides the zero
  // body of a hello and the zero padding behind a short cookie.
  Bytes out(std::max(size, kHeaderSize), 0);
  writeHeader(out.data(), type, padID(testID), seq);
  return out;
}

// Writes the cookie at offset 26, so out must be at least 42 bytes long; every caller here builds
// 42 or 53 bytes.
void putCookie(Bytes& out, ByteView cookie) {
  std::size_t n = std::min(cookie.size(), kCookieSize);
  if (n > 0) std::memcpy(out.data() + kHeaderSize, cookie.data(), n);
}

void fillCounting(Bytes& out, std::size_t from) {
  // The value depends on the absolute offset, not the body position: byte 26 holds 26, and byte
  // 256 holds 0.
  for (std::size_t j = from; j < out.size(); ++j) out[j] = static_cast<std::uint8_t>(j % 256);
}

}  // namespace

// ---- Parse and acceptance -------------------------------------------------

std::string IPv4::text() const {
  return std::to_string(Bytes[0]) + "." + std::to_string(Bytes[1]) + "." + std::to_string(Bytes[2]) +
         "." + std::to_string(Bytes[3]);
}

Result<Packet> Parse(ByteView d) {
  // The length is checked first, so the magic and version reads stay inside the datagram.
  if (d.size() < kHeaderSize || std::memcmp(d.data(), kMagic.data(), 4) != 0 || d[kOffVersion] != kVersion) {
    return unexpected(Error("not zvdp"));
  }
  Packet p;
  p.Type = d[kOffType];
  p.TestID = trimID(d.subspan(kOffID, kIDSize));
  p.Seq = get32(d.data() + kOffSeq);
  // Only a reply carries address and port, at bytes 26 to 31, which is why it needs 32 bytes.
  if (p.Type == kReply) {
    if (d.size() < kMinEchoSize) return unexpected(Error("short reply"));
    std::memcpy(p.IP.Bytes.data(), d.data() + 26, 4);
    p.Port = get16(d.data() + 30);
  }
  return p;
}

bool SameTestID(const Packet& p, std::string_view testID) { return p.TestID == testID; }

std::optional<Packet> Accept(ByteView datagram, std::string_view testID) {
  auto p = Parse(datagram);
  // Parsed IDs are at most 16 bytes long, so a run ID of 17 or more bytes never matches any
  // datagram.
  if (!p.has_value() || !SameTestID(*p, testID)) return std::nullopt;
  return std::move(p).value();
}

// ---- ID field and header --------------------------------------------------

IDField padID(std::string_view testID) {
  // Zero-initialised, so a shorter ID is zero-padded and a longer one is cut to 16 bytes; an ID
  // containing a zero byte reads back shorter through trimID.
  IDField f{};
  std::size_t n = std::min(testID.size(), kIDSize);
  if (n > 0) std::memcpy(f.data(), testID.data(), n);
  return f;
}

std::string trimID(ByteView field) {
  field = field.first(std::min(field.size(), kIDSize));
  // The ID ends at the first zero byte, or at 16 bytes when there is none.
  auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

Bytes header(std::uint8_t type, std::string_view testID, std::uint32_t seq) {
  return packet(kHeaderSize, type, testID, seq);
}

// ---- client packets -------------------------------------------------------

Bytes BuildEcho(std::string_view testID, std::uint32_t seq, std::size_t size) {
  Bytes out = packet(std::max(size, kMinEchoSize), kEcho, testID, seq);
  fillCounting(out, kHeaderSize);
  return out;
}

Bytes BuildStreamHello(std::string_view testID) { return packet(kHelloSize, kHello, testID, 0); }

Bytes BuildStreamStart(std::string_view testID, ByteView cookie, const StreamParams& p) {
  Bytes out = packet(kStartSize, kStart, testID, 0);
  putCookie(out, cookie);
  // Bytes 42 to 52 of the start packet, the same offsets ReadStreamStart reads.
  put32(out.data() + 42, p.Kbps);
  put32(out.data() + 46, p.DurationMs);
  put16(out.data() + 50, p.PacketSize);
  out[52] = p.Steps;
  return out;
}

Bytes BuildKeepalive(std::string_view testID, std::uint32_t counter, ByteView cookie) {
  // The keepalive counter travels in the sequence field.
  Bytes out = packet(kKeepaliveSize, kKeepalive, testID, counter);
  putCookie(out, cookie);
  return out;
}

Bytes BuildStop(std::string_view testID, ByteView cookie) {
  Bytes out = packet(kStopSize, kStop, testID, 0);
  putCookie(out, cookie);
  return out;
}

// ---- readers ----------------------------------------------------------------

std::optional<CookieBytes> Cookie(ByteView d) {
  if (d.size() < kCookiePacketSize) return std::nullopt;
  CookieBytes c;
  std::memcpy(c.data(), d.data() + kHeaderSize, kCookieSize);
  return c;
}

// The send time fills bytes 26 to 33, hence the 34-byte minimum.
std::uint64_t DataTime(ByteView d) { return d.size() < 34 ? 0 : get64(d.data() + 26); }

std::uint8_t DataStep(ByteView d) { return d.size() < 35 ? 0 : d[34]; }

std::optional<std::vector<std::uint32_t>> FinishSteps(ByteView d) {
  if (d.size() < 27) return std::nullopt;
  std::size_t n = d[26];
  // Byte 26 announces n counts of 4 bytes each: n = 3 needs at least 39 bytes.
  if (d.size() < 27 + 4 * n) return std::nullopt;
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = get32(d.data() + 27 + 4 * i);
  return out;
}

// ---- server packets ---------------------------------------------------------

Bytes BuildReply(std::string_view testID, std::uint32_t seq, IPv4 ip, std::uint16_t port, std::size_t size) {
  Bytes out = packet(std::max(size, kMinEchoSize), kReply, testID, seq);
  // Counting starts at 32 because bytes 26 to 31 hold the address and port written next.
  fillCounting(out, 32);
  std::memcpy(out.data() + 26, ip.Bytes.data(), 4);
  put16(out.data() + 30, port);
  return out;
}

Bytes BuildCookie(std::string_view testID, const CookieBytes& cookie) {
  Bytes out = packet(kCookiePacketSize, kCookie, testID, 0);
  putCookie(out, cookie);
  return out;
}

Bytes BuildBusy(std::string_view testID, std::uint32_t reason) { return packet(kHeaderSize, kBusy, testID, reason); }

void BuildData(Bytes& out, const IDField& id, std::uint32_t seq, std::uint64_t sendTimeNs, std::uint8_t step,
               std::size_t size) {
  size = std::max(size, kDataMinSize);
  // The buffer is reallocated and zeroed only when the size changes; otherwise bytes from 35
  // onward are left as they are, since nothing below writes them.
  if (out.size() != size) out.assign(size, 0);
  writeHeader(out.data(), kData, id, seq);
  put64(out.data() + 26, sendTimeNs);
  out[34] = step;
}

Bytes BuildFinish(std::string_view testID, std::uint32_t total, std::span<const std::uint32_t> perStep) {
  // The count must fit in byte 26, so steps beyond 255 are dropped.
  std::size_t n = std::min<std::size_t>(perStep.size(), 255);
  Bytes out = packet(27 + 4 * n, kFinish, testID, total);
  out[26] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) put32(out.data() + 27 + 4 * i, perStep[i]);
  return out;
}

// ---- StreamParams -----------------------------------------------------------

int StreamParams::NSteps() const { return std::max<int>(Steps, 1); }

std::uint32_t StreamParams::StepKbps(int i) const {
  int n = NSteps();
  // With Kbps 10000 and Steps 4, steps 0 to 3 give 2500, 5000, 7500 and 10000; a Steps value of 0
  // or 1 gives the top rate.
  if (n < 2) return Kbps;
  // 64-bit: (i + 1) * top overflows 32 bits for large asked rates.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(i) + 1) * Kbps / static_cast<std::uint64_t>(n));
}

std::int64_t StreamParams::StepDurationNs() const {
  // In 64 bits, even the largest DurationMs times one million fits: DurationMs 10000 over 4 steps
  // gives 2500000000 ns.
  return static_cast<std::int64_t>(DurationMs) * 1'000'000 / NSteps();
}

double StreamParams::ExpectedPackets(int i) const {
  if (PacketSize == 0) return 0;
  double stepSec = static_cast<double>(StepDurationNs()) / 1e9;
  // Kbps times 1000 times 0.125 is bytes per second: 8000 kbps for 1 s with 1000-byte packets
  // gives 1000 packets.
  return static_cast<double>(StepKbps(i)) * 1000 * 0.125 * stepSec / PacketSize;
}

Result<StreamStart> ReadStreamStart(ByteView d) {
  if (d.size() < kStartSize) return unexpected(Error("short start"));
  StreamStart s;
  std::memcpy(s.Cookie.data(), d.data() + 26, kCookieSize);
  s.Params.Kbps = get32(d.data() + 42);
  s.Params.DurationMs = get32(d.data() + 46);
  s.Params.PacketSize = get16(d.data() + 50);
  s.Params.Steps = d[52];
  return s;
}

// ---- ports ------------------------------------------------------------------

std::vector<int> UDPPorts() {
  // One port plus two runs of 13, 27 ports in all.
  std::vector<int> out{3478};
  for (int p = 47998; p <= 48010; ++p) out.push_back(p);
  for (int p = 56998; p <= 57010; ++p) out.push_back(p);
  return out;
}

std::vector<int> TCPPorts() { return {47984, 47989, 48010, 56984, 56989, 57010}; }

// ---- TCP greeting -------------------------------------------------------------

std::string ClientGreeting(std::string_view testID) {
  std::string s = "ZVDP ";
  s += testID;
  s += '\n';
  return s;
}

bool GreetingOK(std::string_view line) { return line.starts_with("ZVDP OK"); }

std::string ServerGreeting(std::string_view name) {
  // The name is cut at its first control byte (below 0x20, or DEL), so "box\nX" becomes "box".
  auto cut = std::find_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  std::string s = "ZVDP OK ";
  s.append(name.begin(), cut);
  s += '\n';
  return s;
}

std::optional<std::string> ParseClientGreeting(std::string_view line) {
  // One "\n" is removed, then one "\r", so "\r\n" endings, "\n" endings and a lone trailing "\r"
  // are all accepted.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("ZVDP ")) return std::nullopt;
  line.remove_prefix(5);
  if (line.empty() || line.size() > kIDSize) return std::nullopt;
  for (char c : line) {
    // Where char is signed, bytes 0x80 and up are negative and fail the first test; in either case
    // only 0x21 to 0x7e pass.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return std::string(line);
}

}  // namespace zv::proto
