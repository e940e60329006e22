// Damaged table files through the whole maintenance loop: real rows, index and BLOB files of a
// table with a key, a plain index and a BLOB column are damaged as the input says, then opened and
// read, verified, repaired, written and read again. A failing step is fine as an engine error; a
// crash is not, and neither is a repair that answers success but leaves anything to find: after it,
// VERIFY finds nothing, every row and BLOB reads, rows can be inserted, changed and deleted, and
// VERIFY still finds nothing, also after the table is opened again. A repair that took the files over
// for the catalog's structure (a header's checksum damaged) kept the index file it found whole.
//
// Input: a byte of BLOB sizes for the writes, then damage steps of 6 bytes each (at most 16):
//   kind/file byte: bits 0-1 the file (0 rows, 1 index, 2 and 3 BLOB), bits 2-4 the damage
//   offset: 3 bytes (little-endian, taken modulo the file's size)
//   value: 2 bytes (little-endian)
// Damages: 0 a byte XORed with the value (never 0), 1 a 32-bit value (the 16 bits sign-extended)
// written, 2 the file cut at the offset, 3 the file extended by 1 to 8,192 zero bytes, 4 a header
// field (offset modulo 56) set to the value, 5 four bytes copied from the value's offset, 6 one byte
// set to the value's low byte, 7 the file extended by 1 to 4,096 bytes of the value's low byte.
#include <algorithm>
#include <cstdio>
#include <string>

#include "fuzz_database.h"
#include "fuzz_seed.h"
#include "fuzz_stock.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtablemgr.h"

using namespace nox;
using noxfuzz::TFuzzDatabase;
using noxfuzz::TFuzzSession;
using noxfuzz::stock::Insert;
using noxfuzz::stock::ReadRows;
using noxfuzz::stock::TRow;

namespace {

constexpr size_t StepSize = 6;
constexpr size_t MaxRepairSteps = 16;

// The session, its database and the table "Stock" with the pristine images of its files.
struct TRepairWorld {
  TFuzzSession Session;
  TFuzzDatabase Database{Session};
  TNOXBaseTable& Stock = noxfuzz::stock::AddStock(Database);
  std::vector<String> Paths;
  std::vector<std::string> Images;
};

void CloseTables(TRepairWorld& W) { noxfuzz::stock::CloseTables(W.Database); }

// VERIFY of the table opened shared: whether it found anything (the findings are printed).
bool VerifyFinds(TRepairWorld& W) {
  TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltShared);
  W.Session.Messages.clear();
  bool FoundErrors = false;
  try {
    Manager.Verify(FoundErrors, false, false);
  } catch (const Exception& E) {
    fprintf(stderr, "VERIFY of a repaired table raised: %s\n", E.what());
    NOXFUZZ_CHECK(!"VERIFY of a repaired table runs");
  }
  if (FoundErrors)
    for (const String& Line : W.Session.Messages)
      if (Line.starts_with(u"Verification error")) fprintf(stderr, "%s\n", ToUtf8(Line).c_str());
  return FoundErrors;
}

// The repaired table must verify clean and read whole, now and after it is opened again.
void CheckSound(TRepairWorld& W) {
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    NOXFUZZ_CHECK(!VerifyFinds(W));
    ReadRows(W.Database.OpenManager(W.Stock, ltShared), true);
    CloseTables(W);
  }
}

// Inserts two rows, gives the first rows new names and BLOBs of the input's sizes, deletes one.
// A row of the repaired table may still carry a key the new rows repeat (1004); nothing else fails.
void WriteRows(TRepairWorld& W, uint8_t Sizes) {
  TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltShared);
  const int32_t Small = (Sizes & 15) * 40;
  const int32_t Large = (Sizes >> 4) * 170;
  const auto Allowed = [](const auto& Step) {
    try {
      Step();
    } catch (const ENOXException& E) {
      if (E.ErrorCode() == ErrConstraint) return;
      fprintf(stderr, "a write to a repaired table failed: %s\n", E.what());
      NOXFUZZ_CHECK(!"writes to a repaired table succeed");
    }
  };
  Allowed([&] { Insert(Manager, 900001, u"new one", Large); });
  Allowed([&] { Insert(Manager, 900002, u"new two", Small); });
  int32_t Changed = 0;
  for (int32_t n = 1; n <= Manager.GetRowsetManager()->LastNumber() && Changed < 4; ++n) {
    TRow Row(Manager);
    if (!Manager.ReadRow(n, *Row.Buffer) || Row.Buffer->Status() == rsDeleted) continue;
    Row.Values.Reset();
    Row.Number = n;
    Row.Version = Row.Buffer->Version();
    Row.Counter = Row.Buffer->UpdateCounter();
    ++Changed;
    if (Changed == 3) {
      Allowed([&] { Manager.Delete(&Manager, Row.Values, Row.Number, Row.Version, Row.Counter); });
      continue;
    }
    Row.Values.RowValue(2).SetAsString(u"changed " + IntegerToStr(Changed));
    Row.SetPhoto(Changed % 2 == 0 ? Small : Large, uint8_t(n));
    Allowed([&] { Manager.Update(&Manager, Row.Values, Row.Number, Row.Version, Row.Counter, true); });
  }
  CloseTables(W);
}

// The whole contents of the file at Path.
std::string ReadWhole(TRepairWorld& W, const String& Path) {
  std::unique_ptr<TNOXFileStream> File = W.Database.Files().OpenFile(Path, false, true, false);
  std::string Bytes(size_t(File->GetSize()), '\0');
  File->SetPosition(0);
  File->Read(Bytes.data(), int32_t(Bytes.size()));
  File->Close();
  return Bytes;
}

// The table filled (FillStock) and its files' images kept.
void MakeFiles(TRepairWorld& W) {
  TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltExclusive);
  noxfuzz::stock::FillStock(Manager);
  W.Paths = {Manager.GetRowsetManager()->FullFileName(), Manager.GetIndexManager()->FullFileName(),
             Manager.GetBlobManager()->FullFileName()};
  CloseTables(W);
  for (const String& Path : W.Paths) W.Images.push_back(ReadWhole(W, Path));
}

TRepairWorld& RepairWorld() {
  static TRepairWorld* Instance = [] {
    auto* W = new TRepairWorld();
    MakeFiles(*W);
    return W;
  }();
  return *Instance;
}

uint32_t Little(const uint8_t* Data, int32_t Count) {
  uint32_t Value = 0;
  for (int32_t i = Count - 1; i >= 0; --i) Value = Value << 8 | Data[i];
  return Value;
}

// Applies one damage step to the file image.
void Damage(std::string& File, const uint8_t* Step) {
  const int32_t Kind = (Step[0] >> 2) & 7;
  const uint32_t Value = Little(Step + 4, 2);
  const size_t Size = std::max<size_t>(File.size(), 1);
  const size_t Offset = Little(Step + 1, 3) % Size;
  const auto Put32 = [&](size_t At, uint32_t V) {
    for (int32_t i = 0; i < 4 && At + size_t(i) < File.size(); ++i) File[At + size_t(i)] = char(V >> (8 * i));
  };
  switch (Kind) {
    case 0: if (Offset < File.size()) File[Offset] = char(uint8_t(File[Offset]) ^ std::max<uint8_t>(uint8_t(Value), 1)); break;
    case 1: Put32(Offset, uint32_t(int32_t(int16_t(Value)))); break;
    case 2: File.resize(Offset); break;
    case 3: File.append(Value % 8192 + 1, '\0'); break;
    case 4: Put32(Little(Step + 1, 3) % 56, uint32_t(int32_t(int16_t(Value)))); break;
    case 5: Put32(Offset, File.size() >= 4 ? Little(reinterpret_cast<const uint8_t*>(File.data()) + Value % (File.size() - 3), 4) : 0); break;
    case 6: if (Offset < File.size()) File[Offset] = char(Value); break;
    default: File.append(Value % 4096 + 1, char(Value >> 8)); break;
  }
}

void WriteImages(TRepairWorld& W, const std::vector<std::string>& Images) {
  for (size_t i = 0; i < Images.size(); ++i) {
    // A memory file lives on in its manager: it is rewritten, not made anew.
    std::unique_ptr<TNOXFileStream> File = W.Database.Files().OpenFile(W.Paths[i], false, false, false);
    File->SetSize(0);
    File->SetPosition(0);
    File->Write(Images[i].data(), int32_t(Images[i].size()));
    File->Close();
  }
}

// Open, read and verify as a user would before anyone repairs; then REPAIR. True when the repair
// answered success.
bool Repair(TRepairWorld& W) {
  try {
    TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltShared);
    ReadRows(Manager, false);
    bool FoundErrors = false;
    Manager.Verify(FoundErrors, false, false);
  } catch (const Exception&) {
  }
  CloseTables(W);
  W.Stock.StartRepair();
  bool Completed = false;
  try {
    bool FoundErrors = false;
    Completed = W.Database.OpenManager(W.Stock, ltExclusive).Verify(FoundErrors, true, false);
  } catch (const Exception&) {
  }
  W.Stock.EndRepair();
  CloseTables(W);
  return Completed;
}

// A repair that took the files over for the catalog's structure (a header's checksum damaged) kept
// the index file it found, whole, as "<index file>.SetAside1", also when it failed after the copy.
// The copy goes again, so that the next run's repair takes the same name.
void CheckIndexKeptAside(TRepairWorld& W, const std::string& IndexImage) {
  const String Kept = W.Paths[1] + u".SetAside1";
  if (!W.Database.Files().FileExists(Kept)) return;
  NOXFUZZ_CHECK(ReadWhole(W, Kept) == IndexImage);
  W.Database.Files().DeleteFile(Kept);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  RepairWorld();
  // A step of each kind on each file, and no damage at all.
  std::vector<noxfuzz::Seed> Seeds{{0x35}};
  for (uint8_t File = 0; File < 3; ++File)
    for (uint8_t Kind = 0; Kind < 8; ++Kind)
      Seeds.push_back({0x35, uint8_t(Kind << 2 | File), 0x40, 0x20, 0, 0x07, 0x01});
  // Each file's structure checksum (the header's first field) changed: the repair takes the files
  // over for the catalog's structure; once with the rows file cut by a row as well.
  for (uint8_t File = 0; File < 3; ++File) Seeds.push_back({0x35, uint8_t(4 << 2 | File), 0, 0, 0, 0x34, 0x12});
  Seeds.push_back({0x35, uint8_t(4 << 2 | 1), 0, 0, 0, 0x34, 0x12, uint8_t(2 << 2 | 0), 0xf0, 0xff, 0xff, 0, 0});
  noxfuzz::WriteSeeds(argc, argv, Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TRepairWorld& W = RepairWorld();
  W.Session.StartInput();
  CloseTables(W);
  std::vector<std::string> Images = W.Images;
  const size_t Steps = std::min((Size - 1) / StepSize, MaxRepairSteps);
  for (size_t i = 0; i < Steps; ++i) {
    const uint8_t* Step = Data + 1 + i * StepSize;
    Damage(Images[std::min<size_t>(Step[0] & 3, 2)], Step);
  }
  WriteImages(W, Images);
  // The catalog's marks of the last run's damage go with it.
  for (int32_t i = 0; i < W.Stock.Indexes().Count(); ++i) W.Stock.Indexes().GetIndex(i)->SetRequiresRebuild(false);
  const bool Repaired = Repair(W);
  CheckIndexKeptAside(W, Images[1]);
  if (!Repaired) return 0;
  CheckSound(W);
  WriteRows(W, Data[0]);
  CheckSound(W);
  return 0;
}
