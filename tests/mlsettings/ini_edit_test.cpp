// The "[General]" section editor and reader: byte-exact before/after files.
#include <gtest/gtest.h>

#include <string>

#include "client/mlsettings/ml_store.h"
#include "client/report/format.h"

namespace zv {
namespace {

// kNew gives every one of the six names a value. kSix is the same six lines in the order the cases
// expect setIniGeneral to append them, with no final line feed so that each case states what
// follows them.
const IniValues kNew = {{"width", "1920"}, {"height", "1080"}, {"fps", "60"},
                        {"bitrate", "20000"}, {"videocfg", "2"}, {"videodec", "1"}};
// An empty value means removal: every line of that name inside [General] is dropped instead of
// being written as "name=".
const IniValues kRemove = {{"width", ""}, {"height", ""}, {"fps", ""}, {"bitrate", ""}, {"videocfg", ""}, {"videodec", ""}};
const std::string kSix = "width=1920\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1";

// crlf puts a CR before each LF, so "a\nb\n" becomes "a\r\nb\r\n". The CR LF cases are written as
// plain LF text and converted.
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Shows CR and LF so a failing row is readable.
std::string visible(const std::string& s) {
  std::string out;
  // A CR becomes the two characters \r. An LF becomes \n followed by a real line break, so the
  // dump keeps the file's line shape.
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else out += c;
  }
  return out;
}

// The values field is a pointer so that all rows can share kNew or kRemove.
struct EditCase {
  const char* what;
  std::string before;
  const IniValues* values;
  std::string after;
};

// The rules these rows pin down: names match case-sensitively, and blanks around the '=' are
// dropped. Each matching line in any [General] section is replaced where it stands. Names still
// missing are appended once, after the last non-blank line of the first [General]. If there is no
// header, a section is created at the front. One CR LF anywhere makes every line end CR LF.
TEST(SetIniGeneral, BeforeAndAfter) {
  // Trace of the blank-lines row: "[General]\nfoo=1\n\n\n[Other]\nwidth=5\n" gets the six lines
  // right after foo=1. The two empty lines stay ahead of [Other], and width=5 there is not touched
  // because it lies outside [General].
  const EditCase cases[] = {
      {"empty input gets the section and a final line feed", "", &kNew, "[General]\n" + kSix + "\n"},
      {"no [General]: new section in front, then one empty line", "[Other]\na=1\nb=2\n", &kNew,
       "[General]\n" + kSix + "\n\n[Other]\na=1\nb=2\n"},
      {"values replaced in place, other lines kept",
       "; comment\n[General]\nwidth=1280\nfoo=bar\nheight=720\nfps=30\nbitrate=10000\nvideocfg=0\nvideodec=0\n", &kNew,
       "; comment\n[General]\nwidth=1920\nfoo=bar\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1\n"},
      {"CR LF kept on every line", crlf("[General]\nwidth=1280\nfoo=bar\n[Other]\nx=1\n"), &kNew,
       crlf("[General]\nwidth=1920\nfoo=bar\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1\n[Other]\nx=1\n")},
      {"blanks around the sign are written without them", "[General]\nwidth = 1280\n", &kNew, "[General]\n" + kSix + "\n"},
      {"capital Width is another name", "[General]\nWidth=1280\n", &kNew, "[General]\nWidth=1280\n" + kSix + "\n"},
      {"two width lines are both replaced", "[General]\nwidth=1\nx=y\nwidth=2\n", &kNew,
       "[General]\nwidth=1920\nx=y\nwidth=1920\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1\n"},
      {"new lines go before the blank lines ahead of the next section", "[General]\nfoo=1\n\n\n[Other]\nwidth=5\n", &kNew,
       "[General]\nfoo=1\n" + kSix + "\n\n\n[Other]\nwidth=5\n"},
      {"white-space-only lines count as blank", "[General]\nfoo=1\n  \t\n[X]\n", &kNew, "[General]\nfoo=1\n" + kSix + "\n  \t\n[X]\n"},
      {"indented header is [General]; the header line keeps its bytes", "  [General]  \nfoo=1", &kNew,
       "  [General]  \nfoo=1\n" + kSix},
      {"settings outside [General] are left alone", "width=7\n[Other]\nfps=3\n[General]\n", &kNew,
       "width=7\n[Other]\nfps=3\n[General]\n" + kSix + "\n"},
      {"a second [General] section: its lines replaced, nothing added twice",
       "[General]\nwidth=1\n[Other]\n[General]\nfps=2\n", &kNew,
       "[General]\n" + kSix + "\n[Other]\n[General]\nfps=60\n"},
      {"removal keeps every other line", "[General]\nwidth=1280\nfoo=1\nheight=720\nfps=30\n[Other]\nfps=3\n", &kRemove,
       "[General]\nfoo=1\n[Other]\nfps=3\n"},
      {"removal without [General] adds an empty section and one empty line", "[Other]\na=1", &kRemove,
       "[General]\n\n[Other]\na=1"},
      {"removal of an empty input", "", &kRemove, "[General]\n"},
      {"a new section in front takes in the lines before the first header: those settings are edited too",
       "width=5\nfoo=1\n[Other]\nx=1\n", &kNew, "[General]\n" + kSix + "\n\nwidth=1920\nfoo=1\n[Other]\nx=1\n"},
      {"... and removed", "width=5\nfoo=1", &kRemove, "[General]\n\nfoo=1"},
      {"a lone CR stays inside its line and does not switch to CR LF", "[General]\nfoo=a\rb\nwidth=1\n", &kNew,
       "[General]\nfoo=a\rb\nwidth=1920\nheight=1080\nfps=60\nbitrate=20000\nvideocfg=2\nvideodec=1\n"},
      {"a line holding a lone CR is replaced as the line it is", "[General]\nwidth=1\rfoo=2\n", &kNew,
       "[General]\n" + kSix + "\n"},
      {"one CR LF anywhere makes every line end CR LF", "[General]\nfoo=1\r\nbar=2\n", &kRemove,
       "[General]\r\nfoo=1\r\nbar=2\r\n"},
  };
  // Each row starts from its own input, so no row depends on another. A failure prints both byte
  // strings through visible.
  for (const auto& c : cases) {
    const std::string got = setIniGeneral(c.before, *c.values);
    EXPECT_EQ(got, c.after) << "case: " << c.what << "\n--- got:\n" << visible(got) << "\n--- want:\n" << visible(c.after);
  }
}

TEST(SetIniGeneral, OnlyTheGivenNamesAreTouched) {
  const IniValues onlyWidth = {{"width", "1920"}};
  // Only names present in the values are written: height and fps keep 720 and 30, and width alone
  // is appended.
  EXPECT_EQ(setIniGeneral("[General]\nheight=720\nfps=30\n", onlyWidth), "[General]\nheight=720\nfps=30\nwidth=1920\n");
  // A name outside the six is replaced where it stands but never added.
  const IniValues other = {{"foo", "2"}};
  // foo exists, so its value is replaced in place.
  EXPECT_EQ(setIniGeneral("[General]\nfoo=1\n", other), "[General]\nfoo=2\n");
  // foo is absent, so nothing is added. Only the six names are ever appended.
  EXPECT_EQ(setIniGeneral("[General]\nbar=1\n", other), "[General]\nbar=1\n");
}

// iniGeneral reads only the six lowercase names, and only under a [General] header. It trims names
// and values and splits at the first '='.
TEST(IniGeneral, ReadsTheSixNamesOfGeneralOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    IniValues want;
  };
  // Worked example: "bitrate==5=6" splits at the first sign, giving "=5=6". With two width lines,
  // the value read last is kept.
  const Case cases[] = {
      {"trimmed names and values, CR LF", "[General]\r\n width = 1280 \r\nfps=abc\r\n", {{"width", "1280"}, {"fps", "abc"}}},
      {"a later line wins", "[General]\nwidth=1\nwidth=2\n", {{"width", "2"}}},
      {"lines before any section and in others are ignored", "width=1\n[Other]\nheight=2\n[General]\nfps=3\n", {{"fps", "3"}}},
      {"other names and capitals are ignored", "[General]\nWidth=1\nfoo=2\nvideodec=1\n", {{"videodec", "1"}}},
      {"value after the first sign", "[General]\nbitrate==5=6\n", {{"bitrate", "=5=6"}}},
      {"indented header", "  [General]\t\nvideocfg=4", {{"videocfg", "4"}}},
      {"quotes stay", "[General]\nwidth=\"1920\"\n", {{"width", "\"1920\""}}},
      {"empty", "", {}},
  };
  // An empty input yields an empty map, not an error.
  for (const auto& c : cases) EXPECT_EQ(iniGeneral(c.bytes), c.want) << "case: " << c.what;
}

TEST(IniGeneral, ReadsBackWhatSetIniGeneralWrote) {
  // The three inputs: an empty file, one with no [General], and CR LF text holding an unrelated
  // name and a blank line.
  for (const std::string before : {"", "[Other]\nx=1\n", "[General]\r\nwidth=5\r\nfoo=1\r\n\r\n[Other]\r\n"}) {
    EXPECT_EQ(iniGeneral(setIniGeneral(before, kNew)), kNew) << visible(before);
    // After a removal, none of the six names can be read back, whatever the input held.
    EXPECT_EQ(iniGeneral(setIniGeneral(before, kRemove)), IniValues{}) << visible(before);
  }
}

// resName maps a width and height pair to a short name. Some pairs such as 3440x1440 are spelled
// out in full, and a zero width or a negative height gives "—".
TEST(ResName, Table) {
  struct Case {
    int64_t w, h;
    const char* want;
  } cases[] = {
      {1280, 720, "720p"},  {2560, 1080, "1080p"}, {1920, 1080, "1080p"},       {2560, 1440, "1440p"},
      {3840, 2160, "4K"},   {3440, 1440, "3440×1440"}, {1600, 900, "1600×900"}, {0, 1080, "—"},
      {1920, -1, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(resName(c.w, c.h), c.want) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace zv
