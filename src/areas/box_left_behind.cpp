/*
 * Decides whether a rewritten list still carries the tail of its previous header box, by reading
 * its first lines into memory and comparing the new box's last lines with those just below it.
 */
#include "areas/box_left_behind.h"

#include <string>
#include <vector>

#include "areas/header_box.h"
#include "areas/list_rewrite.h"
#include "dos/io_failure.h"
#include "dos/text_file.h"

namespace flbanner {
namespace {

// The area line is the old one's but for its count: the same up to the count, as wide, and
// ending as the frame does.
bool sameAreaLineButTheCount(const std::string& old, const std::string& fresh) {
  static constexpr std::string_view kCountLabel = "Number of Files : ";
  const std::size_t count = fresh.find(kCountLabel);
  if (count == std::string::npos) return false;
  const std::size_t prefix = count + kCountLabel.size();
  // Equal sizes, with the label found in `fresh`, mean `old` is not empty, so back() is valid; the
  // count and its padding go uncompared.
  return old.size() == fresh.size() && old.compare(0, prefix, fresh, 0, prefix) == 0 &&
         old.back() == fresh.back();
}

}  // namespace

bool oldBoxLeftBehind(const Settings& settings, const AreaRecord& record, std::int16_t area) {
  const int kept = kHeaderBoxLines - settings.headerLines;
  if (kept <= 0 || settings.headerLines < 1) return false;
  TextFile list;
  list.assign(locateList(record, area).listName);
  list.openRead();
  std::vector<std::string> lines;
  while (pendingFailure() == failure::kNone &&
         lines.size() < static_cast<std::size_t>(kHeaderBoxLines + kept) && !list.atEof()) {
    const Text line = list.readString(Text::kMaxLength);
    list.skipLine();
    lines.push_back(line.str());
  }
  // Closed before takeIoFailure, so that a failure of the close is dropped too.
  if (list.isOpen()) list.close();
  const bool readWell = takeIoFailure() == failure::kNone;
  if (!readWell || lines.size() < static_cast<std::size_t>(kHeaderBoxLines + kept)) return false;
  for (int i = settings.headerLines; i < kHeaderBoxLines; ++i) {
    const std::string& fresh = lines[i];
    // With headerLines 4, `kept` is 2 and 8 lines are read: index 4 is compared with 6, and 5 with
    // 7.
    const std::string& old = lines[kHeaderBoxLines + i - settings.headerLines];
    const bool same =
        i == static_cast<int>(kAreaLineIndex) ? sameAreaLineButTheCount(old, fresh) : old == fresh;
    if (!same) return false;
  }
  return true;
}

}  // namespace flbanner
