// The two bridges between the engine and the dataset vocabulary that every component uses:
// ENOXError with the rule by which an exception raised inside the engine reaches the application,
// and the mapping between engine data types and field types and between engine parameter values
// and parameter lists.
#pragma once

#include <cstdint>

#include "noxdsdb.h"
#include "noxparam.h"

namespace nox {

// The code of an ENOXError made from an exception that is not an engine exception.
inline constexpr int32_t UnknownComponentErrorCode = 9999;

// Messages that more than one component raises.
inline constexpr char16_t EngineNotStartedMsg[] = u"Cannot perform this operation when the engine has not been started";
inline constexpr char16_t SessionNameInvalidMsg[] = u"Session name '%s' is not valid";

// A failure inside a component: the engine's code, bare message, line and column, or code 9999
// and the message of any other exception.
class ENOXError : public EDatabaseError {
public:
  // Built from E: its message; the four fields from an engine exception or another ENOXError,
  // else 9999 and E's message.
  explicit ENOXError(const Exception& E);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  // The message without the engine's "Noxbase Error #n " prefix.
  const String& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

private:
  int32_t FErrorCode;
  String FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

// Call inside a catch block of a component operation that called the engine: an engine abort
// becomes the silent abort; the silent abort and an ENOXError pass unchanged; any other engine or
// component exception becomes an ENOXError built from it; foreign exceptions pass unchanged.
[[noreturn]] void RaiseComponentError();

// A field type with its size (text and byte length, or a BCD scale).
struct TNOXFieldTypeSize {
  TFieldType FieldType = ftUnknown;
  int32_t Size = 0;
};

// The field type of an engine data type in a character set (0 ANSI, 1 Unicode), before subtypes.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t CharacterSet);
// The engine data type and subtype of a field type (0 for field types the engine lacks).
int32_t FieldTypeToDataType(TFieldType FieldType);
int32_t FieldTypeToSubType(TFieldType FieldType);

// The field of a cursor column: fixed and GUID text and bytes, memos, auto-increment for an
// identity Integer; size the length of text and bytes, the scale of a Decimal, else 0.
TNOXFieldTypeSize ColumnFieldType(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t Length,
                                  int32_t Scale, bool Identity);
// The field type of a parameter value as a statement reports it; size only for Decimal (scale).
TNOXFieldTypeSize ParamValueFieldType(const TNOXValue& Value);
// The field type of a parameter of a server procedure call: ANSI fixed, GUID and memo types in
// either character set.
TFieldType ServerProcedureFieldType(const TNOXValue& Value);

// Engine parameter kinds 1..4 to ptInput..ptResult, anything else ptUnknown; and back (ptUnknown 0).
TParamType EngineParamTypeToParamType(int32_t Kind);
int32_t ParamTypeToEngineParamType(TParamType ParamType);

// Gives Param the field type and size of Value; the data type is written only when it differs.
void UpdateParamFromValue(TParam& Param, const TNOXParamValue& Value);
// Appends a parameter named and typed after Value (kind left unknown for an unknown kind).
void AddParamFromValue(TParams& Params, const TNOXParamValue& Value);
// Updates the parameters position by position from Values, appending the missing ones; existing
// parameters keep their names and values.
void SyncParamsFromValues(TParams& Params, const TNOXParamValues& Values);
// Replaces Params by one parameter per value: server-procedure field type, name, kind, contents.
void LoadParamsFromValues(TParams& Params, const TNOXParamValues& Values);
// Replaces Values by one engine value per parameter (name, kind, type; Decimal scale 4), holding
// the parameter's whole value: a fixed Char or Byte is as wide as its size or its contents.
void SaveParamsToValues(const TParams& Params, TNOXParamValues& Values);
// Position by position over the shorter list: names the value after the parameter, types an
// untyped value from the parameter (a Decimal takes the size as scale, which must lie in 0..4; a
// GUID keeps its own width; others take the size as length), and copies the value of input
// parameters; every value is made NULL first.
void AssignParamsToValues(const TParams& Params, TNOXParamValues& Values);
// Copies the value of each output, input/output and result parameter into the value at its position.
void SaveOutputParamsToValues(const TParams& Params, TNOXParamValues& Values);
// Copies the value at each output, input/output or result parameter's position into it.
void LoadOutputParamsFromValues(TParams& Params, const TNOXParamValues& Values);
// Every parameter of unknown kind becomes an input parameter.
void DefaultParamTypes(TParams& Params);

}  // namespace nox
