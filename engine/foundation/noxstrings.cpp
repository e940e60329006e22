// The string builder and the string list.
#include "noxstrings.h"

#include <algorithm>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

// ---- TNOXStringBuilder ------------------------------------------------------------------------

TNOXStringBuilder::TNOXStringBuilder(StringView text) { Append(text); }

// A size of zero or less frees the memory even when shrinking is not allowed. The rounding step
// follows the length, so long texts grow in larger pieces: at length 6400 the step is 200, and a
// request for 6401 gives 6600.
void TNOXStringBuilder::SetCapacity(int32_t n) {
  n = std::max(n, 0);
  const int32_t requested = RoundUpToMultiple(n, std::max(32, FLength / 32));
  if (requested <= 0) {
    FMemory.clear();
    FMemory.shrink_to_fit();
    FCapacity = 0;
    FLength = 0;
  } else if (requested > FCapacity) {
    FMemory.resize(size_t(requested), u'\0');
    FCapacity = requested;
  } else if (requested < FCapacity && FShrinkAllowed) {
    FMemory.resize(size_t(requested));
    FMemory.shrink_to_fit();
    FCapacity = requested;
    // The length is cut to n, not to the rounded capacity: length 100 with n = 40 leaves capacity
    // 64 and length 40, and the next line zeroes cells 40 to 63.
    FLength = std::min(FLength, n);
    std::fill(FMemory.begin() + FLength, FMemory.end(), u'\0');
  }
}

void TNOXStringBuilder::SetLength(int32_t n) {
  n = std::max(n, 0);
  if (n == FLength) return;
  SetCapacity(n);
  // Reached with a shorter length only when SetCapacity did not cut the length itself. Zeroing the
  // dropped tail matters because a later, longer SetLength exposes those cells without clearing
  // them.
  if (n < FLength) std::fill(FMemory.begin() + n, FMemory.begin() + FLength, u'\0');
  FLength = n;
}

void TNOXStringBuilder::Reserve(int32_t needed) {
  if (needed > FCapacity) SetCapacity(needed);
}

void TNOXStringBuilder::Append(StringView text) { Insert(FLength, text); }

void TNOXStringBuilder::Append(Char ch) { Insert(FLength, StringView(&ch, 1)); }

void TNOXStringBuilder::Insert(int32_t position, StringView text) {
  if (text.empty()) return;
  // A position outside the text moves to the nearest end, whereas Remove ignores one.
  position = std::clamp(position, 0, FLength);
  const int32_t count = int32_t(text.size());
  Reserve(FLength + count);
  // The tail moves towards higher indexes and may overlap itself, so it is copied from its end.
  // Inserting XY at 1 in abcd moves bcd from 1 to 3, then fills cells 1 and 2.
  std::copy_backward(FMemory.begin() + position, FMemory.begin() + FLength, FMemory.begin() + FLength + count);
  std::copy(text.begin(), text.end(), FMemory.begin() + position);
  FLength += count;
}

void TNOXStringBuilder::Insert(int32_t position, Char ch) { Insert(position, StringView(&ch, 1)); }

void TNOXStringBuilder::Remove(int32_t position, int32_t count) {
  if (count <= 0 || position < 0 || position >= FLength) return;
  // Comparing with the remaining length, rather than adding position and count, keeps a huge count
  // from overflowing.
  count = std::min(count, FLength - position);
  std::copy(FMemory.begin() + position + count, FMemory.begin() + FLength, FMemory.begin() + position);
  std::fill(FMemory.begin() + FLength - count, FMemory.begin() + FLength, u'\0');
  FLength -= count;
}

// ---- TNOXStringsList --------------------------------------------------------------------------

bool TNOXStringsList::SameString(StringView a, StringView b) const { return SameTextIgnoreCase(a, b); }

String TNOXStringsList::QuoteString(StringView s) const {
  const bool quote = std::any_of(s.begin(), s.end(), [](Char c) { return c == u'"' || CommaTextQuoteChars.CharInSet(c); });
  const String doubled = DoubleChars(u'"', s);
  return quote ? u"\"" + doubled + u"\"" : doubled;
}

// Only the first = splits: a=b=c has the name a and the value b=c. A string without = gives the
// same empty name as one that starts with =.
String TNOXStringsList::ExtractName(StringView s) const {
  const size_t eq = s.find(u'=');
  return eq == StringView::npos ? String() : String(s.substr(0, eq));
}

String TNOXStringsList::ExtractValue(StringView s) const {
  const size_t eq = s.find(u'=');
  return eq == StringView::npos ? String() : String(s.substr(eq + 1));
}

void TNOXStringsList::Grow(int32_t needed) {
  if (needed <= FCapacity) return;
  // Geometric growth (half the capacity again at least), so that adding n strings one by one
  // copies each string a bounded number of times.
  const int64_t wanted = std::max<int64_t>(needed, int64_t{FCapacity} + FCapacity / 2);
  // The upper limit leaves room for one growth step, so rounding up stays within int32_t. With the
  // step of 16, needing 17 at capacity 16 wants 24 and gets 32.
  FCapacity = RoundUpToMultiple(int32_t(std::min<int64_t>(wanted, INT32_MAX - GetExpandCount())), GetExpandCount());
  FStrings.reserve(size_t(FCapacity));
}

void TNOXStringsList::Add(StringView text) {
  Grow(Count() + 1);
  FStrings.emplace_back(text);
  Changed();
}

void TNOXStringsList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  FStrings.erase(FStrings.begin() + index);
  Changed();
}

int32_t TNOXStringsList::IndexOf(StringView text) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameString(FStrings[size_t(i)], text)) return i;
  return -1;
}

// Later duplicates stay in the list. Changed is reached through Delete, so a failed search does
// not trigger it.
bool TNOXStringsList::Remove(StringView text) {
  const int32_t index = IndexOf(text);
  if (index < 0) return false;
  Delete(index);
  return true;
}

void TNOXStringsList::Clear() {
  FStrings.clear();
  Changed();
}

// An empty result can also mean that the name exists with an empty value.
String TNOXStringsList::GetValue(StringView name) const {
  for (const String& s : FStrings)
    if (SameString(ExtractName(s), name)) return ExtractValue(s);
  return String();
}

void TNOXStringsList::SetValue(StringView name, StringView value) {
  for (String& s : FStrings)
    if (SameString(ExtractName(s), name)) {
      // The stored name takes the caller's spelling: setting PORT to 2 turns Port=1 into PORT=2.
      // Changed is not called.
      s = String(name) + u'=' + String(value);
      return;
    }
}

String TNOXStringsList::Text() const { return JoinLines(FStrings); }

String TNOXStringsList::CommaText() const {
  String out;
  // This uses QuoteText, not the virtual QuoteString, so overriding the latter does not alter the
  // comma text.
  for (const String& s : FStrings) AppendWithSeparator(out, QuoteText(s, u'"'), u",");
  return out;
}

// Changed runs once for Clear and again for each item added.
void TNOXStringsList::SetCommaText(StringView text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i, end;
    if (text[i] == u'"') {
      start = end = i + 1;
      // Stops at a quote that is not doubled, or at the end of the text when the quote is never
      // closed. For "a""b",c the scan steps over the pair at 2 and 3 and stops at 5, giving a"b.
      while (end < text.size() && !(text[end] == u'"' && (end + 1 == text.size() || text[end + 1] != u'"')))
        end += text[end] == u'"' ? 2 : 1;  // a doubled quote stands for one
      i = std::min(end + 1, text.size());
      if (i < text.size() && text[i] == u',') ++i;
    } else {
      end = std::min(text.find(u',', i), text.size());
      // This may pass the end of the text, which ends the loop. A trailing comma therefore adds no
      // empty item, while a,,b does yield one in the middle.
      i = end + 1;
    }
    end = std::min(end, text.size());
    Add(UndoubleChars(u'"', text.substr(start, end - start)));
  }
}

void TNOXStringsList::Assign(const TNOXStringsList& source) {
  // The other overload clears FStrings before copying, so a list assigned to itself would lose its
  // content.
  if (&source == this) return;
  Assign(source.FStrings);
}

void TNOXStringsList::Assign(const std::vector<String>& source) {
  FStrings.clear();
  Grow(int32_t(source.size()));
  FStrings.assign(source.begin(), source.end());
  Changed();
}

void TNOXStringsList::AssignTo(std::vector<String>& dest) const { dest.assign(FStrings.begin(), FStrings.end()); }

void TNOXStringsList::Save(TNOXMemoryStream& stream) const {
  stream.WriteInteger(Count());
  for (const String& s : FStrings) stream.WriteString(s);
}

void TNOXStringsList::Load(TNOXMemoryStream& stream) {
  const int32_t count = stream.ReadInteger();
  // Every string takes at least its 4-byte length, so a larger count cannot be genuine.
  if (count < 0 || int64_t(count) * 4 > stream.Available())
    throw Exception(FormatMsg(MsgInvalidRecord, {u"string list", IntegerToStr(count)}));
  // The old strings go only after the count was accepted, so a refused count leaves the list as it
  // was.
  FStrings.clear();
  Grow(count);
  for (int32_t i = 0; i < count; ++i) FStrings.push_back(stream.ReadString());
}

}  // namespace nox
