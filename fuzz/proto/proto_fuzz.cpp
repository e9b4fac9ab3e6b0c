// Every reader of datagrams and greeting lines on arbitrary bytes. Besides
// the sanitizers' checks, the reads must agree with the datagram's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/proto.h"

namespace proto = zv::proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  proto::ByteView d(data, size);
  auto p = proto::Parse(d);
  if (p.has_value()) {
    if (size < proto::kHeaderSize || p->TestID.size() > proto::kIDSize) std::abort();
    if (p->Type == proto::kReply && size < proto::kMinEchoSize) std::abort();
    // What parses must be accepted for exactly its own ID.
    if (!proto::Accept(d, p->TestID)) std::abort();
    if (proto::Accept(d, p->TestID + "x")) std::abort();
  }
  if (proto::Cookie(d).has_value() != (size >= proto::kCookiePacketSize)) std::abort();
  if (size < 34 && proto::DataTime(d) != 0) std::abort();
  if (size < 35 && proto::DataStep(d) != 0) std::abort();
  if (auto steps = proto::FinishSteps(d)) {
    if (size < 27 + 4 * steps->size() || steps->size() != data[26]) std::abort();
  }
  if (auto s = proto::ReadStreamStart(d); s.has_value()) {
    // A start read back and built again is the same 53 bytes after the header.
    auto again = proto::BuildStreamStart("x", s->Cookie, s->Params);
    for (std::size_t i = 26; i < proto::kStartSize; ++i) {
      if (again[i] != data[i]) std::abort();
    }
    (void)s->Params.StepKbps(s->Params.NSteps() - 1);
    (void)s->Params.ExpectedPackets(0);
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)proto::GreetingOK(text);
  if (auto id = proto::ParseClientGreeting(text)) {
    if (id->empty() || id->size() > proto::kIDSize) std::abort();
    if (proto::ParseClientGreeting(proto::ClientGreeting(*id)) != id) std::abort();
  }
  if (!proto::GreetingOK(proto::ServerGreeting(text))) std::abort();
  return 0;
}
