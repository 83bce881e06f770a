// DOS's character devices, as DOSBox 0.74 sets them up by default: a name whose last component
// is a device's name, with any extension, reaches the device wherever its folder exists, and no
// file of the drive is read, made or written under it.
#pragma once

#include <optional>
#include <string_view>

namespace flbanner::dos {

struct DosDevice {
  std::string_view name;  // as DOS lists it: AUX and PRN are COM1 and LPT1 under other names
  // What an open to read it gives: 0, or the DOS code of a device that cannot be read.
  int openFailure = 0;
};

// The device that this last component names to DOS (in the form DOS gives it, its extension
// dropped), or none.
std::optional<DosDevice> deviceOfComponent(std::string_view component);

// The device that DOS reaches under this name: its last component names one and the folders
// before it exist, else none. Nothing is changed.
std::optional<DosDevice> deviceAt(std::string_view dosName);

}  // namespace flbanner::dos
