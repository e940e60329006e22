// The entry function of the table file fuzz target, shared with the replay test of tests/storage,
// which runs the saved findings through it under GCC. Table files are outside input: random and
// mutated rows, BLOB and published-updates files are opened and every row, BLOB chain and log entry
// is read; a row is then inserted, deleted and flushed. An engine error or success is fine; a
// crash, a hang or an allocation beyond what the file holds is a finding.
//
// Input: one byte choosing the file kind, one byte splitting the rest (the rows kind: the rows file
// and its BLOB file), then the files' bytes. Each file is its header image, with the fields that
// tie a file to its engine (checksum, signature, character set, password digest) and the Writing
// byte made valid so that the walk gets past the header checks, then its buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_seed.h"
#include "fuzz_tablefile.h"
#include "noxblobfile.h"
#include "noxpublishfile.h"
#include "noxrowsetfile.h"
#include "noxtables.h"
#include "noxtype.h"

namespace noxfuzz::storagefiles {

using namespace nox;
using noxfuzz::Quietly;

class TFuzzTable : public noxfuzz::TFuzzTableOwner {
public:
  TFuzzTable() {
    AddColumn(u"Name", dtChar, 20);
    AddColumn(u"Photo", dtBlob, 100000);
    AddColumn(u"Amount", dtDecimal, 0);
    FTable.Columns().SetupColumns();
    FTable.SetRowsetRowSize(FTable.Columns().RowsetRowSize());
    FTable.SetBlobBlockSize(64);
    FTable.SetPublishBlockSize(64);
    FRows = std::make_unique<TNOXRowsetManager>(this);
    FBlobs = std::make_unique<TNOXBlobManager>(this);
    FUpdates = std::make_unique<TNOXPublishedUpdatesManager>(this);
  }

  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool) override {
    Blobs().ReadStream(RowVersion, BlockNumber, Stream);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t, TNOXMemoryStream& Stream) override {
    Blobs().WriteStream(RowVersion, BlockNumber, Stream);
    Size = Stream.Size();
  }
  void CheckBlobSize(int32_t BlockNumber, int32_t Size) override { Blobs().CheckStoredSize(BlockNumber, Size); }

  TNOXRowsetManager& Rows() { return *FRows; }
  TNOXBlobManager& Blobs() { return *FBlobs; }
  TNOXPublishedUpdatesManager& Updates() { return *FUpdates; }

private:
  std::unique_ptr<TNOXRowsetManager> FRows;
  std::unique_ptr<TNOXBlobManager> FBlobs;
  std::unique_ptr<TNOXPublishedUpdatesManager> FUpdates;
};

inline void ReadRows(TFuzzTable& T) {
  T.Rows().Open();
  Quietly([&] { T.Blobs().Open(); });
  TNOXRowsetNavigator Navigator(&T.Rows());
  bool Changes = false;
  int32_t Guard = 0;
  for (bool More = Navigator.First(Changes); More && ++Guard < 100000; More = Navigator.Next(Changes)) {
    TNOXRowsetRowValues& Values = Navigator.RowValues();
    for (int32_t i = 0; i < Values.Count(); ++i)
      Quietly([&] {
        if (Values.RowValue(i).Column()->DataType() == dtBlob) Values.RowValue(i).GetBlobStream();
        else (void)Values[i].AsString();
      });
  }
  // A change through the damaged free list and counters, then a flush.
  TNOXRowsetRow Buffer(&T.Rows());
  TNOXRowsetRowValues Values(&T.Rows(), &T.Table().Columns(), false);
  Values.SetRow(&Buffer);
  Values.Clear();
  Values[1].SetAsString(u"fuzz");
  int32_t Number = 0, Counter = 0;
  Navigator.Insert(T.Rows().GetLastVersion(), Values, Number, Counter);
  Navigator.Delete(Values, Number, Counter);
  T.Rows().FlushFile(false);
}

inline void ReadBlobs(TFuzzTable& T, size_t Size) {
  T.Blobs().Open();
  TNOXMemoryStream Stream;
  // Blocks past what the input holds fail alike: walking them all would only slow the search.
  const int32_t Last = std::min(T.Blobs().LastNumber(), int32_t(Size / 64) + 1);
  for (int32_t Number = 1; Number <= Last; ++Number)
    Quietly([&] {
      TNOXChainBlock* Block = T.Blobs().GetBlock(Number, false, 0);
      const int32_t Version = static_cast<TNOXBlobBlock*>(Block)->Version();
      T.Blobs().PutBlock(Block);
      T.Blobs().ReadStream(Version, Number, Stream);
    });
}

inline void ReadUpdates(TFuzzTable& T, size_t Size) {
  T.Updates().Open();
  TNOXMemoryStream Stream;
  int32_t Number = 1;
  while (Number <= T.Updates().LastNumber() && Number <= int32_t(Size / 64) + 1) {
    const int32_t Before = Number;
    Quietly([&] { T.Updates().ReadStream(Number, Stream); });
    if (Number <= Before) break;
  }
}

// Runs one input over the files of T (a new table for each input).
inline void RunOne(TFuzzTable& T, const uint8_t* Data, size_t Size) {
  if (Size < 2) return;
  const uint8_t Kind = Data[0] % 3;
  const size_t Split = std::min<size_t>(Size - 2, size_t(Data[1]) * 16);
  Data += 2;
  Size -= 2;
  Quietly([&] {
    switch (Kind) {
      case 0:
        T.WriteFile(T.Rows(), T.Settings().RowExtension(), Data, Size - Split);
        T.WriteFile(T.Blobs(), T.Settings().BlobExtension(), Data + (Size - Split), Split);
        ReadRows(T);
        break;
      case 1:
        T.WriteFile(T.Blobs(), T.Settings().BlobExtension(), Data, Size);
        ReadBlobs(T, Size);
        break;
      default:
        T.WriteFile(T.Updates(), T.Settings().PublishExtension(), Data, Size);
        ReadUpdates(T, Size);
        break;
    }
  });
}

}  // namespace noxfuzz::storagefiles
