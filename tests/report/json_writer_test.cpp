// The JSON writer against exact expected text: escapes, invalid UTF-8,
// numbers, null vs [], omit rules, key order, both forms.
#include <gtest/gtest.h>

#include "client/report/json_read.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"

namespace zv {
namespace {

// One escape case: a label printed on failure, the raw input bytes, and the exact quoted text
// expected.
struct StringCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(JsonWriter, StringEscapes) {
  const StringCase cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"html-sensitive", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"cyrillic kept", "Проверка", "\"Проверка\""},
      {"emoji kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence", "\xD0", "\"\xEF\xBF\xBD\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"utf-16 surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"DEL is not a control", "\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendQuoted(out, c.in);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(JsonWriter, Numbers) {
  // Negative zero prints as "0". Whole numbers print in full up to 1e20, and from 1e21 they switch
  // to "1e+21". Small values stay plain down to 0.000001 and switch to "1e-7" below that.
  // 33.333333333333336 keeps all 17 significant digits.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},         {-0.0, "0"},        {100, "100"},          {12.3, "12.3"},
      {0.1, "0.1"},     {-2.5, "-2.5"},     {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  {0.000001, "0.000001"}, {1e-7, "1e-7"},   {123456.789, "123456.789"},
      {33.333333333333336, "33.333333333333336"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json::formatNumber(v), want) << v;
}

TEST(JsonWriter, IndentedAndCompactForms) {
  // Builds the same document in both forms, so one call sequence checks separators, nesting and
  // empty containers.
  auto write = [](bool indent) {
    json::Writer w(indent);
    w.beginObject();
    w.key("a");
    w.integer(1);
    w.key("empty_list");
    w.beginArray();
    w.endArray();
    w.key("empty_obj");
    w.beginObject();
    w.endObject();
    w.key("list");
    w.beginArray();
    w.string("x");
    w.beginObject();
    w.key("k");
    w.boolean(true);
    w.endObject();
    w.endArray();
    w.key("n");
    w.null();
    w.endObject();
    return w.take();
  };
  // The indented form adds one space per nesting level and puts each member on its own line. Empty
  // [] and {} stay on one line, and a space follows the colon only in this form.
  EXPECT_EQ(write(true),
            "{\n"
            " \"a\": 1,\n"
            " \"empty_list\": [],\n"
            " \"empty_obj\": {},\n"
            " \"list\": [\n"
            "  \"x\",\n"
            "  {\n"
            "   \"k\": true\n"
            "  }\n"
            " ],\n"
            " \"n\": null\n"
            "}");
  // The compact form has no whitespace at all, not even after colons or commas.
  EXPECT_EQ(write(false), R"({"a":1,"empty_list":[],"empty_obj":{},"list":["x",{"k":true}],"n":null})");
}

TEST(ReportJson, NullVersusEmptyAndOmitRules) {
  // A peer that failed outright: only the name, host and error are set.
  PeerResult failed;
  failed.Name = "Москва";
  failed.Host = "m.example";
  failed.Error = "HTTP 502";
  json::Writer w(false);
  writeJSON(w, failed);
  // Unset lists (tcp, udp, udp_sizes) are written as null rather than left out, and the numeric
  // summary fields are still present as 0.
  EXPECT_EQ(w.text(),
            R"({"name":"Москва","host":"m.example","ok":false,"error":"HTTP 502","seen_fetched":false,)"
            R"("tcp":null,"udp":null,"udp_sizes":null,"udp_loss_pct":0,"udp_jitter_ms":0,"udp_avg_rtt_ms":0})");

  PeerResult ran = failed;
  // create() makes TCP present but empty, so it becomes [] instead of null. The UDP row's two
  // empty strings produce no keys, so empty text fields are left out of that object.
  ran.TCP.create();
  ran.UDP.push_back(UDPResult{3478, 4, 4, 4, 12.3, "", ""});
  json::Writer w2(false);
  writeJSON(w2, ran);
  EXPECT_NE(w2.text().find(R"("tcp":[],"udp":[{"port":3478,"sent":4,"recv":4,"server_seen":4,"rtt_ms":12.3}])"),
            std::string::npos)
      << w2.text();
}

TEST(ReportJson, StreamErrorBeforeAnyData) {
  // A stream that failed before any data: every key is still written, with counts and measurements
  // at 0 and error placed between reordered and max_ok_kbps.
  StreamResult s;
  s.Kbps = 50000;
  s.Port = 3478;
  s.LossPct = 100;
  s.Error = "поток не дошёл";
  json::Writer w(false);
  writeJSON(w, s);
  EXPECT_EQ(w.text(),
            R"({"kbps":50000,"port":3478,"sent":0,"recv":0,"loss_pct":100,"mbps":0,"max_gap_ms":0,)"
            R"("delay_p95_ms":0,"reordered":0,"error":"поток не дошёл","max_ok_kbps":0})");
}

TEST(ReportJson, TargetPortsInKeyOrderAndEmptyDictionary) {
  TargetResult t;
  t.Host = "pc.local";
  json::Writer w(false);
  writeJSON(w, t);
  EXPECT_EQ(w.text(), R"({"host":"pc.local","tcp":{},"sunshine_answered":false})");
  // The ports are inserted out of order but written sorted by key text ("47984" < "47989" <
  // "48010"). An empty map, as above, gives {} rather than null.
  t.TCP = {{"48010", true}, {"47984", false}, {"47989", true}};
  json::Writer w2(false);
  writeJSON(w2, t);
  EXPECT_EQ(w2.text(), R"({"host":"pc.local","tcp":{"47984":false,"47989":true,"48010":true},"sunshine_answered":false})");
}

TEST(ReportJson, ReportWhosePCQueriesAllFailed) {
  // Only the errors, the test ID and one finding are set, so every PC list stays unset.
  Report r;
  r.Time = "2026-12-15T07:00:00+03:00";
  r.PC.Errors = {"system: timeout", "adapters: timeout"};
  r.Net.TestID = "abcdefghijkm";
  r.Findings.push_back(Finding{"net", "warn", "Сайт <x> & y", "a\nb", ""});
  // The errors item is indented three spaces because it sits at depth three (report, pc, errors),
  // matching one space per level.
  std::string text = toJSON(r, JsonForm::Indented);
  // Every top-level and PC key is present, failed lists are null.
  for (const char* key : {"\"app\": \"zavro_check 1.6.0\"", "\"time\"", "\"pc\"", "\"net\"", "\"findings\"",
                          "\"adapters\": null", "\"default_routes\": null", "\"net_profiles\": null",
                          "\"vpn_processes\": null", "\"firewall_profiles\": null", "\"moonlight_rules\": null",
                          "\"security_products\": null", "\"gpus\": null", "\"errors\": [\n   \"system: timeout\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  // Absent optional parts leave no key at all.
  for (const char* key : {"\"moonlight_advice\"", "\"via\"", "\"target\"", "\"stream\"", "\"peers\"", "\"fix\""})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  // The finding's title is escaped the same way as any string. In compact form the newline in its
  // text is written as \n.
  EXPECT_NE(text.find(R"("title": "Сайт \u003cx\u003e \u0026 y")"), std::string::npos);
  EXPECT_NE(toJSON(r, JsonForm::Compact).find(R"("title":"Сайт \u003cx\u003e \u0026 y","text":"a\nb")"),
            std::string::npos);
  // The document ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
  // Key order at the top.
  EXPECT_LT(text.find("\"app\""), text.find("\"time\""));
  EXPECT_LT(text.find("\"time\""), text.find("\"pc\""));
  EXPECT_LT(text.find("\"pc\""), text.find("\"net\""));
  EXPECT_LT(text.find("\"net\""), text.find("\"findings\""));
  // What we write, a JSON reader takes back.
  EXPECT_TRUE(json::parseFirst(text).has_value());
}

// JSON reading rules shared by every answer the program decodes.
struct Hello {
  std::string IP;
  std::vector<int64_t> UDPPorts;
  bool Stream = false;
  // Count starts at 7 so the cases can tell "left unchanged" apart from "set to zero".
  int64_t Count = 7;
};

// object() decides whether to go on: a top-level array fails, while top-level null succeeds with
// every field untouched. A field whose type is wrong fails the whole decode, but the later field()
// calls still fill their members.
void readJSON(const json::Value& v, Hello& h, json::Decoder& d) {
  if (!d.object(v, "hello")) return;
  d.field(v, "ip", h.IP);
  d.field(v, "udp_ports", h.UDPPorts);
  d.field(v, "stream", h.Stream);
  d.field(v, "count", h.Count);
}

TEST(JsonRead, DecodingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::string ip;
    size_t ports;
    bool stream;
    int64_t count;
  };
  // Key matching ignores letter case. Unknown keys and any text after the first value are ignored,
  // and null leaves the default. A float goes into an integer only when it is whole: 2.0 sets
  // count to 2, while 1.5 fails and count stays 7.
  const Case cases[] = {
      {"plain", R"({"ip":"1.2.3.4","udp_ports":[1,2],"stream":true,"count":3})", true, "1.2.3.4", 2, true, 3},
      {"keys in any case", R"({"IP":"1.2.3.4","Udp_Ports":[5],"STREAM":true})", true, "1.2.3.4", 1, true, 7},
      {"unknown keys ignored", R"({"ip":"x","extra":{"deep":[1]}})", true, "x", 0, false, 7},
      {"null leaves zero", R"({"ip":null,"count":null})", true, "", 0, false, 7},
      {"text after the value", R"({"ip":"a"} trailing garbage)", true, "a", 0, false, 7},
      {"wrong type, others filled", R"({"ip":5,"stream":true,"count":2})", false, "", 0, true, 2},
      {"float into integer", R"({"count":1.5,"ip":"b"})", false, "b", 0, false, 7},
      {"whole float into integer", R"({"count":2.0})", true, "", 0, false, 2},
      {"top-level array", R"([1,2])", false, "", 0, false, 7},
      {"top-level null", R"(null)", true, "", 0, false, 7},
      {"not json", R"(<html>)", false, "", 0, false, 7},
      {"empty", "", false, "", 0, false, 7},
  };
  for (const auto& c : cases) {
    Hello h;
    Status st = json::decode(c.text, h);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    EXPECT_EQ(h.IP, c.ip) << c.name;
    EXPECT_EQ(h.UDPPorts.size(), c.ports) << c.name;
    EXPECT_EQ(h.Stream, c.stream) << c.name;
    EXPECT_EQ(h.Count, c.count) << c.name;
  }
}

TEST(JsonRead, ExactKeyWinsOverFoldedOne) {
  Hello h;
  // The exact key decides even though the folded "IP" comes first in the text.
  ASSERT_TRUE(json::decode(R"({"IP":"folded","ip":"exact"})", h).has_value());
  EXPECT_EQ(h.IP, "exact");
}

TEST(JsonRead, TypeErrorNamesTheField) {
  Hello h;
  // A string where an array is wanted fails, and the error text contains the key so the message
  // points at the field.
  Status st = json::decode(R"({"udp_ports":"3478"})", h);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("udp_ports"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace zv
