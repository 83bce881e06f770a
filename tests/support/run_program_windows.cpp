// Runs flbanner.exe from the tests on Windows (or under wine): a process with no console, its
// standard input empty and its output in files, as Task Scheduler would start it.
#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner::testing {
namespace {

// Two calls: the first, given no buffer, returns how many wchar_t the text needs, the second fills
// them. The byte count is passed, so no terminator is counted: a two-byte "é" gives length 1. For
// empty text both calls return 0 and the result is empty.
std::wstring wide(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                        length);
  return out;
}

// The program's executables lie beside the test program.
std::wstring besideTheTests(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  // The returned length leaves out the terminator; without the cut the path would keep the
  // buffer's padding NULs.
  self.resize(length);
  return (std::filesystem::path(self).parent_path() / name).wstring();
}

// An empty argument must become "" or it would vanish from the command line. A quote inside is
// escaped: say "hi" becomes "say \"hi\"".
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

// A clean environment, as on Linux, with what a Windows process needs to start.
std::wstring environmentBlock(const std::vector<std::string>& environment) {
  std::vector<std::string> entries;
  for (const char* name : {"SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "PATH"}) {
    // A name that is not set here is left out instead of being passed on empty.
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::wstring block;
  // Each entry ends with a NUL and one more ends the block: A=1 and B=2 give A=1\0B=2\0\0.
  for (const std::string& entry : entries) block += wide(entry) + L'\0';
  return block + L'\0';
}

// The TRUE makes the handle inheritable, without which the child could not use it as a standard
// stream.
HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the binary in `folder`; the handles become its standard input, output and error.
HANDLE start(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, HANDLE in, HANDLE out, HANDLE err,
             const wchar_t* program = L"flbanner.exe") {
  // CreateProcessW gets no application name below and takes the program from the command's first
  // word, so a path with blanks has to be quoted.
  std::wstring command = quoted(besideTheTests(program));
  for (const std::string& argument : arguments) command += L" " + quoted(wide(argument));
  std::wstring block = environmentBlock(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Wine, with every core busy, now and then fails a start that succeeds when asked again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5 && started == 0; ++attempt) {
    // CreateProcessW may write into the command line, hence a mutable buffer. TRUE passes on the
    // inheritable handles, and the Unicode flag has to match the wide environment block.
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(),
                               folder.wstring().c_str(), &startup, &process);
  }
  if (started == 0) throw std::runtime_error("cannot start flbanner.exe");
  ::CloseHandle(process.hThread);
  // The process handle now belongs to the caller, who has to close it.
  return process.hProcess;
}

// The exit code, or 128 + SIGALRM's number, as on Linux, when the run hung.
int waitFor(HANDLE process, DWORD milliseconds) {
  // TerminateProcess only begins the ending, so a second wait follows: on return the process is
  // gone. A hang gives 128 + 14 = 142.
  if (::WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 128 + 14);
    ::WaitForSingleObject(process, INFINITE);
    return 128 + 14;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::vector<int>&) {
  // One NUL handle serves all three streams. It can be closed after the start, as the child has
  // inherited its own.
  const HANDLE null = inheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  process_ = start(folder, arguments, environment, null, null, null);
  ::CloseHandle(null);
  pid_ = static_cast<int>(::GetProcessId(process_));
}

RunningProgram::~RunningProgram() {
  // A negative status_ means that no wait has stored a result yet.
  if (status_ < 0 && process_ != nullptr) {
    ::TerminateProcess(process_, 137);
    wait();
  }
  if (process_ != nullptr) ::CloseHandle(process_);
}

// Windows has no signals to send: any number ends the process at once, as SIGKILL would.
void RunningProgram::signal(int) const { ::TerminateProcess(process_, 137); }

int RunningProgram::wait() {
  // The first result is kept for later calls. This wait has no time limit.
  if (status_ < 0) status_ = waitFor(process_, INFINITE);
  return status_;
}

// environmentBlock reads its values with getenv, so a change to PATH made here reaches programs
// started later.
void setTestEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

int makeSampleBbs(const std::filesystem::path& folder) {
  const HANDLE null = inheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  const HANDLE process =
      start(folder, {folder.string()}, {}, null, null, null, L"make_sample_bbs.exe");
  ::CloseHandle(null);
  // 10 seconds become 10000 milliseconds.
  const int status = waitFor(process, kHangSeconds * 1000);
  ::CloseHandle(process);
  return status;
}

// The wrapper is ignored here: the binary is started directly.
ProgramRun runFlbanner(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>&) {
  // The process ID keeps test programs running side by side apart. Runs within one process share
  // the name, so they must follow one another; CREATE_ALWAYS empties what an earlier run left.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() /
      ("flbanner-run-" + std::to_string(::GetCurrentProcessId()) + ".out");
  const std::filesystem::path err = out.string() + ".err";
  const HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE o = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE e = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE process = start(folder, arguments, environment, in, o, e);
  ::CloseHandle(in);
  ::CloseHandle(o);
  ::CloseHandle(e);
  ProgramRun run;
  run.status = waitFor(process, kHangSeconds * 1000);
  ::CloseHandle(process);
  // Read only after waitFor, when the program has ended and its output is complete.
  run.standardOutput = readFile(out);
  run.standardError = readFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace flbanner::testing
