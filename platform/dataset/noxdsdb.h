// The database vocabulary of the dataset framework that the components speak to applications:
// the database error, the field types, parameter kinds and parameter lists, and the connection
// base of session-like and database-like components.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "noxdsclasses.h"
#include "noxparam.h"
#include "noxvalue.h"

namespace nox {

// An error of a database component (wrong state, unknown name, ...).
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};
// Raises EDatabaseError with Msg.
[[noreturn]] void DatabaseError(String Msg);

// A one-dimensional array of variants (the key values of a search over several fields).
using TVariantArray = std::vector<TNOXVariant>;
// An array of the given values, in order.
inline TVariantArray VarArrayOf(std::initializer_list<TNOXVariant> Values) { return TVariantArray(Values); }

// The field types a dataset field or parameter can have.
enum TFieldType : int32_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftTypedBinary,
  ftFixedChar, ftWideString, ftLargeint, ftGuid, ftFixedWideChar, ftWideMemo
};

// Parameter kinds: ptUnknown, then the engine's ptInput, ptOutput, ptInputOutput and ptResult
// (1 to 4), which the dataset vocabulary numbers the same way.
using TParamType = int32_t;
inline constexpr TParamType ptUnknown = ptNone;

// One named parameter: field type, kind, size and value (Empty until assigned).
class TParam {
public:
  TParam(const String& Name, TFieldType DataType, TParamType ParamType)
      : FName(Name), FDataType(DataType), FParamType(ParamType) {}

  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  // Length of text and bytes, or the scale of a BCD parameter.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  const TNOXVariant& Value() const { return FValue; }
  void SetValue(const TNOXVariant& Value) { FValue = Value; }
  // True for an Empty or Null value.
  bool IsNull() const { return FValue.Kind == TNOXVariantKind::Empty || FValue.Kind == TNOXVariantKind::Null; }
  void Clear() { FValue = TNOXVariant{}; }

private:
  String FName;
  TFieldType FDataType;
  TParamType FParamType;
  int32_t FSize = 0;
  TNOXVariant FValue;
};

// An owning, ordered list of parameters.
class TParams {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The parameter at Index (0 <= Index < Count).
  TParam& Items(int32_t Index) const { return *FItems[Index]; }
  // Appends a new parameter and returns it.
  TParam& CreateParam(TFieldType DataType, const String& Name, TParamType ParamType);
  // Appends Param, taking ownership.
  TParam& AddParam(std::unique_ptr<TParam> Param);
  // Frees every parameter.
  void Clear() { FItems.clear(); }
  // The first parameter named Name (without case), or null.
  TParam* FindParam(StringView Name) const;
  // As FindParam; raises "Parameter '%s' not found" when there is none.
  TParam& ParamByName(StringView Name) const;
  // Brackets a batch of changes; calls nest.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { if (FUpdateCount > 0) --FUpdateCount; }

private:
  std::vector<std::unique_ptr<TParam>> FItems;
  int32_t FUpdateCount = 0;
};

// The base of components that connect to something (sessions, databases): Connected, Open and
// Close with their four events. A Connected set while loading takes effect at Loaded.
class TCustomConnection : public TComponent {
public:
  using TComponent::TComponent;

  bool Connected() { return GetConnected(); }
  // Connects (BeforeConnect, DoConnect, AfterConnect) or disconnects (BeforeDisconnect,
  // DoDisconnect, AfterDisconnect); an equal state does nothing; while loading only recorded.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  // Applies a Connected recorded while loading; at design time a failure goes to the
  // application's exception handler instead of the caller.
  void Loaded() override;

  bool FStreamedConnected = false;
};

}  // namespace nox
