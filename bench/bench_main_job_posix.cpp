// The main job against the disk copies it cannot avoid.
//
//   bench_main_job FLBANNER_BINARY [--folder DIR] [--areas N] [--list-kb N] [--big-mb N]
//                  [--rounds N] [--many-areas N] [--small-areas N] [--nightly 0|1]
//                  [--full-folders 0|1|only]
//
// Builds a BBS of N areas with lists of the given size, and a BBS with one large list, then
// times in the same run the unattended program and a durable raw copy of the same bytes (each
// list to its work file and back, 64 KiB at a time, each copy synced, the work file deleted, in
// one process). Also reports the program's peak memory, its system calls per area and reads and
// writes per megabyte (when strace is installed), 2 KB lists against the same raw copy, the
// nightly rerun (nothing changed, one list in ten changed) against reading the lists once, a
// run over many small areas, the bytes it sends to a terminal per area, and the time an area
// as one folder fills: with every CD-ROM area's list, with other names beside the lists, with
// long names that the emulator shows by aliases.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "areas/area_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string binary;
  fs::path folder = fs::temp_directory_path() / "flbanner-bench";
  int areas = 200;
  long listKb = 1024;
  long bigMb = 1024;
  int rounds = 3;
  int manyAreas = 32767;
  int smallAreas = 2000;
  bool nightly = true;
  int fullFolders = 1;  // 0: none; 2: the full folders alone
};

constexpr int kHeaderLines = 6;

std::string fileLine(long i) {
  char line[80];
  std::snprintf(line, sizeof line, "FILE%06ld.ZIP %8ld 12-22-95  A file of the benchmark BBS\r\n",
                i, i * 37 % 9999999);
  return line;
}

// A list of about `bytes` bytes: an old header of six lines, then file lines.
void writeList(const fs::path& path, long bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; i < kHeaderLines; ++i) block += "old header line\r\n";
  long written = 0, i = 0;
  while (written < bytes) {
    block += fileLine(i++);
    if (block.size() >= 1 << 20 || written + static_cast<long>(block.size()) >= bytes) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      written += static_cast<long>(block.size());
      block.clear();
    }
  }
}

struct Bbs {
  fs::path root;
  std::vector<fs::path> lists;  // host paths
  long listBytes = 0;
};

// Every list back to its first form (an old header of six lines), on the disk: what the first
// run over a BBS finds, and the program rewrites whole.
void resetLists(const Bbs& bbs) {
  for (const fs::path& list : bbs.lists) writeList(list, bbs.listBytes);
  ::sync();
}

void writeSettings(const fs::path& root, int areas, const std::string& bbsName) {
  std::ofstream(root / "flbanner.cfg", std::ios::binary) << kHeaderLines << "\r\n"
                                                         << areas << "\r\n1\r\n"
                                                         << bbsName << "\r\nY\r\n";
}

Bbs makeBbs(const fs::path& root, int areas, long listBytes) {
  fs::remove_all(root);
  fs::create_directories(root / "c");
  Bbs bbs{root, {}, listBytes};
  std::ofstream areaFile(root / flbanner::kAreaFileName, std::ios::binary);
  for (int a = 1; a <= areas; ++a) {
    const std::string folder = "A" + std::to_string(a);
    flbanner::AreaRecord record;
    record.sectionName = "Benchmark area " + std::to_string(a);
    record.areaPath = "C:\\" + folder + "\\";
    const auto bytes = flbanner::encodeAreaRecord(record);
    areaFile.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::create_directories(root / "c" / folder);
    bbs.lists.push_back(root / "c" / folder / "SFFILES.BBS");
    writeList(bbs.lists.back(), listBytes);
  }
  writeSettings(root, areas, "Benchmark BBS 0");
  ::sync();
  return bbs;
}

// Copies and puts the copy's data on the disk, as the program must before it empties a list.
void copyFileDurably(const fs::path& from, const fs::path& to) {
  static std::vector<char> buffer(64 * 1024);
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ssize_t n;
  while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  }
  if (::fdatasync(out) != 0) std::abort();
  ::close(in);
  ::close(out);
}

// The floor of a durable rewrite: each list to its work file, synced; back to the list,
// synced; the work file deleted.
double rawCopySeconds(const Bbs& bbs) {
  const auto start = Clock::now();
  for (const fs::path& list : bbs.lists) {
    const fs::path work = list.parent_path() / "BSFFILES.BBS";
    copyFileDurably(list, work);
    copyFileDurably(work, list);
    ::unlink(work.c_str());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // the program's own, user and system
  long peakKb = 0;
  int status = -1;
};

// Runs the program unattended in the BBS, with no terminal; `wrapper` goes before it.
Run runProgram(const Options& options, const Bbs& bbs, std::vector<std::string> wrapper = {}) {
  // A child's peak memory counts what it held before its exec, a share of this process's; so
  // where GNU time is installed, it starts the program and reports the program's own peak.
  const fs::path peakFile = bbs.root / "peak.txt";
  const bool timed = wrapper.empty() && ::access("/usr/bin/time", X_OK) == 0;
  if (timed) wrapper = {"/usr/bin/time", "-f", "%M", "-o", peakFile.string()};
  wrapper.push_back(options.binary);
  wrapper.push_back("XQJ");
  std::vector<char*> argv;
  for (auto& a : wrapper) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"FLBANNER_DRIVE_C=" + (bbs.root / "c").string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "FLBANNER_DRIVE_C=", 17) != 0) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string root = bbs.root.string();
  const auto start = Clock::now();
  const pid_t child = ::vfork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKb = usage.ru_maxrss;
  const auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (timed) {
    std::ifstream(peakFile) >> run.peakKb;
    fs::remove(peakFile);
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compare(const Options& options, const char* title, const Bbs& bbs, double megabytes,
             int rounds = 0) {
  std::vector<double> raw, program;
  long peakKb = 0;
  if (rounds == 0) rounds = options.rounds;
  for (int round = 0; round < rounds; ++round) {
    // Each round is a first run: every list is rewritten whole (a later run writes over the
    // header alone, or nothing: the nightly case below).
    if (round > 0) resetLists(bbs);
    raw.push_back(rawCopySeconds(bbs));
    const Run run = runProgram(options, bbs);
    if (run.status != 0) {
      std::printf("%s: flbanner ended with status %d\n", title, run.status);
      std::exit(1);
    }
    program.push_back(run.seconds);
    peakKb = std::max(peakKb, run.peakKb);
  }
  const double r = median(raw), p = median(program);
  std::printf("%-28s %9.1f MB  raw copy %7.3f s  flbanner %7.3f s  ratio %5.2f  peak %6.1f MB\n",
              title, megabytes, r, p, p / r, static_cast<double>(peakKb) / 1024.0);
}

struct CallCounts {
  long reads = 0, writes = 0, syncs = 0, listings = 0, total = 0;
};

// The program's system calls, counted by strace (nothing where strace is missing).
CallCounts countCalls(const Options& options, const Bbs& bbs) {
  CallCounts counts;
  const fs::path log = bbs.root / "strace.log";
  runProgram(options, bbs, {"strace", "-f", "-c", "-o", log.string()});
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    char name[32] = {};
    double pct, secs;
    long usecs, calls, errors;
    if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %ld %31s", &pct, &secs, &usecs, &calls, &errors,
                    name) == 6 ||
        std::sscanf(line.c_str(), "%lf %lf %ld %ld %31s", &pct, &secs, &usecs, &calls, name) == 5) {
      if (std::strcmp(name, "read") == 0) counts.reads = calls;
      if (std::strcmp(name, "write") == 0) counts.writes = calls;
      // A file system's flush is one sync, however many files it puts on the disk.
      if (std::strcmp(name, "fdatasync") == 0 || std::strcmp(name, "fsync") == 0 ||
          std::strcmp(name, "syncfs") == 0) {
        counts.syncs += calls;
      }
      if (std::strcmp(name, "getdents64") == 0 || std::strcmp(name, "getdents") == 0) {
        counts.listings += calls;
      }
      if (std::strcmp(name, "total") != 0) counts.total += calls;
    }
  }
  return counts;
}

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// System calls counted by strace: all of them per area, and reads and writes per megabyte.
void systemCalls(const Options& options, const char* title, const Bbs& bbs, double megabytes) {
  if (!haveStrace()) {
    std::printf("system calls: strace is not installed\n");
    return;
  }
  // Every list as a first run finds it, so that every list is rewritten whole.
  resetLists(bbs);
  const CallCounts counts = countCalls(options, bbs);
  // Each list is read once and written once, and so is its work file.
  const double copiedMb = megabytes * 4;
  const auto areas = static_cast<double>(bbs.lists.size());
  std::printf(
      "%-28s system calls: %.1f an area in all, %.2f syncs an area; reads and writes "
      "%.1f per MB moved, %.0f KiB a call\n",
      title, static_cast<double>(counts.total) / areas, static_cast<double>(counts.syncs) / areas,
      static_cast<double>(counts.reads + counts.writes) / copiedMb,
      copiedMb * 1024 / static_cast<double>(std::max(1L, counts.reads + counts.writes)));
}

// Reads every list once, as cat would: the floor of a run that finds nothing to change.
double readOnceSeconds(const std::vector<fs::path>& lists) {
  static std::vector<char> buffer(64 * 1024);
  const auto start = Clock::now();
  for (const fs::path& list : lists) {
    const int in = ::open(list.c_str(), O_RDONLY);
    while (::read(in, buffer.data(), buffer.size()) > 0) {
    }
    ::close(in);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The job cron runs every night: a first run, a rerun with nothing changed, and a rerun with
// one list in ten changed (a new upload), against reading every list once and the durable raw
// copy of the changed lists, in the same run.
void nightly(const Options& options, const char* title, const Bbs& bbs) {
  Run first = runProgram(options, bbs);
  if (first.status != 0) std::exit(1);
  const double read = readOnceSeconds(bbs.lists);
  const Run unchanged = runProgram(options, bbs);
  const double areas = static_cast<double>(bbs.lists.size());
  const CallCounts quiet = haveStrace() ? countCalls(options, bbs) : CallCounts{};
  std::vector<fs::path> changed, rest;
  for (std::size_t i = 0; i < bbs.lists.size(); ++i) {
    if (i % 10 == 0) {
      std::ofstream(bbs.lists[i], std::ios::binary | std::ios::app) << fileLine(424242);
      changed.push_back(bbs.lists[i]);
    } else {
      rest.push_back(bbs.lists[i]);
    }
  }
  Bbs changedOnly{bbs.root, changed, bbs.listBytes};
  const double floor = rawCopySeconds(changedOnly) + readOnceSeconds(rest);
  const Run someChanged = runProgram(options, bbs);
  // Once more with another upload in the same lists, counted: the calls of an unchanged area
  // (the quiet rerun's) taken off, what a changed one costs.
  CallCounts changedCalls;
  if (haveStrace()) {
    for (const fs::path& list : changed) {
      std::ofstream(list, std::ios::binary | std::ios::app) << fileLine(434343);
    }
    changedCalls = countCalls(options, bbs);
  }
  const double changedAreas = static_cast<double>(changed.size());
  std::printf(
      "%-28s first run %.3f s; nothing changed %.3f s against reading every list %.3f s "
      "(ratio %.2f), %ld syncs, %ld writes, %.1f system calls an area; one in ten changed %.3f s "
      "against their raw "
      "copy and reading the rest %.3f s (ratio %.2f), %.2f syncs and %.1f system calls a "
      "changed area\n",
      title, first.seconds, unchanged.seconds, read, unchanged.seconds / read, quiet.syncs,
      quiet.writes, static_cast<double>(quiet.total) / areas, someChanged.seconds, floor,
      someChanged.seconds / floor,
      static_cast<double>(changedCalls.syncs) / changedAreas,
      (static_cast<double>(changedCalls.total) -
       static_cast<double>(quiet.total) / areas * (areas - changedAreas)) /
          changedAreas);
}

// A BBS whose `areas` CD-ROM areas keep their lists of 2 KB in the one CD-ROM folder
// (c/sf/display), beside `others` files named by `otherName`.
Bbs makeCdRomBbs(const fs::path& root, int areas, int others, std::string (*otherName)(int)) {
  fs::remove_all(root);
  const fs::path folder = root / "c" / "sf" / "display";
  fs::create_directories(folder);
  Bbs bbs{root, {}, 2048};
  std::ofstream areaFile(root / flbanner::kAreaFileName, std::ios::binary);
  for (int a = 1; a <= areas; ++a) {
    flbanner::AreaRecord record;
    record.sectionName = "CD-ROM area " + std::to_string(a);
    record.cdRom = flbanner::area_record::kCdRomArea;
    const auto bytes = flbanner::encodeAreaRecord(record);
    areaFile.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // DOS cuts the extension to three characters: area 1000 writes the list of area 100.
    const fs::path list = folder / ("SFFILES." + std::to_string(a).substr(0, 3));
    if (std::find(bbs.lists.begin(), bbs.lists.end(), list) != bbs.lists.end()) continue;
    bbs.lists.push_back(list);
    writeList(list, bbs.listBytes);
  }
  for (int i = 0; i < others; ++i) std::ofstream(folder / otherName(i)) << "x";
  writeSettings(root, areas, "Benchmark BBS 0");
  ::sync();
  return bbs;
}

std::string noOtherName(int) { return {}; }
std::string shortOtherName(int i) { return "OT" + std::to_string(100000 + i).substr(1) + ".ZIP"; }
// Names that all start alike, the emulator's worst case for numbering their aliases.
std::string longOtherName(int i) {
  return "File area long name " + std::to_string(100000 + i).substr(1) + ".txt";
}

// A first run over one folder as it fills: the time an area (wall and the program's processor
// time) at half the names and at all of them, the whole run's growth as the names double (a
// folder listed once a run keeps it at most 2), and the system calls an area, of them the
// reads of folder entries (getdents, which grow with the folder each time it is listed); then
// the same for the rerun that finds nothing to change.
void fullFolder(const Options& options, const char* title, int areas, int others,
                std::string (*otherName)(int)) {
  const bool growsByAreas = others == 0;
  std::printf("%s\n", title);
  double seconds[2] = {}, rerunSeconds[2] = {};
  for (int half = 0; half < 2; ++half) {
    const int a = growsByAreas && half == 0 ? areas / 2 : areas;
    const int n = !growsByAreas && half == 0 ? others / 2 : others;
    const Bbs bbs = makeCdRomBbs(options.folder / "full-folder", a, n, otherName);
    std::vector<double> runs, cpu;
    for (int round = 0; round < options.rounds; ++round) {
      if (round > 0) resetLists(bbs);
      const Run run = runProgram(options, bbs);
      if (run.status != 0) {
        std::printf("%s: flbanner ended with status %d\n", title, run.status);
        std::exit(1);
      }
      runs.push_back(run.seconds);
      cpu.push_back(run.cpuSeconds);
    }
    seconds[half] = median(runs);
    const double raw = rawCopySeconds(bbs);
    CallCounts counts;
    if (haveStrace()) {
      resetLists(bbs);
      counts = countCalls(options, bbs);
    }
    std::printf(
        "  %5d areas, %5d names: %.3f s (raw copy %.3f s), %.2f ms an area, %.2f ms of "
        "processor time; %.1f system calls an area, %.2f getdents\n",
        a, static_cast<int>(bbs.lists.size()) + n, seconds[half], raw, seconds[half] * 1000 / a,
        median(cpu) * 1000 / a, static_cast<double>(counts.total) / a,
        static_cast<double>(counts.listings) / a);
    // The lists are the program's now: the rerun of a night when nothing changed.
    std::vector<double> reruns, rerunCpu;
    for (int round = 0; round < options.rounds; ++round) {
      const Run run = runProgram(options, bbs);
      reruns.push_back(run.seconds);
      rerunCpu.push_back(run.cpuSeconds);
    }
    rerunSeconds[half] = median(reruns);
    const CallCounts quiet = haveStrace() ? countCalls(options, bbs) : CallCounts{};
    std::printf(
        "  %5d areas, nothing changed: %.3f s (reading every list %.3f s), %.2f ms an area, "
        "%.2f ms of processor time; %.1f system calls an area, %.2f getdents\n",
        a, rerunSeconds[half], readOnceSeconds(bbs.lists), rerunSeconds[half] * 1000 / a,
        median(rerunCpu) * 1000 / a, static_cast<double>(quiet.total) / a,
        static_cast<double>(quiet.listings) / a);
    fs::remove_all(options.folder / "full-folder");
  }
  std::printf("  the run grows %.2f times, the rerun %.2f times\n", seconds[1] / seconds[0],
              rerunSeconds[1] / rerunSeconds[0]);
}

void fullFolders(const Options& options) {
  fullFolder(options, "CD-ROM lists in one folder", 1000, 0, noOtherName);
  fullFolder(options, "10,000 other names", 100, 10000, shortOtherName);
  fullFolder(options, "8,000 long names", 10, 8000, longOtherName);
}

// The bytes sent to a terminal per area in an unattended run, through a pseudo-terminal.
void terminalBytes(const Options& options, const Bbs& bbs, int areas) {
  int master = -1;
  winsize size{25, 80, 0, 0};
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    if (::chdir(bbs.root.c_str()) != 0) ::_exit(127);
    ::setenv("FLBANNER_DRIVE_C", (bbs.root / "c").c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::execl(options.binary.c_str(), options.binary.c_str(), "XQJ", nullptr);
    ::_exit(127);
  }
  long total = 0;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(master, buffer, sizeof buffer)) > 0) total += n;
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf("terminal: %ld bytes for %d areas, %.0f bytes per area\n", total, areas,
              static_cast<double>(total) / areas);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FLBANNER_BINARY [--folder DIR] [--areas N] [--list-kb N] "
                 "[--big-mb N] [--rounds N] [--many-areas N] [--small-areas N] [--nightly 0|1] "
                 "[--full-folders 0|1|only]\n",
                 argv[0]);
    return 2;
  }
  Options options;
  options.binary = fs::absolute(argv[1]).string();
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--folder")
      options.folder = value;
    else if (flag == "--areas")
      options.areas = std::stoi(value);
    else if (flag == "--list-kb")
      options.listKb = std::stol(value);
    else if (flag == "--big-mb")
      options.bigMb = std::stol(value);
    else if (flag == "--rounds")
      options.rounds = std::stoi(value);
    else if (flag == "--many-areas")
      options.manyAreas = std::stoi(value);
    else if (flag == "--small-areas")
      options.smallAreas = std::stoi(value);
    else if (flag == "--nightly")
      options.nightly = value != "0";
    else if (flag == "--full-folders")
      options.fullFolders = value == "only" ? 2 : value != "0";
  }
  if (options.fullFolders == 2) {
    fullFolders(options);
    return 0;
  }

  const double listMb = static_cast<double>(options.listKb) / 1024.0;
  const Bbs many = makeBbs(options.folder / "areas", options.areas, options.listKb * 1024);
  compare(options, (std::to_string(options.areas) + " areas").c_str(), many,
          listMb * options.areas);
  const Bbs one = makeBbs(options.folder / "one", 1, options.listKb * 1024);
  compare(options, "one list", one, listMb);
  systemCalls(options, (std::to_string(options.areas) + " areas").c_str(), many,
              listMb * options.areas);
  fs::remove_all(options.folder / "areas");
  fs::remove_all(options.folder / "one");

  if (options.smallAreas > 0) {
    const Bbs small = makeBbs(options.folder / "small-lists", options.smallAreas, 2048);
    const std::string title = std::to_string(options.smallAreas) + " areas of 2 KB";
    compare(options, title.c_str(), small, 2.0 / 1024 * options.smallAreas);
    systemCalls(options, title.c_str(), small, 2.0 / 1024 * options.smallAreas);
    fs::remove_all(options.folder / "small-lists");
  }

  if (options.nightly) {
    const Bbs small = makeBbs(options.folder / "nightly-small", 2000, 2048);
    nightly(options, "nightly, 2000 areas of 2 KB", small);
    fs::remove_all(options.folder / "nightly-small");
    const Bbs large = makeBbs(options.folder / "nightly-large", 200, 1024 * 1024);
    nightly(options, "nightly, 200 areas of 1 MB", large);
    fs::remove_all(options.folder / "nightly-large");
  }

  if (options.bigMb > 0) {
    const Bbs big = makeBbs(options.folder / "big", 1, options.bigMb * 1024 * 1024);
    compare(options, "one large list", big, static_cast<double>(options.bigMb));
    fs::remove_all(options.folder / "big");
  }

  if (options.manyAreas > 0) {
    const Bbs small = makeBbs(options.folder / "small", options.manyAreas, 200);
    const std::string title = std::to_string(options.manyAreas) + " areas of 200 bytes";
    // One round: each takes tens of seconds, most of it in the syncs.
    compare(options, title.c_str(), small, 200.0 / 1024 / 1024 * options.manyAreas, 1);
    terminalBytes(options, small, options.manyAreas);
    fs::remove_all(options.folder / "small");
  }

  if (options.fullFolders != 0) fullFolders(options);
  return 0;
}
