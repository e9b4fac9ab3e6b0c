// The PowerShell runner against the fake powershell.exe: arguments and
// prefix, output trimming, the JSON wrapper, errors, time limit and kill,
// the search-path rule; and the pure pieces (quoting, encoding).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "client/powershell/powershell.h"
#include "fake_ps.h"
#include "platform/process.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::FakePS;

// Target type for psJSON decoding; the defaults show which fields a row left unset.
struct Row {
  std::string Name;
  int64_t N = 0;
  bool On = false;
};
// A value that is not an object stops decoding at once; otherwise each field is read under its
// name. The tests below show that names match in any case and that null leaves the default.
void readJSON(const json::Value& v, Row& r, json::Decoder& d) {
  if (!d.object(v, "Row")) return;
  d.field(v, "Name", r.Name);
  d.field(v, "N", r.N);
  d.field(v, "On", r.On);
}

// Blanks, line breaks and the Unicode spaces of the third case are trimmed at both ends only. A
// space inside the text stays, and multi-byte letters at the edge are not cut.
TEST(RunPS, TrimsWhiteSpaceAroundOutput) {
  struct Case {
    std::string printed, want;
  } cases[] = {
      {"  \nabc\n", "abc"},
      {"\r\n\tabc def\r\n\r\n", "abc def"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\x89y\xE2\x80\xA8", "x\xE2\x80\x89y"},  // NBSP, ideographic, thin, line sep.
      {"\xD0\xBF\xD1\x80\xD0\xB8 \n", "\xD0\xBF\xD1\x80\xD0\xB8"},            // Cyrillic kept whole
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps one case's answer and recorded calls from leaking into the
    // next.
    FakePS ps;
    ps.answer("a", "", c.printed);
    PSOutput out = runPS("Write-Output x", 10s);
    EXPECT_FALSE(out.error) << "printed: " << c.printed << " error: " << out.error->text();
    EXPECT_EQ(out.output, c.want) << "printed: [" << c.printed << "]";
  }
}

TEST(RunPS, PassesTheScriptAsOneArgumentUnchanged) {
  FakePS ps;
  ps.answer("a", "", "ok");
  // Quotes, backslashes before quotes and at the end, blanks, tabs, line
  // feeds and Cyrillic must all survive the command line.
  const std::string scripts[] = {
      "Get-Thing",
      "foreach($c in \"$env:ProgramFiles\\Moonlight Game Streaming\\Moonlight.exe\"){$c}",
      "a \\\"b\\\\\" c\\\\",
      "line1\nline2\t'\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82' \\",
      "",
  };
  // Each script must reach the fake byte for byte, the empty one included; calls() lists them in
  // the order they ran.
  for (const auto& s : scripts) {
    PSOutput out = runPS(s, 10s);
    ASSERT_FALSE(out.error) << s << ": " << out.error->text();
    EXPECT_EQ(out.output, "ok");
  }
  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), std::size(scripts));
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], scripts[i]) << "script " << i;
}

TEST(RunPS, NonZeroExitKeepsOutputAndGivesExitStatus) {
  FakePS ps;
  // Exit status 3 becomes an error, yet the trimmed output is still returned alongside it.
  ps.answer("a", "", " partial \n", 3);
  PSOutput out = runPS("x", 10s);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "exit status 3");
  EXPECT_EQ(out.output, "partial");
}

TEST(RunPS, WrongArgumentsWouldBeRefusedByTheFake) {
  // Guards the fake itself: a fixture folder it cannot match answers 95, so
  // a passing run above really went through the argument and prefix checks.
  FakePS ps;
  ps.answer("a", "only-this-text", "x");
  PSOutput out = runPS("something else", 10s);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "exit status 95");
}

TEST(RunPS, HugeOutputIsReadInFull) {
  FakePS ps;
  std::string big;
  // Over 6 MiB (6 << 20 bytes) of 17-byte lines, so a reader that stops early or caps the output
  // fails the size check. The last line has no line break, so trimming leaves it whole.
  big.reserve(6 << 20);
  while (big.size() < (6u << 20)) big += "0123456789abcdef\n";
  big += "end";
  ps.answer("a", "", big);
  PSOutput out = runPS("x", 30s);
  ASSERT_FALSE(out.error) << out.error->text();
  EXPECT_EQ(out.output.size(), big.size());
  EXPECT_EQ(out.output.substr(out.output.size() - 4), "\nend");
}

TEST(RunPS, PastTheLimitTheProcessIsKilled) {
  FakePS ps;
  // The slow fixture takes far longer than the 300 ms limit. The call must return a Timeout error
  // with no output, and return well before the script would end.
  ps.answer("slow", "", "late", 0, 3000);
  auto start = std::chrono::steady_clock::now();
  PSOutput out = runPS("Start-Sleep 3", 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "timeout");
  EXPECT_TRUE(out.error->is(ErrCode::Timeout));
  EXPECT_EQ(out.output, "");
  EXPECT_LT(took, 2500ms);
  // Had the process lived on, it would have left its marker by now.
  std::this_thread::sleep_until(start + 4s);
  EXPECT_FALSE(ps.finished("slow"));
}

TEST(RunPS, MissingPowerShellIsAStartError) {
  FakePS ps;
  // A search path holding one empty folder leaves nothing to find, giving NotFound with the
  // program's name in the text.
  auto empty = ps.dir() / "empty";
  std::filesystem::create_directories(empty);
  ps.usePath(FakePS::utf8(empty));
  PSOutput out = runPS("x", 5s);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(ErrCode::NotFound)) << out.error->text();
  EXPECT_NE(out.error->text().find("powershell.exe"), std::string::npos) << out.error->text();
  EXPECT_EQ(out.output, "");
}

TEST(RunPS, NeverRunsAProgramFromTheCurrentFolder) {
  FakePS ps;
  ps.answer("a", "", "planted");
  auto old = std::filesystem::current_path();
  // The current folder is restored before any assertion, because a failing ASSERT returns early
  // and would leave it changed.
  std::filesystem::current_path(FakePS::binDir());
  // Relative entries would resolve against the current folder, which
  // holds a powershell.exe: none of them may be used.
  ps.usePath(std::string(".") + FakePS::kSep + FakePS::kSep + "subdir");
  PSOutput out = runPS("x", 5s);
  std::filesystem::current_path(old);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->is(ErrCode::NotFound)) << out.error->text();
  EXPECT_TRUE(ps.calls().empty());
}

TEST(RunPS, ConcurrentCallsEachGetTheirOwnAnswer) {
  FakePS ps;
  for (int i = 0; i < 4; ++i) ps.answer("c" + std::to_string(i), "call-" + std::to_string(i), "answer " + std::to_string(i));
  std::string got[4];
  std::vector<std::thread> ts;
  // Four threads run at once, each script carrying its own match text, so any mix-up of processes
  // or outputs between calls would show in got.
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([i, &got] { got[i] = runPS("Write-Output call-" + std::to_string(i), 20s).output; });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], "answer " + std::to_string(i));
}

TEST(PsJSON, WrapsTheScriptInConvertToJson) {
  FakePS ps;
  ps.answer("a", "", "[]");
  std::vector<Row> rows;
  // The @() around the script makes even one object, or none, come back as a JSON array.
  ASSERT_TRUE(psJSON("Get-Thing|%{$_}", rows, 10s).has_value());
  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "ConvertTo-Json -Compress -Depth 4 -InputObject @(Get-Thing|%{$_})");
}

// Empty output and [] both give no rows. Keys match in any case, extra keys are skipped, and null
// leaves Name empty.
TEST(PsJSON, DecodesNoneOneAndSeveralRows) {
  struct Case {
    std::string printed;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"[]", {}},
      {"[{\"Name\":\"a\",\"N\":1,\"On\":true}]\r\n", {"a"}},
      {"[{\"name\":\"a\"},{\"NAME\":\"b\",\"extra\":[1,2]},{\"Name\":null}]", {"a", "b", ""}},
  };
  for (const auto& c : cases) {
    FakePS ps;
    ps.answer("a", "", c.printed);
    std::vector<Row> rows;
    Status st = psJSON("x", rows, 10s);
    ASSERT_TRUE(st.has_value()) << c.printed << ": " << st.error().text();
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.Name);
    EXPECT_EQ(names, c.names) << c.printed;
  }
}

// A type error is reported naming the field, but decoding carries on: the bad N stays at its
// default while On and the second row are filled.
TEST(PsJSON, WrongTypeIsAnErrorButOtherFieldsAreFilled) {
  FakePS ps;
  ps.answer("a", "", "[{\"Name\":\"a\",\"N\":\"seven\",\"On\":true},{\"Name\":\"b\",\"N\":2}]");
  std::vector<Row> rows;
  Status st = psJSON("x", rows, 10s);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("\"N\""), std::string::npos) << st.error().text();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Name, "a");
  EXPECT_TRUE(rows[0].On);
  EXPECT_EQ(rows[0].N, 0);
  EXPECT_EQ(rows[1].N, 2);
}

TEST(PsJSON, BadOutputFillsNothing) {
  struct Case {
    std::string printed;
    int status;
    std::string error;  // start of the error text
  } cases[] = {
      {"[{\"Name\":\"a\"},{\"Name\":", 0, "json: "},
      {"Get-Thing : not recognised", 0, "json: "},
      {"\x01\xff\xfe garbage", 0, "json: "},
      {"[{\"Name\":\"a\"}]", 1, "exit status 1"},
  };
  // The preset row shows that on any failure the output vector is left as it was. A non-zero exit
  // fails even when the output is valid JSON.
  for (const auto& c : cases) {
    FakePS ps;
    ps.answer("a", "", c.printed, c.status);
    std::vector<Row> rows = {Row{"kept"}};
    Status st = psJSON("x", rows, 10s);
    ASSERT_FALSE(st.has_value()) << c.printed;
    EXPECT_EQ(st.error().text().rfind(c.error, 0), 0u) << c.printed << " -> " << st.error().text();
    ASSERT_EQ(rows.size(), 1u) << c.printed;
    EXPECT_EQ(rows[0].Name, "kept");
  }
}

TEST(PsJSON, TimeoutLeavesRowsUntouched) {
  FakePS ps;
  ps.answer("a", "", "[{\"Name\":\"late\"}]", 0, 2000);
  std::vector<Row> rows;
  // The 200 ms limit runs out long before the slow answer, and rows stay empty.
  Status st = psJSON("x", rows, 200ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "timeout");
  EXPECT_TRUE(rows.empty());
}

TEST(PsJSON, PlainStringsDecodeIntoAListOfText) {
  FakePS ps;
  ps.answer("a", "", "[\"clash.exe\",\"explorer.exe\"]");
  std::vector<std::string> names;
  ASSERT_TRUE(psJSON("Get-Process", names, 10s).has_value());
  EXPECT_EQ(names, (std::vector<std::string>{"clash.exe", "explorer.exe"}));
}

// Each result is wrapped in single quotes, and each quote inside is doubled, the multi-byte single
// quote marks included. $, backtick and double quotes stay as they are, since a single-quoted
// literal does not expand them.
TEST(PsQuote, DoublesEveryQuoteThatCouldEndTheLiteral) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "''"},
      {"C:\\Games\\Moonlight.exe", "'C:\\Games\\Moonlight.exe'"},
      {"C:\\O'Brien\\Moonlight.exe", "'C:\\O''Brien\\Moonlight.exe'"},
      {"''", "''''''"},
      {"C:\\O\xE2\x80\x99" "Brien';calc;'", "'C:\\O\xE2\x80\x99\xE2\x80\x99" "Brien'';calc;'''"},
      {"\xE2\x80\x98x\xE2\x80\x9By", "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x9B\xE2\x80\x9By'"},
      {"$env:x \"q\" `n", "'$env:x \"q\" `n'"},
      {"\xE2\x80\x9C" "dq", "'\xE2\x80\x9C" "dq'"},  // a double quote mark stays single
  };
  for (const auto& c : cases) EXPECT_EQ(psQuote(c.in), c.want) << c.in;
}

// A minimal base64 decoder used to check byte counts: each letter adds six bits to val, and a byte
// is emitted whenever eight are pending. For "YQA=", Y and Q bring bits to 4 and emit 97 ('a'),
// then A brings bits to 2 and emits 0. '=' is not in the alphabet and ends the loop, leaving two
// bytes.
std::string unbase64(const std::string& s) {
  std::string out;
  int val = 0, bits = -8;
  for (char c : s) {
    const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto p = alpha.find(c);
    if (p == std::string::npos) break;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// The script is turned into UTF-16LE before base64, so the decoded length is twice the count of
// UTF-16 units. That is two bytes per ASCII or Cyrillic letter, and four for a character that
// needs a surrogate pair.
TEST(Elevated, EncodesTheScriptAsUTF16LEBase64) {
  struct Case {
    std::string script, want;
    size_t bytes;
  } cases[] = {
      {"a", "YQA=", 2},
      {"ab", "YQBiAA==", 4},
      {"abc", "YQBiAGMA", 6},
      {"", "", 0},
      {"\xF0\x9F\x98\x80", "PdgA3g==", 4},  // U+1F600: a surrogate pair
      // Ten Cyrillic letters: one unit each.
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xD0\xBC\xD0\xB8\xD1\x80\xD1\x8B", "PwRABDgEMgQ1BEIEPAQ4BEAESwQ=",
       20},
  };
  for (const auto& c : cases) {
    std::string enc = psEncodedCommand(c.script);
    EXPECT_EQ(enc, c.want) << c.script;
    EXPECT_EQ(unbase64(enc).size(), c.bytes) << c.script;
    // A line break inside the encoding would split the command line, so none may appear.
    EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos);
  }
  // The fixed flags come first, and the encoded script is the last argument.
  EXPECT_EQ(psElevatedParameters("a"),
            "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand YQA=");
}

// A started process with exit code 0, or with no code at all, counts as success; any other code
// gives the same fixed message. A start error with code 1223 becomes the cancelled message, and
// any other start error keeps its own text.
TEST(Elevated, OutcomeTable) {
  using Started = Result<std::optional<std::uint32_t>>;
  struct Case {
    const char* what;
    Started started;
    const char* error;  // nullptr: success
  } cases[] = {
      {"exit 0", Started(std::optional<std::uint32_t>(0)), nullptr},
      {"no process handle", Started(std::optional<std::uint32_t>()), nullptr},
      {"exit 1", Started(std::optional<std::uint32_t>(1)), "PowerShell завершился с ошибкой"},
      {"still running (259)", Started(std::optional<std::uint32_t>(259)), "PowerShell завершился с ошибкой"},
      {"declined", Started(unexpected(Error("The operation was canceled by the user", ErrCode::Cancelled, 1223))),
       "отменено: нужны права администратора"},
      {"other start error", Started(unexpected(Error("The system cannot find the file specified", ErrCode::None, 2))),
       "The system cannot find the file specified"},
  };
  for (const auto& c : cases) {
    Status st = elevatedOutcome(c.started);
    if (!c.error) {
      EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.what;
    EXPECT_EQ(st.error().text(), c.error) << c.what;
  }
  // The code 1223 alone decides: even an error marked None comes back as ErrCode::Cancelled.
  EXPECT_TRUE(elevatedOutcome(Started(unexpected(Error("x", ErrCode::None, 1223)))).error().is(ErrCode::Cancelled));
}

#ifndef _WIN32
// Off Windows the elevated run refuses at once with Unsupported.
TEST(Elevated, UnavailableOffWindows) {
  FakePS ps;
  Status st = runElevatedPS("exit 0");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCode::Unsupported)) << st.error().text();
}
#else
TEST(Elevated, RunsTheScriptAndReadsItsExitCode) {
  // Under wine the elevation verb starts the fake directly; it decodes the
  // encoded command, records it and exits as its fixture says.
  const std::string script = "$ErrorActionPreference='Stop'\n'\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82' \"q\" \xF0\x9F\x98\x80\nexit 0";
  {
    FakePS ps;
    ps.answer("a", "", "");
    // The fake records the script it decodes, so a match proves the encoding survives the
    // elevation path. Exit code 1 below turns into the fixed error text.
    Status st = runElevatedPS(script);
    EXPECT_TRUE(st.has_value()) << st.error().text();
    auto calls = ps.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], script);
  }
  {
    FakePS ps;
    ps.answer("a", "", "", 1);
    Status st = runElevatedPS(script);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "PowerShell завершился с ошибкой");
  }
}
#endif

TEST(Elevated, EncodedCommandDecodesToTheScript) {
  // The parameter text, split at its blanks, is what the elevated program
  // receives: the fake decodes it back to the very script.
  FakePS ps;
  ps.answer("a", "", "");
  const std::string script = "New-NetFirewallRule -Program 'C:\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\\m.exe'\n\xF0\x9F\x98\x80 \"x\"";
  std::vector<std::string> args;
  std::string params = psElevatedParameters(script);
  // Splitting at blanks is enough, because neither the flags nor base64 contain a blank. The <=
  // bound lets the last piece, after the final blank, be pushed too.
  for (size_t pos = 0; pos <= params.size();) {
    size_t blank = params.find(' ', pos);
    if (blank == std::string::npos) blank = params.size();
    args.push_back(params.substr(pos, blank - pos));
    pos = blank + 1;
  }
  auto exe = platform::findOnPath("powershell.exe");
  ASSERT_TRUE(exe.has_value());
  // The program found on the search path is run directly with those arguments and a deadline 20 s
  // away.
  auto out = platform::runHidden(*exe, args, std::chrono::steady_clock::now() + 20s);
  ASSERT_FALSE(out.error) << out.error->text();
  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], script);
}

TEST(Elevated, MissingPowerShellIsAnError) {
  FakePS ps;
  // With an empty search path no powershell.exe can be found, so the elevated run fails with
  // NotFound.
  ps.usePath("");
  Status st = runElevatedPS("exit 0");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCode::NotFound)) << st.error().text();
}

// Arguments without a blank or tab pass untouched, backslashes included, and the empty string
// becomes a pair of quotes. Inside quotes, backslashes are doubled only where a quote follows
// them, whether that is an escaped quote of the argument or the closing one.
TEST(WindowsArg, QuotesByTheRuntimeRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                    // no blank: untouched
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},        // trailing backslashes doubled
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},            // two backslashes before a quote
      {"a\\b c", "\"a\\b c\""},                      // backslash not before a quote: kept
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quoteWindowsArg(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zv
