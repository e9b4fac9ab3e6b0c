// JSON text writer with the report's exact rules: keys in the order they are
// written, the indented form with one blank per level (empty lists and
// objects stay on the key's line as [] and {}), the compact form without
// whitespace, shortest round-trip numbers, and strings with <, >, & escaped
// and invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::json {

class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);

  void string(std::string_view s);
  void boolean(bool b);
  void integer(int64_t v);
  void number(double v);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  std::string out_;
  std::vector<int> counts_;  // members written so far, per open container
  bool indent_;
  bool afterKey_ = false;
};

// The string escape rules, alone (quotes included).
void appendQuoted(std::string& out, std::string_view s);
// Shortest text that reads back to the same double; exponent form only
// outside [1e-6, 1e21).
std::string formatNumber(double v);

}  // namespace zv::json
