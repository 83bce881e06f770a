#include "dos/standard_channels.h"

#include "dos/text_file.h"

namespace flbanner {
namespace {

// Process-wide because a way out is taken from any layer, where the console that owns the
// channels is not at hand.
TextFile* gStandardInput = nullptr;
TextFile* gStandardOutput = nullptr;

}  // namespace

void useStandardChannels(TextFile& input, TextFile& output) {
  gStandardInput = &input;
  gStandardOutput = &output;
}

void forgetStandardChannels(const TextFile& input, const TextFile& output) {
  if (gStandardInput != &input || gStandardOutput != &output) return;
  gStandardInput = nullptr;
  gStandardOutput = nullptr;
}

void closeStandardChannels() {
  for (TextFile* channel : {gStandardInput, gStandardOutput}) {
    if (channel != nullptr && channel->isOpen()) channel->close();
  }
}

}  // namespace flbanner
