// The interface between the engine and an external module library: the module types, the exported
// functions a library offers (by name) and their signatures, and the callback the engine hands it.
// A module library includes this header and exports the functions with C linkage. It has no other
// engine dependency.
//
// Every export returns true on success. A handle (intptr_t) is chosen by the module in
// "OpenNOXModule" and passed back in every call. Text parameters are 8-bit characters in a module
// compiled for the ANSI character set (0) and UTF-16 in one compiled for Unicode (1); the engine
// calls the variant of its configuration's character set under the same export name, so a library
// serves one character set and says which in "ValidateNOXModuleCharacterSet".
//
// Results of unknown size come back in two calls: first with a null buffer, where the module sets
// the length variable to the size it needs (characters for text, bytes for parameter data); then
// with a buffer of exactly that size. Name lists are comma texts. Parameter data is the engine's
// parameter-list record going in and the output-parameter record coming back (noxparam.h).
#pragma once

#include <cstdint>

namespace nox {

// What a module library can be (the value "ValidateNOXModule" is asked about).
enum TNOXModuleType : int32_t {
  mtExternalRoutines = 100,
  mtTextFilter = 200,
  mtWordGenerator = 300,
  mtMigrator = 400,
};

// The engine's callback: Instance is the value the engine passed to "SetNOXModuleCallbackFunction";
// the callback IDs are TNOXModuleCallbackID (noxconfig.h). False when the engine could not serve it.
using TNOXModuleCallback = bool (*)(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize);

// Exports every module offers.
using TNOXModuleValidate = bool (*)(int32_t TypeOfModule);                  // "ValidateNOXModule"
using TNOXModuleValidateCharSet = bool (*)(int32_t CharacterSet);           // "ValidateNOXModuleCharacterSet"
using TNOXModuleSetCallback = bool (*)(intptr_t Instance, TNOXModuleCallback ModuleCallback);
using TNOXModuleOpen = bool (*)(intptr_t* ModuleHandle);                    // "OpenNOXModule"
using TNOXModuleClose = bool (*)(intptr_t ModuleHandle);                    // "CloseNOXModule"
template <class C>  // "GetNOXModuleErrorMsg": the text of the last failure
using TNOXModuleErrorMsg = bool (*)(intptr_t ModuleHandle, C* ErrorMsg, int32_t* ErrorMsgLength);

// External routines.
template <class C>  // "CallNOXRoutine"
using TNOXModuleCallRoutine = bool (*)(intptr_t ModuleHandle, const C* RoutineName, void* ParamData,
                                       int32_t ParamDataSize);
using TNOXModuleOutputParams = bool (*)(intptr_t ModuleHandle, void* ParamData, int32_t* ParamDataSize);

// Text filters.
template <class C>  // "CallNOXTextFilter"
using TNOXModuleCallTextFilter = bool (*)(intptr_t ModuleHandle, const C* TypeName, const C* TextData,
                                          int32_t TextLength);
template <class C>  // "GetNOXOutputText"
using TNOXModuleOutputText = bool (*)(intptr_t ModuleHandle, C* TextData, int32_t* TextLength);

// Word generators: the next word of the text from the 1-based Position, which the module advances;
// ResultWordLength 0 when the text holds no further word.
template <class C>  // "CallNOXWordGenerator"
using TNOXModuleCallWordGenerator = bool (*)(intptr_t ModuleHandle, int32_t Collation, const C* TextData,
                                             int32_t TextLength, C* WordData, int32_t WordLength,
                                             int32_t* ResultWordLength, int32_t* Position, bool SearchWords);

// Migrators.
using TNOXModuleGetParams = bool (*)(intptr_t ModuleHandle, void* ParamData, int32_t* ParamDataSize);
using TNOXModuleSetParams = bool (*)(intptr_t ModuleHandle, void* ParamData, int32_t ParamDataSize);
template <class C>  // "GetNOXObjectNames", "GetNOXTableNames", "GetNOXViewNames", ...
using TNOXModuleGetNames = bool (*)(intptr_t ModuleHandle, C* Names, int32_t* NamesLength);
template <class C>  // "GetNOXIndexNames", "GetNOXTriggerNames"
using TNOXModuleGetTableObjectNames = bool (*)(intptr_t ModuleHandle, const C* TableName, C* Names,
                                               int32_t* NamesLength);
template <class C>  // "GetNOXCreateObjectStatement"
using TNOXModuleGetCreateObject = bool (*)(intptr_t ModuleHandle, const C* ObjectName, const C* ObjectType,
                                           bool PostCreate, C* Statement, int32_t* StatementLength);
// "GetNOXCreateTableStatement", "...View...", "...Function...", "...Procedure...", "GetNOXInsertStatement"
template <class C>
using TNOXModuleGetStatement = bool (*)(intptr_t ModuleHandle, const C* Name, C* Statement,
                                        int32_t* StatementLength);
template <class C>  // "GetNOXCreateIndexStatement", "GetNOXCreateTriggerStatement"
using TNOXModuleGetTableObjectStatement = bool (*)(intptr_t ModuleHandle, const C* TableName,
                                                   const C* ObjectName, C* Statement, int32_t* StatementLength);
template <class C>  // "GetNOXRowsToInsert"
using TNOXModuleGetRowsToInsert = bool (*)(intptr_t ModuleHandle, const C* TableName, int32_t* RowsToInsert);

}  // namespace nox
