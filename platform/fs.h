// Files and folders. Paths are UTF-8 texts on every system; the Windows
// implementation converts them to UTF-16 at the system call.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::platform {

// The user's configuration folder (%AppData% on Windows, $XDG_CONFIG_HOME or
// ~/.config elsewhere). An error when the system names none.
Result<std::string> userConfigDir();

// The temporary folder; never fails (falls back to the system default).
std::string tempDir();

// Joins two path pieces with the system's separator.
std::string joinPath(std::string_view a, std::string_view b);

// The folder part of a path ("" when it has none).
std::string dirName(std::string_view path);

// Whole file. A missing file is an error with ErrCode::NotFound.
Result<std::string> readFile(const std::string& path);

// Creates or truncates the file with the given permission bits (POSIX mode;
// Windows applies no bits beyond the folder's own protection) and writes
// all bytes.
Status writeFile(const std::string& path, std::string_view bytes, int mode);

// Renames from over to, replacing an existing file in one step.
Status replaceFile(const std::string& from, const std::string& to);

// Creates the folder and its missing parents with the given mode.
Status makeDirs(const std::string& path, int mode);

// Deletes a file. A missing file is an error with ErrCode::NotFound.
Status removeFile(const std::string& path);

bool fileExists(const std::string& path);

// Writes bytes to a temporary file beside path and renames it over path, so
// a reader sees either the old content or the new one, never a part.
Status writeFileAtomic(const std::string& path, std::string_view bytes, int mode);

}  // namespace zv::platform
