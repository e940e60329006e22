// A module library for the module tests: one source, built in several variants.
//   NOX_TEST_ANSI        text is 8-bit (the ANSI character set); else UTF-16
//   NOX_TEST_TYPES       bit n accepts module type (n + 1) * 100; all four without it
//   NOX_TEST_NO_VALIDATE the library does not export "ValidateNOXModule"
//   NOX_TEST_CLOSE_FAILS  closing a handle frees it and reports a failure
//   NOX_TEST_TYPED_PARAMS the migrator also has a Float parameter "Rate" and a Decimal(2)
//                        parameter "Amount", both NULL
// Routines: "AddOne" adds 1 to every Integer output parameter (INOUT from its input, OUT from 0),
// "Sum" sets every Integer output parameter (OUT, INOUT, the result) to the sum of the inputs,
// "Callback" sends a log message through the engine's callback, "Fail" fails. The text filter
// strips <tags> from texts of type "HTML". The word generator splits at blanks and commas. The
// migrator has one parameter "Source", two tables, two indexes per table and rows to insert; it
// lacks the view, function, procedure and trigger exports.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "noxmoduleapi.h"
#include "noxversioninfo.h"

NOX_VERSION_TEXTS("FileVersion=1.2.3.4\0FileDescription=Noxbase test module\0");

namespace {

#ifdef NOX_TEST_ANSI
using C = char;
constexpr int32_t CharacterSet = 0;
#else
using C = char16_t;
constexpr int32_t CharacterSet = 1;
#endif
#ifndef NOX_TEST_TYPES
#define NOX_TEST_TYPES 15
#endif

using Text = std::basic_string<C>;

Text Lit(const char* Ascii) { return Text(Ascii, Ascii + std::strlen(Ascii)); }

struct Session {
  Text Error;
  Text Output;
  std::vector<uint8_t> Params;  // what SetNOXParams sent
};

Session& Of(intptr_t Handle) { return *reinterpret_cast<Session*>(Handle); }

intptr_t CallbackInstance = 0;
nox::TNOXModuleCallback Callback = nullptr;

// A call without a session (handle 0) fails with no text kept.
bool Fail(intptr_t Handle, const Text& Error) {
  if (Handle != 0) Of(Handle).Error = Error;
  return false;
}

// The two-step answer: the size first, then the text or bytes.
template <class T>
bool Answer(const T* Data, size_t Size, T* Buffer, int32_t* Length) {
  if (Buffer) std::memcpy(Buffer, Data, std::min(size_t(*Length), Size) * sizeof(T));
  *Length = int32_t(Size);
  return true;
}
bool AnswerText(const Text& Value, C* Buffer, int32_t* Length) {
  return Answer(Value.data(), Value.size(), Buffer, Length);
}

// Little-endian records of the engine's parameter streams.
struct Reader {
  const uint8_t* P;
  const uint8_t* End;
  bool Ok = true;
  int32_t Int() {
    if (End - P < 4) return Ok = false, 0;
    int32_t V;
    std::memcpy(&V, P, 4);
    P += 4;
    return V;
  }
  uint8_t Byte() { return End - P < 1 ? (Ok = false, 0) : *P++; }
  void Skip(int64_t N) { N <= End - P ? void(P += N) : void(Ok = false); }
};

void PutInt(std::vector<uint8_t>& Out, int32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(uint32_t(V) >> (8 * i)));
}

struct Param {
  int32_t ParamType;
  int32_t Value;
};
bool IsInput(const Param& P) { return P.ParamType == 1 || P.ParamType == 3; }
bool IsOutput(const Param& P) { return P.ParamType == 2 || P.ParamType == 3 || P.ParamType == 4; }

// AddOne and Sum: read the parameter list record, write the output-parameter record.
bool Compute(intptr_t Handle, void* ParamData, int32_t ParamDataSize, bool Sum) {
  Reader In{static_cast<const uint8_t*>(ParamData), static_cast<const uint8_t*>(ParamData) + ParamDataSize};
  const int32_t Count = In.Int();
  std::vector<Param> Params;
  int32_t Total = 0;
  for (int32_t i = 0; i < Count && In.Ok; ++i) {
    const int32_t ParamType = In.Int();
    In.Skip(int64_t(In.Int()) * int64_t(sizeof(C)));  // name
    const int32_t DataType = In.Int();
    In.Skip(16);  // sub-type, length, scale, collation
    if (DataType != 6) return Fail(Handle, Lit("Only Integer parameters are supported"));
    const bool Null = In.Byte() != 0;
    Params.push_back({ParamType, Null ? 0 : In.Int()});
    if (IsInput(Params.back())) Total += Params.back().Value;
  }
  if (!In.Ok) return Fail(Handle, Lit("Damaged parameters"));
  std::vector<uint8_t> Out;
  for (const Param& P : Params)
    if (IsOutput(P)) {
      Out.push_back(0);
      PutInt(Out, Sum ? Total : P.Value + 1);
    }
  Of(Handle).Params = Out;
  return true;
}

void PutText(std::vector<uint8_t>& Out, const Text& Value) {
  PutInt(Out, int32_t(Value.size()));
  for (C Ch : Value)
    for (size_t b = 0; b < sizeof(C); ++b) Out.push_back(uint8_t(uint32_t(Ch) >> (8 * b)));
}

#ifdef NOX_TEST_TYPED_PARAMS
// An input parameter without a value: name, type, sub-type, length, scale, collation, NULL.
void PutNullParam(std::vector<uint8_t>& Out, const char* Name, int32_t DataType, int32_t Scale) {
  PutInt(Out, 1);
  PutText(Out, Lit(Name));
  for (int32_t Field : {DataType, 0, 0, Scale, 0}) PutInt(Out, Field);
  Out.push_back(1);
}
#endif

// The parameter list record of the migrator: Source VARCHAR(40) = 'default.db'.
std::vector<uint8_t> DefaultParams() {
  std::vector<uint8_t> Out;
#ifdef NOX_TEST_TYPED_PARAMS
  PutInt(Out, 3);
#else
  PutInt(Out, 1);
#endif
  PutInt(Out, 1);
  PutText(Out, Lit("Source"));
  for (int32_t Field : {1, 0, 40, 0, 0}) PutInt(Out, Field);
  Out.push_back(0);
  PutText(Out, Lit("default.db"));
#ifdef NOX_TEST_TYPED_PARAMS
  PutNullParam(Out, "Rate", 8, 0);
  PutNullParam(Out, "Amount", 9, 2);
#endif
  return Out;
}

}  // namespace

extern "C" {

#ifndef NOX_TEST_NO_VALIDATE
bool ValidateNOXModule(int32_t TypeOfModule) {
  return TypeOfModule % 100 == 0 && TypeOfModule >= 100 && TypeOfModule <= 400 &&
         (NOX_TEST_TYPES & (1 << (TypeOfModule / 100 - 1))) != 0;
}
#endif

bool ValidateNOXModuleCharacterSet(int32_t Value) { return Value == CharacterSet; }

bool SetNOXModuleCallbackFunction(intptr_t Instance, nox::TNOXModuleCallback ModuleCallback) {
  CallbackInstance = Instance;
  Callback = ModuleCallback;
  return true;
}

bool OpenNOXModule(intptr_t* ModuleHandle) {
  *ModuleHandle = reinterpret_cast<intptr_t>(new Session);
  return true;
}

bool CloseNOXModule(intptr_t ModuleHandle) {
  delete &Of(ModuleHandle);
#ifdef NOX_TEST_CLOSE_FAILS
  return false;
#else
  return true;
#endif
}

bool GetNOXModuleErrorMsg(intptr_t ModuleHandle, C* ErrorMsg, int32_t* ErrorMsgLength) {
  return AnswerText(Of(ModuleHandle).Error, ErrorMsg, ErrorMsgLength);
}

bool CallNOXRoutine(intptr_t ModuleHandle, const C* RoutineName, void* ParamData, int32_t ParamDataSize) {
  const Text Name(RoutineName);
  if (Name == Lit("AddOne") || Name == Lit("Sum"))
    return Compute(ModuleHandle, ParamData, ParamDataSize, Name == Lit("Sum"));
  if (Name == Lit("Callback")) {
    const Text Message = Lit("called back");
    int32_t Size = int32_t(Message.size());
    Of(ModuleHandle).Params.clear();
    return Callback && Callback(CallbackInstance, 5, reinterpret_cast<intptr_t>(Message.c_str()), &Size)
               ? true
               : Fail(ModuleHandle, Lit("The engine refused the callback"));
  }
  return Fail(ModuleHandle, Lit("Routine ") + Name + Lit(" failed"));
}

bool GetNOXOutputParams(intptr_t ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  const std::vector<uint8_t>& Out = Of(ModuleHandle).Params;
  return Answer(Out.data(), Out.size(), static_cast<uint8_t*>(ParamData), ParamDataSize);
}

bool CallNOXTextFilter(intptr_t ModuleHandle, const C* TypeName, const C* TextData, int32_t TextLength) {
  if (Text(TypeName) != Lit("HTML")) return Fail(ModuleHandle, Lit("Unknown filter type ") + Text(TypeName));
  Text& Output = Of(ModuleHandle).Output;
  Output.clear();
  bool InTag = false;
  for (int32_t i = 0; i < TextLength; ++i) {
    if (TextData[i] == C('<')) InTag = true;
    if (!InTag) Output += TextData[i];
    if (TextData[i] == C('>')) InTag = false;
  }
  return true;
}

bool GetNOXOutputText(intptr_t ModuleHandle, C* TextData, int32_t* TextLength) {
  return AnswerText(Of(ModuleHandle).Output, TextData, TextLength);
}

bool CallNOXWordGenerator(intptr_t, int32_t, const C* TextData, int32_t TextLength, C* WordData, int32_t WordLength,
                          int32_t* ResultWordLength, int32_t* Position, bool) {
  const auto Separator = [&](int32_t At) { return TextData[At - 1] == C(' ') || TextData[At - 1] == C(','); };
  while (*Position <= TextLength && Separator(*Position)) ++*Position;
  *ResultWordLength = 0;
  while (*Position <= TextLength && !Separator(*Position)) {
    if (*ResultWordLength < WordLength) WordData[(*ResultWordLength)++] = TextData[*Position - 1];
    ++*Position;
  }
  return true;
}

bool GetNOXParams(intptr_t ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  const std::vector<uint8_t> Params = Of(ModuleHandle).Params.empty() ? DefaultParams() : Of(ModuleHandle).Params;
  return Answer(Params.data(), Params.size(), static_cast<uint8_t*>(ParamData), ParamDataSize);
}

bool SetNOXParams(intptr_t ModuleHandle, void* ParamData, int32_t ParamDataSize) {
  const auto* Bytes = static_cast<const uint8_t*>(ParamData);
  Of(ModuleHandle).Params.assign(Bytes, Bytes + ParamDataSize);
  return true;
}

bool GetNOXTableNames(intptr_t, C* Names, int32_t* NamesLength) {
  return AnswerText(Lit("Customers,Orders"), Names, NamesLength);
}

bool GetNOXIndexNames(intptr_t, const C* TableName, C* Names, int32_t* NamesLength) {
  return AnswerText(Text(TableName) + Lit("_Pk,") + Text(TableName) + Lit("_Name"), Names, NamesLength);
}

bool GetNOXCreateObjectStatement(intptr_t, const C* ObjectName, const C* ObjectType, bool PostCreate, C* Statement,
                                 int32_t* StatementLength) {
  return AnswerText(Lit("CREATE ") + Text(ObjectType) + Lit(" ") + Text(ObjectName) + Lit(PostCreate ? " POST" : ""),
                    Statement, StatementLength);
}

bool GetNOXCreateTableStatement(intptr_t, const C* Name, C* Statement, int32_t* StatementLength) {
  return AnswerText(Lit("CREATE TABLE \"") + Text(Name) + Lit("\" (ID INTEGER)"), Statement, StatementLength);
}

bool GetNOXCreateIndexStatement(intptr_t, const C* TableName, const C* IndexName, C* Statement,
                                int32_t* StatementLength) {
  return AnswerText(Lit("CREATE INDEX \"") + Text(IndexName) + Lit("\" ON \"") + Text(TableName) + Lit("\" (ID)"),
                    Statement, StatementLength);
}

bool GetNOXRowsToInsert(intptr_t, const C*, int32_t* RowsToInsert) {
  *RowsToInsert = 2;
  return true;
}

bool GetNOXInsertStatement(intptr_t, const C* TableName, C* Statement, int32_t* StatementLength) {
  return AnswerText(Lit("INSERT INTO \"") + Text(TableName) + Lit("\" VALUES (1)"), Statement, StatementLength);
}

}  // extern "C"
