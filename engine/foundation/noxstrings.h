// Two small text containers the engine uses instead of the class library's: a growable UTF-16
// buffer (TNOXStringBuilder) and an ordered string list with Name=Value access, comma text and a
// stream form (TNOXStringsList).
//
// Stream record of a string list: Int32 count, then each string in the memory stream's string form
// (Int32 length, then the characters: UTF-16LE in a Unicode stream, code-page bytes in an ANSI one).
#pragma once

#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXMemoryStream;

class TNOXStringBuilder {
public:
  // A builder holding Text.
  explicit TNOXStringBuilder(StringView text = {});

  int32_t Length() const { return FLength; }
  // Applies N as a capacity first, then stores it; characters beyond a shorter length are cleared.
  void SetLength(int32_t n);
  int32_t Capacity() const { return FCapacity; }
  // Rounds N up to a multiple of max(32, Length / 32); grows to that (zero-filled), or shrinks to it
  // when ShrinkAllowed (cutting the length to N). N <= 0 empties the builder.
  void SetCapacity(int32_t n);
  bool ShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool value) { FShrinkAllowed = value; }

  void Append(StringView text);
  void Append(Char ch);
  // Inserts at the 0-based Position (0..Length; Length appends).
  void Insert(int32_t position, StringView text);
  void Insert(int32_t position, Char ch);
  // Removes Count characters at Position; nothing when Count <= 0.
  void Remove(int32_t position, int32_t count);
  // The character at 0-based Index (0..Length - 1; not checked).
  Char GetChar(int32_t index) const { return FMemory[size_t(index)]; }
  void SetChar(int32_t index, Char ch) { FMemory[size_t(index)] = ch; }
  // The text of the first Length characters.
  String ToString() const { return String(FMemory.data(), size_t(FLength)); }

private:
  // Grows the capacity so that Needed characters fit.
  void Reserve(int32_t needed);

  std::vector<Char> FMemory;  // Capacity characters; those past Length are zero
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

class TNOXStringsList {
public:
  TNOXStringsList() = default;
  virtual ~TNOXStringsList() = default;
  TNOXStringsList(const TNOXStringsList&) = delete;
  TNOXStringsList& operator=(const TNOXStringsList&) = delete;

  int32_t Count() const { return int32_t(FStrings.size()); }
  int32_t Capacity() const { return FCapacity; }
  const String& Strings(int32_t index) const { return FStrings[size_t(index)]; }
  const std::vector<String>& Items() const { return FStrings; }

  // The growth step of the capacity: 16.
  virtual int32_t GetExpandCount() const { return 16; }
  // The equality of IndexOf and the name lookups: no case, trailing blanks ignored.
  virtual bool SameString(StringView a, StringView b) const;
  // Doubles every double quote; wraps S in double quotes when it held one, a code 0-32 or a comma.
  virtual String QuoteString(StringView s) const;
  // The part of S before its first =; empty when there is none.
  virtual String ExtractName(StringView s) const;
  // The part of S after its first =; empty when there is none.
  virtual String ExtractValue(StringView s) const;
  // Called after Add, Delete, Clear and Assign.
  virtual void Changed() {}

  void Add(StringView text);
  // Removes the string at Index; nothing for an index outside the list.
  void Delete(int32_t index);
  // The first index whose string SameString finds equal to Text, else -1.
  int32_t IndexOf(StringView text) const;
  // Deletes the first string equal to Text; False when there is none.
  bool Remove(StringView text);
  void Clear();
  String GetName(int32_t index) const { return ExtractName(Strings(index)); }
  String GetValueFromIndex(int32_t index) const { return ExtractValue(Strings(index)); }
  // The value of the first string whose name equals Name; empty when none.
  String GetValue(StringView name) const;
  // Replaces the first string whose name equals Name by Name=Value; adds nothing when none has it.
  void SetValue(StringView name, StringView value);
  // The strings joined with CR LF.
  String Text() const;
  // Each string in double quotes (inner quotes doubled), joined by commas; empty for an empty list.
  String CommaText() const;
  // Replaces the list by the items of a comma text.
  void SetCommaText(StringView text);
  void Assign(const TNOXStringsList& source);
  void Assign(const std::vector<String>& source);
  void AssignTo(std::vector<String>& dest) const;
  // Writes the record of the header comment.
  void Save(TNOXMemoryStream& stream) const;
  // Replaces the content by a record written by Save (Changed is not called); a count the stream
  // cannot hold raises.
  void Load(TNOXMemoryStream& stream);

private:
  // Grows the capacity so that Needed strings fit: by half again at least, in multiples of the
  // growth step.
  void Grow(int32_t needed);

  std::vector<String> FStrings;
  int32_t FCapacity = 0;
};

}  // namespace nox
