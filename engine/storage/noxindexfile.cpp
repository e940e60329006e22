// The index file: per-index headers, page allocation and the free list, and index costs.
#include "noxindexfile.h"

#include <algorithm>

#include "noxcommon.h"
#include "noxenginesettings.h"
#include "noxindexes.h"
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

}  // namespace nox
