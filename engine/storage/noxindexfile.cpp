// The index file: per-index headers, page allocation and the free list, creating, altering and
// dropping indexes, index costs, statistics and the dump.
#include "noxindexfile.h"

#include <algorithm>
#include <new>

#include "noxbitmap.h"
#include "noxcommon.h"
#include "noxenginesettings.h"
#include "noxindexes.h"
#include "noxvalue.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

TNOXIndex* TNOXIndexManager::ActiveIndex() const {
  TNOXIndexes& Indexes = Table().Indexes();
  return FIndexNumber >= 0 && FIndexNumber < Indexes.Count() ? Indexes.GetIndex(FIndexNumber) : nullptr;
}

int32_t TNOXIndexManager::TableIndexCount() const { return Table().Indexes().Count(); }

int32_t TNOXIndexManager::AverageInternalKeys() const {
  return InternalPages() > 0 ? InternalKeys() / InternalPages() : 0;
}

int32_t TNOXIndexManager::AverageExternalKeys() const {
  return ExternalPages() > 0 ? ExternalKeys() / ExternalPages() : 0;
}

int64_t TNOXIndexManager::GetCostForCount(int32_t Value) const {
  const int64_t PageSize = BufferSize();
  const int64_t Average = AverageExternalKeys();
  if (Average <= 0) return std::max<int64_t>(Value, 1) * PageSize;
  if (Value <= Average) return PageSize;
  return (Value / Average + (Value % Average != 0 ? 1 : 0)) * PageSize;
}

// ---- file kind ------------------------------------------------------------------------------------

String TNOXIndexManager::GetDefaultFileExtension() { return TableManager()->Settings().IndexExtension(); }

int32_t TNOXIndexManager::GetAvailableHeaderSize() const { return Table().SystemObject() ? 1024 : 8192; }

int32_t TNOXIndexManager::GetActualHeaderSize() const {
  return RoundUpToMultiple(CommonHeaderSize + IndexHeaderEntrySize * TableIndexCount(), 8);
}

int32_t TNOXIndexManager::ShortestHeaderSize() const { return RoundUpToMultiple(CommonHeaderSize, 8); }

std::unique_ptr<TNOXTableFileBuffer> TNOXIndexManager::CreateBuffer() { return CreateNewPage(); }

std::unique_ptr<TNOXIndexPage> TNOXIndexManager::CreateNewPage() { return std::make_unique<TNOXIndexPage>(this); }

size_t TNOXIndexManager::PlacedBufferSize() const { return sizeof(TNOXIndexPage); }

TNOXTableFileBuffer* TNOXIndexManager::PlaceBuffer(void* Place, uint8_t* StreamMemory) {
  return new (Place) TNOXIndexPage(this, StreamMemory, true);
}

int32_t TNOXIndexManager::GetMaxBufferCount() const {
  return std::max(Table().MaxIndexBufferSize() / std::max(1, BufferSize()), 8);
}

int64_t TNOXIndexManager::GetWholeFileCacheSize() const {
  // A point lookup on a large table reads a leaf per lookup from a cache of a few pages: the whole
  // index (about 18 bytes a key of an integer primary key) is kept instead, up to its bound, and
  // costs only the pages that were read. The smallest setting stays a limit.
  return Table().MaxIndexBufferSize() > SmallestIndexCacheSize ? WholeIndexCacheSize : 0;
}

int32_t TNOXIndexManager::GetBufferSize() const { return Table().IndexPageSize(); }

int32_t TNOXIndexManager::GetBufferStreamSize() const {
  int32_t Entry = 0;
  TNOXIndexes& Indexes = Table().Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i)
    Entry = std::max(Entry, Indexes.GetIndex(i)->IndexColumns().KeySize() + 4 + IndexRowEntrySize);
  FPageStreamSize = RoundUpToMultiple(GetBufferSize() + Entry, 8);
  return FPageStreamSize;
}

// ---- header ---------------------------------------------------------------------------------------

void TNOXIndexManager::InitializeHeader() {
  TNOXTableFileManager::InitializeHeader();
  FIndexHeaders.assign(size_t(TableIndexCount()), TNOXIndexHeader());
}

void TNOXIndexManager::LoadHeader(TNOXMemoryStream& Stream) {
  TNOXTableFileManager::LoadHeader(Stream);
  FIndexHeaders.assign(size_t(TableIndexCount()), TNOXIndexHeader());
  for (TNOXIndexHeader& Header : FIndexHeaders) {
    Header.RootNumber = Stream.ReadInteger();
    Header.InternalPages = Stream.ReadInteger();
    Header.InternalKeys = Stream.ReadInteger();
    Header.ExternalPages = Stream.ReadInteger();
    Header.ExternalKeys = Stream.ReadInteger();
  }
}

void TNOXIndexManager::SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) {
  TNOXTableFileManager::SaveHeader(Stream, IncrementUpdateCounter);
  for (const TNOXIndexHeader& Header : FIndexHeaders) {
    Stream.WriteInteger(Header.RootNumber);
    Stream.WriteInteger(Header.InternalPages);
    Stream.WriteInteger(Header.InternalKeys);
    Stream.WriteInteger(Header.ExternalPages);
    Stream.WriteInteger(Header.ExternalKeys);
  }
}

// ---- pages ----------------------------------------------------------------------------------------

TNOXIndexPage* TNOXIndexManager::GetPage(int32_t PageNumber, bool& FoundChanges) {
  auto* Page = static_cast<TNOXIndexPage*>(GetBuffer(PageNumber, false, dirNone, 0, FoundChanges));
  if (Page == nullptr) return nullptr;
  if (Page->Damaged()) {
    PutPage(Page);
    CorruptError(FormatMsg(u"Invalid %s %s key count", {BufferName(), IntegerToStr(PageNumber)}));
  }
  // A page keeps the layout of the index it was read for: reached from another index's tree (a
  // damaged link), its counts would be read with the wrong entry sizes.
  if (Page->OwnerIndex() != ActiveIndex()) {
    PutPage(Page);
    CorruptError(FormatMsg(u"The %s %s belongs to another index", {BufferName(), IntegerToStr(PageNumber)}));
  }
  FitPageStream(*Page, FPageStreamSize);
  return Page;
}

TNOXIndexPage* TNOXIndexManager::GetPage(int32_t PageNumber) {
  // A change by another process drops the cache and rereads the header; the page is then read anew.
  for (;;) {
    bool FoundChanges = false;
    TNOXIndexPage* Page = GetPage(PageNumber, FoundChanges);
    if (!FoundChanges) return Page;
  }
}

TNOXIndexPage* TNOXIndexManager::GetFreePage(int32_t Number) {
  for (;;) {
    bool FoundChanges = false;
    auto* Page = static_cast<TNOXIndexPage*>(GetBuffer(Number, false, dirNone, 0, FoundChanges));
    if (!FoundChanges) return Page;
  }
}

TNOXIndexPage* TNOXIndexManager::GetNextFreePage(uint8_t NewPageType) {
  const int32_t Number = NextFreeNumber();
  const bool Appended = Number == NextNumber();
  TNOXIndexPage* Page = GetFreePage(Number);
  const int32_t Next = Page->NextNumber();
  if (!Appended && (Next < 0 || Next > LastNumber())) {
    PutPage(Page);
    CorruptError(FormatMsg(u"Invalid next free %s pointer (%s)", {BufferName(), IntegerToStr(Next)}));
  }
  SetNextFreeNumber(Next);
  Page->Initialize();
  Page->SetPageType(NewPageType);
  Page->SetModified(true);
  // The page may be a buffer made before the active index (with a larger entry) existed.
  FitPageStream(*Page, BufferStreamSize());
  if (NewPageType == ptInternal) IncInternalPages();
  else if (NewPageType >= ptExternal) IncExternalPages();
  return Page;
}

void TNOXIndexManager::FitPageStream(TNOXIndexPage& Page, int32_t Size) {
  TNOXMemoryStream& Stream = Page.BufferStream();
  if (Stream.Size() >= Size) return;
  Stream.OwnMemory();
  Stream.SetSize(Size);
}

void TNOXIndexManager::SetNextFreePage(TNOXIndexPage* FreePage) {
  if (FreePage->PageType() == ptInternal) DecInternalPages();
  else if (FreePage->PageType() >= ptExternal) DecExternalPages();
  FreePage->SetNextNumber(NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber());
  FreePage->SetModified(true);
  SetNextFreeNumber(FreePage->Number());
}

// ---- indexes of the file --------------------------------------------------------------------------

void TNOXIndexManager::CreateIndex(int32_t IndexNumberToCreate) {
  SetIndexNumber(IndexNumberToCreate);
  FIndexHeaders.resize(size_t(std::max(TableIndexCount(), IndexNumberToCreate + 1)));
  FIndexHeaders[size_t(IndexNumberToCreate)] = TNOXIndexHeader();
  SetModified(true);
  FlushFile(true);
}

void TNOXIndexManager::AlterIndex(int32_t IndexNumberToAlter) {
  SetIndexNumber(IndexNumberToAlter);
  if (RootNumber() > 0) {
    // The index is rebuilt from its rows afterwards: a stopped freeing only leaves pages unused.
    FreeTree();
    Active() = TNOXIndexHeader();
    SetModified(true);
  }
  FlushFile(true);
}

bool TNOXIndexManager::DropIndex(int32_t IndexNumberToDrop) {
  SetIndexNumber(IndexNumberToDrop);
  if (RootNumber() > 0) {
    // What waits to be written belongs to other work: it reaches the disk first, so that a stopped
    // drop throws away only its own freeing.
    FlushFile(true);
    const bool Freed = FreeTree();
    SetRootNumber(0);
    if (!Freed) {
      DiscardChanges();
      return false;
    }
  }
  // Also an empty index gives up its entry: the entries must stay in step with the index list.
  FIndexHeaders.erase(FIndexHeaders.begin() + IndexNumberToDrop);
  SetModified(true);
  FlushFile(true);
  SetIndexNumber(0);
  return true;
}

bool TNOXIndexManager::FreeTree() {
  TNOXIndexKey Key(CharacterSet(), ActiveIndex());
  TNOXSparseBitmap Done(false, false, 0);
  Done.SetBitCount(LastNumber());
  int32_t Freed = 0;
  // No flush in the middle (a cache that fills under exclusive access writes when full): it would
  // put a free list on disk that overlaps the tree the header still names, and a stopped drop
  // could then not throw its freeing away. The freed pages stay in the cache until the next flush.
  const TNOXWriteBehavior Behavior = WriteBehavior();
  if (Behavior == wbWhenFull) SetWriteBehavior(wbNever);
  try {
    const bool Result = FreePages(RootNumber(), 0, ExternalKeys(), Freed, Key, Done);
    SetWriteBehavior(Behavior);
    return Result;
  } catch (...) {
    SetWriteBehavior(Behavior);
    throw;
  }
}

bool TNOXIndexManager::FreePages(int32_t Number, int32_t Depth, int32_t Total, int32_t& Freed, TNOXIndexKey& Key,
                                 TNOXSparseBitmap& Done) {
  if (Number <= 0 || Number > LastNumber() || Done.BitSet(Number)) return true;
  CheckTreeLink(Number, Depth);
  TNOXIndexPage* Page = GetPage(Number);
  bool Result = true;
  try {
    if (Page->UseCount() == 1) {
      Done.SetBit(Number);
      if (Page->IsLeaf()) {
        Freed += Page->RowCount();
      } else {
        std::vector<int32_t> Children;
        ChildNumbers(*Page, Key, Children);
        for (int32_t Child : Children) {
          Result = FreePages(Child, Depth + 1, Total, Freed, Key, Done) &&
                   TableManager()->CheckProgressInterval(TruncPercent(Freed, Total));
          if (!Result) break;
        }
      }
      if (Result) SetNextFreePage(Page);
    }
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
  return Result;
}

// ---- walks and statistics -------------------------------------------------------------------------

void TNOXIndexManager::CheckTreeLink(int32_t Number, int32_t Depth) {
  // Links come from the file: a number outside it or a path deeper than any tree is refused.
  if (Number < 1 || Number > LastNumber() || Depth >= MaxIndexTreeDepth)
    CorruptError(FormatMsg(u"Invalid %s pointer (%s)", {BufferName(), IntegerToStr(Number)}));
}

void TNOXIndexManager::ChildNumbers(TNOXIndexPage& Page, TNOXIndexKey& Key, std::vector<int32_t>& Children) {
  Children.clear();
  if (Page.KeyCount() == 0) return;
  Key.SetIndexPage(&Page);
  Key.First();
  do Children.push_back(Key.Number());
  while (Key.Next());
}

void TNOXIndexManager::WalkTree(int32_t Number, int32_t Depth, TNOXIndexKey& Key, TNOXSparseBitmap& Visited,
                                const TPageVisitor& Visit) {
  CheckTreeLink(Number, Depth);
  // A page met twice (links of a damaged file) would make the walk repeat whole subtrees.
  if (Visited.BitSet(Number))
    CorruptError(FormatMsg(u"Invalid recursive %s pointer (%s)", {BufferName(), IntegerToStr(Number)}));
  Visited.SetBit(Number);
  TNOXIndexPage* Page = GetPage(Number);
  std::vector<int32_t> Children;
  try {
    Visit(*Page, Key);
    if (!Page->IsLeaf()) ChildNumbers(*Page, Key, Children);
  } catch (...) {
    PutPage(Page);
    throw;
  }
  PutPage(Page);
  for (int32_t Child : Children) WalkTree(Child, Depth + 1, Key, Visited, Visit);
}

void TNOXIndexManager::WalkIndex(int32_t IndexNumberToWalk, const TPageVisitor& Visit) {
  SetIndexNumber(IndexNumberToWalk);
  if (RootNumber() == 0) return;
  TNOXIndexKey Key(CharacterSet(), ActiveIndex());
  TNOXSparseBitmap Visited(false, false, 0);
  Visited.SetBitCount(LastNumber());
  WalkTree(RootNumber(), 0, Key, Visited, Visit);
}

// Sums in 64 bits: the space of a large index may pass what 32 bits hold; the answer stops there.
int32_t TNOXIndexManager::CalculateSpace(int32_t IndexNumberToCalculate) {
  int64_t Space = 0;
  WalkIndex(IndexNumberToCalculate, [&](TNOXIndexPage& Page, TNOXIndexKey&) { Space += Page.TotalPageSize(); });
  return int32_t(std::min<int64_t>(Space, INT32_MAX));
}

int32_t TNOXIndexManager::CalculateSlackSpace(int32_t IndexNumberToCalculate) {
  int64_t Space = 0;
  WalkIndex(IndexNumberToCalculate,
            [&](TNOXIndexPage& Page, TNOXIndexKey&) { Space += BufferSize() - Page.TotalPageSize(); });
  return int32_t(std::min<int64_t>(Space, INT32_MAX));
}

int32_t TNOXIndexManager::CalculateInternalPages(int32_t IndexNumberToCalculate) {
  int32_t Pages = 0;
  WalkIndex(IndexNumberToCalculate,
            [&](TNOXIndexPage& Page, TNOXIndexKey&) { Pages += Page.PageType() == ptInternal ? 1 : 0; });
  return Pages;
}

// ---- dump ----------------------------------------------------------------------------------------

String TNOXIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs) {
  String Text;
  WalkIndex(IndexNumberToDump, [&](TNOXIndexPage& Page, TNOXIndexKey& Key) { DumpPage(Page, Key, RowIDs, Text); });
  return Text;
}

void TNOXIndexManager::DumpPage(TNOXIndexPage& Page, TNOXIndexKey& Key, bool RowIDs, String& Text) {
  static constexpr StringView Titles[] = {u"Root Page # ", u"Internal Page # ", u"External Page # ",
                                          u"Root/External Page # "};
  const String Line(30, u'=');
  Text += u"\r\n\r\n";
  Text += Titles[Page.PageType()];
  Text += IntegerToStr(Page.Number()) + u"\r\n" + Line;
  Text += u"\r\nPrior Page #: " + IntegerToStr(Page.PriorNumber());
  Text += u"\r\nNext Page #: " + IntegerToStr(Page.NextNumber());
  Text += u"\r\nKey Count: " + IntegerToStr(Page.KeyCount());
  Text += u"\r\nRow Count: " + IntegerToStr(Page.RowCount());
  Text += u"\r\nTotal Page Size: " + IntegerToStr(Page.TotalPageSize());
  Text += u"\r\n" + Line + u"\r\n";
  Key.SetIndexPage(&Page);
  for (int32_t k = 0; k < Page.KeyCount(); ++k) {
    Key.MoveTo(k);
    for (int32_t i = 0; i < Key.Count(); ++i) {
      Text += i == 0 ? u"\r\n" : u"|";
      Text += Key[i].Null() ? String(u"NULL") : Key[i].AsString();
    }
    Text += u"\r\n";
    if (Page.Unique()) {
      Text += u"\r\nRow/Page Pointer: " + IntegerToStr(Key.Number());
    } else {
      Text += u"\r\nRow Count: " + IntegerToStr(Key.RowCount());
      Text += u"\r\nFirst Row ID: " + IntegerToStr(Key.GetRowID());
      Text += u"\r\nFirst Row/Page Pointer: " + IntegerToStr(Key.Number());
      for (int32_t r = 0; RowIDs && r < Key.RowCount(); ++r) {
        Key.MoveToRow(r);
        Text += r == 0 ? u"\r\n" : u"|";
        Text += IntegerToStr(Key.GetRowID()) + u"-" + IntegerToStr(Key.Number());
      }
    }
    Text += u"\r\n";
  }
}

}  // namespace nox
