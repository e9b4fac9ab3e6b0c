// The diagnostic packet protocol spoken between the checker and zavro-diagd.
//
// Sections:
//   1. constants (magic, kinds, sizes, busy reasons)
//   2. Packet and Parse, the acceptance rule
//   3. header, padID, trimID
//   4. client packets: BuildEcho, BuildStreamHello, BuildStreamStart,
//      BuildKeepalive, BuildStop
//   5. readers of server packets: Cookie, DataTime, DataStep, FinishSteps
//   6. server packets (the server and test peers build these)
//   7. StreamParams and the stream start reader
//   8. default port lists
//   9. the TCP greeting lines
//
// Wire rules: one packet per UDP datagram; every multi-byte integer is
// big-endian and unsigned; every packet starts with the 26-byte header
//   0 "ZVDP" | 4 version 1 | 5 type letter | 6 test ID (16 bytes, zero
//   padded) | 22 sequence (u32)
// Nothing here ever reads past the datagram it is given: every reader
// checks the length before each field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::proto {

// ---- 1. constants -------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using CookieBytes = std::array<std::uint8_t, 16>;
using IDField = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kMagic = "ZVDP";
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 26;
inline constexpr std::size_t kIDSize = 16;
inline constexpr std::size_t kCookieSize = 16;

// Offsets of header fields.
inline constexpr std::size_t kOffVersion = 4;
inline constexpr std::size_t kOffType = 5;
inline constexpr std::size_t kOffID = 6;
inline constexpr std::size_t kOffSeq = 22;

// Packet kinds (type byte). C = client to server, S = server to client.
inline constexpr std::uint8_t kEcho = 'E';       // C, echo request
inline constexpr std::uint8_t kReply = 'R';      // S, echo reply
inline constexpr std::uint8_t kHello = 'H';      // C, stream hello
inline constexpr std::uint8_t kCookie = 'C';     // S, stream cookie
inline constexpr std::uint8_t kStart = 'S';      // C, stream start
inline constexpr std::uint8_t kBusy = 'B';       // S, busy (Seq = reason)
inline constexpr std::uint8_t kData = 'D';       // S, stream data
inline constexpr std::uint8_t kFinish = 'F';     // S, stream finish
inline constexpr std::uint8_t kKeepalive = 'K';  // C, keepalive
inline constexpr std::uint8_t kStop = 'X';       // C, stop

// Fixed sizes of the packets that have one.
inline constexpr std::size_t kMinEchoSize = 32;     // echo request and reply
inline constexpr std::size_t kHelloSize = 58;
inline constexpr std::size_t kCookiePacketSize = 42;
inline constexpr std::size_t kStartSize = 53;
inline constexpr std::size_t kKeepaliveSize = 42;
inline constexpr std::size_t kStopSize = 42;
inline constexpr std::size_t kDataMinSize = 35;     // header + time + step

// Busy reasons (the Seq of a "B" packet). Any value other than 2 means
// "busy, wait in line"; 0 is read as 1.
inline constexpr std::uint32_t kBusyQueue = 1;
inline constexpr std::uint32_t kBusyTooMany = 2;

// ---- 2. Packet and Parse ------------------------------------------------

// An IPv4 address as the four bytes seen on the wire.
struct IPv4 {
  std::array<std::uint8_t, 4> Bytes{};
  std::string text() const;  // dotted decimal, "203.0.113.7"
  bool operator==(const IPv4&) const = default;
};

// The parsed form of one datagram.
struct Packet {
  std::uint8_t Type = 0;
  std::string TestID;    // the ID field up to its first zero byte, <= 16 bytes
  std::uint32_t Seq = 0;
  IPv4 IP;               // "R" only: the client's address as the server saw it
  std::uint16_t Port = 0;  // "R" only: the client's port as the server saw it
};

// Parses one datagram. Errors: "not zvdp" (shorter than 26 bytes, wrong
// magic, or version other than 1), "short reply" (an "R" shorter than 32
// bytes). Every other type is returned as is; the caller decides which
// kinds it accepts.
Result<Packet> Parse(ByteView datagram);
inline Result<Packet> Parse(std::string_view datagram) {
  return Parse(ByteView(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
}

// The acceptance rule every receiver shares: the datagram counts only when
// it parses and its TestID equals the run's test ID exactly (same length,
// same bytes). Gives the packet when it counts, nothing otherwise.
std::optional<Packet> Accept(ByteView datagram, std::string_view testID);

// The second half of the rule, for callers that already parsed.
bool SameTestID(const Packet& p, std::string_view testID);

// ---- 3. header, padID, trimID -------------------------------------------

// The 16-byte ID field: the first 16 bytes of the ID, zero bytes behind a
// shorter one.
IDField padID(std::string_view testID);

// Reads an ID field back: up to its first zero byte, at most 16 bytes (a
// longer view is read only for its first 16).
std::string trimID(ByteView field);

// The 26-byte header.
Bytes header(std::uint8_t type, std::string_view testID, std::uint32_t seq);

// ---- 4. client packets --------------------------------------------------

// Echo request "E" of max(size, 32) bytes; the byte at offset j >= 26
// holds j modulo 256.
Bytes BuildEcho(std::string_view testID, std::uint32_t seq, std::size_t size);

// Stream hello "H": 58 bytes, sequence 0, 32 zero bytes of body.
Bytes BuildStreamHello(std::string_view testID);

struct StreamParams;

// Stream start "S", 53 bytes: the cookie at 26 (a shorter cookie leaves
// zero bytes behind it, a longer one is cut to 16), kbps at 42, duration ms
// at 46, packet size at 50, steps at 52.
Bytes BuildStreamStart(std::string_view testID, ByteView cookie, const StreamParams& p);

// Keepalive "K", 42 bytes: Seq = the sender's counter (1, 2, ...), cookie
// at 26.
Bytes BuildKeepalive(std::string_view testID, std::uint32_t counter, ByteView cookie);

// Stop "X", 42 bytes: Seq 0, cookie at 26.
Bytes BuildStop(std::string_view testID, ByteView cookie);

// ---- 5. readers of server packets ---------------------------------------
// They read offsets only and assume the caller has already parsed the
// datagram and checked its type.

// The 16-byte cookie of a "C" datagram; none when it is shorter than 42.
std::optional<CookieBytes> Cookie(ByteView datagram);

// Send time of a "D" datagram, ns since 1970-01-01 UTC; 0 below 34 bytes.
std::uint64_t DataTime(ByteView datagram);

// Step index of a "D" datagram; 0 below 35 bytes.
std::uint8_t DataStep(ByteView datagram);

// Per-step sent counts of an "F" datagram, in step order; none when the
// datagram is shorter than 27 bytes or the counts its byte 26 announces do
// not all fit. An announced count of 0 gives an empty list (not none).
std::optional<std::vector<std::uint32_t>> FinishSteps(ByteView datagram);

// ---- 6. server packets --------------------------------------------------

// Echo reply "R" of max(size, 32) bytes answering `seq`: the client's
// address at 26, its port at 30, then bytes of j modulo 256 like a request.
Bytes BuildReply(std::string_view testID, std::uint32_t seq, IPv4 ip, std::uint16_t port,
                 std::size_t size = kMinEchoSize);

// Stream cookie "C", 42 bytes.
Bytes BuildCookie(std::string_view testID, const CookieBytes& cookie);

// Busy "B", 26 bytes, Seq = reason.
Bytes BuildBusy(std::string_view testID, std::uint32_t reason);

// Writes a data packet "D" of `size` bytes (at least 35) into `out`,
// reusing its storage: Seq, the send time at 26, the step at 34, zero
// bytes behind. The stream sender calls it thousands of times a second.
void BuildData(Bytes& out, const IDField& id, std::uint32_t seq, std::uint64_t sendTimeNs,
               std::uint8_t step, std::size_t size);

// Finish "F": Seq = total sent, byte 26 = number of steps (at most 255),
// then one u32 count per step.
Bytes BuildFinish(std::string_view testID, std::uint32_t total, std::span<const std::uint32_t> perStep);

// ---- 7. StreamParams ----------------------------------------------------

// The four values of a stream start.
struct StreamParams {
  std::uint32_t Kbps = 0;        // top bitrate, kbit/s
  std::uint32_t DurationMs = 0;  // whole stream duration
  std::uint16_t PacketSize = 0;  // size of each data datagram, bytes
  std::uint8_t Steps = 0;        // number of bitrate steps

  // Number of steps, at least 1.
  int NSteps() const;
  // Bitrate of step i (from 0): (i + 1) * top / steps (integer division)
  // with two or more steps, else the top bitrate.
  std::uint32_t StepKbps(int i) const;
  // Length of one step: duration * 1e6 / NSteps() ns (integer division).
  std::int64_t StepDurationNs() const;
  // Data packets a step of the asked rate and length carries (fractional).
  double ExpectedPackets(int i) const;

  bool operator==(const StreamParams&) const = default;
};

// What a stream start carries besides its header.
struct StreamStart {
  CookieBytes Cookie{};
  StreamParams Params;
};

// Reads a stream start datagram (already parsed as type "S"). Error
// "short start" below 53 bytes.
Result<StreamStart> ReadStreamStart(ByteView datagram);

// ---- 8. default port lists ----------------------------------------------

// 3478, 47998..48010, 56998..57010: 27 ports in this order.
std::vector<int> UDPPorts();
// 47984, 47989, 48010, 56984, 56989, 57010.
std::vector<int> TCPPorts();

// ---- 9. TCP greeting ----------------------------------------------------
// The server speaks first with one line; the client reads it (up to and
// including the line feed), sends "ZVDP " + test ID + "\n", reads one more
// line whose content means nothing, and closes.

// The line the client sends after a good greeting.
std::string ClientGreeting(std::string_view testID);

// True when the server's first line counts as answered: it begins with the
// seven bytes "ZVDP OK". More text may follow.
bool GreetingOK(std::string_view line);

// Server side: the first line, "ZVDP OK " + name + "\n" (the name cut at
// any control byte so it stays one line).
std::string ServerGreeting(std::string_view name);

// Server side: the test ID of a client line "ZVDP <id>" (one trailing
// "\n" or "\r\n" allowed); none unless the ID is 1 to 16 bytes of visible
// ASCII, which is what the UDP ID field can carry too.
std::optional<std::string> ParseClientGreeting(std::string_view line);

}  // namespace zv::proto
