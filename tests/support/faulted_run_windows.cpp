// The faulted run in a child started anew: this test program again, told the plan on its
// command line (Windows has no fork). Its output goes nowhere, as a forked child's does.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/faulted_run.h"

namespace flbanner::testing {
namespace {

constexpr const char* kChildFlag = "--faulted-run";

std::wstring wide(const std::string& text) {
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Quoted for the C runtime's reading of a command line; no argument here ends in a backslash
// or holds a quote.
std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

std::wstring self() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return path;
}

}  // namespace

FaultedRun runThroughTwin(const std::filesystem::path& bbs, const FaultPlan& plan) {
  const std::filesystem::path report = bbs.wstring() + L".fault-report";
  std::wstring command = quoted(self()) + L" " + wide(kChildFlag) + L" " + quoted(bbs.wstring()) +
                         L" " + quoted(wide(encodePlan(plan))) + L" " + quoted(report.wstring());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nowhere =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  // Under wine on a loaded machine a start is now and then refused for want of resources; it
  // is tried again, as it says nothing of the run.
  BOOL started = FALSE;
  DWORD whyNot = 0;
  for (int attempt = 0; attempt < 5 && started == 0; ++attempt) {
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &process);
    if (started == 0) whyNot = ::GetLastError();
  }
  ::CloseHandle(nowhere);
  if (started == 0) {
    ADD_FAILURE() << "cannot start the faulted run (error " << whyNot << ")";
    return {};
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  return readReport(report, static_cast<int>(status));
}

}  // namespace flbanner::testing

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == flbanner::testing::kChildFlag) {
    flbanner::testing::runPlanned(argv[2], flbanner::testing::decodePlan(argv[3]), argv[4]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
