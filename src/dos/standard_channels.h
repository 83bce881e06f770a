// Owns where the ways out of the program find its standard input and output, which every way
// out closes (input first, so that the output device shows what it still holds).
#pragma once

namespace flbanner {

class TextFile;

// The ways out are taken from any layer with no console at hand, so the console that owns the
// channels puts them here while they are open, and takes them back (forget: only if they are
// still the ones in place).
void useStandardChannels(TextFile& input, TextFile& output);
void forgetStandardChannels(const TextFile& input, const TextFile& output);

// For the ways out (dos/program_end.h): closes those of the channels in place that are open.
void closeStandardChannels();

}  // namespace flbanner
