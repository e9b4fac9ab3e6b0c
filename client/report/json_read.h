// Reading JSON from outside (server answers, PowerShell output, backups,
// the site's API) into records, with one set of rules everywhere:
//  - only the first JSON value of the text is read; what follows is ignored;
//  - object keys match field names without regard to letter case (an exact
//    match wins over a case-insensitive one); unknown keys are ignored;
//  - null leaves the field as it was;
//  - a value of the wrong type is an error, but the other fields are still
//    filled (the first such error is the one reported).
// No exception leaves these helpers.
//
// A record type becomes readable by an overload, found by argument lookup:
//   void readJSON(const zv::json::Value& v, MyRecord& out, zv::json::Decoder& d) {
//     if (!d.object(v, "MyRecord")) return;
//     d.field(v, "name", out.Name);
//     d.field(v, "ports", out.Ports);
//   }
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::json {

using Value = nlohmann::json;

// Parses the first JSON value in text. Errors carry the parser's message.
Result<Value> parseFirst(std::string_view text);

class Decoder;

void readJSON(const Value& v, std::string& out, Decoder& d);
void readJSON(const Value& v, bool& out, Decoder& d);
void readJSON(const Value& v, int64_t& out, Decoder& d);
void readJSON(const Value& v, int& out, Decoder& d);
void readJSON(const Value& v, double& out, Decoder& d);

class Decoder {
 public:
  // True when v is an object to read fields from. null gives false without
  // an error; any other kind records a type error.
  bool object(const Value& v, std::string_view typeName);

  // The value under key (exact match first, then any letter case), or null.
  static const Value* find(const Value& obj, std::string_view key);

  template <class T>
  void field(const Value& obj, std::string_view key, T& out) {
    if (const Value* v = find(obj, key)) {
      path_.push_back(std::string(key));
      readJSON(*v, out, *this);
      path_.pop_back();
    }
  }

  // Records a type error at the current field (only the first one is kept).
  void typeError(const Value& v, std::string_view want);

  const std::optional<Error>& error() const { return err_; }
  Status status() const { return err_ ? Status(unexpected(*err_)) : Status(); }

 private:
  std::vector<std::string> path_;
  std::optional<Error> err_;
};

template <class T>
void readJSON(const Value& v, std::vector<T>& out, Decoder& d) {
  if (v.is_null()) return;
  if (!v.is_array()) {
    d.typeError(v, "array");
    return;
  }
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    readJSON(e, item, d);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

template <class T>
void readJSON(const Value& v, std::map<std::string, T>& out, Decoder& d) {
  if (v.is_null()) return;
  if (!v.is_object()) {
    d.typeError(v, "object");
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    readJSON(it.value(), item, d);
    out[it.key()] = std::move(item);
  }
}

// Parses text and reads its first value into out.
template <class T>
Status decode(std::string_view text, T& out) {
  auto v = parseFirst(text);
  if (!v.has_value()) return unexpected(v.error());
  Decoder d;
  readJSON(*v, out, d);
  return d.status();
}

// Reads an already parsed value into out.
template <class T>
Status decodeValue(const Value& v, T& out) {
  Decoder d;
  readJSON(v, out, d);
  return d.status();
}

}  // namespace zv::json
