// The index file of a table: the B-trees of all its indexes in pages of one cache.
//
// Header after the 54 common bytes: one 20-byte entry per index of the table, in the order of the
// table's index list (entry i at 54 + 20i): RootNumber, InternalPages, InternalKeys, ExternalPages,
// ExternalKeys (int32 each). The internal root (page type 0) counts in neither page count and its
// entries in neither key count; ExternalKeys is the number of indexed rows. Free pages form the
// common free list; a freed page keeps its old contents except its Next.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "noxindexpage.h"
#include "noxtablefile.h"

namespace nox {

class TNOXIndex;
class TNOXSparseBitmap;

// Bytes of one index's header entry.
inline constexpr int32_t IndexHeaderEntrySize = 20;
// Part / Whole x 100 cut to a whole number within 0..100; 0 when Whole is not positive.
inline int32_t TruncPercent(int64_t Part, int64_t Whole) {
  return Whole > 0 ? int32_t(std::clamp<int64_t>(Part * 100 / Whole, 0, 100)) : 0;
}
// No tree is deeper; a deeper path can only come from a loop of links in a damaged file.
inline constexpr int32_t MaxIndexTreeDepth = 48;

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
  ~TNOXIndexManager() override { CloseOnDestroy(); }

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
  // whose stored counts do not fit, or one read for another index, raises 601.
  TNOXIndexPage* GetPage(int32_t PageNumber);
  // As GetPage, but nullptr with FoundChanges set when another process changed the table.
  TNOXIndexPage* GetPage(int32_t PageNumber, bool& FoundChanges);
  void PutPage(TNOXIndexPage* Page) { PutBuffer(Page); }
  // The free list's head (or a new page), initialised as NewPageType and in use.
  TNOXIndexPage* GetNextFreePage(uint8_t NewPageType);
  // Pushes a page onto the free list and uncounts it; the caller still releases it.
  void SetNextFreePage(TNOXIndexPage* FreePage);

  // ---- indexes of the file (each selects the index first) ----
  // Adds the zeroed entry of a new index (the last of the table's indexes) and flushes to disk.
  void CreateIndex(int32_t IndexNumberToCreate);
  // Before a rebuild: frees the index's tree, zeroes its entry and flushes to disk.
  void AlterIndex(int32_t IndexNumberToAlter);
  // Frees the index's tree and removes its entry (later entries move down), flushes to disk and
  // selects index 0. False when the progress check stopped the freeing: the freeing is thrown
  // away and the entry stays.
  bool DropIndex(int32_t IndexNumberToDrop);

  // ---- statistics (each selects the index first; 0 for an empty index) ----
  // Sum of TotalPageSize over the pages of the tree (at most INT32_MAX).
  int32_t CalculateSpace(int32_t IndexNumberToCalculate);
  // Sum of the unused bytes (BufferSize - TotalPageSize) over the pages of the tree (at most
  // INT32_MAX).
  int32_t CalculateSlackSpace(int32_t IndexNumberToCalculate);
  // Internal pages of the tree, the root not counted.
  int32_t CalculateInternalPages(int32_t IndexNumberToCalculate);
  // The text dump of an index's tree from its root (empty for an empty index); RowIDs lists every
  // row entry of a non-unique key.
  String DumpIndex(int32_t IndexNumberToDump, bool RowIDs);

  // ---- raised errors of the index file (pages and navigators use them) ----
  [[noreturn]] void IndexCorruptError(StringView Detail) { CorruptError(Detail); }

protected:
  String GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override;
  // The common header alone: a file written before the table's newest indexes were created (one
  // that never held a page is only its header) ends before their entries, which are empty.
  int32_t ShortestHeaderSize() const override;
  String GetBufferName() const override { return u"index page"; }
  std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() override;
  // Pages are placed in the cache's blocks: a new page costs no allocation of its own.
  size_t PlacedBufferSize() const override;
  TNOXTableFileBuffer* PlaceBuffer(void* Place, uint8_t* StreamMemory) override;
  int32_t GetMaxBufferCount() const override;
  // WholeIndexCacheSize, or 0 for a table that set the smallest index cache.
  int64_t GetWholeFileCacheSize() const override;
  // True: a larger index keeps WholeIndexCacheSize of its pages.
  bool GetCachesLargeFilesAtWholeSize() const override { return true; }
  int32_t GetBufferSize() const override;
  // The page size plus room for the largest entry an insert may add before its split.
  int32_t GetBufferStreamSize() const override;
  void InitializeHeader() override;
  void LoadHeader(TNOXMemoryStream& Stream) override;
  void SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) override;
  // The common checks, then every index's RootNumber (repair: 0).
  bool VerifyHeader(bool& FoundErrors, bool Repair) override;
  // The free list and every tree with its counters; a damaged structure marks every index for
  // rebuilding (repair: the file is emptied). False when the progress check stopped it.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;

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
  // Called with each page of a walk and a key cursor it may move on the page.
  using TPageVisitor = std::function<void(TNOXIndexPage&, TNOXIndexKey&)>;
  // A page number from a link at Depth of a tree: refused (601) outside the file or too deep.
  void CheckTreeLink(int32_t Number, int32_t Depth);
  // A page of the free list: read without the layout check (it may hold another index's layout).
  TNOXIndexPage* GetFreePage(int32_t Number);
  // Gives Page's image at least Size bytes (a page made before an index with a larger entry was
  // added); a page placed in a cache block cannot grow there and moves to memory of its own.
  static void FitPageStream(TNOXIndexPage& Page, int32_t Size);
  // The children of an internal page in entry order, read through Key.
  static void ChildNumbers(TNOXIndexPage& Page, TNOXIndexKey& Key, std::vector<int32_t>& Children);
  // Visits page Number and then its subtrees in entry order (a page is released before its
  // children are visited); a page met twice raises 601.
  void WalkTree(int32_t Number, int32_t Depth, TNOXIndexKey& Key, TNOXSparseBitmap& Visited, const TPageVisitor& Visit);
  // Visits every page of an index's tree; nothing for an empty index.
  void WalkIndex(int32_t IndexNumberToWalk, const TPageVisitor& Visit);
  // Appends the dump of one page to Text.
  void DumpPage(TNOXIndexPage& Page, TNOXIndexKey& Key, bool RowIDs, String& Text);
  // Puts the tree under Number on the free list, children first; Freed counts the leaf entries
  // freed for progress out of Total. A page another user holds, or one already freed, stays.
  // False when the progress check stopped it.
  bool FreePages(int32_t Number, int32_t Depth, int32_t Total, int32_t& Freed, TNOXIndexKey& Key,
                 TNOXSparseBitmap& Done);
  // Frees the active index's tree, never flushing in the middle; False when the progress check
  // stopped it.
  bool FreeTree();

  // ---- verification (noxindexfile_verify.cpp) ----
  struct TVerifyWalk;
  // The index at Index of the table's list, nullptr past its end.
  TNOXIndex* IndexAt(int32_t Index) const;
  // A finding: naming Index when it is given, else the file only.
  void LogFinding(TVerifyWalk& Walk, StringView Msg, const TNOXIndex* Index);
  // Walks the free list; False when the progress check stopped it.
  bool VerifyFreeList(TVerifyWalk& Walk);
  // Walks the active index's tree and checks its counters; False when the progress check stopped it.
  bool VerifyIndex(TVerifyWalk& Walk);
  // Checks page Number under the entry Parent (none for the root) and walks its children.
  void VerifyPage(TVerifyWalk& Walk, int32_t Number, int32_t Depth, const TNOXIndexKey* Parent);
  // The first finding of a page's links (a leaf's also against the leaf met before it), type, key
  // count and first key; empty when none.
  String PageFinding(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key, int32_t Depth,
                     const TNOXIndexKey* Parent, bool& NamesIndex);
  void VerifyLeafEntries(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key);
  void VerifyChildren(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key, int32_t Depth);
  // Compares the active index's header counters with the counted ones.
  void VerifyCounters(TVerifyWalk& Walk);

  int32_t FIndexNumber = 0;
  std::vector<TNOXIndexHeader> FIndexHeaders;
  // The page stream size last computed: a page read into a buffer made before an index with a
  // larger entry was added (or altered) grows to it.
  mutable int32_t FPageStreamSize = 0;
};

}  // namespace nox
