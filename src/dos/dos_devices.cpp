// DOS's character devices (dos_devices.h).
#include "dos/dos_devices.h"

#include <array>
#include <string>

#include "dos/dos_name_form.h"
#include "dos/dos_names.h"
#include "dos/drive_table.h"
#include "platform/failure_codes.h"

namespace flbanner::dos {
namespace {

// DOSBox 0.74's devices with its default configuration: the console, the null device, the
// first printer port, the two serial ports it emulates, and the expanded-memory and CD-ROM
// drivers, which an open to read refuses as short of memory. (COM3, COM4, LPT2, LPT3 and
// CLOCK$ are no devices there: DOS makes files of those names.)
constexpr std::array kDevices{
    DosDevice{"CON"},
    DosDevice{"NUL"},
    DosDevice{"LPT1"},
    DosDevice{"COM1"},
    DosDevice{"COM2"},
    DosDevice{"EMMXXXX0", failure::kNotEnoughMemory},
    DosDevice{"MSCD001", failure::kNotEnoughMemory},
};

}  // namespace

std::optional<DosDevice> deviceOfComponent(std::string_view component) {
  const std::optional<std::string> form = dosForm(component);
  if (!form) return std::nullopt;
  std::string base = form->substr(0, form->find('.'));
  if (base == "AUX") base = "COM1";
  if (base == "PRN") base = "LPT1";
  for (const DosDevice& device : kDevices) {
    if (device.name == base) return device;
  }
  return std::nullopt;
}

std::optional<DosDevice> deviceAt(std::string_view dosName) {
  dosName = dosName.substr(0, dosName.find('\0'));
  // The last component as DOS reaches it, folders of dots taken.
  names::Start start = names::startOf(dosName, names::tableInUse());
  if (start.failure != 0 || (!dosName.empty() && names::isSeparator(dosName.back()))) {
    return std::nullopt;
  }
  names::appendComponents(start.components, start.rest);
  if (start.components.empty() || start.components.back().known) return std::nullopt;
  const std::optional<DosDevice> device = deviceOfComponent(start.components.back().name);
  if (!device) return std::nullopt;
  // The walk reached the last component: its folder exists.
  const Resolution where = resolve(dosName);
  if (!where.exists && !where.creatable) return std::nullopt;
  return device;
}

}  // namespace flbanner::dos
