// One area's file list through its work file: the old header lines out, the header box in,
// every other line kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_file.h"
#include "dos/dos_files.h"
#include "settings/settings.h"

namespace flbanner {

class RunFile;

// The DOS names of an area's list and of the work file beside it, as built (a name is cut to
// 79 characters when it is bound).
struct ListLocation {
  std::string listName;
  std::string workName;
};

ListLocation locateList(const AreaRecord& record, std::int16_t area);

enum class RewriteResult {
  rewritten,        // the list holds its new text
  headerRewritten,  // only its header differed, and was written over
  unchanged,        // it held its new text already, or is a DOS device, and was left as it was
  listUnavailable,  // missing or refused, with a line on standard error saying why
  // another program wrote it between its read and its copy back, try after try, or kept it open
  // to write it: it was left as it is, with a line on standard error
  listKeptChanging,
  // another program keeps it open to write it (an upload in progress): nothing was written,
  // and the area is to be tried again later (AreaPass::again)
  listLeftForLater,
  // its new text waits in the batch, to be written with the others' (ListBatch::commit)
  staged,
};

// Which pass over the areas a try belongs to: the run's pass, where a list kept open by a
// writer is left for later, or the one after every other area is done, its last tries.
enum class AreaPass : std::uint8_t { first, again };

// Rewrites the list: the new text is built in the work file, then copied back over the list
// byte for byte, so the list keeps its name and place. Gives back listUnavailable, with a notice
// naming the area, the list and why, when the list cannot be opened for reading (an empty work
// file then stays), or when the area's names are
// one file to DOS once cut to 79 characters and 8.3, in a folder that is there, or the work file
// alone is a DOS device (then nothing is created; in a missing folder DOS's missing path stands,
// as for any other name). A list that is a DOS device (NUL) is left with no file read or
// written (unchanged), as DOS reaches the device. Every other
// failure ends the program with the run-time failure report; up to the copy back the list is
// untouched, and from then on the work file holds the whole new text. The copy back is
// recorded in `runFile` while it runs. The list is known unchanged since its read just before
// the copy back, and held off other writers over it as far as the host can; a list changed
// meanwhile is done again from its start, a few times, and then left as it is
// (listKeptChanging). One that another program keeps open to write is left for a later pass
// in the first (listLeftForLater), and as it is once that pass's tries find it so too.
// Programs that only read it hold nothing up.
//
// With a batch, a list whose record holds its whole new text is staged instead (`staged`): it
// stays open, read and unwritten, until the batch is committed.
class ListBatch;
RewriteResult rewriteList(const Settings& settings, const AreaRecord& record, std::int16_t area,
                          RunFile& runFile, AreaPass pass = AreaPass::first,
                          ListBatch* batch = nullptr);

// Small lists, committed together: their records go to the run file as one, on the disk with
// one sync; each list, held off other writers and proven as it was read, is written over; all
// of them reach the disk with one batch sync; then the record is cleared. What the lists end as
// is what rewriteList alone makes of each, in the order of the areas; only the syncs are shared.
//
// A list another program wrote since it was read, or keeps open, drops out before the record is
// written: one it wrote is done again at once, alone; one it keeps open is left for the run to
// try again, alone, once the other areas are done. Until the commit, any
// end of the program (a break, a run-time failure, a missing list's stop) commits the staged
// lists first, as the DOS program had written them before it stopped; a crash or a kill leaves
// them as they were.
class ListBatch {
 public:
  explicit ListBatch(RunFile& runFile);
  ~ListBatch();
  ListBatch(const ListBatch&) = delete;
  ListBatch& operator=(const ListBatch&) = delete;

  bool empty() const { return staged_.empty(); }
  // Writes every staged list; gives each one's result, in the order they were staged. A list
  // another program wrote since its read is done again at once, alone; one it keeps open is
  // `listLeftForLater`: the run tries it again, alone, once the other areas are done.
  std::vector<RewriteResult> commit();
  // The results of the commits rewriteList made of its own (a batch full, or a list read twice),
  // in the order the lists were staged, since the last call.
  std::vector<RewriteResult> takeCommitted() { return std::exchange(committed_, {}); }

  // For rewriteList: a list read and built, waiting.
  struct Staged;
  void stage(std::unique_ptr<Staged> list);
  // A staged list, or a work file a staged area made, is this file.
  bool holdsList(const dos::FileIdentity& list) const;
  // A staged list is the file at this DOS name (the entry itself, a link not followed).
  bool holdsListAt(const std::string& dosName) const;
  // Commits now, keeping the results for takeCommitted.
  void commitForLater();
  // While a commit writes: the area whose list is at work, which a failure is told of.
  std::optional<std::int16_t> areaAtWork() const { return areaAtWork_; }

 private:
  std::vector<std::unique_ptr<Staged>> takeStaged();
  std::vector<RewriteResult> writeStaged(std::vector<std::unique_ptr<Staged>>& lists);
  static void commitAtTheEnd(void* batch);

  RunFile& runFile_;
  std::vector<std::unique_ptr<Staged>> staged_;
  std::uint64_t stagedBytes_ = 0;      // their records'
  std::uint64_t stagedWorkBytes_ = 0;  // their work files', not yet on the disk
  std::vector<RewriteResult> committed_;
  std::optional<std::int16_t> areaAtWork_;
};

}  // namespace flbanner
