// A Linux read lease that this test process holds on a file: another process's open of it for
// writing waits (interruptibly) until the lease is given up, or the kernel's lease-break time
// passes (/proc/sys/fs/lease-break-time, 45 seconds unless set otherwise). A run made to wait
// in the open of its list so stays there until the test acts, whatever the machine's speed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace flbanner::testing {

class ReadLease {
 public:
  explicit ReadLease(const std::filesystem::path& file) {
    // The break comes as SIGIO, which would end the test.
    ::signal(SIGIO, SIG_IGN);
    descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = descriptor_ >= 0 && ::fcntl(descriptor_, F_SETLEASE, F_RDLCK) == 0;
  }
  ~ReadLease() { release(); }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  bool held() const { return held_; }
  void release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    held_ = false;
  }

 private:
  int descriptor_ = -1;
  bool held_ = false;
};

}  // namespace flbanner::testing
