// Text channels over memory, and a terminal whose keys come from the fuzzer's bytes, so that
// the targets touch no disk and no terminal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "console/terminal.h"
#include "dos/program_end.h"
#include "dos/text_file.h"

namespace flbanner::fuzzing {

class MemoryChannel : public TextChannel {
 public:
  explicit MemoryChannel(std::string input = {}, std::size_t chunk = 1 << 20)
      : input_(std::move(input)), chunk_(chunk) {}
  int read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override {
    got = std::min({capacity, chunk_, static_cast<std::size_t>(input_.size() - position_)});
    std::memcpy(buffer, input_.data() + position_, got);
    position_ += got;
    return 0;
  }
  int write(const std::uint8_t* bytes, std::size_t count) override {
    output.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
  }
  std::string output;

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::size_t chunk_;
};

// Thrown where the program would end, so that a target can go on with the next input.
struct ProgramEnded {
  int status;
};

inline void throwProgramEnded(int status) { throw ProgramEnded{status}; }

class FuzzTerminal : public Terminal {
 public:
  FuzzTerminal(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool hasKeyboard() const override { return true; }
  void present(Screen& screen) override { screen.markPresented(); }
  void beep() override {}
  KeyWait waitForKey(KeyPress& key, KeyWaitFor) override {
    if (position_ >= size_) return KeyWait::noKeyboard;
    key.character = data_[position_++];
    if (key.character == 0 && position_ < size_) key.scanCode = data_[position_++];
    return KeyWait::pressed;
  }
  void sleep(int) override {}
  bool breakRequested() override { return false; }
  void restore() override {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace flbanner::fuzzing
