// Registry stand-in for systems without one: keys and typed values in one
// text file, loaded for every operation and rewritten atomically after every
// change.
//
// Sections: file format, the in-memory store, RegKey.
//
// File format, one record per line, fields separated by a tab, with
// backslash, tab, CR and LF escaped as \\ \t \r \n:
//   zavro-registry 1                      first line
//   K <root> <path>                       a key (root HKCU or HKLM)
//   V <root> <path> <name> <type> <data>  a value of that key
// Types: sz, expand_sz (data: the text), dword, qword (data: decimal).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"

namespace zv::platform {
namespace {

// ---- file format ------------------------------------------------------------

constexpr std::string_view kMagic = "zavro-registry 1";

// Escapes the four characters that would split a field or a line. A tab inside the text is written
// as \t, and a single backslash as two.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape into a cleared out. A lone trailing backslash or an unknown escape such as \q
// returns false, which loadStore reports as a bad line.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// Always yields at least one field and keeps empty ones. A line ending in a tab gets an empty last
// field, which is why a value with empty data still has six fields.
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = line.find('\t', start);
    out.push_back(line.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

const char* rootName(RegRoot r) { return r == RegRoot::CurrentUser ? "HKCU" : "HKLM"; }

bool parseRoot(std::string_view s, RegRoot& r) {
  if (s == "HKCU") r = RegRoot::CurrentUser;
  else if (s == "HKLM") r = RegRoot::LocalMachine;
  else return false;
  return true;
}

const char* typeName(RegType t) {
  switch (t) {
    case RegType::String: return "sz";
    case RegType::ExpandString: return "expand_sz";
    case RegType::DWord: return "dword";
    case RegType::QWord: return "qword";
    case RegType::Other: break;
  }
  return "other";
}

// Lowers ASCII letters only. Bytes of non-ASCII UTF-8 characters pass unchanged, so those letters
// still compare by case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- the in-memory store ----------------------------------------------------

struct StoredValue {
  std::string name;  // as created
  RegValue value;
};

struct StoredKey {
  RegRoot root = RegRoot::CurrentUser;
  std::string path;  // as created
  std::vector<StoredValue> values;

  // A linear scan comparing lowered names; it returns the first match, or null when there is none.
  StoredValue* find(std::string_view name) {
    const std::string want = lower(name);
    for (auto& v : values)
      if (lower(v.name) == want) return &v;
    return nullptr;
  }
};

// Keyed by root and lower-cased path, so lookups ignore letter case.
using Store = std::map<std::string, StoredKey>;

// Example: (CurrentUser, "Software\ZV") gives "HKCU\software\zv". deleteTree finds subkeys as ids
// that start with this text plus a backslash.
std::string storeKey(RegRoot root, std::string_view path) { return std::string(rootName(root)) + "\\" + lower(path); }

// One process changes the file one operation at a time.
std::mutex& storeMutex() {
  // Guards only this process. Between processes, each change is one atomic rewrite of the whole
  // file.
  static std::mutex m;
  return m;
}

// An empty ZV_REGISTRY_FILE is ignored. Without a configuration folder, the path is relative to
// the current directory.
std::string storePath() {
  if (const char* p = std::getenv("ZV_REGISTRY_FILE"); p && *p) return p;
  auto cfg = userConfigDir();
  std::string base = cfg.has_value() ? joinPath(joinPath(*cfg, "ZAVRO"), "zavro_check") : joinPath("ZAVRO", "zavro_check");
  return joinPath(base, "registry.txt");
}

Error badFile(const std::string& path, size_t lineNo) {
  return Error("registry store " + path + ": bad line " + std::to_string(lineNo));
}

Result<Store> loadStore() {
  const std::string path = storePath();
  auto bytes = readFile(path);
  if (!bytes.has_value()) {
    if (bytes.error().is(ErrCode::NotFound)) return Store{};
    return unexpected(bytes.error());
  }
  Store store;
  std::string_view text = *bytes;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A final line without a newline is still read, and a trailing newline ends the loop without
    // adding an empty line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++lineNo;
    if (lineNo == 1) {
      if (line != kMagic) return unexpected(badFile(path, lineNo));
      continue;
    }
    if (line.empty()) continue;
    auto f = splitTabs(line);
    RegRoot root;
    std::string keyPath;
    if (f.size() < 3 || !parseRoot(f[1], root) || !unescape(f[2], keyPath)) return unexpected(badFile(path, lineNo));
    StoredKey& key = store[storeKey(root, keyPath)];
    key.root = root;
    key.path = keyPath;
    // A K line with more than three fields falls through to the V check and is refused.
    if (f[0] == "K" && f.size() == 3) continue;
    if (f[0] != "V" || f.size() != 6) return unexpected(badFile(path, lineNo));
    StoredValue v;
    std::string data;
    if (!unescape(f[3], v.name) || !unescape(f[5], data)) return unexpected(badFile(path, lineNo));
    if (f[4] == "sz" || f[4] == "expand_sz") {
      v.value.type = f[4] == "sz" ? RegType::String : RegType::ExpandString;
      v.value.text = std::move(data);
    } else if (f[4] == "dword" || f[4] == "qword") {
      v.value.type = f[4] == "dword" ? RegType::DWord : RegType::QWord;
      // Digits only, with no sign or spaces. A dword keeps its low 32 bits, so "4294967297" loads
      // as 1.
      if (data.empty() || data.find_first_not_of("0123456789") != std::string::npos)
        return unexpected(badFile(path, lineNo));
      char* end = nullptr;
      v.value.number = std::strtoull(data.c_str(), &end, 10);
      if (v.value.type == RegType::DWord) v.value.number &= 0xffffffffu;
    } else if (f[4] == "other") {
      v.value.type = RegType::Other;
    } else {
      return unexpected(badFile(path, lineNo));
    }
    key.values.push_back(std::move(v));
  }
  return store;
}

// Keys are written in the map order of their lowered ids, each K line followed by its V lines with
// the as-created text. Example: V, HKCU, Software\\ZV, Mode, dword and 3, joined by tabs.
Status saveStore(const Store& store) {
  std::string out(kMagic);
  out += '\n';
  for (const auto& [id, key] : store) {
    const std::string prefix = std::string(rootName(key.root)) + "\t" + escape(key.path);
    out += "K\t" + prefix + "\n";
    for (const auto& v : key.values) {
      out += "V\t" + prefix + "\t" + escape(v.name) + "\t" + typeName(v.value.type) + "\t";
      if (v.value.type == RegType::String || v.value.type == RegType::ExpandString) out += escape(v.value.text);
      else if (v.value.type != RegType::Other) out += std::to_string(v.value.number);
      out += "\n";
    }
  }
  const std::string path = storePath();
  (void)makeDirs(dirName(path), 0700);
  return writeFileAtomic(path, out, 0600);
}

Error keyMissing(RegRoot root, std::string_view path) {
  return Error(std::string("registry key ") + rootName(root) + "\\" + std::string(path) + ": not found", ErrCode::NotFound);
}

Error valueMissing(std::string_view name) {
  return Error("registry value \"" + std::string(name) + "\": not found", ErrCode::NotFound);
}

Error accessDenied(const char* what) { return Error(std::string(what) + ": access denied (key opened without that right)"); }

}  // namespace

// ---- RegKey -----------------------------------------------------------------

void RegKey::close() {
  // Nothing is held between calls, so closing only marks the key closed.
  open_ = false;
  handle_ = nullptr;
}

bool RegKey::isOpen() const { return open_; }

// Existence is checked against a fresh load. The key keeps only root, path and access, and each
// later call looks it up again, so a key deleted after open shows as missing then. An empty path
// is the root and always opens.
Result<RegKey> RegKey::open(RegRoot root, std::string_view path, RegAccess access) {
  std::lock_guard lock(storeMutex());
  ASSIGN_OR_RETURN(Store store, loadStore());
  // The root keys themselves always exist.
  if (!path.empty() && !store.count(storeKey(root, path))) return unexpected(keyMissing(root, path));
  RegKey k;
  k.root_ = root;
  k.path_ = std::string(path);
  k.access_ = access;
  k.open_ = true;
  return k;
}

// Example: "A\B\C" adds "A", "A\B" and "A\B\C" where missing, and the file is rewritten only if
// something was added. The lock is released before open, which takes the same mutex again.
Result<RegKey> RegKey::create(RegRoot root, std::string_view path, RegAccess access) {
  {
    std::lock_guard lock(storeMutex());
    ASSIGN_OR_RETURN(Store store, loadStore());
    bool changed = false;
    // Every ancestor becomes a key of its own, as on Windows.
    for (size_t end = 0; end != std::string_view::npos && !path.empty();) {
      // end is 0 only on the first pass; later searches start past the backslash found last. An
      // npos result takes the whole path as the last part.
      end = path.find('\\', end == 0 ? 0 : end + 1);
      std::string_view part = path.substr(0, end);
      // A leading, trailing or doubled backslash gives an empty part, and the whole path is
      // refused before anything is saved.
      if (part.empty() || part.back() == '\\') return unexpected(Error("registry key path \"" + std::string(path) + "\": empty part"));
      // try_emplace leaves an existing key and its values untouched.
      auto [it, inserted] = store.try_emplace(storeKey(root, part));
      if (inserted) {
        it->second.root = root;
        it->second.path = std::string(part);
        changed = true;
      }
    }
    if (changed) RETURN_IF_ERROR(saveStore(store));
  }
  return open(root, path, access);
}

// Removes the key and every id that starts with id plus a backslash; the separator keeps "A\B"
// from taking a sibling "A\BC". The root (an empty path) is refused as NotFound.
Status RegKey::deleteTree(RegRoot root, std::string_view path) {
  std::lock_guard lock(storeMutex());
  ASSIGN_OR_RETURN(Store store, loadStore());
  const std::string id = storeKey(root, path);
  if (path.empty() || !store.count(id)) return unexpected(keyMissing(root, path));
  const std::string below = id + "\\";
  for (auto it = store.begin(); it != store.end();) {
    if (it->first == id || it->first.compare(0, below.size(), below) == 0) it = store.erase(it);
    else ++it;
  }
  return saveStore(store);
}

// A key opened for Write is refused before the file is read. The value is returned as a copy.
Result<RegValue> RegKey::read(std::string_view name) const {
  if (!open_) return unexpected(Error("registry key is not open"));
  if (access_ != RegAccess::Read) return unexpected(accessDenied("registry read"));
  std::lock_guard lock(storeMutex());
  ASSIGN_OR_RETURN(Store store, loadStore());
  auto it = store.find(storeKey(root_, path_));
  if (it == store.end()) return unexpected(keyMissing(root_, path_));
  StoredValue* v = it->second.find(name);
  if (!v) return unexpected(valueMissing(name));
  return v->value;
}

Result<std::string> RegKey::readString(std::string_view name) const {
  ASSIGN_OR_RETURN(RegValue v, read(name));
  if (v.type != RegType::String && v.type != RegType::ExpandString)
    return unexpected(Error("registry value \"" + std::string(name) + "\": not text", ErrCode::Unsupported));
  return std::move(v.text);
}

namespace {

// Shared by the three setters. A missing root key is made on its first value, while a missing
// other key means it was deleted after open. An existing value is replaced in place and keeps its
// first name's case; a new one is appended with the name as given.
Status setValue(RegRoot root, const std::string& path, bool open, RegAccess access, std::string_view name,
                RegValue value) {
  if (!open) return unexpected(Error("registry key is not open"));
  if (access != RegAccess::Write) return unexpected(accessDenied("registry write"));
  std::lock_guard lock(storeMutex());
  ASSIGN_OR_RETURN(Store store, loadStore());
  auto id = storeKey(root, path);
  auto it = store.find(id);
  if (it == store.end()) {
    // The root keys always exist; any other key was deleted under us.
    if (!path.empty()) return unexpected(Error("registry key " + path + ": deleted"));
    it = store.try_emplace(id).first;
    it->second.root = root;
  }
  if (StoredValue* v = it->second.find(name)) v->value = std::move(value);
  else it->second.values.push_back(StoredValue{std::string(name), std::move(value)});
  return saveStore(store);
}

}  // namespace

Status RegKey::setDWord(std::string_view name, std::uint32_t value) {
  RegValue v;
  v.type = RegType::DWord;
  v.number = value;
  return setValue(root_, path_, open_, access_, name, std::move(v));
}

Status RegKey::setQWord(std::string_view name, std::uint64_t value) {
  RegValue v;
  v.type = RegType::QWord;
  v.number = value;
  return setValue(root_, path_, open_, access_, name, std::move(v));
}

// The type is checked before open and access, so a wrong type is Unsupported even on a closed key.
Status RegKey::setString(std::string_view name, std::string_view text, RegType type) {
  if (type != RegType::String && type != RegType::ExpandString)
    return unexpected(Error("registry text value of a non-text type", ErrCode::Unsupported));
  RegValue v;
  v.type = type;
  v.text = std::string(text);
  return setValue(root_, path_, open_, access_, name, std::move(v));
}

Status RegKey::deleteValue(std::string_view name) {
  if (!open_) return unexpected(Error("registry key is not open"));
  if (access_ != RegAccess::Write) return unexpected(accessDenied("registry delete"));
  std::lock_guard lock(storeMutex());
  ASSIGN_OR_RETURN(Store store, loadStore());
  auto it = store.find(storeKey(root_, path_));
  if (it == store.end()) return unexpected(keyMissing(root_, path_));
  auto& vals = it->second.values;
  const std::string want = lower(name);
  // Matches names the same way find does and erases only the first match.
  auto v = std::find_if(vals.begin(), vals.end(), [&](const StoredValue& s) { return lower(s.name) == want; });
  if (v == vals.end()) return unexpected(valueMissing(name));
  vals.erase(v);
  return saveStore(store);
}

}  // namespace zv::platform
