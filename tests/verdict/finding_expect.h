// Expected findings for table tests: level, title and section compared
// exactly; the text either exactly or by a piece that matters.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/report/model.h"

namespace zv::testing {

struct Want {
  std::string area;
  std::string level;
  std::string title;
  std::string text;  // a piece of the text; with exact set, the whole text
  std::string fix = "";
  bool exact = false;
};

inline Want exactly(Want w) {
  w.exact = true;
  return w;
}

inline std::string describe(const std::vector<Finding>& got) {
  std::string s;
  for (const Finding& f : got)
    s += "  [" + f.Area + "] " + f.Level + " «" + f.Title + "» fix=" + f.Fix + "\n    " + f.Text + "\n";
  return s;
}

inline void expectFindings(const std::vector<Finding>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << "got:\n" << describe(got);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("finding #" + std::to_string(i) + " «" + want[i].title + "»");
    EXPECT_EQ(got[i].Area, want[i].area);
    EXPECT_EQ(got[i].Level, want[i].level);
    EXPECT_EQ(got[i].Title, want[i].title);
    EXPECT_EQ(got[i].Fix, want[i].fix);
    if (want[i].exact)
      EXPECT_EQ(got[i].Text, want[i].text);
    else
      EXPECT_NE(got[i].Text.find(want[i].text), std::string::npos) << "text: " << got[i].Text;
  }
}

}  // namespace zv::testing
