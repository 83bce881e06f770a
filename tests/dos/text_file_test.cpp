/*
 * Checks buffered text files: how lines, characters and integers are read, how text is written,
 * copied and overwritten, and which failure codes result. A file is assigned a name or a device,
 * then opened for reading or writing; CR ends a line and Ctrl-Z ends the text. Most tests run with
 * tiny buffers too, so that a line end or a number is split between two fills. The failure code is
 * shared by all files, and while one is pending, reads and writes do nothing.
 */
#include "dos/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/io_failure.h"
#include "dos/rewrite_file.h"
#include "support/line_copy_reference.h"
#include "support/no_pending_failure.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using testing::TempFolder;

class TextFileTest : public testing::NoPendingFailure {
 protected:
  TempFolder folder_;
};

// Reads every line the way the list rewrite does: pass the line's bytes, then skipLine.
std::vector<std::string> readLines(const std::string& bytes, std::size_t bufferSize) {
  TempFolder folder;
  folder.write("LIST.TXT", bytes);
  TextFile file(bufferSize);
  file.assign("LIST.TXT");
  file.openRead();
  std::vector<std::string> lines;
  // Testing for the end before each line keeps a final CR LF from adding an empty line. The inner
  // loop is needed because readString gives at most 255 bytes, so a line of 300 takes two rounds.
  // No failure may be pending here: atEof and atEol would both answer false and the loops would
  // not end.
  while (!file.atEof()) {
    std::string line;
    while (!file.atEol()) line += file.readString().str();
    lines.push_back(line);
    file.skipLine();
  }
  file.close();
  return lines;
}

TEST_F(TextFileTest, LineRulesHoldForEveryBufferSize) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB\n", {"A\nB\n"}},                     // LF alone is data
      {std::string("A\r\r\nB"), {"A", "", "B"}},  // A CR CR LF B: three lines
      {"A\r\nB\032C\r\nD\r\n", {"A", "B"}},       // nothing past a Ctrl-Z
      {"A\r\nB", {"A", "B"}},                     // last line without CR
      {"A\rB", {"A", "B"}},                       // CR alone ends a line
      {"A\r\n\n", {"A", "\n"}},                   // only one LF goes with the CR
      {"\r\n", {""}},
      {"", {}},
      {"\032A\r\n", {}},
      {std::string(300, 'x') + "\r\nY", {std::string(300, 'x'), "Y"}},
  };
  // With a buffer of one byte, CR and LF are never in the buffer together; 65536 holds each case
  // whole.
  for (const std::size_t bufferSize : {1u, 2u, 3u, 7u, 128u, 65536u}) {
    for (const Case& c : cases) {
      EXPECT_EQ(readLines(c.bytes, bufferSize), c.lines)
          << "bytes \"" << c.bytes << "\" buffer " << bufferSize;
    }
  }
}

// The run-wise copy against the byte-at-a-time loop it stands for; and passing the lines that
// go out as they stand, then writing what is owed and copying the rest, against the same.
TEST_F(TextFileTest, CopyLinesMatchesCopyingCharacterByCharacter) {
  // More than 255 rounds of sixteen bytes; in the second, every CR at the same place of its
  // sixteen.
  std::string manyLines, sixteens;
  // Counting from 1000 keeps every line the same length. A line of manyLines has 18 bytes, 5400 in
  // all or 337 full rounds of sixteen; a line of sixteens has exactly 16, with its CR at index 14
  // each time.
  for (int i = 0; i < 300; ++i) {
    manyLines += "FILE" + std::to_string(1000 + i) + ".ZIP  12\r\n";
    sixteens += "FILE" + std::to_string(1000 + i) + ".ZIP 1\r\n";
  }
  const std::string inputs[] = {"",
                                "A\r\nB\r\n",
                                "A\nB",
                                "A\rB\r",
                                "A\r\r\nB",
                                "A\r\n\n",
                                "\r\n\r\n\r",
                                "A\r\nB\032C\r\n",
                                "A\r\032",
                                "\x1A",
                                "x\r",
                                std::string(300, 'y') + "\r\n" + std::string(70, 'z'),
                                "a\rb\nc\r\nd\r\re\n\rf",
                                manyLines,
                                sixteens,
                                manyLines + "tail",
                                manyLines + "\032",
                                manyLines + "lone\rCR\r\n" + manyLines,
                                manyLines.substr(0, 2000) + "\r" + manyLines.substr(2000),
                                std::string(15, 'p') + "\rq\r\n",
                                std::string(16, 'p') + "\r\nq\r\n"};
  for (const std::size_t bufferSize : {1u, 2u, 3u, 5u, 64u, 65536u}) {
    for (const std::string& input : inputs) {
      const std::string what = input.substr(0, 40) + " (" + std::to_string(input.size()) +
                               " bytes), buffer " + std::to_string(bufferSize);
      folder_.write("IN", input);
      TextFile in(bufferSize), out(bufferSize);
      in.assign("IN");
      out.assign("FAST");
      in.openRead();
      out.openWrite();
      const std::int64_t lines = in.copyLinesTo(out);
      out.close();

      // Opening again without a close starts over at the first byte, so all three ways read the
      // same input.
      in.openRead();
      out.assign("SLOW");
      out.openWrite();
      const std::int64_t counted = testing::copyLinesOneByOne(in, out);
      out.close();

      in.openRead();
      out.assign("PASSED");
      out.openWrite();
      const TextFile::LinesPassed passed = in.passLinesAsTheyStand();
      // readPosition is where the passing stopped, and must be read before copyLinesTo moves it
      // on. The output is then the input up to there, the owed text and the copied rest, and the
      // two line counts add up to the whole.
      out.writeString(input.substr(0, in.readPosition()));
      out.writeString(passed.owed);
      const std::int64_t passedLines = passed.lines + in.copyLinesTo(out);
      out.close();
      // With a failure pending, reads and writes would have done nothing, and equal files would
      // prove nothing.
      ASSERT_EQ(pendingFailure(), 0);
      EXPECT_EQ(folder_.read("FAST"), folder_.read("SLOW")) << what;
      EXPECT_EQ(lines, counted) << what;
      EXPECT_EQ(folder_.read("PASSED"), folder_.read("SLOW")) << what;
      EXPECT_EQ(passedLines, counted) << what;
      // wholeFile may be true only if the copy equals the input. A lone CR goes out as CR LF, so
      // an input holding one must give false, while "A" and "B" each ended by CR LF give true.
      EXPECT_EQ(passed.wholeFile, folder_.read("SLOW") == input) << what;
    }
  }
}

// Every block a read tap sees is the file's bytes where it says they are, and from the block at
// hand when the tap is set to the file's end (or the Ctrl-Z's block) none is left out.
TEST_F(TextFileTest, AReadTapSeesEveryBlockReadFromTheOneAtHand) {
  // Collects the blocks a tap is given. A block is added to `seen` only if it starts just where
  // the last one ended, so a gap leaves `seen` short and the check of its end fails. `inPlace`
  // stays false after the first block that differs from the file at its stated position.
  struct Blocks final : ReadTap {
    std::string seen;  // the bytes from `start`, as the blocks gave them
    std::uint64_t start = 0;
    bool inPlace = true;
    std::string file;
    void takenFromDisk(std::uint64_t position, const std::uint8_t* bytes,
                       std::size_t count) override {
      const std::string block(reinterpret_cast<const char*>(bytes), count);
      inPlace = inPlace && file.compare(position, count, block) == 0;
      if (seen.empty()) start = position;
      if (position == start + seen.size()) seen += block;
    }
  };
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "FILE" + std::to_string(i) + ".ZIP  a file\r\n";
  const std::string inputs[] = {lines, lines + "\x1A" + lines};
  for (const std::size_t bufferSize : {1u, 7u, 4096u, 65536u}) {
    for (const std::string& input : inputs) {
      const std::string what =
          std::to_string(input.size()) + " bytes, buffer " + std::to_string(bufferSize);
      folder_.write("IN", input);
      TextFile in(bufferSize), out(bufferSize);
      in.assign("IN");
      out.assign("OUT");
      in.openRead();
      out.openWrite();
      // Passes FILE0 to FILE99, so that the tap is set in the middle of the file, with reading at
      // FILE100.ZIP.
      for (int line = 0; line < 100; ++line) in.skipLine();
      Blocks blocks;
      blocks.file = input;
      in.tapReads(&blocks);
      in.copyLinesTo(out);
      ASSERT_EQ(pendingFailure(), 0);
      EXPECT_TRUE(blocks.inPlace) << what;
      // From the block at hand when the tap was set, at or before where reading stood then.
      EXPECT_LE(blocks.start, lines.find("FILE100.ZIP")) << what;
      // Without a Ctrl-Z the rounded value lies past the input, and the input's size is the end.
      // With one, at offset lines.size(), the end is that of the block holding it: lines has 64890
      // bytes, so with a buffer of 4096 the block starts at 61440 and ends at 65536.
      const std::size_t end =
          std::min(input.size(), lines.size() / bufferSize * bufferSize + bufferSize);
      EXPECT_EQ(blocks.start + blocks.seen.size(), end) << what;
      EXPECT_EQ(in.bytesHeld(end - 1, end), input.substr(end - 1, 1)) << what;
      // One byte of this range is held and the next is not: a range is given whole or not at all.
      EXPECT_EQ(in.bytesHeld(end - 1, end + 1), std::nullopt) << what;
      in.close();
      out.close();
    }
  }
}

class RecordingChannel : public TextChannel {
 public:
  // Sets got to 0 and returns 0: no bytes and no failure.
  int read(std::uint8_t*, std::size_t, std::size_t& got) override { return got = 0, 0; }
  int write(const std::uint8_t* bytes, std::size_t count) override {
    received.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
  }
  std::string received;
};

TEST_F(TextFileTest, CopiesToADeviceHandTheirBytesOnBeforeReturning) {
  folder_.write("IN", "a\rb\r\n\032c");
  // Declared before `out`, so that it outlives the file that writes to it.
  RecordingChannel device;
  TextFile out;
  out.assignDevice(device, "screen");
  out.openWrite();
  TextFile in;
  in.assign("IN");
  in.openRead();
  in.copyLinesTo(out);
  // `out` is still open, so copyLinesTo itself must have handed the bytes on. The lone CR became
  // CR LF, and the Ctrl-Z stopped the copy before "c".
  EXPECT_EQ(device.received, "a\r\nb\r\n");
}

TEST_F(TextFileTest, OverwriteAtReplacesEarlierBytesOnly) {
  // Bytes the buffer still holds are changed there, with nothing handed on early; others on
  // the disk.
  struct Case {
    std::size_t bufferSize;
    std::uint64_t handedOnAfterTheOverwrite;
  };
  // The text written first is 14 bytes, with the digit at offset 7. A buffer of 4 has already let
  // that offset go to the disk, and after the overwrite all 14 bytes are handed on, including the
  // 2 beyond the third full buffer. The default buffer still holds everything, so the count stays
  // 0.
  for (const Case c : {Case{4, 14}, Case{TextFile::kDefaultBufferSize, 0}}) {
    SCOPED_TRACE(c.bufferSize);
    const std::string name = "OUT" + std::to_string(c.bufferSize);
    RewriteFile file(c.bufferSize);
    file.assign(name);
    ASSERT_TRUE(file.openScratch(nullptr));
    file.text().writeString("header 0\r\nrest");
    file.overwriteAt(7, "9");
    EXPECT_EQ(file.text().bytesWritten(), c.handedOnAfterTheOverwrite);
    // Writing goes on at the end of the text, not behind the overwritten byte.
    file.text().writeString(" more");
    file.text().close();
    EXPECT_EQ(folder_.read(name), "header 9\r\nrest more");
  }
}

TEST_F(TextFileTest, ReadStringTakesAtMost255AndLeavesTheStopByte) {
  folder_.write("F", std::string(300, 'x') + "\r\n");
  TextFile file(16);
  file.assign("F");
  file.openRead();
  EXPECT_EQ(file.readString().length(), 255u);
  EXPECT_EQ(file.readString().length(), 45u);
  EXPECT_TRUE(file.atEol());
  // At a line end readString gives an empty text and does not move, so a reading loop needs
  // skipLine or readChar to get on.
  EXPECT_EQ(file.readString(), Text(""));
  EXPECT_EQ(file.readChar(), '\r');
}

TEST_F(TextFileTest, ReadCharPassesCtrlZAndGivesCtrlZAtTheEnd) {
  folder_.write("F", "\032A");
  TextFile file;
  file.assign("F");
  file.openRead();
  EXPECT_TRUE(file.atEof());
  // readChar steps over a Ctrl-Z in the file, though atEof is true there. At the real end it gives
  // the same character without a failure, so the character alone does not tell the two apart.
  EXPECT_EQ(file.readChar(), kCtrlZ);
  EXPECT_FALSE(file.atEof());
  EXPECT_EQ(file.readChar(), 'A');
  EXPECT_TRUE(file.atEof());
  EXPECT_EQ(file.readChar(), kCtrlZ);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(TextFileTest, ReadInteger) {
  struct Case {
    std::string bytes;
    std::int32_t value;
    int failure;
  };
  // Blanks, tabs and line ends before a number are skipped, and finding no number before the end
  // gives 0 without a failure. Hex digits fill the 32 bits as they are, so $FFFFFFFF is -1, while
  // decimal 2147483648 is one too many and gives 106. In the last case the 32nd byte is the '1',
  // so the '2' is not converted.
  const Case cases[] = {
      {"12", 12, 0},
      {"  +12", 12, 0},
      {"\t\r\n-7", -7, 0},
      {"$1F", 31, 0},
      {"$1f", 31, 0},
      {"-$1", -1, 0},
      {"$FFFFFFFF", -1, 0},
      {"2147483647", 2147483647, 0},
      {"2147483648", 0, 106},
      {"$100000000", 0, 106},
      {"12ab", 0, 106},
      {"-", 0, 106},
      {"+", 0, 106},
      {"$", 0, 106},
      {"1.5", 0, 106},
      {"   \r\n  ", 0, 0},
      {"", 0, 0},
      {"\0325", 0, 0},
      {"12\03234", 12, 0},
      // Only the first 32 bytes of a token are converted.
      {std::string(31, '0') + "12", 1, 0},
  };
  for (const Case& c : cases) {
    folder_.write("N", c.bytes);
    TextFile file(4);
    file.assign("N");
    file.openRead();
    EXPECT_EQ(file.readInteger(), c.value) << c.bytes;
    // Taking the code also clears it; left pending, it would stop the reads of the next case.
    EXPECT_EQ(takeIoFailure(), c.failure) << c.bytes;
    file.close();
  }
}

TEST_F(TextFileTest, ReadIntegerCrossesLineEnds) {
  folder_.write("N", "5 \r\n9\r\n" + std::string(31, '0') + "123 7");
  TextFile file;
  file.assign("N");
  file.openRead();
  EXPECT_EQ(file.readInteger(), 5);
  EXPECT_EQ(file.readInteger(), 9);
  EXPECT_EQ(file.readInteger(), 1);  // the rest of the long token is dropped
  EXPECT_EQ(file.readInteger(), 7);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(TextFileTest, WritesEndLinesWithCrLfAndAddNothing) {
  TextFile file(3);
  file.assign("OUT.TXT");
  file.openWrite();
  file.writeString("Name");
  file.writeEol();
  file.writeInteger(-32768);
  file.writeChar(' ');
  // Any value but 0 is written as TRUE, and no blank is put between two values.
  file.writeBool(2);
  file.writeBool(0);
  file.writeEol();
  file.close();
  EXPECT_EQ(pendingFailure(), 0);
  EXPECT_EQ(folder_.read("OUT.TXT"), "Name\r\n-32768 TRUEFALSE\r\n");
}

TEST_F(TextFileTest, APendingFailureStopsReadsAndWritesButNotOpensAndCloses) {
  folder_.write("IN", "12\r\nline\r\n");
  TextFile in;
  in.assign("IN");
  in.openRead();
  TextFile out;
  out.assign("OUT");
  out.openWrite();
  recordFailure(2);

  // With a failure pending, both tests answer false whatever the file holds, and each read gives
  // its empty value: Ctrl-Z, an empty text or 0.
  EXPECT_FALSE(in.atEof());
  EXPECT_FALSE(in.atEol());
  EXPECT_EQ(in.readChar(), kCtrlZ);
  EXPECT_EQ(in.readString(), Text(""));
  EXPECT_EQ(in.readInteger(), 0);
  in.skipLine();
  out.writeString("lost");
  out.writeEol();
  EXPECT_EQ(pendingFailure(), 2);

  in.openRead();  // opens run regardless, and restart at the first byte
  out.close();
  // The close kept the code as it was. Only taking it lets the next read work, and the text
  // written meanwhile is lost, not held back for later.
  EXPECT_EQ(takeIoFailure(), 2);
  EXPECT_EQ(in.readInteger(), 12);
  EXPECT_EQ(folder_.read("OUT"), "");
}

TEST_F(TextFileTest, MisuseRecordsTheDosCodes) {
  TextFile unnamed;
  unnamed.openRead();
  // Each code is taken before the next misuse, since a pending one would keep a read or write from
  // recording its own.
  EXPECT_EQ(takeIoFailure(), 102);

  folder_.write("F", "x");
  TextFile file;
  file.assign("F");
  file.close();
  EXPECT_EQ(takeIoFailure(), 103);
  file.readChar();
  EXPECT_EQ(takeIoFailure(), 104);
  file.openRead();
  file.writeChar('x');
  EXPECT_EQ(takeIoFailure(), 105);
}

TEST_F(TextFileTest, ReopeningWritesOutWhatTheBufferHolds) {
  TextFile file(64);
  file.assign("WORK");
  file.openWrite();
  file.writeString("header");
  file.writeEol();
  // The 8 bytes written do not fill the buffer of 64, so only this reopening can bring them to the
  // disk before the read.
  file.openRead();
  EXPECT_EQ(file.readString(), Text("header"));
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(TextFileTest, AssignCutsNamesAt79Characters) {
  TextFile file;
  file.assign(std::string(100, 'n'));
  // No open is needed to see the cut: assign itself makes it.
  EXPECT_EQ(file.name(), std::string(79, 'n'));
}

}  // namespace
}  // namespace flbanner
