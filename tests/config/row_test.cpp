// Row values over a row buffer: the byte layout of each kind of column, truncation, BLOB contents
// loaded and stored through the row, computed columns, the row record, comparisons, and damaged
// buffers.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxstring.h"
#include "noxnavigate.h"
#include "row_fixtures.h"

namespace nox::test {
namespace {

struct RowValues : ::testing::Test {
  TTestRoot Config{1};
  TNOXColumns Columns{&Config, nullptr};
};

TEST_F(RowValues, IntegerAndNullFlagLayout) {
  TNOXColumn* Number = AddColumn(Columns, u"Number", dtInteger);
  AddColumn(Columns, u"Flag", dtBoolean);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  EXPECT_TRUE(Row.Values[0].Null()) << "a zero-filled buffer is a row of NULLs";
  EXPECT_TRUE(Row.Values[1].Null());

  Row.Values[0].SetAsInteger(7);
  EXPECT_EQ(Number->RowOffset(), 17);
  EXPECT_EQ(Row.Bytes(17, 5), (TBytes{1, 7, 0, 0, 0}));
  EXPECT_EQ(Row.Values[0].AsInteger(), 7);
  EXPECT_TRUE(Row.Values.Modified());

  Row.Values[0].SetNull(true);
  EXPECT_EQ(Row.Bytes(17, 1), (TBytes{0}));
  EXPECT_TRUE(Row.Values[0].Null());
}

TEST_F(RowValues, VarCharStoresItsCountAndCharacters) {
  AddColumn(Columns, u"Name", dtChar, 10);
  Columns.SetupColumns();
  ASSERT_EQ(Columns.RowsetRowSize(), 17 + 1 + 2 + 20);
  TTestRow Row(1, Columns);

  Row.Values[0].SetAsString(u"ab");
  EXPECT_EQ(Row.Bytes(17, 7), (TBytes{1, 2, 0, 97, 0, 98, 0}));
  EXPECT_EQ(Row.Values[0].AsString(), u"ab");
  EXPECT_EQ(Row.Values[0].GetLength(), 2);

  const String Error = ErrorOf(ErrValue, [&] { Row.Values[0].SetAsString(u"abcdefghijk"); });
  EXPECT_NE(Error.find(u"column Name"), String::npos) << ToUtf8(Error);
  EXPECT_EQ(Row.Values[0].AsString(), u"ab") << "a refused text stores nothing";

  Row.Values[0].SetAsString(u"abcdefghij   ");
  EXPECT_EQ(Row.Values[0].AsString(), u"abcdefghij") << "trailing blanks beyond the length are dropped";

  Row.Values.SetRaiseTruncationErrors(false);
  Row.Values[0].SetAsString(u"klmnopqrstuvw");
  EXPECT_EQ(Row.Values[0].AsString(), u"klmnopqrst");
  Row.Values[0].SetAsBytes(TBytes(30, 65));
  EXPECT_EQ(Row.Values[0].GetLength(), 10) << "byte writes never pass the column's area";
}

TEST_F(RowValues, FixedCharIsPaddedOrCut) {
  AddColumn(Columns, u"Code", dtChar, 3, dstFixed);
  Columns.SetupColumns();
  for (int32_t CharacterSet : {0, 1}) {
    SCOPED_TRACE(CharacterSet);
    Columns.SetCatalogCharacterSet(CharacterSet);
    TTestRow Row(CharacterSet, Columns);
    Row.Values[0].SetAsString(u"abcde");
    EXPECT_EQ(Row.Values[0].AsString(), u"abc");
    Row.Values[0].SetAsString(u"a");
    EXPECT_EQ(Row.Values[0].AsString(), u"a  ");
    const TBytes Stored = CharacterSet == 0 ? TBytes{1, 'a', ' ', ' '} : TBytes{1, 'a', 0, ' ', 0, ' ', 0};
    EXPECT_EQ(Row.Bytes(17, static_cast<int32_t>(Stored.size())), Stored);
  }
}

TEST_F(RowValues, TextComparesWithItselfInBothCharacterSets) {
  AddColumn(Columns, u"Name", dtChar, 10);
  Columns.SetupColumns();
  for (int32_t CharacterSet : {0, 1}) {
    SCOPED_TRACE(CharacterSet);
    Columns.SetCatalogCharacterSet(CharacterSet);
    TTestRow Row(CharacterSet, Columns);
    Row.Values[0].SetAsString(u"abc");
    // A sort compares its pivot with itself: the first decoded text must stay readable while the
    // second is decoded.
    EXPECT_EQ(Row.Values[0].Compare(Row.Values[0], 0, false, 0), 0);
  }
}

TEST_F(RowValues, TextReadInPlaceComparesAsTheStoredText) {
  AddColumn(Columns, u"Name", dtChar, 10);
  Columns.SetupColumns();
  TTestRow A(1, Columns), B(1, Columns);
  TNOXContainedValue Contained(1);
  Contained.SetDataType(dtChar);
  struct Case { const char16_t* a; const char16_t* b; bool ignoreCase; int32_t partial; };
  const Case Cases[] = {{u"abc", u"abd", false, 0}, {u"abc  ", u"abc", false, 0}, {u"ABC", u"abc", true, 0},
                        {u"ABC", u"abc", false, 0}, {u"abcx", u"abcy", false, 3}, {u"ab", u"abc", false, 0},
                        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true, 0}, {u"", u" ", false, 0}};
  for (const Case& c : Cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    A.Values[0].SetAsString(c.a);
    B.Values[0].SetAsString(c.b);
    Contained.SetAsString(c.b);
    const int32_t Expected = CompareTextCodeOrder(String(c.a), String(c.b), c.ignoreCase, c.partial);
    EXPECT_EQ(A.Values[0].Compare(B.Values[0], c.partial, c.ignoreCase, 0), Expected);
    EXPECT_EQ(A.Values[0].Compare(Contained, c.partial, c.ignoreCase, 0), Expected);
    EXPECT_EQ(Contained.Compare(A.Values[0], c.partial, c.ignoreCase, 0), -Expected);
  }
  B.Values[0].SetNull(true);
  EXPECT_EQ(A.Values[0].Compare(B.Values[0], 0, false, 0), 1);
  EXPECT_EQ(B.Values[0].Compare(A.Values[0], 0, false, 0), -1);
}

TEST_F(RowValues, VarByteAndFixedByte) {
  AddColumn(Columns, u"Raw", dtByte, 4);
  AddColumn(Columns, u"Fixed", dtByte, 3, dstFixed);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  Row.Values[0].SetAsBytes(TBytes{9, 8});
  Row.Values[1].SetAsBytes(TBytes{5});
  EXPECT_EQ(Row.Bytes(17, 5), (TBytes{1, 2, 0, 9, 8}));
  EXPECT_EQ(Row.Values[1].AsBytes(), (TBytes{5, 0, 0}));
  ErrorOf(ErrValue, [&] { Row.Values[0].SetAsBytes(TBytes(5, 1)); });
}

TEST_F(RowValues, BlobContentsAreReadAndStoredThroughTheRow) {
  AddColumn(Columns, u"Data", dtBlob);
  Columns.SetupColumns();
  ASSERT_EQ(Columns.RowsetRowSize(), 17 + 9);
  TTestRow Row(1, Columns);

  Row.Buffer.Memory()[17] = 1;  // a value, block number 0: empty contents, nothing to read
  EXPECT_FALSE(Row.Values[0].Null());
  EXPECT_EQ(Row.Values[0].GetSize(), 0);
  EXPECT_EQ(Row.Values.Reads, 0);

  Row.Values.Blobs[5] = TBytes{1, 2, 3};
  const uint8_t Stored[9] = {1, 5, 0, 0, 0, 3, 0, 0, 0};
  std::copy(Stored, Stored + 9, Row.Buffer.Memory() + 17);
  Row.Values.Reset();
  Row.Values.UnloadBlobStreams();
  EXPECT_EQ(Row.Values[0].AsBytes(), (TBytes{1, 2, 3}));
  EXPECT_EQ(Row.Values.Reads, 1);

  Row.Values[0].SetAsBytes(TBytes{4, 5, 6, 7});
  EXPECT_EQ(Row.Bytes(22, 4), (TBytes{4, 0, 0, 0})) << "the size follows the contents";
  Row.Values.SaveBlobStreams(1);
  EXPECT_EQ(Row.Values.RowValue(0).GetBlobBlockNumber(), 1);
  EXPECT_EQ(Row.Values.Blobs[1], (TBytes{4, 5, 6, 7}));
}

TEST_F(RowValues, ABlobSizeTheRowClaimsIsNeverAllocatedBeforeTheRead) {
  // A damaged row record claims 1.9 GB for a BLOB whose storage holds three bytes (the row values
  // of a cursor, unlike those of a table, have no file to check the claim against).
  AddColumn(Columns, u"Data", dtBlob);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  Row.Values.Blobs[5] = TBytes{1, 2, 3};
  const uint8_t Stored[9] = {1, 5, 0, 0, 0, 0, 0, 0, 0x71};
  std::copy(Stored, Stored + 9, Row.Buffer.Memory() + 17);
  Row.Values.Reset();
  TNOXMemoryStream& Blob = *Row.Values.RowValue(0).GetBlobStream();
  EXPECT_EQ(Blob.Size(), 3);
  EXPECT_LT(Blob.Capacity(), 1 << 20);
  EXPECT_EQ(Row.Values[0].AsBytes(), (TBytes{1, 2, 3}));
}

TEST_F(RowValues, WritingThroughTheBlobStreamMarksTheValue) {
  AddColumn(Columns, u"Data", dtBlob);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  TNOXMemoryStream* Blob = Row.Values.RowValue(0).GetBlobStream();
  EXPECT_FALSE(Row.Values.RowValue(0).Modified()) << "loading marks nothing";
  const uint8_t Bytes[2] = {1, 2};
  Blob->Write(Bytes, 2);
  EXPECT_TRUE(Row.Values.RowValue(0).Modified());
  EXPECT_FALSE(Row.Values[0].Null());
}

TEST_F(RowValues, TheBlobStreamOfACharOrByteColumnFollowsAWrite) {
  AddColumn(Columns, u"Name", dtChar, 10);
  AddColumn(Columns, u"Raw", dtByte, 4);
  AddColumn(Columns, u"Fixed", dtByte, 3, dstFixed);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  const auto BlobOf = [&](int32_t i) {
    TNOXMemoryStream* Blob = Row.Values.RowValue(i).GetBlobStream();
    return TBytes(Blob->Memory(), Blob->Memory() + Blob->Size());
  };
  Row.Values[0].SetAsString(u"ab");
  Row.Values[1].SetAsBytes(TBytes{9, 8});
  Row.Values[2].SetAsBytes(TBytes{5});
  EXPECT_EQ(BlobOf(0), (TBytes{'a', 0, 'b', 0}));  // loads the old contents
  EXPECT_EQ(BlobOf(1), (TBytes{9, 8}));
  EXPECT_EQ(BlobOf(2), (TBytes{5, 0, 0}));

  Row.Values[0].SetAsString(u"xyz");
  Row.Values[1].SetAsBytes(TBytes{1, 2, 3});
  Row.Values[2].SetAsBytes(TBytes{6, 7});
  EXPECT_EQ(BlobOf(0), (TBytes{'x', 0, 'y', 0, 'z', 0}));
  EXPECT_EQ(BlobOf(1), (TBytes{1, 2, 3}));
  EXPECT_EQ(BlobOf(2), (TBytes{6, 7, 0}));
}

TEST_F(RowValues, ClobShrinksToTheNewText) {
  AddColumn(Columns, u"Notes", dtBlob, 0, dstCLOB);
  Columns.SetupColumns();
  for (int32_t CharacterSet : {0, 1}) {
    SCOPED_TRACE(CharacterSet);
    TTestRow Row(CharacterSet, Columns);
    Row.Values[0].SetAsString(u"0123456789");
    Row.Values[0].SetAsString(u"ab");
    EXPECT_EQ(Row.Values[0].AsString(), u"ab");
    EXPECT_EQ(Row.Values[0].GetLength(), 2);
    EXPECT_EQ(Row.Bytes(22, 4), (TBytes{uint8_t(CharacterSet == 1 ? 4 : 2), 0, 0, 0}));
  }
}

TEST_F(RowValues, ComputedColumnsEvaluateAgainAfterAChange) {
  TNOXColumn* A = AddColumn(Columns, u"A", dtInteger);
  TNOXColumn* B = AddColumn(Columns, u"B", dtInteger);
  TNOXColumn* Sum = AddColumn(Columns, u"Sum", dtInteger);
  MakeComputed(Columns, Sum, {A, B});
  Columns.SetupColumns();
  EXPECT_EQ(Columns.RowsetRowSize(), 17 + 5 + 5) << "a computed column takes no bytes";
  TTestRow Row(1, Columns);
  Row.Values[0].SetAsInteger(2);
  Row.Values[1].SetAsInteger(3);
  EXPECT_EQ(Row.Values[2].AsInteger(), 5);
  EXPECT_EQ(Row.Values[2].AsString(), u"5");
  EXPECT_EQ(Row.Values.Evaluations, 1) << "evaluated once per change";

  Row.Values[1].SetAsInteger(10);
  EXPECT_TRUE(Row.Values.RowValue(2).Modified()) << "a change spreads to the columns that use it";
  EXPECT_EQ(Row.Values[2].AsInteger(), 12);
  EXPECT_EQ(Row.Values.Evaluations, 2);

  Row.Values[2].SetAsInteger(99);
  EXPECT_EQ(Row.Values[2].AsInteger(), 12) << "a computed column cannot be written";

  TTestRow Other(1, Columns);
  Other.Values[0].SetAsInteger(20);
  Other.Values[1].SetAsInteger(22);
  Row.Values.Assign(Other.Values);
  EXPECT_EQ(Row.Values[2].AsInteger(), 42) << "another row read into the values evaluates again";
}

// A value of the column's own scalar type is copied as its stored form, into the row and back
// out of it (a prepared INSERT's parameters and their read-back): the same bytes as the typed
// writers store, a Decimal rounded to the column's scale, NULL clearing the area, computed columns
// that use the column marked.
TEST_F(RowValues, AScalarOfTheColumnsTypeIsCopiedAsStoredBothWays) {
  struct Case {
    int32_t Type;
    const char16_t* Text;      // nullptr: NULL
    const char16_t* Expected;  // in the row and back
    const char16_t* Before;    // the row's and the read-back's value before the copy
  };
  const Case Cases[] = {
      {dtBoolean, u"TRUE", u"TRUE", u"FALSE"},
      {dtSmallInt, u"-5", u"-5", u"1"},
      {dtInteger, u"-70000", u"-70000", u"1"},
      {dtBigInt, u"-5000000000", u"-5000000000", u"1"},
      {dtFloat, u"-2.5", u"-2.5", u"1"},
      {dtDecimal, u"1.2350", u"1.24", u"1"},
      {dtDate, u"2019-03-26", u"2019-03-26", u"2020-01-01"},
      {dtTimeStamp, u"2019-03-26 13:05:00", u"2019-03-26 13:05", u"2020-01-01 00:00:00"},
      {dtInteger, nullptr, nullptr, u"1"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Text != nullptr ? C.Text : u"NULL") + " as type " + std::to_string(C.Type));
    TNOXColumns Own{&Config, nullptr};
    TNOXColumn* Column = AddColumn(Own, u"V", C.Type);
    if (C.Type == dtDecimal) Column->SetScale(2);
    TNOXColumn* Sum = AddColumn(Own, u"Sum", dtInteger);
    MakeComputed(Own, Sum, {Column});
    Own.SetupColumns();
    TTestRow Row(1, Own), Typed(1, Own);
    TNOXContainedValue From(1);
    From.SetDataType(C.Type);
    From.SetScale(4);
    // The row starts with another value, so that NULL must clear it.
    Row.Values[0].SetAsString(C.Before);
    Row.Values.Reset();
    if (C.Text != nullptr) {
      From.SetAsString(C.Text);
      Typed.Values[0].SetAsString(C.Text);
    }
    Row.Values[0].Assign(From);
    EXPECT_TRUE(Row.Values.RowValue(0).Modified());
    EXPECT_TRUE(Row.Values.RowValue(1).Modified()) << "the computed column that uses it is marked";
    const int32_t Offset = Column->RowOffset();
    EXPECT_EQ(Row.Bytes(Offset, Column->Size() + 1), Typed.Bytes(Offset, Column->Size() + 1))
        << "the bytes the typed writer stores (NULL: flag and value zero)";
    EXPECT_EQ(Row.Values[0].Null(), C.Text == nullptr);
    if (C.Expected != nullptr) {
      EXPECT_EQ(Row.Values[0].AsString(), C.Expected);
    }

    TNOXContainedValue Back(1);
    Back.SetDataType(C.Type);
    Back.SetScale(2);
    Back.SetAsString(C.Before);
    Back.Assign(Row.Values[0]);
    EXPECT_EQ(Back.Null(), C.Text == nullptr);
    if (C.Expected != nullptr) {
      EXPECT_EQ(Back.AsString(), C.Expected);
    }
    EXPECT_EQ(Back.Compare(Row.Values[0], 0, false, 0), 0);
  }
}

// AssignAsGiven tells an INSERT's read-back whether the column holds the value exactly as given:
// only then does a copy back into a value like the source leave the source as it was.
TEST_F(RowValues, AnAssignmentTellsWhetherTheColumnHoldsTheValueAsGiven) {
  struct Case {
    int32_t Type, Length, SubType, Scale, CharacterSet;  // the column and the row
    int32_t FromType, FromScale;
    const char16_t* From;
    bool Given;
  };
  const Case Cases[] = {
      {dtInteger, 0, 0, 0, 1, dtInteger, 0, u"-70000", true},
      {dtDecimal, 0, 0, 2, 1, dtDecimal, 2, u"1.25", true},
      {dtDecimal, 0, 0, 2, 1, dtDecimal, 4, u"1.25", false},  // another scale
      {dtDecimal, 0, 0, 2, 1, dtDecimal, 4, u"1.2345", false},
      {dtSmallInt, 0, 0, 0, 1, dtInteger, 0, u"5", false},  // another type
      {dtChar, 5, 0, 0, 1, dtChar, 0, u"abc", true},
      {dtChar, 3, 0, 0, 1, dtChar, 0, u"abc  ", false},  // trailing blanks cut
      {dtChar, 4, dstFixed, 0, 1, dtChar, 0, u"ab", false},  // padded
      {dtChar, 5, 0, 0, 0, dtChar, 0, u"abc", false},  // an ANSI row
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(C.From) + " into type " + std::to_string(C.Type));
    TNOXColumns Own{&Config, nullptr};
    TNOXColumn* Column = AddColumn(Own, u"V", C.Type, C.Length, C.SubType);
    Column->SetScale(C.Scale);
    Own.SetCatalogCharacterSet(C.CharacterSet);
    Own.SetupColumns();
    TTestRow Row(C.CharacterSet, Own);
    TNOXContainedValue From(1);
    From.SetDataType(C.FromType);
    From.SetScale(C.FromScale);
    From.SetAsString(C.From);
    auto& Value = static_cast<TNOXStaticRowValue&>(Row.Values.RowValue(0));
    EXPECT_EQ(Value.AssignAsGiven(From), C.Given);
    EXPECT_TRUE(Value.Modified());
    TNOXContainedValue Back(1);
    Back.SetDataType(C.FromType);
    Back.SetScale(C.FromScale);
    Back.Assign(Value);
    if (C.Given) {
      EXPECT_EQ(Back.AsString(), From.AsString());
    }
  }
}

// A value assigned to a column that no other column uses is marked as the base assignment and the
// row value's own mark leave it: Modified, LastModified (set unless only one mark was made: a NULL
// into a NULL) and the row marked; a value's bytes are the typed writer's, and a Char too long for
// its column raises with the NULL flag already set and marked.
TEST_F(RowValues, AnAssignmentMarksTheValueAsItsStepsDo) {
  struct Case {
    int32_t Type;
    int32_t SubType;
    const char16_t* Before;  // the row's value before the copy (nullptr: NULL)
    int32_t FromType;
    const char16_t* From;  // nullptr: NULL
    bool LastModified;
  };
  const Case Cases[] = {
      {dtInteger, 0, u"1", dtInteger, u"-70000", true},
      {dtInteger, 0, nullptr, dtInteger, u"5", true},
      {dtInteger, 0, nullptr, dtInteger, nullptr, false},
      {dtInteger, 0, u"1", dtInteger, nullptr, true},
      {dtDecimal, 0, nullptr, dtDecimal, u"2.5", true},
      {dtChar, 0, nullptr, dtChar, u"abc", true},
      {dtChar, 0, u"xy", dtChar, u"abc  ", true},
      {dtChar, dstFixed, nullptr, dtChar, u"ab", true},
      {dtChar, 0, u"xy", dtChar, nullptr, true},
      {dtChar, 0, nullptr, dtInteger, u"42", true},
      {dtInteger, 0, nullptr, dtChar, u"42", true},
  };
  for (int32_t CharacterSet : {0, 1}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(ToUtf8(C.From != nullptr ? C.From : u"NULL") + " into type " + std::to_string(C.Type) +
                   ", character set " + std::to_string(CharacterSet));
      TNOXColumns Own{&Config, nullptr};
      AddColumn(Own, u"V", C.Type, C.Type == dtChar ? 5 : 0, C.SubType);
      Own.SetCatalogCharacterSet(CharacterSet);
      Own.SetupColumns();
      TTestRow Row(CharacterSet, Own), Typed(CharacterSet, Own);
      if (C.Before != nullptr) Row.Values[0].SetAsString(C.Before);
      Row.Values.SetModified(false);
      Row.Values.Reset();
      TNOXContainedValue From(CharacterSet);
      From.SetDataType(C.FromType);
      if (C.From != nullptr) {
        From.SetAsString(C.From);
        Typed.Values[0].SetAsString(C.From);
      }
      Row.Values[0].Assign(From);
      EXPECT_TRUE(Row.Values.RowValue(0).Modified());
      EXPECT_EQ(Row.Values.RowValue(0).LastModified(), C.LastModified);
      EXPECT_TRUE(Row.Values.Modified());
      EXPECT_EQ(Row.Values[0].Null(), C.From == nullptr);
      if (C.From != nullptr) {
        EXPECT_EQ(Row.Bytes(RowHeaderSize, Row.Buffer.Size() - RowHeaderSize),
                  Typed.Bytes(RowHeaderSize, Typed.Buffer.Size() - RowHeaderSize));
      }
    }
  }
  TNOXColumns Own{&Config, nullptr};
  AddColumn(Own, u"V", dtChar, 3);
  Own.SetupColumns();
  TTestRow Row(1, Own);
  Row.Values.SetModified(false);
  TNOXContainedValue Long(1);
  Long.SetDataType(dtChar);
  Long.SetAsString(u"abcdef");
  ErrorOf(ErrValue, [&] { Row.Values[0].Assign(Long); });
  EXPECT_FALSE(Row.Values[0].Null()) << "the flag was set before the characters were refused";
  EXPECT_TRUE(Row.Values.RowValue(0).Modified());
  EXPECT_FALSE(Row.Values.RowValue(0).LastModified());
}

// A copy between columns stored alike leaves the bytes and marks the assignment leaves: for scalars,
// varying and fixed text and bytes, NULLs, a source whose area holds stale bytes past its value (a
// shorter text after a longer one, a NULL after a value) and a target that held another value; a
// source whose stored count exceeds its column raises the assignment's error. Columns of another
// type, scale, length or kind, ANSI text and BLOBs are not stored alike.
TEST_F(RowValues, ACopyOfAColumnStoredAlikeIsTheAssignment) {
  struct Case {
    int32_t Type, Length, SubType, Scale;
    std::vector<const char16_t*> Values;  // written into the source in turn (nullptr: NULL)
    const char16_t* Before;  // the target's value before (nullptr: NULL)
  };
  const Case Cases[] = {
      {dtInteger, 0, 0, 0, {u"-70000"}, nullptr},
      {dtInteger, 0, 0, 0, {u"5", nullptr}, u"7"},
      {dtDecimal, 0, 0, 2, {u"-12.5"}, u"1"},
      {dtFloat, 0, 0, 0, {u"0.25"}, nullptr},
      {dtBoolean, 0, 0, 0, {u"TRUE"}, nullptr},
      {dtDate, 0, 0, 0, {u"2026-12-16"}, nullptr},
      {dtTimeStamp, 0, 0, 0, {u"2026-12-16 20:05:01"}, nullptr},
      {dtChar, 6, 0, 0, {u"abcdef", u"ab "}, u"xyz"},
      {dtChar, 6, 0, 0, {u""}, nullptr},
      {dtChar, 6, 0, 0, {u"abc", nullptr}, u"q"},
      {dtChar, 4, dstFixed, 0, {u"ab"}, nullptr},
      {dtByte, 4, 0, 0, {u"abcd", u"ab"}, nullptr},
      {dtByte, 4, dstFixed, 0, {u"ab"}, u"cd"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("type " + std::to_string(C.Type) + ", sub-type " + std::to_string(C.SubType));
    TNOXColumns Own{&Config, nullptr};
    AddColumn(Own, u"P", dtInteger);  // the value's area lies past another column's
    TNOXColumn* Column = AddColumn(Own, u"V", C.Type, C.Length, C.SubType);
    Column->SetScale(C.Scale);
    Own.SetCatalogCharacterSet(1);
    Own.SetupColumns();
    TTestRow Source(1, Own), Copied(1, Own), Assigned(1, Own);
    for (const char16_t* Value : C.Values) {
      if (Value == nullptr) Source.Values[1].SetNull(true);
      else Source.Values[1].SetAsString(Value);
    }
    for (TTestRow* Target : {&Copied, &Assigned}) {
      if (C.Before != nullptr) Target->Values[1].SetAsString(C.Before);
      Target->Values.SetModified(false);
      Target->Values.Reset();
    }
    auto& From = static_cast<TNOXStaticRowValue&>(Source.Values.RowValue(1));
    auto& Copy = static_cast<TNOXStaticRowValue&>(Copied.Values.RowValue(1));
    ASSERT_TRUE(Copy.StoredAlike(From));
    Copy.AssignStoredAlike(From);
    Assigned.Values[1].Assign(From);
    const int32_t Size = Copied.Buffer.Size() - RowHeaderSize;
    EXPECT_EQ(Copied.Bytes(RowHeaderSize, Size), Assigned.Bytes(RowHeaderSize, Size));
    EXPECT_EQ(Copy.Modified(), Assigned.Values.RowValue(1).Modified());
    EXPECT_EQ(Copy.LastModified(), Assigned.Values.RowValue(1).LastModified());
    EXPECT_TRUE(Copied.Values.Modified());
  }
  // A VarChar whose stored count exceeds its column's length.
  TNOXColumns Text{&Config, nullptr};
  AddColumn(Text, u"V", dtChar, 3);
  Text.SetCatalogCharacterSet(1);
  Text.SetupColumns();
  TTestRow Damaged(1, Text), Target(1, Text);
  Damaged.Values[0].SetAsString(u"abc");
  Damaged.Buffer.Memory()[Text.GetColumn(0)->RowOffset() + 1] = 9;
  auto& From = static_cast<TNOXStaticRowValue&>(Damaged.Values.RowValue(0));
  auto& Copy = static_cast<TNOXStaticRowValue&>(Target.Values.RowValue(0));
  const String Refused = ErrorOf(ErrValue, [&] { Target.Values[0].Assign(From); });
  EXPECT_EQ(ErrorOf(ErrValue, [&] { Copy.AssignStoredAlike(From); }), Refused);
  // Columns not stored alike.
  struct Other {
    int32_t Type, Length, SubType, Scale, CharacterSet;
  };
  for (const Other& O : {Other{dtDecimal, 0, 0, 4, 1}, Other{dtBigInt, 0, 0, 2, 1}, Other{dtChar, 5, 0, 0, 1},
                         Other{dtChar, 6, dstFixed, 0, 1}, Other{dtChar, 6, 0, 0, 0}, Other{dtBlob, 0, 0, 0, 1}}) {
    SCOPED_TRACE("type " + std::to_string(O.Type) + ", length " + std::to_string(O.Length));
    TNOXColumns Left{&Config, nullptr}, Right{&Config, nullptr};
    const bool Scalar = O.Type != dtChar && O.Type != dtBlob;
    AddColumn(Left, u"V", O.Type, O.Length, O.SubType)->SetScale(O.Scale);
    AddColumn(Right, u"V", Scalar ? dtDecimal : O.Type, Scalar ? 0 : 6, O.Type == dtBlob ? O.SubType : 0)
        ->SetScale(2);
    for (TNOXColumns* List : {&Left, &Right}) {
      List->SetCatalogCharacterSet(O.CharacterSet);
      List->SetupColumns();
    }
    TTestRow L(O.CharacterSet, Left), R(O.CharacterSet, Right);
    EXPECT_FALSE(static_cast<TNOXStaticRowValue&>(L.Values.RowValue(0))
                     .StoredAlike(static_cast<TNOXStaticRowValue&>(R.Values.RowValue(0))));
  }
}

TEST_F(RowValues, RecordRoundTripsBufferAndModifiedFlags) {
  TNOXColumn* A = AddColumn(Columns, u"A", dtInteger);
  TNOXColumn* B = AddColumn(Columns, u"B", dtChar, 4);
  TNOXColumn* Sum = AddColumn(Columns, u"Sum", dtInteger);
  MakeComputed(Columns, Sum, {A});
  Columns.SetupColumns();
  TTestRow Source(1, Columns);
  Source.Values[1].SetAsString(u"xy");
  TNOXMemoryStream Stream;
  Source.Values.Save(Stream, true);
  const int32_t RowBytes = Columns.RowsetRowSize() - 17;
  ASSERT_EQ(Stream.Size(), RowBytes + 3);
  EXPECT_EQ(TBytes(Stream.Memory() + RowBytes, Stream.Memory() + Stream.Size()), (TBytes{0, 1, 0}));

  Stream.Memory()[RowBytes + 2] = 1;  // a computed column's flag is read and ignored
  TTestRow Target(1, Columns);
  Stream.SetPosition(0);
  Target.Values.Load(Stream, true);
  EXPECT_EQ(Target.Values[1].AsString(), u"xy");
  EXPECT_EQ(Target.Bytes(17, RowBytes), Source.Bytes(17, RowBytes));
  EXPECT_FALSE(Target.Values.RowValue(0).Modified());
  EXPECT_TRUE(Target.Values.RowValue(1).Modified());
  EXPECT_FALSE(Target.Values.RowValue(2).Modified());
  (void)B;
}

TEST_F(RowValues, AssignCopiesTheBufferBehindTheHeader) {
  AddColumn(Columns, u"A", dtInteger);
  Columns.SetupColumns();
  TTestRow Source(1, Columns), Target(1, Columns);
  Source.Buffer.Memory()[0] = 42;
  Source.Values[0].SetAsInteger(8);
  Target.Values.Assign(Source.Values);
  EXPECT_EQ(Target.Values[0].AsInteger(), 8);
  EXPECT_EQ(Target.Buffer.Memory()[0], 0) << "the header stays the row's own";
  Target.Values.Clear();
  EXPECT_TRUE(Target.Values[0].Null());
}

TEST_F(RowValues, AnotherRowAssignedDropsTheContentsLoadedForTheOldOne) {
  // A cursor reads each row into the same values: the BLOB and Char streams loaded for one row
  // must give the next row's contents, not the old ones, whether or not they were written.
  AddColumn(Columns, u"Data", dtBlob);
  AddColumn(Columns, u"Name", dtChar, 10);
  AddColumn(Columns, u"Id", dtInteger);
  Columns.SetupColumns();
  TTestRow Source(1, Columns), Target(1, Columns);
  Target.Values.Blobs = {{5, TBytes{1, 2, 3}}, {6, TBytes{4, 5}}};
  const auto StoreBlock = [](TTestRow& Row, uint8_t Block, uint8_t Size) {
    const uint8_t Stored[9] = {1, Block, 0, 0, 0, Size, 0, 0, 0};
    std::copy(Stored, Stored + 9, Row.Buffer.Memory() + 17);
  };
  const auto StreamOf = [](TTestRow& Row, int32_t i) {
    TNOXMemoryStream* Blob = Row.Values.RowValue(i).GetBlobStream();
    return TBytes(Blob->Memory(), Blob->Memory() + Blob->Size());
  };
  StoreBlock(Target, 5, 3);
  Target.Values[1].SetAsString(u"ab");
  StoreBlock(Source, 6, 2);
  Source.Values[1].SetAsString(u"xyz");
  Source.Values[2].SetAsInteger(7);

  for (const bool Written : {false, true}) {
    SCOPED_TRACE(Written);
    Target.Values.Reset();
    EXPECT_EQ(StreamOf(Target, 0), (TBytes{1, 2, 3}));
    EXPECT_EQ(StreamOf(Target, 1), (TBytes{'a', 0, 'b', 0}));
    if (Written) Target.Values.RowValue(0).GetBlobStream()->Write("\x09", 1);
    const int32_t Reads = Target.Values.Reads;
    Target.Values.Assign(Source.Values);
    EXPECT_EQ(StreamOf(Target, 0), (TBytes{4, 5}));
    EXPECT_EQ(Target.Values.Reads, Reads + 1);
    EXPECT_EQ(StreamOf(Target, 1), (TBytes{'x', 0, 'y', 0, 'z', 0}));
    EXPECT_EQ(Target.Values[2].AsInteger(), 7);
    EXPECT_FALSE(Target.Values.Modified());
    StoreBlock(Target, 5, 3);
    Target.Values[1].SetAsString(u"ab");
  }

  // A row whose marks were cleared after a write and a load (an insert or update clears the row it
  // wrote) still drops the loaded contents when the next row is laid over it; a NULL follows too.
  Target.Values.Reset();
  EXPECT_EQ(StreamOf(Target, 0), (TBytes{1, 2, 3}));
  Target.Values[2].SetAsInteger(9);
  Target.Values.SetModified(false);
  Source.Values[2].SetNull(true);
  Target.Values.Assign(Source.Values);
  EXPECT_EQ(StreamOf(Target, 0), (TBytes{4, 5}));
  EXPECT_TRUE(Target.Values[2].Null());
  StoreBlock(Target, 5, 3);

  // Contents of a value whose column has no ID stay loaded: nothing could read them again.
  Target.Values.Reset();
  Target.Values.RowValue(0).Column()->SetID(0);
  EXPECT_EQ(StreamOf(Target, 0), (TBytes{1, 2, 3}));
  const int32_t Reads = Target.Values.Reads;
  Target.Values.Assign(Source.Values);
  EXPECT_EQ(StreamOf(Target, 0), (TBytes{1, 2, 3}));
  EXPECT_EQ(Target.Values.Reads, Reads);
}

TEST_F(RowValues, CompareSkipsHiddenColumnsOrFollowsAColumnList) {
  TNOXColumn* Hidden = AddColumn(Columns, u"RowID", dtInteger);
  TNOXColumn* Rank = AddColumn(Columns, u"Rank", dtInteger);
  AddColumn(Columns, u"Name", dtChar, 5);
  Hidden->SetHidden(true);
  Columns.SetupColumns();
  TTestRow A(1, Columns), B(1, Columns);
  A.Values[0].SetAsInteger(1);
  B.Values[0].SetAsInteger(2);
  A.Values[1].SetAsInteger(9);
  B.Values[1].SetAsInteger(9);
  A.Values[2].SetAsString(u"abc");
  B.Values[2].SetAsString(u"ABD");
  EXPECT_LT(A.Values.Compare(B.Values, 0, true), 0);
  EXPECT_EQ(A.Values.Compare(B.Values, 2, true), 0) << "the hidden row IDs differ but are skipped";
  EXPECT_NE(A.Values.Compare(B.Values, 2, false), 0) << "case counts unless asked not to";

  TNOXMappedColumns Selection;
  Selection.Add(Rank);
  TNOXValues Wanted(1);
  auto* Value = new TNOXContainedValue(1);
  Value->SetDataType(dtInteger);
  Wanted.Add(Value);
  Value->SetAsInteger(9);
  EXPECT_EQ(A.Values.Compare(Wanted, 0, false, Selection), 0);
  Value->SetAsInteger(10);
  EXPECT_LT(A.Values.Compare(Wanted, 0, false, Selection), 0);
}

TEST_F(RowValues, DamagedStoredCountsAreRefused) {
  AddColumn(Columns, u"Name", dtChar, 2);
  AddColumn(Columns, u"Data", dtBlob);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  uint8_t* Area = Row.Buffer.Memory() + 17;
  Area[0] = 1;
  Area[1] = 200;  // 200 characters claimed in room for 2
  const String Error = ErrorOf(ErrValue, [&] { (void)Row.Values[0].AsString(); });
  EXPECT_NE(Error.find(u"column Name"), String::npos);

  uint8_t* Blob = Row.Buffer.Memory() + Columns.GetColumn(1)->RowOffset();
  const uint8_t Negative[9] = {1, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(Negative, Negative + 9, Blob);
  ErrorOf(ErrValue, [&] { (void)Row.Values[1].AsBytes(); });
  EXPECT_EQ(Row.Values.Reads, 0);
}

TEST_F(RowValues, AccessStaysInsideTheColumnsAreaWhateverTheDefinitions) {
  // Columns sized for an ANSI catalog (one byte per character) under a Unicode row: the definitions
  // promise 10 characters where the area holds 5.
  Columns.SetCatalogCharacterSet(0);
  AddColumn(Columns, u"Name", dtChar, 1)->SetLength(10);
  AddColumn(Columns, u"Code", dtChar, 1, dstFixed)->SetLength(10);
  AddColumn(Columns, u"Guard", dtInteger);
  ASSERT_EQ(Columns.GetColumn(0)->Size(), 12);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  Row.Values[2].SetAsInteger(-1);

  ErrorOf(ErrValue, [&] { Row.Values[0].SetAsString(u"abcdefghij"); });
  Row.Values.SetRaiseTruncationErrors(false);
  Row.Values[0].SetAsString(u"abcdefghij");
  EXPECT_EQ(Row.Values[0].AsString(), u"abcde");
  Row.Values[0].SetAsBytes(TBytes(30, 65));
  EXPECT_EQ(Row.Values[0].GetLength(), 5);
  Row.Values[1].SetAsString(u"abcdefghij");
  EXPECT_EQ(Row.Values[1].AsString(), u"abcde");
  EXPECT_EQ(Row.Values[1].GetLength(), 5);
  EXPECT_EQ(Row.Values[2].AsInteger(), -1) << "the next column is untouched";

  // A stored count within the declared length but beyond the area is refused, not read.
  Row.Buffer.Memory()[Columns.GetColumn(0)->RowOffset() + 1] = 8;
  ErrorOf(ErrValue, [&] { (void)Row.Values[0].AsString(); });
}

TEST_F(RowValues, AnsiTextUnderAMultiByteCodePageIsCutBetweenCharacters) {
  AddColumn(Columns, u"Name", dtChar, 5)->SetCollation(1041);  // Japanese: code page 932
  AddColumn(Columns, u"Code", dtChar, 5, dstFixed)->SetCollation(1041);
  Columns.SetCatalogCharacterSet(0);
  Columns.SetupColumns();
  TTestRow Row(0, Columns);
  const String Five = u"\u65E5\u672C\u8A9E\u3067\u3059";  // five characters of two bytes each
  const String Two = Five.substr(0, 2);

  ErrorOf(ErrValue, [&] { Row.Values[0].SetAsString(Five); });
  Row.Values[0].SetAsString(Two + u"   ");  // trailing blanks may go
  EXPECT_EQ(Row.Values[0].AsString(), Two + u" ");
  Row.Values.SetRaiseTruncationErrors(false);
  Row.Values[0].SetAsString(Five);
  EXPECT_EQ(Row.Values[0].AsString(), Two) << "the cut never splits a character";
  EXPECT_EQ(Row.Values[0].GetLength(), 4);

  Row.Values.SetRaiseTruncationErrors(true);
  Row.Values[1].SetAsString(Five);  // a fixed Char is cut, never an error
  EXPECT_EQ(Row.Values[1].AsString(), Two + u" ");
}

TEST_F(RowValues, ABufferThatCannotHoldTheColumnIsRefused) {
  AddColumn(Columns, u"A", dtBigInt);
  Columns.SetupColumns();
  TTestRow Row(1, Columns);
  Row.Buffer.SetSize(20);
  EXPECT_THROW((void)Row.Values[0].Null(), Exception);
}

}  // namespace
}  // namespace nox::test
