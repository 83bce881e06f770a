// A run on Windows holds other writers off a list from its check before the point of no return
// until the list is whole and closed. Before every host call of the run (the faulty twin gives
// it its turn) another open of the list for writing is tried, shared as a DOS emulator's C
// library shares it: it is refused with a sharing violation from the call after the hold to the
// list's close, those calls alone, and the list ends whole. Share modes hold within a process
// as between processes, so the opener can be the run's own process (a death-test child: the
// run ends its process).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "dos/dos_files.h"
#include "dos/program_end.h"
#include "driver/program.h"
#include "support/bbs_folder.h"
#include "support/faulty_host.h"
#include "support/scripted_terminal.h"

namespace flbanner {
namespace {

using platform::CallKind;
using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::ordinaryArea;

constexpr int kHeaderLines = 6;
constexpr wchar_t kList[] = L"c\\A\\SFFILES.BBS";
constexpr char kProbes[] = "probes.txt";
std::filesystem::path gProbesFile;

// What the other opener met before each call: its open's error, ERROR_SUCCESS where granted.
struct Probe {
  int call = 0;
  CallKind kind = CallKind::open;
  DWORD met = 0;
};
std::vector<Probe> gProbes;

DWORD otherWritersOpen() {
  const HANDLE other = ::CreateFileW(kList, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(other);
  return ERROR_SUCCESS;
}

[[noreturn]] void tellProbesAndEnd(int status) {
  if (std::FILE* out = _wfopen(gProbesFile.c_str(), L"w")) {
    for (const Probe& probe : gProbes) {
      std::fprintf(out, "%d %d %lu\n", probe.call, static_cast<int>(probe.kind), probe.met);
    }
    std::fclose(out);
  }
  std::_Exit(status);
}

// The run, through a twin that lets the other opener try before each call; ends the process.
[[noreturn]] void runWithAnotherOpenerAtEveryCall(const BbsFolder& bbs) {
  gProbesFile = bbs.path() / kProbes;
  static platform::FaultyHost twin(platform::nativeHost());
  twin.beforeCall = [](int call, CallKind kind) {
    gProbes.push_back({call, kind, otherWritersOpen()});
  };
  platform::useHost(&twin);
  dos::DriveTable drives;
  drives.roots['C' - 'A'] = (bbs.path() / "c").string();
  dos::useDriveTable(drives);
  setProgramEndHook(tellProbesAndEnd);
  static testing::ScriptedTerminal terminal;
  terminal.setKeyboard(false);
  Console console(terminal);
  console.bindStandardChannels();
  Program("XQJ", console).run();
  tellProbesAndEnd(0);
}

std::vector<Probe> probesTold(const BbsFolder& bbs) {
  std::vector<Probe> probes;
  std::ifstream in(bbs.path() / kProbes);
  Probe probe;
  int kind = 0;
  while (in >> probe.call >> kind >> probe.met) {
    probe.kind = static_cast<CallKind>(kind);
    probes.push_back(probe);
  }
  return probes;
}

struct HeldCase {
  const char* name;
  int lines;
  bool headerInPlace;  // rewritten before, its header alone written over now
};

class ListHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(ListHeld, AnotherWritersOpenIsRefusedFromTheHoldUntilTheListIsClosed) {
  const HeldCase& c = GetParam();
  BbsFolder bbs;
  bbs.settings({.headerLines = std::to_string(kHeaderLines), .lastArea = "1"});
  bbs.areas({ordinaryArea("Area 1", "A")});
  std::string header;
  for (int i = 0; i < kHeaderLines; ++i) header += "the old header\r\n";
  const std::string newList = headerBytes("BBS", "Area 1", 1, c.lines) + fileLines(c.lines);
  bbs.write("c/A/SFFILES.BBS", header + fileLines(c.lines));
  if (c.headerInPlace) {
    ASSERT_EQ(bbs.run().status, 0);
    ASSERT_TRUE(bbs.read("c/A/SFFILES.BBS") == newList);
    // The box's title changed, every line's length kept.
    std::string broken = newList;
    broken[broken.find("[ BBS ]") + 2] = 'X';
    bbs.write("c/A/SFFILES.BBS", broken);
  }
  EXPECT_EXIT(runWithAnotherOpenerAtEveryCall(bbs), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(bbs.read("c/A/SFFILES.BBS") == newList);
  const std::vector<Probe> probes = probesTold(bbs);
  std::size_t first = 0;
  while (first < probes.size() && probes[first].met == ERROR_SUCCESS) ++first;
  std::size_t end = first;
  while (end < probes.size() && probes[end].met == ERROR_SHARING_VIOLATION) ++end;
  ASSERT_LT(first, probes.size()) << "no open was ever refused";
  ASSERT_GT(first, 0u);
  EXPECT_EQ(probes[first - 1].kind, CallKind::hold) << "refused before the hold";
  EXPECT_EQ(probes[end - 1].kind, CallKind::close) << "refused after the list's close";
  for (std::size_t i = end; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i].met, static_cast<DWORD>(ERROR_SUCCESS))
        << "at call " << probes[i].call << " (" << platform::callKindName(probes[i].kind) << ")";
  }
}

// A list journalled whole in the record, a big one copied back from its work file, and one
// whose header alone is written over in place.
INSTANTIATE_TEST_SUITE_P(Lists, ListHeld,
                         ::testing::Values(HeldCase{"Journalled", 40, false},
                                           HeldCase{"FromItsWorkFile", 4000, false},
                                           HeldCase{"HeaderInPlace", 40, true}),
                         [](const auto& lists) { return std::string(lists.param.name); });

}  // namespace
}  // namespace flbanner
