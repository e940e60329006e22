// Parameter values and lists: the parameter and output-parameter records, lookup by name, and
// errors that name the parameter.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxtype.h"

namespace nox {
namespace {


// Copies the whole stream from its start whatever the position, so it can be called right after a
// save without rewinding.
TBytes StreamBytes(const TNOXMemoryStream& s) { return TBytes(s.Memory(), s.Memory() + s.Size()); }

// Returns a reference to the parameter inside the list, so callers can chain a setter onto it. A
// parameter given no value stays NULL, which several tests rely on.
TNOXParamValue& AddParam(TNOXParamValues& list, const char16_t* name, int32_t paramType, int32_t dataType,
                         int32_t length = 0) {
  TNOXParamValue& p = list.CreateNew();
  p.SetName(name);
  p.SetParamType(paramType);
  p.SetDataType(dataType);
  p.SetLength(length);
  return p;
}

TEST(ParamValues, ListRecordMatchesItsLayout) {
  TNOXParamValues list(csUnicode);
  AddParam(list, u"P", ptInput, dtInteger).SetAsInteger(5);
  TNOXMemoryStream s(csUnicode);
  list.Save(s);
  // Integers take four bytes, low byte first, and the name is a character count followed by two
  // bytes per character. Spelling the bytes out catches a layout change made to Save and Load
  // alike, which a round trip would miss.
  const TBytes expected = {1, 0, 0, 0,        // count
                           1, 0, 0, 0,        // ParamType IN
                           1, 0, 0, 0, 'P', 0,  // name
                           6, 0, 0, 0,        // DataType Integer
                           0, 0, 0, 0,        // SubType
                           0, 0, 0, 0,        // DefinedLength
                           0, 0, 0, 0,        // Scale
                           0, 0, 0, 0,        // Collation
                           0,                 // not NULL
                           5, 0, 0, 0};
  EXPECT_EQ(StreamBytes(s), expected);
}

TEST(ParamValues, ListRecordRoundTripsTypesAndValues) {
  TNOXParamValues list(csUnicode);
  AddParam(list, u"Name", ptInput, dtChar, 20).SetAsString(u"Smith");
  TNOXParamValue& amount = AddParam(list, u"Amount", ptInputOutput, dtDecimal);
  amount.SetScale(2);
  amount.SetAsString(u"12.5");
  AddParam(list, u"Missing", ptOutput, dtDate);
  // The fixed subtype is set before the value. With a declared length of 3, "A" comes back padded
  // with two blanks.
  AddParam(list, u"Code", ptInput, dtChar, 3).SetSubType(dstFixed);
  list.Param(3).SetAsString(u"A");

  TNOXMemoryStream s(csUnicode);
  list.Save(s);
  // Saving leaves the position at the end, so the stream must be rewound before loading.
  s.SetPosition(0);
  TNOXParamValues back(csUnicode);
  back.Load(s);
  // Nothing may remain unread: a leftover byte would mean that Save and Load disagree on the
  // layout.
  EXPECT_EQ(s.Available(), 0);
  ASSERT_EQ(back.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TNOXParamValue& a = list.Param(i);
    const TNOXParamValue& b = back.Param(i);
    EXPECT_EQ(b.Name(), a.Name());
    EXPECT_EQ(b.ParamType(), a.ParamType());
    EXPECT_EQ(b.DataType(), a.DataType());
    EXPECT_EQ(b.SubType(), a.SubType());
    EXPECT_EQ(b.DefinedLength(), a.DefinedLength());
    EXPECT_EQ(b.Scale(), a.Scale());
    EXPECT_EQ(b.Null(), a.Null());
    EXPECT_EQ(b.Compare(a, 0, false, 0), 0);
  }
  EXPECT_EQ(back.Param(3).AsString(), u"A  ");
}

TEST(ParamValues, OutputRecordHoldsOnlyOutputValues) {
  TNOXParamValues list(csUnicode);
  AddParam(list, u"A", ptInput, dtInteger).SetAsInteger(1);
  AddParam(list, u"B", ptOutput, dtInteger).SetAsInteger(2);
  AddParam(list, u"C", ptResult, dtSmallInt);
  TNOXMemoryStream s(csUnicode);
  list.SaveOutputParams(s);
  // The record has no count, names or types. Input parameter A is left out, B gives a zero flag
  // and its four value bytes, and C gives only the flag 1 for NULL.
  EXPECT_EQ(StreamBytes(s), (TBytes{0, 2, 0, 0, 0, 1}));

  // As the record names nothing, the receiving list must declare the same parameters in the same
  // order and with the same types.
  TNOXParamValues client(csUnicode);
  AddParam(client, u"A", ptInput, dtInteger).SetAsInteger(9);
  AddParam(client, u"B", ptOutput, dtInteger);
  // The old value 3 shows that a NULL in the record clears what the parameter held, while input
  // parameter A keeps its 9.
  AddParam(client, u"C", ptResult, dtSmallInt).SetAsSmallInt(3);
  s.SetPosition(0);
  client.LoadOutputParams(s);
  EXPECT_EQ(client.Param(0).AsInteger(), 9);
  EXPECT_EQ(client.Param(1).AsInteger(), 2);
  EXPECT_TRUE(client.Param(2).Null());
}

TEST(ParamValues, FindByNameIgnoresCaseAndTrailingBlanks) {
  TNOXParamValues list(csUnicode);
  AddParam(list, u"CustomerID", ptInput, dtInteger);
  // Comparing addresses proves that the lookup gives the list's own parameter, not a copy.
  EXPECT_EQ(&list.FindByName(u"customerid  "), &list.Param(0));
  try {
    list.FindByName(u"Other");
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), u"The parameter Other does not exist");
  }
}

TEST(ParamValues, ErrorsNameTheParameter) {
  TNOXParamValues list(csUnicode);
  TNOXParamValue& p = AddParam(list, u"Qty", ptInput, dtSmallInt);
  try {
    // 40000 is above the SmallInt maximum of 32767. The conversion's own message ends up in
    // brackets inside the one that names the parameter.
    p.SetAsString(u"40000");
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the parameter Qty (The value is out of the range of permissible "
                            u"values for the SmallInt type)");
  }
}

TEST(ParamValues, RemoveAllFreesOnlyOwnedParameters) {
  TNOXParamValues owner(csUnicode);
  AddParam(owner, u"A", ptInput, dtInteger);
  TNOXReferencedParamValues referring(csUnicode);
  referring.Assign(owner);
  // The referring list keeps its entry and frees nothing. Had it freed the parameter, the owner's
  // RemoveAll below would free it a second time.
  referring.RemoveAll();
  EXPECT_EQ(referring.Count(), 1);
  owner.RemoveAll();
  EXPECT_EQ(owner.Count(), 0);
}

TEST(ParamValues, BadTypeInformationIsRefused) {
  // The second and third records end with the NULL flag set, so the declared length alone must be
  // refused although no value follows. The fourth declares 0x20000000 characters but supplies a
  // single one, so the size has to be checked against the stream before storage is made.
  const TBytes records[] = {
      // a name longer than the stream
      {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'P', 0},
      // a negative declared length
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      // a VarChar length whose size (2 x length + prefix) would not fit in 32 bits
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      // a huge fixed Char whose value the stream cannot hold
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 130, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0},
  };
  for (const TBytes& record : records) {
    TNOXMemoryStream s(csUnicode);
    s.Write(record.data(), static_cast<int32_t>(record.size()));
    s.SetPosition(0);
    TNOXParamValues list(csUnicode);
    try {
      list.Load(s);
      ADD_FAILURE() << "no error for record of " << record.size() << " bytes";
    } catch (const ENOXException& e) {
      EXPECT_EQ(e.ErrorCode(), ErrValue);
    }
  }
}

// A NULL fixed value carries only its type: a declared length of a gigabyte is kept, and storage is
// shaped for it only when a value arrives.
TEST(ParamValues, NullFixedParameterLoadsWithoutStorage) {
  // A single parameter has no leading count, so the record starts with the parameter type. The
  // bytes 0, CA, 9A, 3B read low byte first are 0x3B9ACA00, or 1000000000.
  const TBytes record = {1, 0, 0, 0, 1, 0, 0, 0, 'P', 0, 2, 0, 0, 0, 130, 0, 0, 0,
                         0, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  TNOXMemoryStream s(csUnicode);
  s.Write(record.data(), static_cast<int32_t>(record.size()));
  s.SetPosition(0);
  TNOXParamValue p(csUnicode);
  p.Load(s);
  EXPECT_TRUE(p.Null());
  EXPECT_EQ(p.DefinedLength(), 1000000000);
  // The bound is far below the declared length, so storage shaped on loading would fail here.
  EXPECT_LT(p.GetMemorySize(), 4096);
}

}  // namespace
}  // namespace nox
