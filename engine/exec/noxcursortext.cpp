// Import and export of text for the local cursor (see noxcursortext.h).
#include "noxcursortext.h"

#include <algorithm>
#include <string>

#include "noxcolumns.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxformat.h"
#include "noxliteral.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr_maint.h"
#include "noxstring.h"
#include "noxtablemgr_scopes.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// Moves text between a file and a local cursor: ExportTo runs a TTextExporter and ImportFrom a
// TTextImporter, each built for one run over the caller's options. The exporter gathers the header
// and rows in a character buffer, which is converted and written whenever it grows past the block
// size. The importer pulls characters from a TTextReader, parses them as delimited or tagged text,
// fills one reused row and inserts it when the line or row tag ends. Both resolve their columns
// through SetImportColumns, which has to run before ImportColumns is read. TransferCursorText at
// the end leads the IMPORT and EXPORT TABLE path into the same two methods.
constexpr int32_t TextBlockSize = 65536;
constexpr char16_t ReasonTruncated[] = u"The import file is truncated or incomplete";
constexpr char16_t ReasonWriteFailed[] = u"Error writing to the file";
constexpr char16_t ReasonBareValue[] =
    u"The value of the column %s holds the delimiter or a line break and no quote character is set";
constexpr char16_t ReasonBadTag[] = u"Invalid tag character";
constexpr char16_t ReasonBadEndColumn[] = u"Invalid ending column tag";
constexpr char16_t ReasonBadEndRow[] = u"Invalid ending row tag";
constexpr char16_t ReasonBadStartColumn[] = u"Invalid starting column tag";
constexpr char16_t ReasonBadStartColumns[] = u"Invalid starting columns tag";

bool IsLineBreak(Char C) { return C == u'\r' || C == u'\n'; }
// Everything up to the space counts, so tab (9), line feed (10) and carriage return (13) are
// blanks too. NextTag relies on this to pass over line breaks between tags, while ReadImportField
// has to exclude line breaks itself.
bool IsBlank(Char C) { return C <= 32; }

// The parsed date and time formats of a run.
struct TTextFormats {
  TNOXDateFormat Date;
  TNOXTimeFormat Time;
  // The format strings are parsed once per run and reused for each value; a timestamp uses both
  // the date and the time format.
  explicit TTextFormats(const TNOXTextOptions& Options)
      : Date(ParseDateFormat(Options.DateFormatStr)),
        Time(ParseTimeFormat(Options.TimeFormatStr, Options.AMStr, Options.PMStr)) {}
};

// A column's position in the cursor row.
int32_t RowPosition(TNOXCursorColumn& Column) { return Column.SourceColumn()->Position(); }

// ---- export ----------------------------------------------------------------------------------

class TTextExporter {
public:
  // Options is kept by reference, so it must outlive the exporter. The file name is copied for use
  // in error messages.
  TTextExporter(TNOXLocalCursor& Cursor, TNOXFileStream& Stream, const TNOXTextOptions& Options)
      : FCursor(Cursor), FStream(Stream), FOptions(Options), FFormats(Options),
        FFileName(Stream.FileObject()->FileName()) {}

  bool Run() {
    FCursor.SetImportColumns(FOptions.Columns);
    TNOXProgressScope Progress(FCursor.Session());
    // teDefault follows the cursor's character set here, whereas the importer detects the encoding
    // from the file's first bytes.
    FUnicode = (FOptions.Encoding == teDefault ? FCursor.CharacterSet() : FOptions.Encoding) == teUnicode;
    if (FUnicode) {
      const uint8_t Mark[2] = {0xFF, 0xFE};
      // The byte-order mark goes straight to the stream, ahead of the header and rows that wait in
      // FText, so it must be written before the first WriteBuffer.
      WriteBytes(Mark, 2);
    }
    if (FOptions.UseHeaders) WriteHeader();
    const bool Completed = WriteRows();
    // Runs after a cancelled walk as well, so the file then holds the rows taken up to that point
    // and Run returns False.
    WriteBuffer();
    return Completed;
  }

private:
  TNOXMappedCursorColumns& Columns() { return FCursor.ImportColumns(); }
  TNOXCursorColumn& Column(int32_t I) { return *Columns().GetCursorColumn(I); }

  void WriteHeader() {
    if (FOptions.Format == tfTagged) {
      AppendTag(TextColumnsTag, false);
      FText += u"\r\n";
      for (int32_t I = 0; I < Columns().Count(); ++I) {
        AppendTag(TextColumnTag, false);
        FText += EscapeXML(Column(I).GetName());
        AppendTag(TextColumnTag, true);
        FText += u"\r\n";
      }
      AppendTag(TextColumnsTag, true);
    } else {
      for (int32_t I = 0; I < Columns().Count(); ++I) {
        if (I > 0) FText += FOptions.DelimiterChar;
        // Column names are passed as text, so they are quoted whenever a quote character is set.
        // The name is also given as the column to report if it cannot be written bare.
        AppendField(Column(I).GetName(), Column(I).GetName(), true);
      }
    }
    FText += u"\r\n";
  }

  // Walks the visible rows; False when progress cancelled the walk.
  bool WriteRows() {
    // With a limit of 0 the file gets at most its mark and header, and the run counts as
    // completed. A negative limit means no limit.
    if (FOptions.MaxRows == 0) return true;
    const int32_t Total = FOptions.MaxRows > 0 ? FOptions.MaxRows : FCursor.GetRowCount();
    std::unique_ptr<TNOXCursorRow> Row = FCursor.CreateRow(false);
    // The table's read lock holds for the whole walk, so no other session's change lands midway.
    TNOXObjectLockScope ReadLock(*FCursor.TableManager(), ltRead);
    int32_t Count = 0;
    FCursor.First();
    while (!FCursor.GetEoF() && FCursor.GetRowNumber() > 0) {
      FCursor.GetCurrentRow(*Row, false);
      // Rows with another status are stepped over and do not count towards MaxRows.
      if (Row->Status() == 0) {
        AppendRow(*Row);
        // Measured in output bytes for UTF-16: 32768 characters make 65536 bytes and trigger a
        // write. For ANSI each character is counted as one byte. The check comes after a whole
        // row, so a block can exceed 64 KB by the rest of that row.
        if (int64_t(FText.size()) * (FUnicode ? 2 : 1) > 65535) WriteBuffer();
        ++Count;
        if (FOptions.MaxRows > 0 && Count >= FOptions.MaxRows) break;
      }
      // With 50 rows written of 200 this gives 25. The product is formed in 64 bits so a large
      // count cannot overflow, and the result is capped at 100.
      const int32_t Percent = Total > 0 ? int32_t(std::min<int64_t>(int64_t(Count) * 100 / Total, 100)) : 100;
      if (!FCursor.Session().CheckProgressInterval(Percent)) return false;
      FCursor.Next();
    }
    return true;
  }

  void AppendRow(TNOXCursorRow& Row) {
    if (FOptions.Format == tfTagged) {
      AppendTag(TextRowTag, false);
      FText += u"\r\n";
      for (int32_t I = 0; I < Columns().Count(); ++I) {
        // Names are escaped because they serve as tag words; NextTag turns the entities back
        // before the names are compared.
        const String Name = EscapeXML(Column(I).GetName());
        AppendTag(Name, false);
        FText += EscapeXML(ValueText(Row.Values()[RowPosition(Column(I))]));
        AppendTag(Name, true);
        FText += u"\r\n";
      }
      AppendTag(TextRowTag, true);
    } else {
      for (int32_t I = 0; I < Columns().Count(); ++I) {
        if (I > 0) FText += FOptions.DelimiterChar;
        TNOXValue& Value = Row.Values()[RowPosition(Column(I))];
        // A null is not treated as text, so it is written as nothing at all, while an empty string
        // becomes two quote characters. StoreImportValue uses that difference to tell the two
        // apart on import.
        const bool IsText = !Value.Null() && IsCharOrClob(Value.DataType(), Value.SubType());
        AppendField(ValueText(Value), Column(I).GetName(), IsText);
      }
    }
    FText += u"\r\n";
  }

  String ValueText(TNOXValue& Value) {
    // Null and the empty string give the same text here, so a delimited field shows the difference
    // only by its quotes and a tagged one not at all.
    if (Value.Null()) return String();
    switch (Value.DataType()) {
      case dtBoolean: return String(FormatBooleanWithTexts(Value.AsBoolean(), FOptions.TrueStr, FOptions.FalseStr));
      case dtFloat: return FormatDoubleWithSeparator(Value.AsDouble(), FOptions.DecimalChar);
      case dtDecimal: return FormatCurrencyWithSeparator(Value.AsCurrency(), FOptions.DecimalChar);
      case dtDate: return FormatDateByFormat(Value.AsDate(), FFormats.Date);
      case dtTime: return FormatTimeByFormat(Value.AsTime(), FFormats.Time);
      case dtTimeStamp: return FormatTimeStampByFormat(Value.AsTimeStamp(), FFormats.Date, FFormats.Time);
      default: return Value.AsString();
    }
  }

  // A delimited field: quoted when it is text or a column name, or when its text would not read
  // back bare (it holds the delimiter, a line break or the quote character); text holding the
  // delimiter or a line break raises 905 naming the column when no quote character is set.
  void AppendField(StringView Text, StringView ColumnName, bool AlwaysQuote) {
    const Char Quote = FOptions.QuoteChar;
    const bool NeedsQuote = std::any_of(Text.begin(), Text.end(),
                                        [&](Char C) { return C == FOptions.DelimiterChar || IsLineBreak(C); }) ||
                            (Quote != 0 && !Text.empty() && Text.find(Quote) != StringView::npos);
    // Without a quote character there is no way to mark where such a value ends, so the export
    // stops instead of writing a line that would split differently on import.
    if (Quote == 0) {
      if (NeedsQuote) FCursor.RaiseExportError(FFileName, FormatMsg(ReasonBareValue, {ColumnName}));
      FText += Text;
      return;
    }
    if (!AlwaysQuote && !NeedsQuote) {
      FText += Text;
      return;
    }
    FText += Quote;
    for (Char C : Text) {
      // A quote inside the value is doubled: say "hi" is written as "say ""hi""". ReadImportField
      // folds each pair back into one.
      if (C == Quote) FText += Quote;
      FText += C;
    }
    FText += Quote;
  }

  void AppendTag(StringView Word, bool Closing) {
    FText += Closing ? u"</" : u"<";
    FText += Word;
    FText += u'>';
  }

  void WriteBuffer() {
    if (FText.empty()) return;
    if (FUnicode) {
      WriteBytes(FText.data(), int32_t(FText.size() * 2));
    } else {
      // FAnsi is a member so its storage can be reused from block to block. Its size in bytes may
      // differ from the character count in a multi-byte code page, so the write uses the converted
      // size.
      UnicodeToAnsiInto(FText, 0, FAnsi);
      WriteBytes(FAnsi.data(), int32_t(FAnsi.size()));
    }
    FText.clear();
  }

  void WriteBytes(const void* Data, int32_t Count) {
    // A short write counts as a failure too, not only a write that stores nothing.
    if (FStream.Write(Data, Count) != Count) FCursor.RaiseExportError(FFileName, ReasonWriteFailed);
  }

  TNOXLocalCursor& FCursor;
  TNOXFileStream& FStream;
  const TNOXTextOptions& FOptions;
  TTextFormats FFormats;
  String FFileName;
  bool FUnicode = false;
  String FText;
  std::string FAnsi;
};

// ---- import ----------------------------------------------------------------------------------

// The characters of the import file, read in blocks, with the line and column of the last
// character taken.
class TTextReader {
public:
  TTextReader(TNOXFileStream& Stream, TNOXLocalCursor& Cursor, const String& FileName)
      : FStream(Stream), FCursor(Cursor), FFileName(FileName) {
    // The text begins at the stream's current position, not necessarily at the file's start; sizes
    // and consumed bytes are all relative to it.
    FStart = Stream.GetPosition();
    FSize = Stream.GetSize() - FStart;
  }

  int64_t Size() const { return FSize; }
  bool Unicode() const { return FUnicode; }
  int32_t Line() const { return FLine; }
  int32_t Column() const { return FColumn; }
  int64_t Consumed() const { return FConsumed; }

  // Chooses the encoding (detecting it from the first two bytes for teDefault) and skips a mark.
  void Start(int32_t Encoding) {
    uint8_t Head[2] = {0, 0};
    const int32_t HeadCount = int32_t(std::min<int64_t>(FSize, 2));
    ReadBytes(Head, HeadCount);
    // Without a mark, a zero in either of the first two bytes is taken as a sign of UTF-16: the
    // letter A is stored as 41 00. A file of one byte can never be detected as UTF-16.
    const bool Marked = HeadCount == 2 && Head[0] == 0xFF && Head[1] == 0xFE;
    if (Encoding == teDefault)
      FUnicode = Marked || (HeadCount == 2 && (Head[0] == 0 || Head[1] == 0));
    else
      FUnicode = Encoding == teUnicode;
    // UTF-16 units take two bytes, so an odd size means the last one is cut off. Fill depends on
    // this check, as it pairs bytes without looking for a leftover.
    if (FUnicode && FSize % 2 != 0) RaiseTruncated();
    // Goes back over the bytes that were only looked at. The mark is skipped only when reading
    // UTF-16; with ANSI asked for, FF FE stays part of the text.
    FStream.SetPosition(FStart + (FUnicode && Marked ? 2 : 0));
    FConsumed = FStream.GetPosition() - FStart;
  }

  bool AtEnd() {
    // More than a test: when the current block is used up this loads the next one, which replaces
    // FText and resets FPos. Peek and Take index FText directly, so they need an AtEnd that
    // returned False since the last character was taken.
    if (FPos < FText.size()) return false;
    return !Fill();
  }
  Char Peek() { return FText[FPos]; }
  // Takes the next character (the caller has checked AtEnd), counting lines and columns.
  Char Take() {
    const Char C = FText[FPos++];
    if (C == u'\n' || (C == u'\r' && (AtEnd() || Peek() != u'\n'))) {
      ++FLine;
      FColumn = 0;
    } else if (C != u'\r') {
      ++FColumn;
    }
    return C;
  }
  void RaiseTruncated() { FCursor.RaiseImportError(FFileName, ReasonTruncated, FColumn, FLine); }

private:
  bool Fill() {
    const int64_t Left = FSize - FConsumed;
    if (Left <= 0) return false;
    const int32_t Count = int32_t(std::min<int64_t>(Left, TextBlockSize));
    // Bytes carried over from the previous block go in front of the new ones, so a split character
    // is converted whole.
    FBytes.resize(FCarry.size() + size_t(Count));
    std::copy(FCarry.begin(), FCarry.end(), FBytes.begin());
    ReadBytes(FBytes.data() + FCarry.size(), Count);
    FConsumed += Count;
    FPos = 0;
    if (FUnicode) {
      // The block size and the skipped mark are both even and Start has refused an odd size, so no
      // unit is split between blocks and nothing is carried over.
      FText.resize(FBytes.size() / 2);
      for (size_t I = 0; I < FText.size(); ++I) FText[I] = Char(FBytes[2 * I] | (FBytes[2 * I + 1] << 8));
      FCarry.clear();
    } else {
      // A character of a multi-byte code page split by the block end waits for the next block.
      const std::string_view Bytes(reinterpret_cast<const char*>(FBytes.data()), FBytes.size());
      // For the last block all bytes are converted, since no later block could complete a
      // character left open at its end.
      const size_t Whole = FConsumed < FSize ? AnsiCharPrefix(Bytes, 0, Bytes.size()) : Bytes.size();
      AnsiToUnicodeInto(Bytes.substr(0, Whole), 0, FText);
      FCarry.assign(FBytes.begin() + std::ptrdiff_t(Whole), FBytes.end());
    }
    // A block may yield no complete character; its bytes are then in FCarry and the next block is
    // tried, so True always means there is a character to take.
    return !FText.empty() || Fill();
  }

  void ReadBytes(uint8_t* Buffer, int32_t Count) {
    if (Count > 0 && FStream.Read(Buffer, Count) != Count) RaiseTruncated();
  }

  TNOXFileStream& FStream;
  TNOXLocalCursor& FCursor;
  const String& FFileName;
  int64_t FStart = 0;
  int64_t FSize = 0;
  // Bytes read from the stream since FStart, a skipped mark included. It runs ahead of the
  // characters taken by up to a block.
  int64_t FConsumed = 0;
  bool FUnicode = false;
  std::vector<uint8_t> FBytes;
  std::vector<uint8_t> FCarry;
  String FText;
  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 0;
};

class TTextImporter {
public:
  TTextImporter(TNOXLocalCursor& Cursor, TNOXFileStream& Stream, const TNOXTextOptions& Options)
      : FCursor(Cursor), FOptions(Options), FFileName(Stream.FileObject()->FileName()),
        FReader(Stream, Cursor, FFileName) {}

  bool Run() {
    // With headers the column list in the options is not used: the slots come from the names in
    // the file.
    if (FOptions.UseHeaders)
      FCursor.SetImportColumns({});
    else
      FCursor.SetImportColumns(FOptions.Columns);
    if (!FOptions.UseHeaders)
      for (int32_t I = 0; I < FCursor.ImportColumns().Count(); ++I)
        FSlots.push_back(FCursor.ImportColumns().GetCursorColumn(I));
    const TTextFormats Formats(FOptions);
    // Formats is a local of Run, so FFormats is valid only while Run is active.
    FFormats = &Formats;
    FRow = FCursor.CreateRow(false);
    TNOXProgressScope Progress(FCursor.Session());
    if (FReader.Size() == 0 || FOptions.MaxRows == 0) return true;
    FReader.Start(FOptions.Encoding);
    // Kept at 1 or more because InsertImportRow divides by it.
    FBatchSize = std::max(FCursor.TableManager()->GetBatchSize(), 1);
    FCursor.BeginUpdate();
    try {
      FCursor.InitializeRow(*FRow);
      if (FOptions.Format == tfTagged)
        ImportTagged();
      else
        ImportDelimited();
      // Reached on cancellation and at the row limit as well, so those end the update normally;
      // only an exception takes the AbortUpdate path.
      FCursor.EndUpdate();
    } catch (...) {
      FCursor.AbortUpdate();
      throw;
    }
    return !FCancelled;
  }

private:
  // ---- delimited text ----
  void ImportDelimited() {
    FHeaderLine = FOptions.UseHeaders;
    int32_t Field = 0;
    int32_t RowLine = 1;
    while (!Stopped() && !FReader.AtEnd()) {
      const Char C = FReader.Peek();
      if (IsLineBreak(C)) {
        FReader.Take();
        // Both characters of a CR LF pair are taken before RowLine is read, since the line number
        // moves on only with the line feed.
        if (C == u'\r' && !FReader.AtEnd() && FReader.Peek() == u'\n') FReader.Take();
        EndDelimitedLine(RowLine);
        Field = 0;
        RowLine = FReader.Line();
        CheckProgress();
      } else if (C == FOptions.DelimiterChar) {
        FReader.Take();
        // Positions advance on delimiters alone, so an empty field is passed without a read: in
        // "a,,c" the values land at positions 0 and 2, and the column at 1 keeps what
        // InitializeRow gave it.
        ++Field;
      } else {
        ReadImportField(Field);
        if (!FReader.AtEnd() && FReader.Peek() == FOptions.DelimiterChar) {
          FReader.Take();
          ++Field;
        }
      }
    }
    // Ends a last line that has no line break. If the file did end with one, no field has been
    // read since and nothing more is inserted.
    if (!Stopped()) EndDelimitedLine(RowLine);
  }

  void EndDelimitedLine(int32_t RowLine) {
    if (FHeaderLine) {
      FHeaderLine = false;
      // The header's fields were counted like values; without this reset they would count towards
      // the first data row.
      FFieldsRead = 0;
      return;
    }
    InsertImportRow(RowLine);
  }

  // Reads one field at position Field: a column name on the header line, else a value.
  void ReadImportField(int32_t Field) {
    const Char Quote = FOptions.QuoteChar;
    // Leading blanks are skipped, never past the line's end, so a trailing blank cannot join
    // two lines into one row.
    while (!FReader.AtEnd() && IsBlank(FReader.Peek()) && FReader.Peek() != FOptions.DelimiterChar &&
           !IsLineBreak(FReader.Peek()))
      FReader.Take();
    const int32_t Line = FReader.Line();
    // Column counts the characters already taken on the line, so one more is the place of the
    // value's first character, which error messages report.
    const int32_t Column = FReader.Column() + 1;
    FValue.clear();
    bool Quoted = false;
    if (Quote != 0 && !FReader.AtEnd() && FReader.Peek() == Quote) {
      Quoted = true;
      FReader.Take();
      while (!FReader.AtEnd()) {
        const Char C = FReader.Take();
        if (C == Quote) {
          // A quote followed by another stands for one quote in the value; a quote followed by
          // anything else, or by the end of the file, closes it. Delimiters and line breaks before
          // that are part of the value.
          if (FReader.AtEnd() || FReader.Peek() != Quote) break;
          FReader.Take();
        }
        FValue += C;
      }
      // Anything between the closing quote and the field's end is not part of the value.
      while (!FReader.AtEnd() && FReader.Peek() != FOptions.DelimiterChar && !IsLineBreak(FReader.Peek()))
        FReader.Take();
    } else {
      while (!FReader.AtEnd() && FReader.Peek() != FOptions.DelimiterChar && !IsLineBreak(FReader.Peek()))
        FValue += FReader.Take();
    }
    ++FFieldsRead;
    if (FHeaderLine) {
      // An empty header field keeps its position, with no column.
      if (FSlots.size() <= size_t(Field)) FSlots.resize(size_t(Field) + 1, nullptr);
      FSlots[size_t(Field)] = FindColumn(FValue);
    } else if (size_t(Field) < FSlots.size() && FSlots[size_t(Field)] != nullptr) {
      StoreImportValue(*FSlots[size_t(Field)], FValue, Quoted, Line, Column);
    }
  }

  // ---- tagged text ----
  struct TTag {
    String Word;  // entities turned back
    bool Closing = false;
  };

  void ImportTagged() {
    TTag Tag;
    while (!Stopped() && NextTag(Tag)) {
      if (!Tag.Closing && SameTextIgnoreCase(Tag.Word, TextColumnsTag))
        ReadColumnsBlock();
      else if (!Tag.Closing && SameTextIgnoreCase(Tag.Word, TextRowTag))
        ReadRow();
      else
        RaiseError(Tag.Closing ? ReasonBadEndRow : ReasonBadStartColumn);
      CheckProgress();
    }
  }

  void ReadColumnsBlock() {
    // Without UseHeaders the block is still parsed and checked, but the slots set up by Run stay
    // in force.
    if (FOptions.UseHeaders) FSlots.clear();
    TTag Tag;
    for (;;) {
      if (!NextTag(Tag)) RaiseError(ReasonBadStartColumns);
      if (Tag.Closing && SameTextIgnoreCase(Tag.Word, TextColumnsTag)) return;
      if (Tag.Closing || !SameTextIgnoreCase(Tag.Word, TextColumnTag)) RaiseError(ReasonBadStartColumns);
      ReadTagText();
      const String Name = TrimBlanksAndLineBreaks(UnescapeXML(FValue));
      if (!NextTag(Tag) || !Tag.Closing || !SameTextIgnoreCase(Tag.Word, TextColumnTag))
        RaiseError(ReasonBadEndColumn);
      if (FOptions.UseHeaders)
        if (TNOXCursorColumn* Column = FindColumn(Name)) FSlots.push_back(Column);
    }
  }

  void ReadRow() {
    const int32_t RowLine = FReader.Line();
    TTag Tag;
    for (;;) {
      if (!NextTag(Tag)) RaiseError(ReasonBadEndRow);
      if (Tag.Closing) {
        if (!SameTextIgnoreCase(Tag.Word, TextRowTag)) RaiseError(ReasonBadEndRow);
        InsertImportRow(RowLine);
        return;
      }
      const int32_t Line = FReader.Line();
      const int32_t Column = FReader.Column() + 1;
      ReadTagText();
      // Value and Name are copies because the NextTag call below overwrites both FValue and Tag.
      const String Value = UnescapeXML(FValue);
      const String Name = Tag.Word;
      if (!NextTag(Tag)) RaiseError(ReasonBadEndColumn);
      if (!Tag.Closing) RaiseError(ReasonBadStartColumn);
      if (!SameTextIgnoreCase(Tag.Word, Name)) RaiseError(ReasonBadEndColumn);
      ++FFieldsRead;
      // Elements may come in any order, and one whose name matches no slot is ignored. Passing
      // False for Quoted makes an empty element leave its column as InitializeRow set it.
      for (TNOXCursorColumn* Slot : FSlots)
        if (SameTextIgnoreCase(Slot->GetName(), Name)) StoreImportValue(*Slot, Value, false, Line, Column);
    }
  }

  // The next tag after blanks; False at the end of the file. Text other than blanks before a tag
  // and a tag without its closing greater-than sign raise "Invalid tag character".
  bool NextTag(TTag& Tag) {
    while (!FReader.AtEnd() && IsBlank(FReader.Peek())) FReader.Take();
    if (FReader.AtEnd()) return false;
    if (FReader.Take() != u'<') RaiseError(ReasonBadTag);
    Tag.Closing = !FReader.AtEnd() && FReader.Peek() == u'/';
    if (Tag.Closing) FReader.Take();
    FValue.clear();
    for (;;) {
      // The code after each RaiseError relies on it not returning: here the next step would take a
      // character past the end.
      if (FReader.AtEnd()) RaiseError(ReasonBadTag);
      const Char C = FReader.Take();
      if (C == u'>') break;
      if (C == u'<') RaiseError(ReasonBadTag);
      FValue += C;
    }
    Tag.Word = UnescapeXML(FValue);
    return true;
  }

  // The text up to the next tag, into FValue (entities still in place).
  void ReadTagText() {
    FValue.clear();
    while (!FReader.AtEnd() && FReader.Peek() != u'<') FValue += FReader.Take();
  }

  // ---- rows and values ----
  TNOXCursorColumn* FindColumn(StringView Name) {
    return static_cast<TNOXCursorColumn*>(FCursor.CursorColumns().FindByName(Name, false));
  }

  void InsertImportRow(int32_t RowLine) {
    // A blank line has read no field and so makes no row.
    if (FFieldsRead == 0) return;
    FFieldsRead = 0;
    bool Stored = false;
    try {
      Stored = FCursor.Insert(*FRow);
    } catch (const ENOXException& E) {
      // Reported with column 0 and the line where the row began, as the failure concerns the row
      // and not one value.
      FCursor.RaiseImportError(FFileName, E.ErrorMsg(), 0, RowLine);
    }
    // The row object is reused, so it is reset even if the insert stored nothing; otherwise
    // columns absent from the next row would keep this row's values.
    FCursor.InitializeRow(*FRow);
    // Rows that were not stored count neither towards MaxRows nor towards the batch. With a batch
    // size of 100, flushes follow stored rows 100, 200 and so on.
    if (!Stored) return;
    ++FCount;
    if (FCount % FBatchSize == 0) FCursor.FlushUpdate();
  }

  void StoreImportValue(TNOXCursorColumn& Column, const String& Text, bool Quoted, int32_t Line, int32_t Col) {
    // A bare empty field leaves the column as InitializeRow set it, while a quoted one goes on, so
    // a text column receives an empty string.
    if (Text.empty() && !Quoted) return;
    TNOXValue& Value = FRow->Values()[RowPosition(Column)];
    switch (Value.DataType()) {
      case dtBoolean: {
        bool B = false;
        if (!TryParseBooleanWithTexts(Text, FOptions.TrueStr, FOptions.FalseStr, B))
          RaiseValueError(u"Improperly-formatted boolean value", Line, Col);
        Value.SetAsBoolean(B);
        return;
      }
      case dtFloat: {
        double D = 0;
        if (!TryParseDoubleWithSeparator(Text, FOptions.DecimalChar, D))
          RaiseValueError(u"Improperly-formatted float value", Line, Col);
        Value.SetAsDouble(D);
        return;
      }
      case dtDecimal: {
        int64_t C = 0;
        if (!TryParseCurrencyWithSeparator(Text, FOptions.DecimalChar, C))
          RaiseValueError(u"Improperly-formatted decimal value", Line, Col);
        Value.SetAsCurrency(C);
        return;
      }
      case dtDate: {
        int32_t D = 0;
        if (!TryParseDateByFormat(Text, FFormats->Date, D))
          RaiseValueError(u"Improperly-formatted date value", Line, Col);
        Value.SetAsDate(D);
        return;
      }
      case dtTime: {
        int32_t T = 0;
        if (!TryParseTimeByFormat(Text, FFormats->Time, T))
          RaiseValueError(u"Improperly-formatted time value", Line, Col);
        Value.SetAsTime(T);
        return;
      }
      case dtTimeStamp: {
        int64_t T = 0;
        if (!TryParseTimeStampByFormat(Text, FFormats->Date, FFormats->Time, T))
          RaiseValueError(u"Improperly-formatted date/time value", Line, Col);
        Value.SetAsTimeStamp(T);
        return;
      }
      default:
        try {
          Value.SetAsString(Text);
        } catch (const ENOXException& E) {
          // Raised again so that the message carries the file name and the value's line and
          // column.
          RaiseValueError(E.ErrorMsg(), Line, Col);
        }
    }
  }

  void RaiseValueError(StringView Reason, int32_t Line, int32_t Col) {
    FCursor.RaiseImportError(FFileName, Reason, Col, Line);
  }
  void RaiseError(StringView Reason) {
    // Gives the reader's present position, just after the offending tag or character, unlike
    // RaiseValueError, which gets the start of the value.
    FCursor.RaiseImportError(FFileName, Reason, FReader.Column(), FReader.Line());
  }

  bool Stopped() const { return FCancelled || (FOptions.MaxRows > 0 && FCount >= FOptions.MaxRows); }
  void CheckProgress() {
    // Goes by blocks read, not characters parsed: in an ANSI file of 262144 bytes it shows 25 as
    // soon as the first block is loaded.
    const int32_t Percent = FReader.Size() > 0 ? int32_t(FReader.Consumed() * 100 / FReader.Size()) : 100;
    if (!FCursor.Session().CheckProgressInterval(Percent)) FCancelled = true;
  }

  TNOXLocalCursor& FCursor;
  const TNOXTextOptions& FOptions;
  // Must stay declared before FReader, which is built with a reference to it; members are
  // constructed in the order they are declared.
  String FFileName;
  TTextReader FReader;
  const TTextFormats* FFormats = nullptr;
  std::unique_ptr<TNOXCursorRow> FRow;
  // The import column of each field position (nullptr: a header name that is not a column).
  std::vector<TNOXCursorColumn*> FSlots;
  String FValue;
  bool FHeaderLine = false;
  int32_t FFieldsRead = 0;
  int32_t FCount = 0;
  int32_t FBatchSize = 1;
  bool FCancelled = false;
};

}  // namespace

void TNOXLocalCursor::SetImportColumns(std::span<const String> ColumnNames) {
  if (!ColumnNames.empty()) {
    FImportColumns = GetColumnsForNames(ColumnNames);
    return;
  }
  // With no names given, the list takes the columns that are not hidden, in cursor order.
  FImportColumns = std::make_unique<TNOXMappedCursorColumns>(this);
  for (int32_t I = 0; I < CursorColumns().Count(); ++I)
    if (!CursorColumns().GetCursorColumn(I)->Hidden()) FImportColumns->Add(CursorColumns().GetCursorColumn(I));
}

bool TNOXLocalCursor::ImportFrom(TNOXFileStream& ImportFileStream, const TNOXTextOptions& Options) {
  CheckOpen();
  // The importer is a temporary that lives until Run returns, so its references to the stream and
  // the options stay valid throughout.
  return TTextImporter(*this, ImportFileStream, Options).Run();
}

bool TNOXLocalCursor::ExportTo(TNOXFileStream& ExportFileStream, const TNOXTextOptions& Options) {
  CheckOpen();
  return TTextExporter(*this, ExportFileStream, Options).Run();
}

}  // namespace nox

// ---- The database's IMPORT and EXPORT TABLE reach the text transfer through this seam ----------

namespace nox {

namespace {

bool TransferCursorText(TNOXCursor& Cursor, TNOXFileStream& Stream, bool Import, const TNOXTableTextArguments& Arguments) {
  TNOXTextOptions Options;
  Options.Columns = Arguments.Columns;
  Options.Format = Arguments.Format;
  Options.Encoding = Arguments.Encoding;
  Options.DelimiterChar = Arguments.DelimiterChar;
  Options.QuoteChar = Arguments.QuoteChar;
  Options.DateFormatStr = Arguments.DateFormatStr;
  Options.TimeFormatStr = Arguments.TimeFormatStr;
  Options.AMStr = Arguments.AMStr;
  Options.PMStr = Arguments.PMStr;
  Options.DecimalChar = Arguments.DecimalChar;
  Options.TrueStr = Arguments.TrueStr;
  Options.FalseStr = Arguments.FalseStr;
  Options.UseHeaders = Arguments.Headers;
  Options.MaxRows = Arguments.MaxRows;
  // A cursor of another class makes this cast throw std::bad_cast before the stream is touched.
  auto& Local = dynamic_cast<TNOXLocalCursor&>(Cursor);
  return Import ? Local.ImportFrom(Stream, Options) : Local.ExportTo(Stream, Options);
}

}  // namespace

void RegisterCursorTextTransfer() { SetCursorTextTransfer(TransferCursorText); }

}  // namespace nox
