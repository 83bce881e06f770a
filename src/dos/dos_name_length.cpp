// DOS's name-length rule (dos_name_length.h).
#include "dos/dos_name_length.h"

#include <algorithm>
#include <optional>

#include "dos/host_calls.h"
#include "dos/short_names.h"

namespace flbanner::dos::names {
namespace {

using namespace host_calls;

// DOS builds a full name of at most 79 characters.
constexpr std::size_t kDosPathLength = 80;
// The longest component DOS holds: eight characters, a dot and three.
constexpr std::size_t kLongestDosComponent = 12;

// The lengths of the current directory's components as DOS holds them: the names the emulator
// shows for them (an alias for a long host name).
std::vector<std::size_t> shownLengths(const CurrentDirectory& current) {
  std::vector<std::size_t> lengths;
  std::string folder = current.root;
  for (const std::string& part : current.parts) {
    std::size_t length = dosFormLength(part);
    std::vector<platform::FolderEntry> found;
    if (failureOf(retried([&] { return os().listFolder(folder, found); })) == 0) {
      std::vector<std::string> names;
      names.reserve(found.size());
      for (platform::FolderEntry& entry : found) names.push_back(std::move(entry.name));
      const auto at = std::find(names.begin(), names.end(), part);
      if (at != names.end()) {
        length =
            EmulatorFolder(names).shortName(static_cast<std::size_t>(at - names.begin())).size();
      }
    }
    lengths.push_back(length);
    folder = joinPath(folder, part);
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
  if (!table.currentLengths) table.currentLengths = shownLengths(table.current);
  return reachesDosPathLength(*table.currentLengths, start.rest);
}

}  // namespace flbanner::dos::names
