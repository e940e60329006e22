// The index file: per-index headers, page allocation and the free list, and index costs.
#include "noxindexfile.h"

#include <algorithm>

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

std::unique_ptr<TNOXTableFileBuffer> TNOXIndexManager::CreateBuffer() { return CreateNewPage(); }

std::unique_ptr<TNOXIndexPage> TNOXIndexManager::CreateNewPage() { return std::make_unique<TNOXIndexPage>(this); }

int32_t TNOXIndexManager::GetMaxBufferCount() const {
  return std::max(Table().MaxIndexBufferSize() / std::max(1, BufferSize()), 8);
}

int32_t TNOXIndexManager::GetBufferSize() const { return Table().IndexPageSize(); }

int32_t TNOXIndexManager::GetBufferStreamSize() const {
  int32_t Entry = 0;
  TNOXIndexes& Indexes = Table().Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i)
    Entry = std::max(Entry, Indexes.GetIndex(i)->IndexColumns().KeySize() + 4 + IndexRowEntrySize);
  return RoundUpToMultiple(GetBufferSize() + Entry, 8);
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
  if (Page != nullptr && Page->Damaged()) {
    PutPage(Page);
    CorruptError(FormatMsg(u"Invalid %s %s key count", {BufferName(), IntegerToStr(PageNumber)}));
  }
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

TNOXIndexPage* TNOXIndexManager::GetNextFreePage(uint8_t NewPageType) {
  const int32_t Number = NextFreeNumber();
  const bool Appended = Number == NextNumber();
  TNOXIndexPage* Page;
  for (;;) {
    bool FoundChanges = false;
    // A freed page may still hold the layout of another index: it is not checked, only reused.
    Page = static_cast<TNOXIndexPage*>(GetBuffer(Number, false, dirNone, 0, FoundChanges));
    if (!FoundChanges) break;
  }
  const int32_t Next = Page->NextNumber();
  if (!Appended && (Next < 0 || Next > LastNumber())) {
    PutPage(Page);
    CorruptError(FormatMsg(u"Invalid next free %s pointer (%s)", {BufferName(), IntegerToStr(Next)}));
  }
  SetNextFreeNumber(Next);
  Page->Initialize();
  Page->SetPageType(NewPageType);
  Page->SetModified(true);
  if (NewPageType == ptInternal) IncInternalPages();
  else if (NewPageType >= ptExternal) IncExternalPages();
  return Page;
}

void TNOXIndexManager::SetNextFreePage(TNOXIndexPage* FreePage) {
  if (FreePage->PageType() == ptInternal) DecInternalPages();
  else if (FreePage->PageType() >= ptExternal) DecExternalPages();
  FreePage->SetNextNumber(NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber());
  FreePage->SetModified(true);
  SetNextFreeNumber(FreePage->Number());
}

// ---- dump ----------------------------------------------------------------------------------------

String TNOXIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs) {
  SetIndexNumber(IndexNumberToDump);
  String Text;
  if (RootNumber() != 0) DumpPage(RootNumber(), RowIDs, 0, Text);
  return Text;
}

void TNOXIndexManager::DumpPage(int32_t Number, bool RowIDs, int32_t Depth, String& Text) {
  static constexpr StringView Titles[] = {u"Root Page # ", u"Internal Page # ", u"External Page # ",
                                          u"Root/External Page # "};
  // Links come from the file: a number outside it or a path deeper than any tree is refused.
  if (Number < 1 || Number > LastNumber() || Depth > 48)
    CorruptError(FormatMsg(u"Invalid %s pointer (%s)", {BufferName(), IntegerToStr(Number)}));
  TNOXIndexPage* Page = GetPage(Number);
  const String Line(30, u'=');
  try {
    Text += u"\r\n\r\n";
    Text += Titles[Page->PageType()];
    Text += IntegerToStr(Number) + u"\r\n" + Line;
    Text += u"\r\nPrior Page #: " + IntegerToStr(Page->PriorNumber());
    Text += u"\r\nNext Page #: " + IntegerToStr(Page->NextNumber());
    Text += u"\r\nKey Count: " + IntegerToStr(Page->KeyCount());
    Text += u"\r\nRow Count: " + IntegerToStr(Page->RowCount());
    Text += u"\r\nTotal Page Size: " + IntegerToStr(Page->TotalPageSize());
    Text += u"\r\n" + Line + u"\r\n";
    TNOXIndexKey Key(CharacterSet(), ActiveIndex());
    Key.SetIndexPage(Page);
    std::vector<int32_t> Children;
    for (int32_t k = 0; k < Page->KeyCount(); ++k) {
      Key.MoveTo(k);
      for (int32_t i = 0; i < Key.Count(); ++i) {
        Text += i == 0 ? u"\r\n" : u"|";
        Text += Key[i].Null() ? String(u"NULL") : Key[i].AsString();
      }
      Text += u"\r\n";
      if (Page->Unique()) {
        Text += u"\r\nRow/Page Pointer: " + IntegerToStr(Key.Number());
        Children.push_back(Key.Number());
      } else {
        Text += u"\r\nRow Count: " + IntegerToStr(Key.RowCount());
        Text += u"\r\nFirst Row ID: " + IntegerToStr(Key.GetRowID());
        Text += u"\r\nFirst Row/Page Pointer: " + IntegerToStr(Key.Number());
        for (int32_t r = 0; r < Key.RowCount(); ++r) {
          Key.MoveToRow(r);
          Children.push_back(Key.Number());
          if (!RowIDs) continue;
          Text += r == 0 ? u"\r\n" : u"|";
          Text += IntegerToStr(Key.GetRowID()) + u"-" + IntegerToStr(Key.Number());
        }
      }
      Text += u"\r\n";
    }
    const bool Internal = !Page->IsLeaf();
    PutPage(Page);
    Page = nullptr;
    if (Internal)
      for (int32_t Child : Children) DumpPage(Child, RowIDs, Depth + 1, Text);
  } catch (...) {
    PutPage(Page);
    throw;
  }
}

}  // namespace nox
