// Reads through a file's map: what a descriptor wrote shows, a file cut under the map fails the
// read instead of ending the process, and the budget bounds the maps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "noxfilemap.h"

namespace nox {
namespace {

// A file of Size bytes (byte i holds i mod 251) in a fresh temporary folder, open for reading
// and writing; removed afterwards.
class MappedFileTest : public ::testing::Test {
protected:
  MappedFileTest() {
    char Pattern[] = "/tmp/noxmapXXXXXX";
    FFolder = mkdtemp(Pattern);
    FHandle = open((FFolder + "/data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  ~MappedFileTest() override {
    Map.Attach(-1);
    close(FHandle);
    std::system(("rm -rf '" + FFolder + "'").c_str());
  }
  void Fill(int64_t From, int64_t Size) {
    std::vector<uint8_t> Bytes(size_t(Size - From));
    for (int64_t i = From; i < Size; ++i) Bytes[size_t(i - From)] = uint8_t(i % 251);
    ASSERT_EQ(pwrite(FHandle, Bytes.data(), Bytes.size(), From), ssize_t(Bytes.size()));
  }
  // The Count bytes at Offset read through the map; empty when the read failed.
  std::vector<uint8_t> ReadAt(int64_t Offset, size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    if (!Map.Read(Offset, Bytes.data(), Count)) Bytes.clear();
    return Bytes;
  }
  static std::vector<uint8_t> Expected(int64_t Offset, size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (size_t i = 0; i < Count; ++i) Bytes[i] = uint8_t((Offset + int64_t(i)) % 251);
    return Bytes;
  }

  std::string FFolder;
  int FHandle = -1;
  TNOXFileMap Map;
};

TEST_F(MappedFileTest, ReadsFollowWritesAndGrowthButNeverPassTheEnd) {
  Fill(0, 100000);
  Map.Attach(FHandle);
  EXPECT_EQ(ReadAt(4000, 136), Expected(4000, 136));
  EXPECT_TRUE(Map.Mapped());
  // A write through the descriptor shows at once.
  const uint8_t Changed[3] = {7, 8, 9};
  ASSERT_EQ(pwrite(FHandle, Changed, 3, 4000), 3);
  EXPECT_EQ(ReadAt(4000, 3), std::vector<uint8_t>({7, 8, 9}));
  // Bytes past the end are never read, also within the end's page.
  EXPECT_TRUE(ReadAt(99990, 20).empty());
  // The file grows past what was mapped: the map follows.
  Fill(100000, 5000000);
  EXPECT_EQ(ReadAt(4900000, 4096), Expected(4900000, 4096));
  EXPECT_TRUE(ReadAt(-1, 1).empty());
}

TEST_F(MappedFileTest, AFileCutUnderTheMapFailsTheReadInsteadOfTheProcess) {
  Fill(0, 3 << 20);
  Map.Attach(FHandle);
  ASSERT_EQ(ReadAt(100, 8), Expected(100, 8));
  // Another holder cuts the file; this map still takes the old size for true.
  const int Other = open((FFolder + "/data").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(ftruncate(Other, 4096), 0);
  close(Other);
  EXPECT_TRUE(ReadAt(2 << 20, 136).empty());
  EXPECT_EQ(ReadAt(100, 8), Expected(100, 8));
  // Once told, it looks at the size again and fails without touching the map.
  Map.ForgetSize();
  EXPECT_TRUE(ReadAt(2 << 20, 136).empty());
  Fill(4096, 3 << 20);
  EXPECT_EQ(ReadAt(2 << 20, 136), Expected(2 << 20, 136));
}

TEST_F(MappedFileTest, NoMapIsMadeWithoutRoomInTheBudgetAndAMapGivesItsShareBack) {
  Fill(0, 65536);
  const int64_t Before = FileMapBytes();
  const int64_t Budget = FileMapBudget();
  SetFileMapBudget(0);
  Map.Attach(FHandle);
  EXPECT_TRUE(ReadAt(0, 16).empty());
  EXPECT_FALSE(Map.Mapped());
  SetFileMapBudget(Budget);
  EXPECT_EQ(ReadAt(0, 16), Expected(0, 16));
  EXPECT_GT(FileMapBytes(), Before);
  Map.Attach(-1);
  EXPECT_EQ(FileMapBytes(), Before);
  EXPECT_TRUE(ReadAt(0, 16).empty());
}

TEST_F(MappedFileTest, AFileLargerThanTheBoundIsNeverMappedAndAGrowingOneDropsItsMap) {
  Fill(0, 1 << 20);
  Map.Attach(FHandle);
  ASSERT_EQ(ReadAt(1000, 16), Expected(1000, 16));
  ASSERT_TRUE(Map.Mapped());
  // The file grows past the bound (sparse: no disk taken): a read past the map drops it.
  ASSERT_EQ(ftruncate(FHandle, MaxMappedFileBytes + 4096), 0);
  EXPECT_TRUE(ReadAt(MaxMappedFileBytes, 16).empty());
  EXPECT_FALSE(Map.Mapped());
  EXPECT_TRUE(ReadAt(1000, 16).empty());
  // Cut back under the bound, it is mapped again.
  ASSERT_EQ(ftruncate(FHandle, 1 << 20), 0);
  Map.ForgetSize();
  EXPECT_EQ(ReadAt(1000, 16), Expected(1000, 16));
  EXPECT_TRUE(Map.Mapped());
}

TEST_F(MappedFileTest, AMapReachingPastTheBoundIsDroppedOnceTheFileIsSeenPastIt) {
  // Just under the bound, the file is mapped with room to grow: the map reaches past the bound.
  ASSERT_EQ(ftruncate(FHandle, MaxMappedFileBytes - 4096), 0);
  Fill(0, 4096);
  const int64_t Before = FileMapBytes();
  Map.Attach(FHandle);
  ASSERT_EQ(ReadAt(1000, 16), Expected(1000, 16));
  ASSERT_GT(FileMapBytes() - Before, MaxMappedFileBytes);
  // Another holder grows it past the bound, within what was mapped: once its size is looked at
  // again, no byte is read through the map and the map's share of the budget is given back.
  const int Other = open((FFolder + "/data").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(ftruncate(Other, MaxMappedFileBytes + 4096), 0);
  close(Other);
  Map.ForgetSize();
  EXPECT_TRUE(ReadAt(MaxMappedFileBytes, 16).empty());
  EXPECT_TRUE(ReadAt(1000, 16).empty());
  EXPECT_FALSE(Map.Mapped());
  EXPECT_EQ(FileMapBytes(), Before);
}

}  // namespace
}  // namespace nox
