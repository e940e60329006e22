// The stream records of bitmaps and sparse bitmaps (layouts in noxbitmap.h). Everything read is
// checked against the record's own rules and against the bytes the stream still holds before it is
// used, so a damaged record raises instead of allocating or writing out of bounds.
#include "noxbitmap.h"

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr char16_t kBitmapRecord[] = u"bitmap";

[[noreturn]] void RaiseInvalidRecord(int64_t value) {
  throw Exception(FormatMsg(MsgInvalidRecord, {kBitmapRecord, LargeIntToStr(value)}));
}

int32_t ReadChecked(TNOXStream& stream) {
  int32_t value = 0;
  if (stream.ReadInteger(value) != 4) RaiseInvalidRecord(stream.GetPosition());
  return value;
}

}  // namespace

void TNOXBitmap::Save(TNOXStream& stream) const {
  stream.WriteInteger(FBitCount);
  stream.WriteInteger(FWordCount);
  for (int32_t w = 0; w < FWordCount; ++w) stream.WriteLongWord(FBitmap[w]);
}

void TNOXBitmap::Load(TNOXStream& stream) {
  const int32_t bitCount = ReadChecked(stream);
  const int32_t wordCount = ReadChecked(stream);
  if (bitCount < 0) RaiseInvalidRecord(bitCount);
  if (wordCount != (int64_t(bitCount) + 31) / 32 || int64_t(wordCount) * 4 > stream.GetSize() - stream.GetPosition())
    RaiseInvalidRecord(wordCount);
  SetBitCount(bitCount);
  for (int32_t w = 0; w < wordCount; ++w) {
    uint32_t word = 0;
    stream.ReadLongWord(word);
    FBitmap[w] = word;
  }
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= EdgeMask();  // the tail stays clear
}

void TNOXSparseBitmapNode::Save(TNOXStream& stream) const {
  stream.WriteInteger(FLevel);
  FBitmap.Save(stream);
  if (IsLeaf()) return;
  for (int32_t c = 0; FBitmap.NextBitSet(c);) Child(c)->Save(stream);
}

void TNOXSparseBitmapNode::Load(TNOXStream& stream) {
  const int32_t level = ReadChecked(stream);
  if (level != FLevel) RaiseInvalidRecord(level);
  FBitmap.Load(stream);
  if (FBitmap.BitCount() != 256) RaiseInvalidRecord(FBitmap.BitCount());
  if (IsLeaf()) return;
  for (int32_t c = 0; FBitmap.NextBitSet(c);) MakeChild(c).Load(stream);
}

void TNOXSparseBitmap::Save(TNOXStream& stream) const {
  stream.WriteInteger(FBitCount);
  FRootNode->Save(stream);
}

void TNOXSparseBitmap::Load(TNOXStream& stream) {
  ClearBits();
  FBitCount = ReadChecked(stream);
  try {
    FRootNode->Load(stream);
  } catch (...) {
    FRootNode->ClearBits();  // never leave a half-read tree whose bits promise missing children
    throw;
  }
}

}  // namespace nox
