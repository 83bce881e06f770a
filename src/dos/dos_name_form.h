// The form DOS gives a name component before it asks the drive for it, as DOSBox 0.74 makes
// it: letters upper-cased, blanks dropped, the part before the dot cut to eight characters and
// the extension to three (DOWNLOADS is DOWNLOAD, sffiles.1234 is SFFILES.123), and a trailing
// dot dropped (Files. is FILES). DOS rejects a component with a second dot or with a character
// outside its set (a=b, a[b], most bytes above 0x7F); such a name has no DOS form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace flbanner::dos {

// The component's DOS form; none when DOS rejects it, or when it is empty or only dots (those
// stand for folders, see levelsUp).
std::optional<std::string> dosForm(std::string_view component);

// The length of the component in the form DOS builds a full name from: dosForm's, but a
// trailing dot kept (FILES. is six characters); a component without a DOS form counts as given.
std::size_t dosFormLength(std::string_view component);

// Whether DOS rejects the component for a character outside its set (rather than for a second
// dot).
bool holdsCharacterDosRejects(std::string_view component);

// How many folders up a component of dots leads, as DOS reads it once blanks are dropped: "."
// none, ".." one, "..." two, and so on; none for any other component.
std::optional<int> levelsUp(std::string_view component);

}  // namespace flbanner::dos
