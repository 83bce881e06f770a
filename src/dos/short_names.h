// The short names a DOS emulator shows for the entries of a host folder, so that a DOS name
// stored by a program inside the emulator (C:\FILEAR~1\) finds its host entry
// (File Areas Long).
//
// The rule is DOSBox 0.74's: a name is upper-cased and its blanks are dropped; one whose part
// before the first dot is longer than eight characters, whose extension is longer than three,
// that lost blanks, or whose result another entry already shows, gets an alias instead: its
// first characters, "~" and a number, and the last extension cut to three characters. The
// number is one more than that of the last alias (in the order of alias names) that shares the
// same first characters, so entries are numbered in the order they are listed: the host's
// directory order, in which the emulator reads the folder too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flbanner::dos {

// One short name for each name, given in the host's directory order.
std::vector<std::string> emulatorShortNames(const std::vector<std::string>& names);

// Whether a DOS name component has the form of an alias: "~" and digits in its first part.
bool looksLikeAlias(std::string_view component);

}  // namespace flbanner::dos
