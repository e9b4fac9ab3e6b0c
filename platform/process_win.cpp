// Windows process start: CreateProcessW with a hidden window and no console,
// inside a job object so a kill at the deadline also ends what the program
// started. stdout is drained by a thread of its own so a program that
// prints more than the pipe holds never blocks; only the three standard
// handles are inherited, so concurrent starts cannot leak pipe ends into
// each other's children (which would keep a pipe open past its program).
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/win_text.h"

namespace zv::platform {
namespace {

// Owns one HANDLE and closes it when destroyed. INVALID_HANDLE_VALUE is stored as null, so one
// null test covers CreateFileW failures and calls that fail with null. Copying is deleted, so no
// handle is closed twice.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

// The list lives inside mem's bytes, and list is set only after initialization succeeded. The
// destructor body runs before mem is freed, so only an initialized list is deleted, and its
// storage still exists at that point.
struct AttrList {
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  std::string mem;
  ~AttrList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

struct Reader {
  HANDLE pipe = nullptr;
  std::string out;
};

// Appends 64 KiB chunks until ReadFile fails or reports zero bytes. That happens once no write end
// of the pipe is open anywhere, or once the read is cancelled.
DWORD WINAPI readAll(void* p) {
  auto* r = static_cast<Reader*>(p);
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr) && got > 0) r->out.append(buf, got);
  return 0;
}

// Milliseconds left for a wait. A passed deadline gives 0, so the wait only polls, and the value
// is capped at 0x7fffffff so it never equals INFINITE. Example: a deadline 1500 ms away gives
// 1500.
DWORD msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
}

Error sysError(const std::string& what, DWORD code) {
  return Error(win::lastErrorText(what.c_str(), code), ErrCode::None, static_cast<long>(code));
}

// Accepts drive-rooted paths such as "C:\x" or "C:/x" and paths that start with two slashes. "C:x"
// and "bin" are refused, so relative PATH entries are never searched.
bool isAbsolute(std::wstring_view d) {
  if (d.size() >= 3 && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/')) return true;
  return d.size() >= 2 && (d[0] == L'\\' || d[0] == L'/') && (d[1] == L'\\' || d[1] == L'/');
}

HANDLE openNul(DWORD access, SECURITY_ATTRIBUTES* sa) {
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Tries each ';'-separated PATH entry in order and returns the first existing non-directory named
// exactly name, with no extension added. An unset or empty PATH leaves one empty entry, which is
// refused, so the result is NotFound.
Result<std::string> findOnPath(std::string_view name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path;
  if (n > 0) {
    path.resize(n);
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  std::wstring_view rest = path;
  while (true) {
    size_t semi = rest.find(L';');
    std::wstring dir(rest.substr(0, semi));
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (isAbsolute(dir)) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      std::wstring cand = dir + wname;
      DWORD attr = GetFileAttributesW(cand.c_str());
      if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) return win::narrow(cand);
    }
    if (semi == std::wstring_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return unexpected(Error(std::string(name) + ": executable file not found in %PATH%", ErrCode::NotFound));
}

// A start failure, a timeout or a nonzero exit sets error. Output is kept on a normal or nonzero
// exit, but on timeout whatever was read is dropped.
ProcessOutput runHidden(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::steady_clock::time_point deadline) {
  ProcessOutput res;
  // Every handle made with sa is inheritable. The read end is made private next, so only the
  // child's ends can pass.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) {
    res.error = sysError("CreatePipe", GetLastError());
    return res;
  }
  Handle rd(r), wr(w);
  SetHandleInformation(rd.h, HANDLE_FLAG_INHERIT, 0);
  Handle in(openNul(GENERIC_READ, &sa)), err(openNul(GENERIC_WRITE, &sa));
  if (!in.h || !err.h) {
    res.error = sysError("open NUL", GetLastError());
    return res;
  }

  AttrList attrs;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.mem.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.mem.data());
  HANDLE inherit[3] = {in.h, wr.h, err.h};
  if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    attrs.list = list;
    // If the handle list cannot be set, the list is dropped and the start falls back to a plain
    // STARTUPINFO, where every inheritable handle passes.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr)) {
      DeleteProcThreadAttributeList(list);
      attrs.list = nullptr;
    }
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = attrs.list ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = wr.h;
  si.StartupInfo.hStdError = err.h;
  si.lpAttributeList = attrs.list;

  std::string cmd = quoteWindowsArg(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArg(a);
  std::wstring wcmd = win::widen(cmd);
  std::wstring wprog = win::widen(program);

  // Suspended until it sits in the job, so nothing it starts escapes.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (attrs.list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wprog.c_str(), wcmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    res.error = sysError("start " + program, GetLastError());
    return res;
  }
  Handle proc(pi.hProcess), thread(pi.hThread);
  // The reader sees end of file only when no write end remains open, so keeping wr here would
  // block it forever. in and err are closed too, since only the child needs them.
  wr.reset();
  in.reset();
  err.reset();

  // KILL_ON_JOB_CLOSE ends the whole job when its last handle closes, including when job is
  // destroyed on return. If creating or assigning fails, job is null and only the process itself
  // is killed.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
    lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &lim, sizeof lim);
    if (!AssignProcessToJobObject(job.h, proc.h)) job.reset();
  }
  ResumeThread(thread.h);

  Reader reader;
  reader.pipe = rd.h;
  Handle readerThread(CreateThread(nullptr, 0, readAll, &reader, 0, nullptr));
  if (!readerThread.h) readAll(&reader);  // no thread: read here (pipe closes when it ends)

  auto killAll = [&] {
    if (job.h) TerminateJobObject(job.h, 1);
    TerminateProcess(proc.h, 1);
  };

  // On timeout the process gets 5 s to end and the reader 5 s to see the pipe close. If something
  // outside the job still holds stdout, CancelSynchronousIo breaks the blocked ReadFile so the
  // endless wait can return.
  if (WaitForSingleObject(proc.h, msUntil(deadline)) == WAIT_TIMEOUT) {
    killAll();
    WaitForSingleObject(proc.h, 5000);
    if (readerThread.h && WaitForSingleObject(readerThread.h, 5000) == WAIT_TIMEOUT) {
      CancelSynchronousIo(readerThread.h);
      WaitForSingleObject(readerThread.h, INFINITE);
    }
    res.error = Error("timeout", ErrCode::Timeout);
    return res;
  }
  // Ended; whatever it started and left holding stdout is cut off at the
  // deadline so the reader always finishes.
  if (readerThread.h && WaitForSingleObject(readerThread.h, msUntil(deadline)) == WAIT_TIMEOUT) {
    killAll();
    if (WaitForSingleObject(readerThread.h, 5000) == WAIT_TIMEOUT) {
      CancelSynchronousIo(readerThread.h);
      WaitForSingleObject(readerThread.h, INFINITE);
    }
  }
  // A nonzero exit such as 2 becomes the error "exit status 2" with 2 as its number, and the
  // output is still returned.
  DWORD code = 0;
  if (!GetExitCodeProcess(proc.h, &code)) {
    res.error = sysError("GetExitCodeProcess", GetLastError());
  } else if (code != 0) {
    res.error = Error("exit status " + std::to_string(code), ErrCode::None, static_cast<long>(code));
  }
  res.output = std::move(reader.out);
  return res;
}

// GetEnvironmentVariableW returns 0 both for an unset variable and for an empty one. The last
// error is therefore cleared first, and only ERROR_ENVVAR_NOT_FOUND means unset; any other zero
// gives an empty string.
std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = win::widen(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return win::narrow(v);
}

// Changes this process's environment, which runHidden's children inherit because it passes no
// environment of its own. The result of _wputenv_s is not checked.
Status setEnv(const std::string& name, const std::string& value) {
  std::wstring wname = win::widen(name), wvalue = win::widen(value);
  if (!SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()))
    return unexpected(sysError("SetEnvironmentVariable " + name, GetLastError()));
  // Keep the C runtime's copy in step for code that reads it with getenv.
  _wputenv_s(wname.c_str(), wvalue.c_str());
  return ok();
}

}  // namespace zv::platform
