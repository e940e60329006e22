// Parameter values: named, typed values that prepared statements, procedures and scripts exchange.
//
// Parameter record (`Save(stream, true)`), all integers int32 little-endian:
//   ParamType (0 none, 1 IN, 2 OUT, 3 INOUT, 4 RETURNS), Name (int32 character count, characters
//   as the stream encodes strings), DataType, SubType, DefinedLength, Scale, Collation, then the
//   value record (noxvalue.h). Without type information only the value record is written.
// A parameter list's record is an int32 count followed by each parameter's record. The output
// record (`SaveOutputParams`) is the value records of the OUT, INOUT and RETURNS parameters in list
// order, with no count.
#pragma once

#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

// Parameter directions.
constexpr int32_t ptNone = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4;

class TNOXParamValue : public TNOXContainedValue {
public:
  explicit TNOXParamValue(int32_t characterSetToUse);

  int32_t ParamType() const { return FParamType; }
  void SetParamType(int32_t value) { FParamType = value; }
  const String& Name() const { return FName; }
  void SetName(StringView value) { FName.assign(value); }
  // True for OUT, INOUT and RETURNS parameters.
  bool IsOutput() const { return FParamType == ptOutput || FParamType == ptInputOutput || FParamType == ptResult; }

  // A parameter's declared length limits its VarChar and VarByte contents.
  bool GetUseDefinedLength() const override { return true; }
  [[noreturn]] void RaiseTruncationError(StringView name, bool includeValue) const override;
  [[noreturn]] void RaiseOutOfRangeError(StringView name, bool includeValue) const override;
  [[noreturn]] void RaiseConversionError(StringView name, bool includeValue) const override;

  // The parameter record with type information.
  void Save(TNOXMemoryStream& stream) const override { Save(stream, true); }
  void Load(TNOXMemoryStream& stream) override { Load(stream, true); }
  // The parameter record; without saveTypeInfo only the value record.
  virtual void Save(TNOXMemoryStream& stream, bool saveTypeInfo) const;
  // Reads a parameter record; the type information shapes the value before its record is read.
  virtual void Load(TNOXMemoryStream& stream, bool loadTypeInfo);

private:
  int32_t FParamType = ptNone;
  String FName;
};

// An owning list of parameters.
class TNOXParamValues : public TNOXValues {
public:
  explicit TNOXParamValues(int32_t characterSetToUse) : TNOXValues(characterSetToUse, true) {}

  // A new parameter of the list's character set.
  std::unique_ptr<TNOXValue> CreateValue(int32_t index) override;
  TNOXParamValue& Param(int32_t index) const { return static_cast<TNOXParamValue&>((*this)[index]); }
  // The first parameter whose name equals paramName without case and trailing blanks, or error 401.
  TNOXParamValue& FindByName(StringView paramName) const;
  // Appends a new parameter and returns it; the caller sets its name, direction and type.
  TNOXParamValue& CreateNew();
  // An owning list frees all its parameters and becomes empty; a referring list is left unchanged.
  void RemoveAll();
  [[noreturn]] virtual void RaiseParamNotFound(StringView name) const;
  // Writes the value records of the output parameters, in list order, without a count.
  virtual void SaveOutputParams(TNOXMemoryStream& stream) const;
  // Reads what SaveOutputParams wrote into the same output parameters.
  virtual void LoadOutputParams(TNOXMemoryStream& stream);

protected:
  TNOXParamValues(int32_t characterSetToUse, bool ownsValues) : TNOXValues(characterSetToUse, ownsValues) {}
};

// A list of parameters owned elsewhere.
class TNOXReferencedParamValues : public TNOXParamValues {
public:
  explicit TNOXReferencedParamValues(int32_t characterSetToUse) : TNOXParamValues(characterSetToUse, false) {}
};

}  // namespace nox
