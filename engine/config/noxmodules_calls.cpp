// Calls into a module library: routines, text filters, word generators and migrators, with the
// two-step output protocol (ask for the size, then fill a buffer of exactly that size) and the
// conversion of texts to and from the configuration's character set.
#include <algorithm>
#include <cerrno>
#include <string>
#include <type_traits>

#include "noxcollation.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxstrings.h"

namespace nox {

namespace {

// Characters of the word buffer handed to a word generator.
constexpr int32_t WordBufferLength = 1024;
// The code page that stands for the system's default one.
constexpr int32_t DefaultCodePage = 0;

// T is ignored on purpose: expanding TextPointer<char, TTexts>... gives one const char* per text
// argument. A call with two texts therefore gets the type bool (*)(intptr_t, const char*, const
// char*, char*, int32_t*).
template <class C, class T>
using TextPointer = const C*;

// Text as the module takes it: 8-bit in CodePage, or UTF-16 as it is.
template <class C>
std::basic_string<C> ToModuleText(StringView Text, int32_t CodePage) {
  // The branch has to be "if constexpr": the two returns have different string types, and the one
  // that does not match C would not compile.
  if constexpr (std::is_same_v<C, char>)
    return UnicodeToAnsiText(Text, CodePage);
  else
    return String(Text);
}

// The way back from ToModuleText. For UTF-16 the code page plays no part and the characters are
// copied as they are.
template <class C>
String FromModuleText(std::basic_string_view<C> Text, int32_t CodePage) {
  if constexpr (std::is_same_v<C, char>)
    return AnsiToUnicodeText(Text, CodePage);
  else
    return String(Text);
}

// The ANSI code page of a collation's locale.
int32_t CollationCodePage(uint32_t Collation) {
  // Works on the by-value copy, so the caller's Collation keeps its flags; CallWordGenerator still
  // hands the full value to the module.
  ClearCollationFlags(Collation);
  return GetLocaleANSICodePage(Collation);
}

}  // namespace

// Call(Buffer, &Length) first with a null buffer for the length, then with a buffer of that many
// characters; Fail() raises when a call answers false.
template <class C, class TCall, class TFail>
String TNOXModule::ReadText(int32_t CodePage, TCall&& Call, TFail&& Fail) {
  // Starts at zero, so a module that answers true without setting a length is read as having no
  // text.
  int32_t Length = 0;
  // Fail must not return, as the code after it relies on a successful call. The handlers passed in
  // this file all end in an exception.
  if (!Call(nullptr, &Length)) Fail();
  // An empty text ends here, without a second call.
  if (Length <= 0) return {};
  // Length counts characters of type C, not bytes, and the string is sized before the call because
  // the module writes straight into it.
  std::basic_string<C> Buffer(size_t(Length), C(0));
  // Length goes in as the room available and comes back as the count written. With 12 asked for,
  // an answer of 9 keeps 9 characters, 20 keeps 12 and -1 keeps none.
  if (!Call(Buffer.data(), &Length)) Fail();
  // A module that claims more the second time has still filled only the buffer.
  Buffer.resize(size_t(std::clamp(Length, 0, int32_t(Buffer.size()))));
  return FromModuleText<C>(Buffer, CodePage);
}

// Does not return. With a handle, the module is asked for its own message through the two-step
// protocol; without one, the system's text for errno has to do.
void TNOXModule::RaiseModuleErrorMsg(intptr_t Handle, StringView CallName) {
  // Taken before anything else, since the calls below may overwrite errno.
  const int32_t Error = errno;
  // CallError throws, so everything below runs with a non-zero handle.
  if (Handle == 0) CallError(CallName, GetOSErrorText(Error));
  constexpr TNOXModuleExport Export = TNOXModuleExport::ErrorMsg;
  void* Address = RequireExport(Export);
  // A failure while fetching the message goes to CallError and not back into this method, which
  // would otherwise call itself again for as long as the export keeps failing.
  const auto Fail = [&] { CallError(u"GetNOXModuleErrorMsg", GetOSErrorText(errno)); };
  String Msg;
  // Both forms of the export share one name and one address, so the cast has to follow the
  // character set of the configuration.
  if (IsAnsi())
    Msg = ReadText<char>(
        DefaultCodePage,
        [&](char* Buffer, int32_t* Length) {
          return reinterpret_cast<TNOXModuleErrorMsg<char>>(Address)(Handle, Buffer, Length);
        },
        Fail);
  else
    Msg = ReadText<Char>(
        DefaultCodePage,
        [&](Char* Buffer, int32_t* Length) {
          return reinterpret_cast<TNOXModuleErrorMsg<Char>>(Address)(Handle, Buffer, Length);
        },
        Fail);
  // Raised even if the module gave an empty message, so the failed call is reported in any case.
  ExecutionError(Msg);
}

// The two-step call of a text export whose text arguments (default code page) come before the
// output buffer and its length.
template <class... TTexts>
String TNOXModule::CallForText(intptr_t Handle, TNOXModuleExport Export, TTexts... Texts) {
  // Raises if the export is not bound, so the module is not called at all in that case.
  void* Address = RequireExport(Export);
  // Passes the handle on, so that the error carries the module's own message where there is a
  // handle.
  const auto Fail = [&] { RaiseModuleErrorMsg(Handle, ModuleExportName(Export)); };
  if (IsAnsi()) {
    using F = bool (*)(intptr_t, TextPointer<char, TTexts>..., char*, int32_t*);
    return ReadText<char>(
        DefaultCodePage,
        [&](char* Buffer, int32_t* Length) {
          // The converted texts are temporaries that live until the end of this full expression,
          // so their pointers hold during the call but not after it. The conversion runs anew for
          // the size call and for the fill call.
          return reinterpret_cast<F>(Address)(Handle, ToModuleText<char>(Texts, DefaultCodePage).c_str()..., Buffer,
                                              Length);
        },
        Fail);
  }
  using F = bool (*)(intptr_t, TextPointer<Char, TTexts>..., Char*, int32_t*);
  return ReadText<Char>(
      DefaultCodePage,
      [&](Char* Buffer, int32_t* Length) {
        // The String copies add the terminating null that a StringView does not promise; they too
        // last just for this call.
        return reinterpret_cast<F>(Address)(Handle, String(Texts).c_str()..., Buffer, Length);
      },
      Fail);
}

// One stream per module, made on first use and shared by the parameter calls in both directions.
// Its content is good until the next of those calls truncates it.
TNOXMemoryStream& TNOXModule::ParamsStream() {
  if (!FParamsStream) FParamsStream = std::make_unique<TNOXMemoryStream>(GetConfigCharacterSet());
  return *FParamsStream;
}

// The two-step protocol in bytes instead of characters. On true the data waits in ParamsStream(),
// rewound; on false the module had none and the stream is left empty, so callers skip loading.
bool TNOXModule::ReadParamData(intptr_t Handle, TNOXModuleExport Export) {
  const auto Call = reinterpret_cast<TNOXModuleOutputParams>(RequireExport(Export));
  TNOXMemoryStream& Stream = ParamsStream();
  Stream.Truncate();
  int32_t Size = 0;
  if (!Call(Handle, nullptr, &Size)) RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  if (Size <= 0) return false;
  // The size is set before Memory() is asked for, so that the module gets a block with room for
  // Size bytes.
  Stream.SetSize(Size);
  // A separate variable, because the module overwrites it and Size is still needed as the upper
  // limit: with 64 bytes asked for, a claim of 80 is cut to 64.
  int32_t Filled = Size;
  if (!Call(Handle, Stream.Memory(), &Filled)) RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  Stream.SetSize(std::clamp(Filled, 0, Size));
  // The loaders read from the current position, so the stream has to be back at its start.
  Stream.SetPosition(0);
  return true;
}

// ---- routines --------------------------------------------------------------------------------

void TNOXModule::CallRoutine(intptr_t Handle, StringView RoutineName, TNOXParamValues& ParamValues) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::CallRoutine;
  void* Address = RequireExport(Export);
  TNOXMemoryStream& Stream = ParamsStream();
  Stream.Truncate();
  ParamValues.Save(Stream);
  // Without saved parameters the module gets a null pointer together with size 0.
  void* Data = Stream.Size() > 0 ? Stream.Memory() : nullptr;
  // Cleared so that a stale code from some earlier call cannot end up in the error text if the
  // module fails without setting errno.
  errno = 0;
  const bool Done = IsAnsi()
                        ? reinterpret_cast<TNOXModuleCallRoutine<char>>(Address)(
                              Handle, ToModuleText<char>(RoutineName, DefaultCodePage).c_str(), Data, Stream.Size())
                        : reinterpret_cast<TNOXModuleCallRoutine<Char>>(Address)(Handle, String(RoutineName).c_str(),
                                                                                 Data, Stream.Size());
  if (!Done) RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  // Reuses the stream that held the input, so Data must not be used from here on. OutputParams has
  // to be exported even by a library whose routines give nothing back, as ReadParamData raises
  // without it.
  if (ReadParamData(Handle, TNOXModuleExport::OutputParams)) ParamValues.LoadOutputParams(ParamsStream());
}

// ---- text filters and word generators --------------------------------------------------------

void TNOXModule::CallTextFilter(intptr_t Handle, uint32_t Collation, StringView TextToFilter, StringView FilterType) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::CallTextFilter;
  void* Address = RequireExport(Export);
  errno = 0;
  bool Done = false;
  if (IsAnsi()) {
    // The text goes out in the code page of its collation, while the filter type uses the default
    // one. The length passed below is that of the converted text: in a double-byte code page two
    // characters can become four bytes.
    const std::string Text = ToModuleText<char>(TextToFilter, CollationCodePage(Collation));
    Done = reinterpret_cast<TNOXModuleCallTextFilter<char>>(Address)(
        Handle, ToModuleText<char>(FilterType, DefaultCodePage).c_str(), Text.c_str(), int32_t(Text.size()));
  } else {
    Done = reinterpret_cast<TNOXModuleCallTextFilter<Char>>(Address)(
        Handle, String(FilterType).c_str(), String(TextToFilter).c_str(), int32_t(TextToFilter.size()));
  }
  if (!Done) RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  // Fetched by a second export on the same handle. FText is assigned after both calls have
  // succeeded, so a failure leaves its former value.
  FText = CallForText(Handle, TNOXModuleExport::OutputText);
}

// Returns one word per call. Position is passed by address, so the module can move it and the
// caller can hand it back for the next word.
String TNOXModule::CallWordGenerator(intptr_t Handle, uint32_t Collation, bool SearchWords, int32_t& Position,
                                     StringView Text) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::CallWordGenerator;
  void* Address = RequireExport(Export);
  int32_t WordLength = 0;
  errno = 0;
  if (IsAnsi()) {
    // Kept in a variable because the word has to be converted back with the same code page as the
    // text.
    const int32_t CodePage = CollationCodePage(Collation);
    const std::string ModuleText = ToModuleText<char>(Text, CodePage);
    // No size call here: the module gets a fixed buffer and its capacity, and reports the word's
    // length separately.
    std::string Word(WordBufferLength, '\0');
    if (!reinterpret_cast<TNOXModuleCallWordGenerator<char>>(Address)(
            Handle, int32_t(Collation), ModuleText.c_str(), int32_t(ModuleText.size()), Word.data(), WordBufferLength,
            &WordLength, &Position, SearchWords))
      RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
    // The reported length is not taken as it is: 1500 becomes 1024 and -1 becomes 0, which gives
    // an empty word.
    Word.resize(size_t(std::clamp(WordLength, 0, WordBufferLength)));
    return AnsiToUnicodeText(Word, CodePage);
  }
  String Word(WordBufferLength, u'\0');
  if (!reinterpret_cast<TNOXModuleCallWordGenerator<Char>>(Address)(Handle, int32_t(Collation), String(Text).c_str(),
                                                                    int32_t(Text.size()), Word.data(), WordBufferLength,
                                                                    &WordLength, &Position, SearchWords))
    RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  Word.resize(size_t(std::clamp(WordLength, 0, WordBufferLength)));
  return Word;
}

// ---- migrators -------------------------------------------------------------------------------

void TNOXModule::CallGetParams(intptr_t Handle, TNOXParamValues& ParamValues) {
  // Emptied first, so a module without parameters leaves an empty list and not the values of an
  // earlier call.
  ParamValues.RemoveAll();
  if (ReadParamData(Handle, TNOXModuleExport::GetParams)) ParamValues.Load(ParamsStream());
}

// Sends the values the way CallRoutine does, but reads nothing back.
void TNOXModule::CallSetParams(intptr_t Handle, const TNOXParamValues& ParamValues) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::SetParams;
  const auto Call = reinterpret_cast<TNOXModuleSetParams>(RequireExport(Export));
  TNOXMemoryStream& Stream = ParamsStream();
  Stream.Truncate();
  ParamValues.Save(Stream);
  errno = 0;
  if (!Call(Handle, Stream.Size() > 0 ? Stream.Memory() : nullptr, Stream.Size()))
    RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
}

// With no text arguments, CallForText calls the export with just the handle, buffer and length.
// The answer is one comma-separated text.
void TNOXModule::CallForNames(intptr_t Handle, TNOXModuleExport Export, TNOXStringsList& Names) {
  Names.SetCommaText(CallForText(Handle, Export));
}

void TNOXModule::CallForTableNames(intptr_t Handle, TNOXModuleExport Export, StringView TableName,
                                   TNOXStringsList& Names) {
  // Parsed into a list of its own and then added, so that names already gathered, say for another
  // table, stay in Names. A list holding A, with the answer "B,C", ends up with A, B and C.
  TNOXStringsList Found;
  Found.SetCommaText(CallForText(Handle, Export, TableName));
  for (const String& Name : Found.Items()) Names.Add(Name);
}

void TNOXModule::CallGetObjectNames(intptr_t Handle, TNOXStringsList& Names) {
  CallForNames(Handle, TNOXModuleExport::GetObjectNames, Names);
}
void TNOXModule::CallGetTableNames(intptr_t Handle, TNOXStringsList& Names) {
  CallForNames(Handle, TNOXModuleExport::GetTableNames, Names);
}
void TNOXModule::CallGetViewNames(intptr_t Handle, TNOXStringsList& Names) {
  CallForNames(Handle, TNOXModuleExport::GetViewNames, Names);
}
void TNOXModule::CallGetFunctionNames(intptr_t Handle, TNOXStringsList& Names) {
  CallForNames(Handle, TNOXModuleExport::GetFunctionNames, Names);
}
void TNOXModule::CallGetProcedureNames(intptr_t Handle, TNOXStringsList& Names) {
  CallForNames(Handle, TNOXModuleExport::GetProcedureNames, Names);
}
void TNOXModule::CallGetIndexNames(intptr_t Handle, StringView TableName, TNOXStringsList& Names) {
  CallForTableNames(Handle, TNOXModuleExport::GetIndexNames, TableName, Names);
}
void TNOXModule::CallGetTriggerNames(intptr_t Handle, StringView TableName, TNOXStringsList& Names) {
  CallForTableNames(Handle, TNOXModuleExport::GetTriggerNames, TableName, Names);
}

// Spelled out instead of using CallForText, because PostCreate stands between the texts and the
// buffer and is not a text.
String TNOXModule::CallGetCreateObjectStatement(intptr_t Handle, StringView ObjectName, bool PostCreate,
                                                StringView ObjectType) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::GetCreateObjectStatement;
  void* Address = RequireExport(Export);
  const auto Fail = [&] { RaiseModuleErrorMsg(Handle, ModuleExportName(Export)); };
  if (IsAnsi()) {
    // Converted once, outside the lambda, so the same strings serve both calls of ReadText.
    const std::string Name = ToModuleText<char>(ObjectName, DefaultCodePage);
    const std::string Type = ToModuleText<char>(ObjectType, DefaultCodePage);
    return ReadText<char>(
        DefaultCodePage,
        [&](char* Buffer, int32_t* Length) {
          return reinterpret_cast<TNOXModuleGetCreateObject<char>>(Address)(Handle, Name.c_str(), Type.c_str(),
                                                                            PostCreate, Buffer, Length);
        },
        Fail);
  }
  const String Name(ObjectName), Type(ObjectType);
  return ReadText<Char>(
      DefaultCodePage,
      [&](Char* Buffer, int32_t* Length) {
        return reinterpret_cast<TNOXModuleGetCreateObject<Char>>(Address)(Handle, Name.c_str(), Type.c_str(),
                                                                          PostCreate, Buffer, Length);
      },
      Fail);
}

String TNOXModule::CallGetCreateTableStatement(intptr_t Handle, StringView Name) {
  return CallForText(Handle, TNOXModuleExport::GetCreateTableStatement, Name);
}
String TNOXModule::CallGetCreateViewStatement(intptr_t Handle, StringView Name) {
  return CallForText(Handle, TNOXModuleExport::GetCreateViewStatement, Name);
}
String TNOXModule::CallGetCreateFunctionStatement(intptr_t Handle, StringView Name) {
  return CallForText(Handle, TNOXModuleExport::GetCreateFunctionStatement, Name);
}
String TNOXModule::CallGetCreateProcedureStatement(intptr_t Handle, StringView Name) {
  return CallForText(Handle, TNOXModuleExport::GetCreateProcedureStatement, Name);
}
// The argument order is the order in which the module receives the texts: table first, then index.
String TNOXModule::CallGetCreateIndexStatement(intptr_t Handle, StringView TableName, StringView IndexName) {
  return CallForText(Handle, TNOXModuleExport::GetCreateIndexStatement, TableName, IndexName);
}
String TNOXModule::CallGetCreateTriggerStatement(intptr_t Handle, StringView TableName, StringView TriggerName) {
  return CallForText(Handle, TNOXModuleExport::GetCreateTriggerStatement, TableName, TriggerName);
}
String TNOXModule::CallGetInsertStatement(intptr_t Handle, StringView TableName) {
  return CallForText(Handle, TNOXModuleExport::GetInsertStatement, TableName);
}

int32_t TNOXModule::CallGetRowsToInsert(intptr_t Handle, StringView TableName) {
  constexpr TNOXModuleExport Export = TNOXModuleExport::GetRowsToInsert;
  void* Address = RequireExport(Export);
  // A number needs no two-step call. It stays 0 if the module answers true without setting it.
  int32_t Rows = 0;
  errno = 0;
  const bool Done =
      IsAnsi() ? reinterpret_cast<TNOXModuleGetRowsToInsert<char>>(Address)(
                     Handle, ToModuleText<char>(TableName, DefaultCodePage).c_str(), &Rows)
               : reinterpret_cast<TNOXModuleGetRowsToInsert<Char>>(Address)(Handle, String(TableName).c_str(), &Rows);
  if (!Done) RaiseModuleErrorMsg(Handle, ModuleExportName(Export));
  return Rows;
}

}  // namespace nox
