// DOS text reading: lines, numbers and the run-wise line copy, against the byte-at-a-time rules.
#include <cstdlib>

#include "dos/io_failure.h"
#include "memory_channel.h"
#include "support/line_copy_reference.h"

using namespace flbanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bufferSize = 1 + data[0] % 17;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  takeIoFailure();

  // Lines through readString and skipLine.
  fuzzing::MemoryChannel lineSource(input, bufferSize);
  TextFile lines(bufferSize);
  lines.assignDevice(lineSource, "input");
  lines.openRead();
  for (int guard = 0; !lines.atEof() && guard < 100000; ++guard) {
    while (!lines.atEol()) {
      if (lines.readString().length() > Text::kMaxLength) std::abort();
    }
    lines.skipLine();
  }

  // Numbers until the data ends or one is malformed.
  fuzzing::MemoryChannel numberSource(input, bufferSize);
  TextFile numbers(bufferSize);
  numbers.assignDevice(numberSource, "input");
  numbers.openRead();
  for (int guard = 0; !numbers.atEof() && pendingFailure() == 0 && guard < 100000; ++guard) {
    numbers.readInteger();
  }
  takeIoFailure();

  // The run-wise copy must give what the character loop gives.
  fuzzing::MemoryChannel fastSource(input, bufferSize), slowSource(input, bufferSize);
  fuzzing::MemoryChannel fastSink, slowSink;
  TextFile fastIn(bufferSize), fastOut(bufferSize), slowIn(bufferSize), slowOut(bufferSize);
  fastIn.assignDevice(fastSource, "input");
  fastOut.assignDevice(fastSink, "output");
  slowIn.assignDevice(slowSource, "input");
  slowOut.assignDevice(slowSink, "output");
  fastIn.openRead();
  fastOut.openWrite();
  slowIn.openRead();
  slowOut.openWrite();
  const std::int64_t copied = fastIn.copyLinesTo(fastOut);
  const std::int64_t counted = testing::copyLinesOneByOne(slowIn, slowOut);
  if (fastSink.output != slowSink.output || copied != counted || pendingFailure() != 0) {
    std::abort();
  }
  return 0;
}
