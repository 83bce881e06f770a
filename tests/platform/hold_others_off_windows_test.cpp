// The hold on a list's handle on Windows: while it lasts, the handle's share mode refuses
// another program's open for writing (and no one else's); the handle reads and writes on as
// before; and a file that is not the one read is never held as if it were.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using platform::EntryInfo;
using platform::FileHandle;
using platform::HostOutcome;
using platform::OpenRequest;

constexpr wchar_t kList[] = L"FILES.BBS";

// Another program's open of the list, shared as a DOS emulator's C library shares its files.
HANDLE otherOpen(DWORD access) {
  return ::CreateFileW(kList, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether another program's open for `access` is granted now (and closed again); a refusal
// that is not a sharing violation fails the test.
bool otherOpenGranted(DWORD access) {
  const HANDLE other = otherOpen(access);
  if (other == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    return false;
  }
  ::CloseHandle(other);
  return true;
}

class HeldList : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("FILES.BBS", "ABCDEFGHIJ");
    OpenRequest request;
    request.access = OpenRequest::Access::readWrite;
    request.noFollow = true;
    ASSERT_TRUE(host_.open("FILES.BBS", request, list_).ok());
    ASSERT_EQ(readNext(4), "ABCD");
    ASSERT_TRUE(host_.describe(list_, asRead_).ok());
  }

  void TearDown() override {
    if (list_.isOpen()) {
      EXPECT_TRUE(host_.close(list_).ok());
    }
  }

  std::string readNext(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    EXPECT_TRUE(host_.read(list_, reinterpret_cast<std::uint8_t*>(bytes.data()), count, got).ok());
    bytes.resize(got);
    return bytes;
  }

  EntryInfo described() {
    EntryInfo info;
    EXPECT_TRUE(host_.describe(list_, info).ok());
    return info;
  }

  // The handle reads on from where the read before the hold left it, and writes; on the file
  // that was read.
  void expectTheHandleGoesOn() {
    EXPECT_EQ(readNext(3), "EFG");
    std::size_t put = 0;
    ASSERT_TRUE(host_.writeAt(list_, 0, reinterpret_cast<const std::uint8_t*>("xy"), 2, put).ok());
    EXPECT_EQ(put, 2u);
    ASSERT_TRUE(host_.write(list_, reinterpret_cast<const std::uint8_t*>("!"), 1, put).ok());
    std::string start(8, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(
        host_.readAt(list_, 0, reinterpret_cast<std::uint8_t*>(start.data()), start.size(), got)
            .ok());
    EXPECT_EQ(start.substr(0, got), "xyCDEFG!");
    EXPECT_EQ(described().inode, asRead_.inode);
  }

  void closeList() {
    ASSERT_TRUE(host_.close(list_).ok());
    list_ = FileHandle{};
  }

  testing::TempFolder folder_;
  platform::Host& host_ = platform::nativeHost();
  FileHandle list_;
  EntryInfo asRead_;
};

TEST_F(HeldList, RefusesAnotherWriterUntilItIsClosed) {
  ASSERT_TRUE(host_.holdOthersOff(list_).ok());
  EXPECT_FALSE(otherOpenGranted(GENERIC_WRITE));
  EXPECT_TRUE(otherOpenGranted(GENERIC_READ));
  expectTheHandleGoesOn();
  EXPECT_TRUE(host_.holdOthersOff(list_).ok());
  EXPECT_FALSE(otherOpenGranted(GENERIC_WRITE));
  closeList();
  EXPECT_TRUE(otherOpenGranted(GENERIC_WRITE));
  EXPECT_EQ(folder_.read("FILES.BBS"), "xyCDEFG!IJ");
}

TEST_F(HeldList, IsBusyWhileAnotherHasTheFileOpenForWriting) {
  const HANDLE other = otherOpen(GENERIC_WRITE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(host_.holdOthersOff(list_).outcome, HostOutcome::busy);
  expectTheHandleGoesOn();
  // Not held: the other writer writes on, and a third may open the file.
  DWORD put = 0;
  EXPECT_NE(::WriteFile(other, "Z", 1, &put, nullptr), 0);
  ::CloseHandle(other);
  EXPECT_TRUE(otherOpenGranted(GENERIC_WRITE));
  closeList();
  EXPECT_EQ(folder_.read("FILES.BBS"), "ZyCDEFG!IJ");
}

// The list renamed away and another file put at its name before the hold: the file held is
// the one read (as Windows opens it anew through its handle), or the hold is busy with the
// handle on the file at the name, whose identity is not the one read (as wine opens it anew by
// its name). Never the other file held as if it were the list read.
TEST_F(HeldList, NeverHoldsAnotherFileAsTheOneRead) {
  ASSERT_NE(::MoveFileExW(kList, L"OLD.BBS", 0), 0);
  folder_.write("FILES.BBS", "another file");
  const HostOutcome outcome = host_.holdOthersOff(list_).outcome;
  if (outcome == HostOutcome::done) {
    expectTheHandleGoesOn();
  } else {
    EXPECT_EQ(outcome, HostOutcome::busy);
    EXPECT_NE(described().inode, asRead_.inode);
  }
}

}  // namespace
}  // namespace flbanner
