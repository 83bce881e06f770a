// A disk file taking part in a rewrite that no crash may lose: the list, read and then written
// over in place, and its work file, a scratch file of this program's own. The text rules stay
// those of TextFile (text()); this type adds what the rewrite needs of the disk: opens that
// never follow or empty what they must not, the identity of the open file, copies inside the
// host, and syncs.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/dos_files.h"
#include "dos/text_file.h"

namespace flbanner {

class RewriteFile {
 public:
  explicit RewriteFile(std::size_t bufferSize = TextFile::kDefaultBufferSize) : text_(bufferSize) {}

  TextFile& text() { return text_; }
  void assign(std::string_view name) { text_.assign(name); }
  const std::string& name() const { return text_.name(); }
  const std::string& hostPath() const { return text_.hostPath(); }
  const std::string& notice() const { return text_.notice(); }
  dos::Refusal refusal() const { return text_.refusal(); }

  // Creates the file as a scratch file of this program's own (dos::createScratch), open for
  // writing and, with copyFrom, for reading. Returns false, with no failure recorded and
  // nothing touched, when the entry at the name is `mustNotBe`; notice() then says why.
  bool openScratch(const dos::FileIdentity* mustNotBe);
  // Opens the file for reading as openRead does, on a handle that beginOverwrite can later
  // write through when the host allows it.
  void openForRewrite();
  // The file opened by openForRewrite, whose identity was `expected` when it was read, becomes
  // a file being written over from its start: on the same handle when it can be written, else
  // reopened by name (openReplacing). The read-only attribute is honoured.
  void beginOverwrite(const dos::FileIdentity& expected);
  // Opens the file for writing, as it stands, when its name still leads to `expected`
  // (dos::openToReplace); otherwise access denied (5) with refusal() saying why.
  void openReplacing(const dos::FileIdentity& expected);
  // Being written over: the first `size` bytes of `source`, a disk file, go over the start of
  // this one, inside the host where it can. A file rewritten at its own size keeps its blocks,
  // so putting it on the disk costs no change of its size.
  void copyFrom(RewriteFile& source, std::uint64_t size);
  // Writes bytes over earlier output at this offset from the start of the file, after handing
  // on what the buffer holds. Later writes still go to the end.
  void overwriteAt(std::uint64_t offset, std::string_view bytes);
  // Hands on what the buffer holds and has the file's data put on the disk.
  void syncToDisk();
  // The open file as the host knows it; a failure is recorded.
  dos::FileIdentity identity();

 private:
  TextFile text_;
};

// The end of every copy back, in the run and in the recovery of a cut-off one: the list,
// being written over, gets the first `size` bytes of the work file and ends there, its text
// reaches the disk, and both files are closed. Every failure ends the program with the
// run-time failure report; the work file then still holds the whole text.
void copyBackAndClose(RewriteFile& list, RewriteFile& work, std::uint64_t size);

}  // namespace flbanner
