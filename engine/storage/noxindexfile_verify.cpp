// Verification of the index file: the root pointers of the header, the free list, and every tree
// with its links, first keys, row and page pointers and its page and key counts. A damaged
// structure cannot be mended page by page: the indexes are marked for rebuilding and, when
// repairing, the file is emptied so that the table manager builds them anew from the rows.
#include <memory>

#include "noxbitmap.h"
#include "noxfilemgr.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

// The state of one verification: the pages met so far (free list and every tree share it, so a
// page met twice is found wherever it is), and what the walk of the current index counted.
struct TNOXIndexManager::TVerifyWalk {
  TVerifyWalk(bool& Found, bool DoRepair, int32_t LastPage, int32_t LastRow)
      : FoundErrors(Found), Repair(DoRepair), Visited(false, false, 0), RowsLast(LastRow) {
    Visited.SetBitCount(LastPage);
  }
  // The key cursor of a depth of the walk: a parent's cursor stays on its entry while its child
  // is checked.
  TNOXIndexKey& KeyAt(int32_t Depth, int32_t CharacterSet, TNOXIndex* Index) {
    while (int32_t(Keys.size()) <= Depth) Keys.push_back(std::make_unique<TNOXIndexKey>(CharacterSet, Index));
    return *Keys[size_t(Depth)];
  }
  void StartIndex() {
    Keys.clear();
    Counted = TNOXIndexHeader();
    Damaged = false;
    LastLeaf = 0;
    LastLeafNext = 0;
  }

  bool& FoundErrors;
  bool Repair;
  TNOXSparseBitmap Visited;
  int32_t RowsLast;
  std::vector<std::unique_ptr<TNOXIndexKey>> Keys;
  TNOXIndexHeader Counted;  // RootNumber unused
  int64_t Total = 0;        // pages the header promises, for progress
  bool Damaged = false;     // the current index
  int32_t LastLeaf = 0;     // the leaf met last in key order, and its Next
  int32_t LastLeafNext = 0;
  bool Cancelled = false;
};

TNOXIndex* TNOXIndexManager::IndexAt(int32_t Index) const {
  return Index >= 0 && Index < TableIndexCount() ? Table().Indexes().GetIndex(Index) : nullptr;
}

void TNOXIndexManager::LogFinding(TVerifyWalk& Walk, StringView Msg, const TNOXIndex* Index) {
  Walk.FoundErrors = true;
  if (Index == nullptr) {
    LogVerifyError(Msg, Walk.Repair);
    return;
  }
  MarkRepaired(Walk.Repair);
  TableManager()->LogMessage(FormatMsg(u"Verification error for the %s %s in the %s %s file %s (%s) - %s",
                                       {Index->GetTypeName(), Index->GetName(), Table().GetName(), Table().GetTypeName(),
                                        FullFileName(), Msg, Walk.Repair ? u"Fixed" : u"Not Fixed"}));
}

// ---- header ---------------------------------------------------------------------------------------

bool TNOXIndexManager::VerifyHeader(bool& FoundErrors, bool Repair) {
  const bool Result = TNOXTableFileManager::VerifyHeader(FoundErrors, Repair);
  if (!Result) return Result;
  TNOXStreamLock Lock(*FileStream());
  TVerifyWalk Walk(FoundErrors, Repair, 0, 0);
  TNOXIndexes& Indexes = Table().Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetIndex(i)->SetRequiresRebuild(false);
  for (int32_t i = 0; i < IndexCount(); ++i) {
    int32_t& Root = FIndexHeaders[size_t(i)].RootNumber;
    if (Root >= 0 && Root <= LastNumber()) continue;
    LogFinding(Walk, FormatMsg(u"Invalid root %s pointer (%s)", {BufferName(), IntegerToStr(Root)}), IndexAt(i));
    // The entries of the tree behind a bad root are lost: the index is built again.
    if (TNOXIndex* Index = IndexAt(i)) Index->SetRequiresRebuild(true);
    if (Repair) {
      Root = 0;
      SetModified(true);
    }
  }
  return Result;
}

// ---- buffers --------------------------------------------------------------------------------------

bool TNOXIndexManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  if (!TNOXTableFileManager::VerifyBuffers(FoundErrors, Repair)) return false;
  TNOXIndexes& Indexes = Table().Indexes();
  TVerifyWalk Walk(FoundErrors, Repair, LastNumber(), TableManager()->RowsLastNumber());
  if (!VerifyFreeList(Walk)) return false;
  bool FileDamaged = Walk.Damaged;
  const int32_t Count = std::min(IndexCount(), TableIndexCount());
  for (int32_t i = 0; i < Count && !FileDamaged; ++i) {
    SetIndexNumber(i);
    TNOXIndex* Index = ActiveIndex();
    TableManager()->VerifyStatusMessage(
        FormatMsg(u"Verifying %s %s (structure-only)", {Index->GetTypeName(), Index->GetName()}));
    TableManager()->StartProgress();
    const bool Completed = VerifyIndex(Walk);
    TableManager()->EndProgress();
    if (!Completed) return false;
    if (Walk.Damaged) FileDamaged = true;
  }
  if (FileDamaged) {
    FoundErrors = true;
    if (Repair) Empty();
    for (int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetIndex(i)->SetRequiresRebuild(true);
  }
  return true;
}

bool TNOXIndexManager::VerifyFreeList(TVerifyWalk& Walk) {
  const String Name = BufferName();
  const int32_t Last = LastNumber();
  int32_t Number = NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber();
  int32_t Steps = 0;
  while (Number > 0 && Number <= Last) {
    Walk.Visited.SetBit(Number);
    TNOXIndexPage* Page = GetFreePage(Number);
    const int32_t Next = Page->NextNumber();
    String Finding;
    if (Next < 0 || Next > Last + 1) Finding = FormatMsg(u"Invalid next free %s pointer (%s)", {Name, IntegerToStr(Next)});
    else if (Next > 0 && Next <= Last && Walk.Visited.BitSet(Next))
      Finding = FormatMsg(u"Recursive next %s pointer (%s)", {Name, IntegerToStr(Next)});
    if (!Finding.empty()) {
      LogFinding(Walk, Finding, nullptr);
      if (Walk.Repair) {
        Page->SetNextNumber(0);
        Walk.Damaged = true;
      }
    }
    PutPage(Page);
    if (!TableManager()->CheckProgressInterval(TruncPercent(++Steps, Last))) return false;
    // A list that is wrong here cannot be followed further.
    if (!Finding.empty()) break;
    Number = Next;
  }
  return true;
}

bool TNOXIndexManager::VerifyIndex(TVerifyWalk& Walk) {
  Walk.StartIndex();
  const int32_t Root = RootNumber();
  if (Root != 0) {
    if (Root > 0 && Root <= LastNumber() && Walk.Visited.BitSet(Root)) {
      LogFinding(Walk, FormatMsg(u"Invalid recursive root %s pointer (%s)", {BufferName(), IntegerToStr(Root)}),
                 ActiveIndex());
      Walk.Damaged = true;
    } else {
      Walk.Total = int64_t(InternalPages()) + ExternalPages();
      try {
        VerifyPage(Walk, Root, 0, nullptr);
      } catch (const Exception&) {
        LogFinding(Walk, FormatMsg(u"Error accessing %s (%s)", {BufferName(), IntegerToStr(Root)}), ActiveIndex());
        Walk.Damaged = true;
      }
      if (Walk.Cancelled) return false;
      if (!Walk.Damaged && Walk.LastLeafNext != 0) {
        LogFinding(Walk,
                   FormatMsg(u"Invalid next %s %s pointer (%s)",
                             {BufferName(), IntegerToStr(Walk.LastLeaf), IntegerToStr(Walk.LastLeafNext)}),
                   nullptr);
        Walk.Damaged = true;
      }
    }
  }
  if (!Walk.Damaged) VerifyCounters(Walk);
  return true;
}

void TNOXIndexManager::VerifyCounters(TVerifyWalk& Walk) {
  struct TCounter {
    const char16_t* Template;
    int32_t TNOXIndexHeader::* Field;
  };
  static constexpr TCounter Counters[] = {
      {u"Invalid internal %s count (%s)", &TNOXIndexHeader::InternalPages},
      {u"Invalid internal %s key count (%s)", &TNOXIndexHeader::InternalKeys},
      {u"Invalid external %s count (%s)", &TNOXIndexHeader::ExternalPages},
      {u"Invalid external %s key count (%s)", &TNOXIndexHeader::ExternalKeys},
  };
  for (const TCounter& Counter : Counters) {
    int32_t& Stored = Active().*Counter.Field;
    const int32_t Counted = Walk.Counted.*Counter.Field;
    if (Stored == Counted) continue;
    LogFinding(Walk, FormatMsg(Counter.Template, {BufferName(), IntegerToStr(Stored)}), ActiveIndex());
    if (Walk.Repair) SetCounter(Stored, Counted);
  }
}

void TNOXIndexManager::VerifyPage(TVerifyWalk& Walk, int32_t Number, int32_t Depth, const TNOXIndexKey* Parent) {
  Walk.Visited.SetBit(Number);
  TNOXIndexPage* Page = nullptr;
  try {
    CheckTreeLink(Number, Depth);
    Page = GetPage(Number);
    TNOXIndexKey& Key = Walk.KeyAt(Depth, CharacterSet(), ActiveIndex());
    Key.SetIndexPage(Page);
    Key.First();
    bool NamesIndex = true;
    const String Finding = PageFinding(Walk, *Page, Key, Depth, Parent, NamesIndex);
    if (!Finding.empty()) {
      LogFinding(Walk, Finding, NamesIndex ? ActiveIndex() : nullptr);
      Walk.Damaged = true;
    } else if (Page->IsLeaf()) {
      VerifyLeafEntries(Walk, *Page, Key);
    } else {
      VerifyChildren(Walk, *Page, Key, Depth);
    }
  } catch (const Exception&) {
    LogFinding(Walk, FormatMsg(u"Error accessing %s (%s)", {BufferName(), IntegerToStr(Number)}), nullptr);
    Walk.Damaged = true;
  }
  PutPage(Page);
}

String TNOXIndexManager::PageFinding(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key, int32_t Depth,
                                     const TNOXIndexKey* Parent, bool& NamesIndex) {
  const String Name = BufferName();
  const String Number = IntegerToStr(Page.Number());
  const int32_t Last = LastNumber();
  NamesIndex = false;
  if (Page.NextNumber() < 0 || Page.NextNumber() > Last)
    return FormatMsg(u"Invalid next %s %s pointer (%s)", {Name, Number, IntegerToStr(Page.NextNumber())});
  if (Page.IsLeaf() && (Page.PriorNumber() < 0 || Page.PriorNumber() > Last))
    return FormatMsg(u"Invalid prior %s %s pointer (%s)", {Name, Number, IntegerToStr(Page.PriorNumber())});
  // The walk meets the leaves in key order: each must be linked with the one met before it, or a
  // walk along the chain would skip or repeat rows.
  if (Page.IsLeaf() && Page.PriorNumber() != Walk.LastLeaf)
    return FormatMsg(u"Invalid prior %s %s pointer (%s)", {Name, Number, IntegerToStr(Page.PriorNumber())});
  if (Page.IsLeaf() && Walk.LastLeaf != 0 && Walk.LastLeafNext != Page.Number())
    return FormatMsg(u"Invalid next %s %s pointer (%s)", {Name, IntegerToStr(Walk.LastLeaf), IntegerToStr(Walk.LastLeafNext)});
  NamesIndex = true;
  // The root is an internal root or the only page; below it lie internal pages and leaves. Any
  // other type would make every descent through it fail.
  const uint8_t Type = Page.PageType();
  const bool TypeFits = Depth == 0 ? Type == ptRoot || Type == ptRootExternal : Type == ptInternal || Type == ptExternal;
  if (!TypeFits) return FormatMsg(u"Invalid %s %s type (%s)", {Name, Number, IntegerToStr(Type)});
  if (Page.KeyCount() == 0) return FormatMsg(u"Invalid %s %s key count (%s)", {Name, Number, IntegerToStr(Page.KeyCount())});
  // A separator is its child's first entry, RowID included: the RowID steers the descent to a row
  // among equal keys.
  if (Parent != nullptr && (Key.Compare(*Parent, 0, false) != 0 || Key.GetRowID() != Parent->GetRowID()))
    return FormatMsg(u"Invalid %s %s key value (%s)", {Name, Number, KeyValuesToCommaText(Key)});
  return String();
}

void TNOXIndexManager::VerifyLeafEntries(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key) {
  Walk.LastLeaf = Page.Number();
  Walk.LastLeafNext = Page.NextNumber();
  do {
    const int32_t Row = Key.Number();
    if (Row >= 1 && Row <= Walk.RowsLast) continue;
    LogFinding(Walk,
               FormatMsg(u"Invalid %s %s key row pointer (%s)", {BufferName(), IntegerToStr(Page.Number()), IntegerToStr(Row)}),
               ActiveIndex());
    Walk.Damaged = true;
    break;
  } while (Key.Next());
  ++Walk.Counted.ExternalPages;
  Walk.Counted.ExternalKeys += Page.RowCount();
}

void TNOXIndexManager::VerifyChildren(TVerifyWalk& Walk, TNOXIndexPage& Page, TNOXIndexKey& Key, int32_t Depth) {
  const String Name = BufferName();
  const String Number = IntegerToStr(Page.Number());
  do {
    const int32_t Child = Key.Number();
    String Finding;
    if (Child < 1 || Child > LastNumber())
      Finding = FormatMsg(u"Invalid %s %s key page pointer (%s)", {Name, Number, IntegerToStr(Child)});
    else if (Walk.Visited.BitSet(Child))
      Finding = FormatMsg(u"Invalid recursive %s %s key page pointer (%s)", {Name, Number, IntegerToStr(Child)});
    if (!Finding.empty()) {
      LogFinding(Walk, Finding, ActiveIndex());
      Walk.Damaged = true;
      break;
    }
    VerifyPage(Walk, Child, Depth + 1, &Key);
    const int32_t Done = Walk.Counted.InternalPages + Walk.Counted.ExternalPages;
    if (!Walk.Cancelled) Walk.Cancelled = !TableManager()->CheckProgressInterval(TruncPercent(Done, Walk.Total));
  } while (!Walk.Cancelled && !Walk.Damaged && Key.Next());
  if (Page.PageType() == ptInternal) {
    ++Walk.Counted.InternalPages;
    Walk.Counted.InternalKeys += Page.RowCount();
  }
}

}  // namespace nox
