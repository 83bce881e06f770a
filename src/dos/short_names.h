// A host folder as a DOS emulator shows it: the short name of each entry, and the entry that
// opening a DOS name reaches, so that a name stored by a program inside the emulator
// (C:\FILEAR~1\) finds the host entry the program meant (File Areas Long).
//
// The rule is DOSBox 0.74's drive cache. It reads a folder once, in the host's directory order,
// "." and ".." first, and names each entry in turn: the name is upper-cased and its blanks are
// dropped. When the part from the first dot on is longer than four characters, leading dots go
// too. An entry keeps that name unless blanks were dropped, the extension was too long, the part
// before the first dot is over eight characters, or an entry named before it already shows the
// name (a trailing dot left out in that comparison); then it gets an alias: its first characters,
// "~" and a number (six characters and ~1 to ~9, five and ~10 on), and its last extension cut to
// three. A trailing dot is dropped from what is shown (Files. shows as FILES).
//
// The number comes from the aliases given so far, kept sorted by name: a binary search for one
// whose first characters the name shares (as many as stand before the alias's "~", or more when
// the name's first part is longer than the alias's start and number together), then a step
// forward over the next aliases while they share them too; the number is one more than the last
// one met, or 1. As the aliases' name order is not that of their numbers, the search can miss
// or reuse a number: two entries may show one short name (FILES~10 twice), and a real name
// spelt like an alias takes part only when it was not given as an alias itself.
//
// Opening a name is a binary search over all short names in name order (entries with equal
// names in the order they were read), so of two entries showing one name the emulator opens the
// one that search meets. A name the search misses that has Wine's shape (a "~" fifth and no dot
// in the three characters after it) is then looked for among the Wine short forms of the host
// names (wineShortName), the entries taken in the same name order, "." and ".." among them; no
// listing shows that form. So _~~~~2VB, the form of ".", is the folder itself and __~~~Y4D, the
// form of "..", its parent, unless an entry met before them has that form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flbanner::dos {

// The short form Wine gives a host name, which the emulator's open also finds: up to four
// characters before the extension (characters DOS cannot hold become "_"), "~" to make five,
// three characters of a 15-bit hash of the whole name, and up to three characters of the
// extension after the last dot that is neither first nor last ("File Areas Long" is FILE~NLM).
// The hash takes each byte as DOSBox's C library lower-cases it (glibc's tolower of a signed
// char): byte FF is EOF there, -1, and is hashed so ("Y\xFF long name" is Y__L~HII).
std::string wineShortName(std::string_view hostName);

class EmulatorFolder {
 public:
  // The folder's entries (without "." and "..") in the host's directory order.
  explicit EmulatorFolder(const std::vector<std::string>& namesInDirectoryOrder);

  // The short name the emulator shows for an entry, by its place in the list given.
  const std::string& shortName(std::size_t entry) const { return shortNames_[entry + kDots]; }

  // The entry that opening `dosName` reaches: an upper-case name as DOS hands it to the drive.
  std::optional<std::size_t> opens(std::string_view dosName) const;
  // The folders up (0 for ".", 1 for "..") when opening `dosName` reaches one of the folder's
  // own dot entries instead, as their Wine forms _~~~~2VB and __~~~Y4D do.
  std::optional<int> opensDots(std::string_view dosName) const;

  // Every entry that shows `dosName`, in directory order: more than one when the emulator gave
  // the name twice.
  std::vector<std::size_t> showing(std::string_view dosName) const;

 private:
  static constexpr std::size_t kDots = 2;  // "." and "..", read before the entries
  // The index into shortNames_ that opening `dosName` reaches, the dot entries included.
  std::optional<std::size_t> reached(std::string_view dosName) const;
  std::vector<std::string> shortNames_;
  std::vector<std::string> hostNames_;  // "." and "..", then the entries as given
  std::vector<std::size_t> byName_;  // indexes into shortNames_ in the order of the names
};

}  // namespace flbanner::dos
