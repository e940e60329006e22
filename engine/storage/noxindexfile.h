// The index file of a table: the B-trees of all its indexes in pages of one cache.
//
// Header after the 54 common bytes: one 20-byte entry per index of the table, in the order of the
// table's index list (entry i at 54 + 20i): RootNumber, InternalPages, InternalKeys, ExternalPages,
// ExternalKeys (int32 each). The internal root (page type 0) counts in neither page count and its
// entries in neither key count; ExternalKeys is the number of indexed rows. Free pages form the
// common free list; a freed page keeps its old contents except its Next.
#pragma once

#include <memory>
#include <vector>

#include "noxindexpage.h"
#include "noxtablefile.h"

namespace nox {

class TNOXIndex;

// Bytes of one index's header entry.
inline constexpr int32_t IndexHeaderEntrySize = 20;

struct TNOXIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
};

class TNOXIndexManager : public TNOXTableFileManager {
public:
  using TNOXTableFileManager::TNOXTableFileManager;

  // ---- the active index: every operation works on it ----
  int32_t IndexNumber() const { return FIndexNumber; }
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  TNOXIndex* ActiveIndex() const;
  int32_t IndexCount() const { return int32_t(FIndexHeaders.size()); }
  const TNOXIndexHeader& IndexHeader(int32_t Index) const { return FIndexHeaders[size_t(Index)]; }
  int32_t RootNumber() const { return Active().RootNumber; }
  void SetRootNumber(int32_t Value) { SetCounter(Active().RootNumber, Value); }
  int32_t InternalPages() const { return Active().InternalPages; }
  void SetInternalPages(int32_t Value) { SetCounter(Active().InternalPages, Value); }
  int32_t InternalKeys() const { return Active().InternalKeys; }
  void SetInternalKeys(int32_t Value) { SetCounter(Active().InternalKeys, Value); }
  int32_t ExternalPages() const { return Active().ExternalPages; }
  void SetExternalPages(int32_t Value) { SetCounter(Active().ExternalPages, Value); }
  int32_t ExternalKeys() const { return Active().ExternalKeys; }
  void SetExternalKeys(int32_t Value) { SetCounter(Active().ExternalKeys, Value); }
  void IncInternalPages() { Step(Active().InternalPages, 1); }
  void DecInternalPages() { Step(Active().InternalPages, -1); }
  void IncInternalKeys() { Step(Active().InternalKeys, 1); }
  void DecInternalKeys() { Step(Active().InternalKeys, -1); }
  void IncExternalPages() { Step(Active().ExternalPages, 1); }
  void DecExternalPages() { Step(Active().ExternalPages, -1); }
  void IncExternalKeys() { Step(Active().ExternalKeys, 1); }
  void DecExternalKeys() { Step(Active().ExternalKeys, -1); }
  // Entries per internal page / per leaf on average; 0 without such pages.
  int32_t AverageInternalKeys() const;
  int32_t AverageExternalKeys() const;
  // Bytes of the leaves needed to read Value entries, at least one page; one page per entry when
  // the index has no entries to average.
  int64_t GetCostForCount(int32_t Value) const;

  // ---- pages ----
  // A page outside the cache, owned by the caller.
  std::unique_ptr<TNOXIndexPage> CreateNewPage();
  // The page, in use (release with PutPage); a change by another process is read through. A page
  // whose stored counts do not fit raises 601.
  TNOXIndexPage* GetPage(int32_t PageNumber);
  // As GetPage, but nullptr with FoundChanges set when another process changed the table.
  TNOXIndexPage* GetPage(int32_t PageNumber, bool& FoundChanges);
  void PutPage(TNOXIndexPage* Page) { PutBuffer(Page); }
  // The free list's head (or a new page), initialised as NewPageType and in use.
  TNOXIndexPage* GetNextFreePage(uint8_t NewPageType);
  // Pushes a page onto the free list and uncounts it; the caller still releases it.
  void SetNextFreePage(TNOXIndexPage* FreePage);

  // ---- statistics ----
  // The text dump of an index's tree from its root (empty for an empty index); RowIDs lists every
  // row entry of a non-unique key.
  String DumpIndex(int32_t IndexNumberToDump, bool RowIDs);

  // ---- raised errors of the index file (pages and navigators use them) ----
  [[noreturn]] void IndexCorruptError(StringView Detail) { CorruptError(Detail); }

protected:
  String GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override;
  String GetBufferName() const override { return u"index page"; }
  std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetBufferSize() const override;
  // The page size plus room for the largest entry an insert may add before its split.
  int32_t GetBufferStreamSize() const override;
  void InitializeHeader() override;
  void LoadHeader(TNOXMemoryStream& Stream) override;
  void SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) override;

private:
  TNOXIndexHeader& Active() { return FIndexHeaders[size_t(FIndexNumber)]; }
  const TNOXIndexHeader& Active() const { return FIndexHeaders[size_t(FIndexNumber)]; }
  void SetCounter(int32_t& Field, int32_t Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  // Counters wrap instead of overflowing (a damaged header may hold any count).
  void Step(int32_t& Field, int32_t Delta) {
    Field = int32_t(uint32_t(Field) + uint32_t(Delta));
    SetModified(true);
  }
  int32_t TableIndexCount() const;
  // Appends the dump of page Number and its subtree; Depth bounds a loop of links.
  void DumpPage(int32_t Number, bool RowIDs, int32_t Depth, String& Text);

  int32_t FIndexNumber = 0;
  std::vector<TNOXIndexHeader> FIndexHeaders;
};

}  // namespace nox
