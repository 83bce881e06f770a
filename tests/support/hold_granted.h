// Whether this host lets a run hold other writers off a list in a folder (as the file's owner):
// where it cannot, a write that lands during a copy back itself may be lost, and the tests of
// other writers beside a run have nothing to prove.
#pragma once

#include <filesystem>
#include <fstream>

#include "platform/host.h"

namespace flbanner::testing {

inline bool holdGranted(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "probe";
  std::ofstream(probe) << "x";
  platform::Host& host = platform::nativeHost();
  platform::OpenRequest request;
  request.access = platform::OpenRequest::Access::readWrite;
  platform::FileHandle file;
  bool held = false;
  if (host.open(probe.string(), request, file).ok()) {
    held = host.holdOthersOff(file).ok();
    static_cast<void>(host.close(file));
  }
  std::filesystem::remove(probe);
  return held;
}

}  // namespace flbanner::testing
