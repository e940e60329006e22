// The sparse bitmap against a plain set of row numbers: a run of set, clear, AND, OR, NOT, AND NOT,
// copy, count, save and load operations read from bytes is carried out on three bitmaps and on a
// model set for each, and every bitmap changed is compared with its model after each operation:
// its bits (also those above its BitCount), its count, its stored objects and the objects alive.
// The bitmap tests drive it with random bytes, the bitmap fuzz target with its input (gtest-free).
//
// Input: a byte of modes (bits 0-2: bitmap 0-2 is minimal; bit 3: the bitmaps own their objects),
// then operations: a byte (bits 0-3 the kind, bits 4-5 the target, bits 6-7 the source; 3 means 0)
// followed by the bytes of its operands. A bit number is two bytes: a base just past a node edge of
// each level (256, 65,536, 16,777,216, the top of the 32-bit range) and an offset around it, so
// that runs and counts cross node edges; a BitCount is a bit number kept at most 16,777,472, so
// that a NOT stays cheap. The model keeps its numbers as runs for the same reason.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "noxbitmap.h"
#include "noxstream.h"

namespace nox::test {

class TBitmapModelRun {
public:
  // Carries out the operations Data describes; empty when every bitmap agreed with its model
  // throughout, else what differed first (the run stops there).
  static std::string Run(const uint8_t* Data, size_t Size) {
    if (Size == 0) return {};
    TBitmapModelRun Run(Data[0]);
    TReader Input{Data + 1, Data + Size};
    while (Input.More() && Run.FProblem.empty()) Run.Step(Input);
    return Run.FProblem;
  }

private:
  // Row numbers as half-open runs [first, end), ascending, neither overlapping nor touching.
  using TRuns = std::vector<std::pair<int64_t, int64_t>>;

  struct TReader {
    const uint8_t* Next;
    const uint8_t* End;
    bool More() const { return Next < End; }
    uint8_t Byte() { return Next < End ? *Next++ : 0; }
  };

  // An object that counts the living objects of its run.
  struct TCounted : TNOXStoredObject {
    explicit TCounted(int64_t& Alive) : FAlive(Alive) { ++FAlive; }
    ~TCounted() override { --FAlive; }
    int64_t& FAlive;
  };

  struct TSubject {
    std::unique_ptr<TNOXSparseBitmap> Bitmap;
    TRuns Bits;
    std::map<int32_t, TNOXStoredObject*> Objects;
  };

  explicit TBitmapModelRun(uint8_t Modes) : FOwns((Modes & 8) != 0) {
    for (int32_t i = 0; i < 3; ++i) {
      FSubjects[i].Bitmap = std::make_unique<TNOXSparseBitmap>((Modes >> i) & 1, FOwns, 0);
      FSubjects[i].Bitmap->SetBitCount(300);
    }
  }

  // ---- the model's set operations ----

  static bool Holds(const TRuns& Runs, int64_t v) {
    auto After = std::upper_bound(Runs.begin(), Runs.end(), std::make_pair(v, INT64_MAX));
    return After != Runs.begin() && v < std::prev(After)->second;
  }

  template <class Op>
  static TRuns Combine(const TRuns& A, const TRuns& B, Op Keep) {
    std::vector<int64_t> Edges;
    for (const TRuns* Runs : {&A, &B})
      for (const auto& [First, End] : *Runs) Edges.insert(Edges.end(), {First, End});
    std::sort(Edges.begin(), Edges.end());
    Edges.erase(std::unique(Edges.begin(), Edges.end()), Edges.end());
    TRuns Out;
    for (size_t i = 0; i + 1 < Edges.size(); ++i) {
      if (!Keep(Holds(A, Edges[i]), Holds(B, Edges[i]))) continue;
      if (!Out.empty() && Out.back().second == Edges[i])
        Out.back().second = Edges[i + 1];
      else
        Out.emplace_back(Edges[i], Edges[i + 1]);
    }
    return Out;
  }

  static bool And(bool a, bool b) { return a && b; }
  static bool Or(bool a, bool b) { return a || b; }
  static bool AndNot(bool a, bool b) { return a && !b; }
  static TRuns Span(int64_t First, int64_t End) { return First < End ? TRuns{{First, End}} : TRuns{}; }
  static int64_t Count(const TRuns& Runs) {
    int64_t n = 0;
    for (const auto& [First, End] : Runs) n += End - First;
    return n;
  }

  // ---- reading operands ----

  static int64_t Position(TReader& Input) {
    static constexpr int64_t Bases[] = {0, 256, 512, 65280, 65536, 131072, 16777216, int64_t(INT32_MAX) - 255};
    const uint8_t Choice = Input.Byte();
    const int64_t Offset = int64_t(Input.Byte()) + (int64_t(Choice >> 3) & 1) * 256 - 256;
    return std::clamp<int64_t>(Bases[Choice & 7] + Offset, -1, INT32_MAX);
  }
  static int32_t BitCountOperand(TReader& Input) {
    return int32_t(std::clamp<int64_t>(Position(Input), 0, 16777216 + 256));
  }

  TNOXStoredObject* NewObject() {
    if (FOwns) return new TCounted(FAlive);
    return &FShared[FNextShared++ % 4];
  }

  // Objects stay on the bits the model still holds; a bitmap drops the object of every bit it clears.
  static void KeepObjectsOfKeptBits(TSubject& Subject) {
    for (auto It = Subject.Objects.begin(); It != Subject.Objects.end();)
      It = Holds(Subject.Bits, It->first) ? std::next(It) : Subject.Objects.erase(It);
  }

  void SetOne(TSubject& Target, int64_t v, bool WithObject) {
    if (v < 1) return;
    if (WithObject) {
      TNOXStoredObject* Object = NewObject();
      Target.Bitmap->SetBit(int32_t(v), Object, true);
      Target.Objects[int32_t(v)] = Object;
    } else {
      Target.Bitmap->SetBit(int32_t(v));
    }
    Target.Bits = Combine(Target.Bits, Span(v, v + 1), Or);
  }

  // Clears bit v of the bitmap alone (the caller takes it out of the model). A bitmap that owns its
  // objects frees the one it drops; one that does not may be told either.
  void ClearBitOnly(TSubject& Target, int64_t v) {
    Target.Bitmap->ClearBit(int32_t(std::max<int64_t>(v, 0)), FOwns || (v & 1));
  }

  // ---- one operation ----

  void Step(TReader& Input) {
    const uint8_t Op = Input.Byte();
    TSubject& Target = FSubjects[((Op >> 4) & 3) % 3];
    TSubject& Source = FSubjects[((Op >> 6) & 3) % 3];
    const int64_t Within = Target.Bitmap->BitCount();
    const std::string Name = "op " + std::to_string(Op & 15);
    switch (Op & 15) {
      case 0:
      case 1:
        SetOne(Target, Position(Input), (Op & 15) == 1);
        break;
      case 2: {
        const int64_t v = Position(Input);
        ClearBitOnly(Target, v);
        Target.Bits = Combine(Target.Bits, Span(v, v + 1), AndNot);
        break;
      }
      case 3:
      case 4: {  // a run of bits in order, as an index walk over a key range sets them
        const int64_t First = std::max<int64_t>(Position(Input), 1);
        const int64_t End = std::min<int64_t>(First + 4 * Input.Byte(), INT32_MAX) + 1;
        const bool Set = (Op & 15) == 3;
        for (int64_t v = First; v < End; ++v) {
          if (Set)
            Target.Bitmap->SetBit(int32_t(v));
          else
            Target.Bitmap->ClearBit(int32_t(v), true);
        }
        Target.Bits = Set ? Combine(Target.Bits, Span(First, End), Or) : Combine(Target.Bits, Span(First, End), AndNot);
        break;
      }
      case 5:
        Target.Bitmap->AndBits(*Source.Bitmap);
        Target.Bits = Combine(Combine(Target.Bits, Source.Bits, And), Span(1, Within + 1), And);
        break;
      case 6:
        Target.Bitmap->OrBits(*Source.Bitmap);
        Target.Bits = Combine(Target.Bits, Combine(Source.Bits, Span(1, Within + 1), And), Or);
        break;
      case 7:
        Target.Bitmap->NotBits();
        Target.Bits = Combine(Span(1, Within + 1), Target.Bits, AndNot);
        break;
      case 8: {  // AND NOT: the source's complement made in a copy, then ANDed
        TNOXSparseBitmap Others(Target.Bitmap->Minimal(), FOwns, 0);
        Others.Assign(*Source.Bitmap);
        Others.SetBitCount(int32_t(Within));
        Others.NotBits();
        Target.Bitmap->AndBits(Others);
        Target.Bits = Combine(Combine(Target.Bits, Source.Bits, AndNot), Span(1, Within + 1), And);
        break;
      }
      case 9:  // a copy: objects go along as references unless both bitmaps own theirs
        if (&Target == &Source) break;
        Target.Bitmap->Assign(*Source.Bitmap);
        Target.Bits = Source.Bits;
        Target.Objects = FOwns ? decltype(Target.Objects){} : Source.Objects;
        break;
      case 10:
        Target.Bitmap->SetBits();
        Target.Bits = Span(1, Within + 1);
        break;
      case 11:
        Target.Bitmap->ClearBits();
        Target.Bits.clear();
        break;
      case 12:
        Target.Bitmap->SetBitCount(BitCountOperand(Input));
        break;
      case 13: {  // saved and loaded back: the bits without their objects
        TNOXMemoryStream Stream;
        Target.Bitmap->Save(Stream);
        Stream.SetPosition(0);
        Target.Bitmap->Load(Stream);
        Target.Objects.clear();
        break;
      }
      case 14: {  // a walk that clears every other bit it meets, as a row scan drops rows
        TRuns Cleared;
        int32_t Visits = 0;
        for (int32_t v = 0; Visits++ < 600 && Target.Bitmap->NextBitSet(v);) {
          if (Visits % 2 == 0) continue;
          ClearBitOnly(Target, v);
          Cleared.emplace_back(v, int64_t(v) + 1);
        }
        Target.Bits = Combine(Target.Bits, Cleared, AndNot);
        break;
      }
      default:  // a walk that only reads, leaving the last leaf it met remembered
        for (int32_t v = Int32(Position(Input)), Visits = 0; Visits++ < 300 && Target.Bitmap->NextBitSet(v);) {
        }
        break;
    }
    KeepObjectsOfKeptBits(Target);
    Compare(Target, Name);
    CompareAlive(Name);
    // A source is read only: compared once, after the last operation.
    if (!Input.More())
      for (TSubject& Subject : FSubjects) Compare(Subject, "the end");
  }

  static int32_t Int32(int64_t v) { return int32_t(std::max<int64_t>(v, 0)); }

  // ---- comparisons ----

  // The bitmap's runs, read with BitCount raised to the top so that bits above it are seen too.
  static TRuns Runs(TNOXSparseBitmap& Bitmap) {
    const int32_t Within = Bitmap.BitCount();
    Bitmap.SetBitCount(INT32_MAX);
    TRuns Out;
    for (int32_t v = 0; Bitmap.NextBitSet(v);) {
      int32_t Clear = v;
      const int64_t End = Bitmap.NextBitClear(Clear) ? Clear : int64_t(INT32_MAX) + 1;
      Out.emplace_back(v, End);
      if (End > INT32_MAX) break;
      v = int32_t(End);
    }
    Bitmap.SetBitCount(Within);
    return Out;
  }

  static std::string Text(const TRuns& Runs) {
    std::string Out;
    for (size_t i = 0; i < Runs.size() && i < 12; ++i)
      Out += " [" + std::to_string(Runs[i].first) + "," + std::to_string(Runs[i].second) + ")";
    return Out + (Runs.size() > 12 ? " ..." : "");
  }

  void Fail(const std::string& What) {
    if (FProblem.empty()) FProblem = What;
  }

  void Compare(TSubject& Subject, const std::string& After) {
    TNOXSparseBitmap& Bitmap = *Subject.Bitmap;
    const TRuns Found = Runs(Bitmap);
    if (Found != Subject.Bits) return Fail(After + ": bits" + Text(Found) + ", expected" + Text(Subject.Bits));
    if (Bitmap.TotalBitsSet() != Count(Subject.Bits))
      return Fail(After + ": TotalBitsSet " + std::to_string(Bitmap.TotalBitsSet()));
    // The highest bit below the top of the range, searched down from it.
    const TRuns Below = Combine(Subject.Bits, Span(1, INT32_MAX), And);
    int32_t Top = INT32_MAX;
    const bool HasTop = Bitmap.PriorBitSet(Top);
    if (HasTop != !Below.empty() || (HasTop && Top != Below.back().second - 1))
      return Fail(After + ": PriorBitSet from the top gave " + std::to_string(Top));
    for (size_t i = 0; i < Subject.Bits.size() && i < 8; ++i) {
      const auto [First, End] = Subject.Bits[i];
      const bool PastEndSet = End <= INT32_MAX && Bitmap.BitSet(int32_t(End));
      if (!Bitmap.BitSet(int32_t(First)) || !Bitmap.BitSet(int32_t(End - 1)) || PastEndSet)
        return Fail(After + ": BitSet at the edges of [" + std::to_string(First) + "," + std::to_string(End) + ")");
    }
    for (const auto& [Bit, Object] : Subject.Objects) {
      TNOXStoredObject* Found = nullptr;
      if (!Bitmap.BitSet(Bit, Found) || Found != Object)
        return Fail(After + ": the object of bit " + std::to_string(Bit));
    }
  }

  void CompareAlive(const std::string& After) {
    if (!FOwns) return;
    int64_t Held = 0;
    for (const TSubject& Subject : FSubjects) Held += int64_t(Subject.Objects.size());
    if (Held != FAlive)
      Fail(After + ": " + std::to_string(FAlive) + " objects alive, " + std::to_string(Held) + " held");
  }

  bool FOwns;
  int64_t FAlive = 0;
  TNOXStoredObject FShared[4];
  int32_t FNextShared = 0;
  TSubject FSubjects[3];
  std::string FProblem;
};

}  // namespace nox::test
