/*
 * Reads a parsed JSON value into plain fields. Decoder::field finds a key, pushes it onto path_
 * and calls the readJSON overload for the field's type. Each overload leaves its output untouched
 * on null and reports a wrong kind through typeError, which keeps only the first error together
 * with its dotted field path.
 */
#include "client/report/json_read.h"

#include <cmath>
#include <sstream>

namespace zv::json {
namespace {

const char* kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

// Folds only ASCII A–Z; any other byte, UTF-8 included, must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<Value> parseFirst(std::string_view text) {
  // Reading from a stream stops after the first complete value instead of
  // insisting on the end of the input.
  try {
    std::istringstream in{std::string(text)};
    Value v;
    in >> v;
    return v;
  } catch (const std::exception& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at ..." -> keep the sense.
    if (auto p = msg.find("] "); p != std::string::npos) msg = msg.substr(p + 2);
    return unexpected(Error("json: " + msg));
  }
}

const Value* Decoder::find(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // An exact key always wins; otherwise the first key in iteration order that matches ignoring
  // case is used.
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

bool Decoder::object(const Value& v, std::string_view typeName) {
  if (v.is_null()) return false;
  if (!v.is_object()) {
    typeError(v, typeName.empty() ? "object" : typeName);
    return false;
  }
  return true;
}

void Decoder::typeError(const Value& v, std::string_view want) {
  // Later mismatches are dropped, so the message names the first one.
  if (err_) return;
  std::string where;
  for (const auto& p : path_) where += (where.empty() ? "" : ".") + p;
  std::string msg = "json: cannot read " + std::string(kindName(v)) + " as " + std::string(want);
  if (!where.empty()) msg += " in field \"" + where + "\"";
  err_ = Error(msg);
}

void readJSON(const Value& v, std::string& out, Decoder& d) {
  if (v.is_null()) return;
  if (!v.is_string()) return d.typeError(v, "string");
  out = v.get<std::string>();
}

void readJSON(const Value& v, bool& out, Decoder& d) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return d.typeError(v, "bool");
  out = v.get<bool>();
}

void readJSON(const Value& v, int64_t& out, Decoder& d) {
  if (v.is_null()) return;
  // The parser stores non-negative integers as unsigned, so this branch takes only negative ones;
  // unsigned values above INT64_MAX are rejected.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
  } else if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return d.typeError(v, "int64 (out of range)");
    out = static_cast<int64_t>(u);
  } else if (v.is_number_float()) {
    // 3.0 is an integer in JSON's eyes; 3.5 is not.
    double f = v.get<double>();
    // 9.2e18 stays below 2^63 (about 9.22e18), so the cast cannot overflow; 1e19 is rejected.
    if (std::trunc(f) != f || std::fabs(f) > 9.2e18) return d.typeError(v, "integer");
    out = static_cast<int64_t>(f);
  } else {
    d.typeError(v, "integer");
  }
}

void readJSON(const Value& v, int& out, Decoder& d) {
  if (v.is_null()) return;
  // Starting from out leaves the field unchanged when the int64 read fails.
  int64_t wide = out;
  bool hadError = d.error().has_value();
  readJSON(v, wide, d);
  // Stops only on an error raised by this read; an earlier error from another field does not skip
  // the range check. Example: 3000000000 reads as int64, then fails the int32 check.
  if (!hadError && d.error()) return;
  if (wide < INT32_MIN || wide > INT32_MAX) return d.typeError(v, "int (out of range)");
  out = static_cast<int>(wide);
}

void readJSON(const Value& v, double& out, Decoder& d) {
  if (v.is_null()) return;
  if (!v.is_number()) return d.typeError(v, "number");
  out = v.get<double>();
}

}  // namespace zv::json
