// DOS's name-length rule (dos_name_length.h).
#include "dos/dos_name_length.h"

#include <algorithm>
#include <optional>

#include "dos/link_walk.h"
#include "dos/short_names.h"

namespace flbanner::dos::names {
namespace {

// DOS builds a full name of at most 79 characters.
constexpr std::size_t kDosPathLength = 80;
// The longest component DOS holds: eight characters, a dot and three.
constexpr std::size_t kLongestDosComponent = 12;

// The lengths of the current directory's components as DOS holds them: the names the emulator
// shows for them (an alias for a long host name). Each folder is opened from the one above it,
// from the drive's root down, and listed as the walk lists it; a component whose folder cannot
// be read counts in its DOS form.
std::vector<std::size_t> shownLengths(FolderCache& folders, const CurrentDirectory& current) {
  std::vector<std::size_t> lengths;
  int failure = 0;
  std::optional<Dir> folder = folders.folderByPath(current.root, failure);
  for (const std::string& part : current.parts) {
    std::size_t length = dosFormLength(part);
    if (folder) {
      if (const std::vector<Entry>* entries = folders.listing(*folder, failure)) {
        const std::vector<std::string> names = hostNames(*entries);
        const auto at = std::find(names.begin(), names.end(), part);
        if (at != names.end()) {
          length =
              EmulatorFolder(names).shortName(static_cast<std::size_t>(at - names.begin())).size();
        }
      }
      // The current folder's own components, found on the host's own path: no link among them.
      folder = LinkWalk(folders, false).into(*folder, part);
    }
    lengths.push_back(length);
  }
  return lengths;
}

// Whether the full name DOS builds reaches kDosPathLength at some component: it starts from
// the current directory's components (of these lengths) and takes the name's components in
// turn, dots going up.
bool reachesDosPathLength(std::vector<std::size_t> lengths, std::string_view rest) {
  std::size_t total = 0;
  for (const std::size_t length : lengths) total += length;
  bool reached = false;
  forEachComponent(
      rest,
      [&](int levels) {
        for (int level = 0; level < levels && !lengths.empty(); ++level) {
          total -= lengths.back();
          lengths.pop_back();
        }
      },
      [&](std::string_view part) {
        lengths.push_back(dosFormLength(part));
        total += lengths.back();
        reached = total + lengths.size() - 1 >= kDosPathLength;
        return !reached;
      });
  return reached;
}

}  // namespace

bool tooLongForDos(InstalledTable& table, const Start& start) {
  if (start.rest.size() >= kDosPathLength) return true;
  const std::size_t fromCurrent = start.components.size();
  if (!reachesDosPathLength(std::vector<std::size_t>(fromCurrent, kLongestDosComponent),
                            start.rest)) {
    return false;
  }
  if (fromCurrent == 0) return true;
  if (!table.currentLengths) table.currentLengths = shownLengths(table.folders, table.current);
  return reachesDosPathLength(*table.currentLengths, start.rest);
}

}  // namespace flbanner::dos::names
