// Golden bytes and reader bounds of the diagnostic packet protocol.
#include "proto/proto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zv::proto {
namespace {

// Renders bytes as upper-case two-digit hex separated by spaces, so failed comparisons show
// readable byte dumps; empty input gives "".
std::string hex(ByteView b) {
  std::string s;
  // Four bytes hold "XX ", two digits and a space, plus the terminating NUL.
  char buf[4];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A header laid out by hand, so the builders are checked against bytes and
// not against themselves.
Bytes handHeader(char type, std::string_view id16, std::uint32_t seq, std::uint8_t version = 1) {
  // Layout: 4 magic bytes, 1 version byte, 1 type byte, a 16-byte ID zero-padded, then the
  // sequence number big-endian. That is 26 bytes in all; seq 0x01020304 ends in 01 02 03 04.
  Bytes b = bytesOf("ZVDP");
  b.push_back(version);
  b.push_back(static_cast<std::uint8_t>(type));
  // Bytes past 16 are dropped, and shorter IDs are zero-filled.
  for (std::size_t i = 0; i < 16; ++i) b.push_back(i < id16.size() ? id16[i] : 0);
  // Each push_back narrows to uint8, so every shift keeps one byte, highest first.
  b.push_back(seq >> 24);
  b.push_back(seq >> 16);
  b.push_back(seq >> 8);
  b.push_back(seq);
  return b;
}

TEST(Header, LayoutMatchesHandBuiltBytes) {
  Bytes h = header('E', "abcdefghijkm", 0x01020304);
  EXPECT_EQ(hex(h), hex(handHeader('E', "abcdefghijkm", 0x01020304)));
  ASSERT_EQ(h.size(), 26u);
  // 12-character run IDs leave bytes 18..21 zero.
  for (int i = 18; i < 22; ++i) EXPECT_EQ(h[i], 0) << "byte " << i;
}

TEST(IDField, PadAndTrimTable) {
  struct Case {
    std::string id;
    std::string back;  // what trimID reads from padID(id)
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"abcdefghijkm", "abcdefghijkm"},
      {"abcdefghijkmnpqr", "abcdefghijkmnpqr"},     // exactly 16
      {"abcdefghijkmnpqrstuv", "abcdefghijkmnpqr"},  // only the first 16 go out
      {std::string("ab\0cd", 5), "ab"},              // stops at the first zero
  };
  for (const auto& c : cases) {
    // padID fills the fixed 16-byte field. trimID reads up to the first zero byte, or all 16 bytes
    // when there is none.
    IDField f = padID(c.id);
    EXPECT_EQ(trimID(f), c.back) << "id of " << c.id.size() << " bytes";
  }
}

// Anything under 26 bytes, a wrong magic or a version other than 1 reads as "not zvdp". A reply
// needs 32 bytes: the header plus a 4-byte IPv4 address and a 2-byte port. An unknown type byte
// still parses.
TEST(Parse, RejectsAndAcceptsTable) {
  Bytes good = handHeader('B', "abcdefghijkm", 2);
  Bytes v2 = handHeader('B', "abcdefghijkm", 2, 2);
  Bytes badMagic = good;
  // Index 3 is the last byte of the magic.
  badMagic[3] = 'Q';
  Bytes short25(good.begin(), good.begin() + 25);
  Bytes reply31 = handHeader('R', "abcdefghijkm", 7);
  reply31.resize(31);
  Bytes reply32 = handHeader('R', "abcdefghijkm", 7);
  for (std::uint8_t b : {203, 0, 113, 9, 0xBB, 0x80}) reply32.push_back(b);

  struct Case {
    const char* name;
    Bytes in;
    std::string err;  // empty: must parse
  } cases[] = {
      {"empty", {}, "not zvdp"},
      {"25 bytes, good start", short25, "not zvdp"},
      {"version 2", v2, "not zvdp"},
      {"wrong magic", badMagic, "not zvdp"},
      {"26-byte busy", good, ""},
      {"31-byte reply", reply31, "short reply"},
      {"32-byte reply", reply32, ""},
      {"unknown kind", handHeader('Q', "x", 0), ""},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.in);
    if (c.err.empty()) {
      EXPECT_TRUE(p.has_value()) << c.name << ": " << p.error().text();
    } else {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error().text(), c.err) << c.name;
    }
  }
}

TEST(Parse, ReplyFields) {
  Bytes r = handHeader('R', "abcdefghijkm", 0xFFFFFFFE);
  for (std::uint8_t b : {203, 0, 113, 9, 0xBB, 0x80}) r.push_back(b);
  auto p = Parse(r);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Type, kReply);
  EXPECT_EQ(p->TestID, "abcdefghijkm");
  // A sequence number near the top of the range must come back unsigned and whole.
  EXPECT_EQ(p->Seq, 0xFFFFFFFEu);
  EXPECT_EQ(p->IP.text(), "203.0.113.9");
  EXPECT_EQ(p->Port, 0xBB80);
}

TEST(Parse, IDFieldWithoutZeroIsSixteenAndNeverMatchesRunID) {
  Bytes b = handHeader('R', "abcdefghijkmnpqr", 1);
  b.resize(32);
  auto p = Parse(b);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->TestID, "abcdefghijkmnpqr");
  // Accept compares the whole ID, so a 16-byte field does not match a run ID that is only its
  // first 12 characters.
  EXPECT_FALSE(Accept(b, "abcdefghijkm").has_value());
  EXPECT_TRUE(Accept(b, "abcdefghijkmnpqr").has_value());
}

TEST(Accept, RuleTable) {
  // An echo with seq 3 and size 40 serves as the packet for every case; only the run ID varies.
  Bytes echo = BuildEcho("abcdefghijkm", 3, 40);
  Bytes reply31 = handHeader('R', "abcdefghijkm", 1);
  reply31.resize(31);
  struct Case {
    const char* name;
    Bytes in;
    std::string runID;
    bool accepted;
  } cases[] = {
      {"same ID", echo, "abcdefghijkm", true},
      {"prefix of run ID", echo, "abcdefghijkmn", false},
      {"run ID is prefix", echo, "abcdefghijk", false},
      {"other ID", echo, "zzzzzzzzzzzz", false},
      {"empty run ID", echo, "", false},
      {"parse fails", reply31, "abcdefghijkm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Accept(c.in, c.runID).has_value(), c.accepted) << c.name;
}

TEST(BuildEcho, SizesAndBody) {
  for (std::size_t size : {0u, 20u, 32u, 33u, 576u, 1472u}) {
    Bytes e = BuildEcho("abcdefghijkm", 9, size);
    // Asked sizes under 32 grow to 32, so 0 and 20 both give 32 bytes.
    ASSERT_EQ(e.size(), std::max<std::size_t>(size, 32)) << "size " << size;
    EXPECT_EQ(hex(ByteView(e).first(26)), hex(handHeader('E', "abcdefghijkm", 9))) << "size " << size;
    // The body fills offset j with j mod 256, counting from the start of the packet, so the first
    // body byte is 26.
    for (std::size_t j = 26; j < e.size(); ++j) ASSERT_EQ(e[j], j % 256) << "size " << size << " offset " << j;
  }
}

TEST(BuildStreamStart, GoldenVector) {
  CookieBytes cookie;
  for (int i = 0; i < 16; ++i) cookie[i] = static_cast<std::uint8_t>(0xA0 + i);
  StreamParams p{50000, 6000, 1392, 5};
  Bytes s = BuildStreamStart("abcdefghijkm", cookie, p);
  // 26 header bytes, then 16 cookie bytes, then 11 parameter bytes. The parameters are 50000 as 00
  // 00 C3 50, 6000 as 00 00 17 70, 1392 as the two bytes 05 70, and the step count 5 as one byte.
  ASSERT_EQ(s.size(), 53u);
  EXPECT_EQ(hex(ByteView(s).first(26)), hex(handHeader('S', "abcdefghijkm", 0)));
  EXPECT_EQ(hex(ByteView(s).subspan(26, 16)), hex(cookie));
  EXPECT_EQ(hex(ByteView(s).subspan(42)), "00 00 C3 50 00 00 17 70 05 70 05");

  // The reader must return exactly the cookie and parameters that were built.
  auto back = ReadStreamStart(s);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Cookie, cookie);
  EXPECT_EQ(back->Params, p);
}

TEST(BuildStreamStart, ShortCookieLeavesZeros) {
  std::uint8_t shortCookie[3] = {1, 2, 3};
  Bytes s = BuildStreamStart("id", shortCookie, StreamParams{1, 2, 3, 4});
  // Only the three given bytes are copied; the rest of the 16-byte cookie field stays zero.
  EXPECT_EQ(hex(ByteView(s).subspan(26, 16)), "01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ClientPackets, FixedLayouts) {
  CookieBytes cookie;
  for (int i = 0; i < 16; ++i) cookie[i] = static_cast<std::uint8_t>(i + 1);
  Bytes hello = BuildStreamHello("abcdefghijkm");
  // The hello is a header with seq 0 followed by 32 zero bytes, 58 bytes in total.
  ASSERT_EQ(hello.size(), 58u);
  Bytes want = handHeader('H', "abcdefghijkm", 0);
  want.resize(58, 0);
  EXPECT_EQ(hex(hello), hex(want));

  // Keepalive and stop are the header plus the cookie, 42 bytes; the keepalive carries its
  // sequence number and stop uses 0.
  Bytes ka = BuildKeepalive("abcdefghijkm", 7, cookie);
  want = handHeader('K', "abcdefghijkm", 7);
  want.insert(want.end(), cookie.begin(), cookie.end());
  EXPECT_EQ(hex(ka), hex(want));

  Bytes stop = BuildStop("abcdefghijkm", cookie);
  want = handHeader('X', "abcdefghijkm", 0);
  want.insert(want.end(), cookie.begin(), cookie.end());
  EXPECT_EQ(hex(stop), hex(want));
}

TEST(Readers, CookieNeeds42Bytes) {
  CookieBytes c;
  for (int i = 0; i < 16; ++i) c[i] = static_cast<std::uint8_t>(100 + i);
  Bytes full = BuildCookie("abcdefghijkm", c);
  ASSERT_EQ(full.size(), 42u);
  ASSERT_TRUE(Cookie(full).has_value());
  EXPECT_EQ(*Cookie(full), c);
  // Even 41 bytes, one short of header plus cookie, yields no cookie.
  for (std::size_t n : {0u, 26u, 30u, 41u}) {
    EXPECT_FALSE(Cookie(ByteView(full).first(n)).has_value()) << n << " bytes";
  }
}

TEST(Readers, DataTimeAndStepOnShortPackets) {
  Bytes d;
  // BuildData writes into the caller's buffer d, which is reused below. The 8-byte time sits at
  // offsets 26..33 and the step byte at 34.
  BuildData(d, padID("abcdefghijkm"), 77, 0x0102030405060708ull, 4, 1392);
  ASSERT_EQ(d.size(), 1392u);
  auto p = Parse(d);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Type, kData);
  EXPECT_EQ(p->Seq, 77u);
  struct Case {
    std::size_t len;
    std::uint64_t time;
    std::uint8_t step;
  } cases[] = {
      {26, 0, 0}, {33, 0, 0}, {34, 0x0102030405060708ull, 0}, {35, 0x0102030405060708ull, 4}, {1392, 0x0102030405060708ull, 4},
  };
  for (const auto& c : cases) {
    ByteView v = ByteView(d).first(c.len);
    EXPECT_EQ(DataTime(v), c.time) << c.len << " bytes";
    EXPECT_EQ(DataStep(v), c.step) << c.len << " bytes";
  }
  // Smaller asked sizes still carry time and step.
  BuildData(d, padID("x"), 1, 5, 2, 10);
  EXPECT_EQ(d.size(), 35u);
  EXPECT_EQ(DataStep(d), 2);
}

TEST(Readers, FinishStepsTable) {
  std::uint32_t counts[] = {1078, 2155, 3233, 4310, 5388};
  // The header is followed by one count byte and 4 bytes per count: 27 + 5 × 4 = 47. The seq 16164
  // here is the sum of the five counts.
  Bytes f = BuildFinish("abcdefghijkm", 16164, counts);
  ASSERT_EQ(f.size(), 27u + 20u);
  auto p = Parse(f);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Seq, 16164u);
  auto steps = FinishSteps(f);
  ASSERT_TRUE(steps.has_value());
  EXPECT_EQ(*steps, std::vector<std::uint32_t>(std::begin(counts), std::end(counts)));

  Bytes zero = BuildFinish("abcdefghijkm", 0, {});
  struct Case {
    const char* name;
    Bytes in;
    bool has;
    std::size_t n;
  } cases[] = {
      {"26 bytes", Bytes(f.begin(), f.begin() + 26), false, 0},
      {"last count cut", Bytes(f.begin(), f.end() - 1), false, 0},
      {"27 bytes announcing 5", Bytes(f.begin(), f.begin() + 27), false, 0},
      {"announces none", zero, true, 0},
      {"full", f, true, 5},
  };
  for (const auto& c : cases) {
    auto s = FinishSteps(c.in);
    ASSERT_EQ(s.has_value(), c.has) << c.name;
    if (s) {
      EXPECT_EQ(s->size(), c.n) << c.name;
    }
  }
}

TEST(ServerPackets, ReplyAndBusy) {
  Bytes r = BuildReply("abcdefghijkm", 3, IPv4{{127, 0, 0, 1}}, 50000, 120);
  ASSERT_EQ(r.size(), 120u);
  auto p = Parse(r);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->IP.text(), "127.0.0.1");
  EXPECT_EQ(p->Port, 50000);
  EXPECT_EQ(p->Seq, 3u);
  // An asked size of 1 is raised to the 32-byte minimum of a reply.
  EXPECT_EQ(BuildReply("a", 0, {}, 0, 1).size(), 32u);

  Bytes b = BuildBusy("abcdefghijkm", kBusyTooMany);
  // The busy reason is carried in the sequence field, which reads 2 for kBusyTooMany.
  EXPECT_EQ(hex(b), hex(handHeader('B', "abcdefghijkm", 2)));
}

// Step i runs at rate × (i + 1) / steps, with 0 steps treated as 1. For example, 10 kbps over 3
// steps gives 3, 6 and 10, and 0xFFFFFFFF / 255 gives 16843009.
TEST(StreamParams, StepsAndRates) {
  struct Case {
    StreamParams p;
    int nsteps;
    std::vector<std::uint32_t> kbps;
  } cases[] = {
      {{50000, 6000, 1392, 5}, 5, {10000, 20000, 30000, 40000, 50000}},
      {{50000, 6000, 1392, 1}, 1, {50000}},
      {{50000, 6000, 1392, 0}, 1, {50000}},
      {{10, 6000, 1392, 3}, 3, {3, 6, 10}},
      {{0xFFFFFFFF, 1000, 1392, 255}, 255, {16843009}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p.NSteps(), c.nsteps) << "steps " << int(c.p.Steps);
    for (std::size_t i = 0; i < c.kbps.size(); ++i) {
      EXPECT_EQ(c.p.StepKbps(static_cast<int>(i)), c.kbps[i]) << "steps " << int(c.p.Steps) << " step " << i;
    }
  }
  StreamParams p{0xFFFFFFFF, 1000, 1392, 255};
  // 0xFFFFFFFF × 255 does not fit in 32 bits, so the product must be formed in a wider type.
  EXPECT_EQ(p.StepKbps(254), 0xFFFFFFFFu);  // no 32-bit overflow at the top step

  StreamParams run{50000, 6000, 1392, 5};
  // 6000 ms spread over 5 steps gives 1.2 s per step.
  EXPECT_EQ(run.StepDurationNs(), 1'200'000'000);
  // Step 0 is 10000 kbps for 1.2 s, which is 12,000,000 bits. Divided by 1392 × 8 = 11136 bits per
  // packet, that gives about 1077.6 packets.
  double want[] = {1077.6, 2155.2, 3232.8, 4310.3, 5387.9};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(run.ExpectedPackets(i), want[i], 0.05) << "step " << i;
}

TEST(Ports, DefaultLists) {
  auto udp = UDPPorts();
  // 27 ports: 3478, then 47998..48010 (13 ports), then 56998..57010 (13 ports).
  ASSERT_EQ(udp.size(), 27u);
  EXPECT_EQ(udp.front(), 3478);
  EXPECT_EQ(udp[1], 47998);
  EXPECT_EQ(udp[13], 48010);
  EXPECT_EQ(udp[14], 56998);
  EXPECT_EQ(udp.back(), 57010);
  EXPECT_EQ(TCPPorts(), (std::vector<int>{47984, 47989, 48010, 56984, 56989, 57010}));
}

TEST(Greeting, ServerLineRecognisedTable) {
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"ZVDP OK\n", true},
      {"ZVDP OK zavro-diagd main\n", true},
      {"ZVDP OKAY\n", true},  // begins with the seven bytes: counts
      {"ZVDP NO\n", false},
      {"ZVDP  OK\n", false},
      {"zvdp ok\n", false},
      {"ZVDP O", false},
      {"", false},
  };
  // Only an exact, case-sensitive match of the first seven bytes counts; a double space or a
  // truncated line fails.
  for (const auto& c : cases) EXPECT_EQ(GreetingOK(c.line), c.ok) << "line \"" << c.line << "\"";
  EXPECT_EQ(ClientGreeting("abcdefghijkm"), "ZVDP abcdefghijkm\n");
  EXPECT_TRUE(GreetingOK(ServerGreeting("main")));
  // The name is cut at its first newline, so it cannot add a second line to the greeting.
  EXPECT_EQ(ServerGreeting("a\nZVDP OK b"), "ZVDP OK a\n");
}

TEST(Greeting, ClientLineParsedByServerTable) {
  struct Case {
    std::string line;
    std::optional<std::string> id;
  } cases[] = {
      {"ZVDP abcdefghijkm\n", "abcdefghijkm"},
      {"ZVDP abcdefghijkm\r\n", "abcdefghijkm"},
      {"ZVDP abcdefghijkm", "abcdefghijkm"},
      {"ZVDP abcdefghijkmnpqr\n", "abcdefghijkmnpqr"},
      {"ZVDP abcdefghijkmnpqrs\n", std::nullopt},  // longer than the UDP field
      {"ZVDP \n", std::nullopt},
      {"ZVDP a b\n", std::nullopt},
      {"HELLO abc\n", std::nullopt},
      {std::string("ZVDP a\0b\n", 9), std::nullopt},
  };
  // A trailing "\n" or "\r\n" is optional. The ID must be 1 to 16 bytes, with no space and no NUL
  // byte.
  for (const auto& c : cases) EXPECT_EQ(ParseClientGreeting(c.line), c.id) << "line \"" << c.line << "\"";
  EXPECT_EQ(ParseClientGreeting(ClientGreeting("abcdefghijkm")), "abcdefghijkm");
}

}  // namespace
}  // namespace zv::proto
