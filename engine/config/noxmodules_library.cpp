// Module libraries: loading with dlopen, use counts and caching, validation, binding of exports,
// handles and their connections, the 202 errors, and the registry that lets the engine's callback
// trust the identity a library passes back.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "noxconfig.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxversioninfo.h"
#include "noxvocab.h"

namespace nox {

namespace {

struct TExportInfo {
  const char* Name;
  bool HasVariants;  // ANSI and Unicode forms under one name
};

// Indexed by the value of TNOXModuleExport, so the rows must stand in the order of that
// enumeration.
constexpr TExportInfo Exports[] = {
    {"ValidateNOXModule", false},
    {"ValidateNOXModuleCharacterSet", false},
    {"SetNOXModuleCallbackFunction", false},
    {"OpenNOXModule", false},
    {"GetNOXModuleErrorMsg", true},
    {"CloseNOXModule", false},
    {"CallNOXRoutine", true},
    {"GetNOXOutputParams", false},
    {"CallNOXTextFilter", true},
    {"GetNOXOutputText", true},
    {"CallNOXWordGenerator", true},
    {"GetNOXParams", false},
    {"SetNOXParams", false},
    {"GetNOXObjectNames", true},
    {"GetNOXCreateObjectStatement", true},
    {"GetNOXTableNames", true},
    {"GetNOXCreateTableStatement", true},
    {"GetNOXIndexNames", true},
    {"GetNOXCreateIndexStatement", true},
    {"GetNOXTriggerNames", true},
    {"GetNOXCreateTriggerStatement", true},
    {"GetNOXViewNames", true},
    {"GetNOXCreateViewStatement", true},
    {"GetNOXFunctionNames", true},
    {"GetNOXCreateFunctionStatement", true},
    {"GetNOXProcedureNames", true},
    {"GetNOXCreateProcedureStatement", true},
    {"GetNOXRowsToInsert", true},
    {"GetNOXInsertStatement", true},
};
// Catches a row too many or too few, but not two rows in the wrong order.
static_assert(std::size(Exports) == size_t(TNOXModuleExport::Count));


// The order in which ModuleType() probes: a library that accepts several types is reported as the
// first of them.
constexpr int32_t ModuleTypes[] = {mtExternalRoutines, mtTextFilter, mtWordGenerator, mtMigrator};

// The exports that each module type binds, as an inclusive range.
struct TTypeExports {
  // BindExports walks the range by number, so an export placed between First and Last in the
  // enumeration is bound along with them.
  int32_t Type;
  TNOXModuleExport First, Last;
};
// The row number is also the type's bit in FBoundTypes, so the text filter, row 1, has the bit 2.
constexpr TTypeExports TypeExports[] = {
    {mtExternalRoutines, TNOXModuleExport::CallRoutine, TNOXModuleExport::OutputParams},
    {mtTextFilter, TNOXModuleExport::CallTextFilter, TNOXModuleExport::OutputText},
    {mtWordGenerator, TNOXModuleExport::CallWordGenerator, TNOXModuleExport::CallWordGenerator},
    {mtMigrator, TNOXModuleExport::GetParams, TNOXModuleExport::GetInsertStatement},
};

// The modules whose libraries hold their identity (given to "SetNOXModuleCallbackFunction").
// Sessions of several threads load modules, and one library loaded by two sessions may call back
// with the identity of either, also after that session's module is gone.
std::mutex RegistryMutex;
// A function-local static is built on first use, whatever the order of static initialization.
// Callers hold RegistryMutex while they use the set.
std::unordered_set<const TNOXModule*>& Registry() {
  static std::unordered_set<const TNOXModule*> Modules;
  return Modules;
}

// A set, so registering the same module again changes nothing.
void Register(const TNOXModule* Module) {
  std::lock_guard Lock(RegistryMutex);
  Registry().insert(Module);
}

// Erasing a module that was not registered does nothing, so FreeLibrary can call this without
// checking.
void Unregister(const TNOXModule* Module) {
  std::lock_guard Lock(RegistryMutex);
  Registry().erase(Module);
}

// The text of the last dlopen, dlsym or dlclose failure.
String DlErrorText() {
  // dlerror() also clears the pending error and gives null if there is none. Its text is copied at
  // once, as a later dl call may overwrite it.
  const char* Text = dlerror();
  return Text ? FromUtf8(Text) : String();
}

String MessageOf(const std::exception& E) {
  // Tried before Exception, so that an engine error supplies its ErrorMsg() even if it would match
  // both casts.
  if (const auto* Engine = dynamic_cast<const ENOXException*>(&E)) return Engine->ErrorMsg();
  if (const auto* Base = dynamic_cast<const Exception*>(&E)) return Base->Message();
  return FromUtf8(E.what());
}

}  // namespace

// Unknown values, such as the 0 and 10 that ModuleType() can return, give an empty name.
String ModuleTypeName(int32_t TypeOfModule) {
  switch (TypeOfModule) {
    case mtExternalRoutines: return u"External Routines";
    case mtTextFilter: return u"Text Filter";
    case mtWordGenerator: return u"Word Generator";
    case mtMigrator: return u"Migrator";
    default: return {};
  }
}

String ModuleExportName(TNOXModuleExport Export) { return FromUtf8(Exports[size_t(Export)].Name); }

// Other values, such as the -1 of ModuleCharSet(), give an empty name.
String ModuleCharSetName(int32_t CharacterSet) {
  return CharacterSet == csAnsi || CharacterSet == csUnicode ? String(GetCharacterSetName(CharacterSet)) : String();
}

// ---- connections -----------------------------------------------------------------------------

TNOXModuleConnection::~TNOXModuleConnection() { Drop(); }

// Close() for places that must not throw or be held up by a module's error. Close() resets the
// connection before it calls the module, so it counts as closed even after a swallowed exception.
void TNOXModuleConnection::Drop() noexcept {
  try {
    Close();
  } catch (...) {
    // A handle the module fails to close is gone for the engine all the same.
  }
}

void TNOXModuleConnection::Open(TNOXModule& Module, int32_t TypeOfModule) {
  // An open connection stays as it is, even if another module is passed; it has to be closed first
  // to change over.
  if (FModule) return;
  // Outside the try block, because LoadModule gives back its own use count when it fails.
  Module.LoadModule(TypeOfModule);
  intptr_t Handle = 0;
  try {
    Handle = Module.OpenModule();
  } catch (...) {
    Module.UnloadModule();
    throw;
  }
  // The module keeps the address of this connection, so the object must stay in place while it is
  // open.
  Module.FConnections.push_back(this);
  FModule = &Module;
  FHandle = Handle;
}

void TNOXModuleConnection::Close() {
  if (!FModule) return;
  // The module and handle are copied and the fields reset before the module is called, so a
  // failure below cannot lead to closing the same handle twice.
  TNOXModule& Module = *FModule;
  const intptr_t Handle = FHandle;
  std::erase(Module.FConnections, this);
  FModule = nullptr;
  FHandle = 0;
  try {
    Module.CloseModule(Handle);
  } catch (...) {
    // The use count taken by Open() is given back on this path as well as on the normal one.
    Module.UnloadModule();
    throw;
  }
  Module.UnloadModule();
}

// Answers true if the name changed. The connection belongs to the module of the old name, so it is
// dropped before the new one is stored; an equal name leaves it open.
bool TakeModuleName(String& HeldName, StringView Name, TNOXModuleConnection& Connection) {
  if (Name == HeldName) return false;
  Connection.Drop();
  HeldName = String(Name);
  return true;
}

// ---- loading and unloading -------------------------------------------------------------------

TNOXModule::TNOXModule(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {}

TNOXModule::~TNOXModule() { ReleaseLibrary(); }

// The pointer is compared with the registered ones and not dereferenced, so the identity of a
// module that is gone simply gives null.
TNOXModule* TNOXModule::FindByInstance(intptr_t Instance) {
  auto* Module = reinterpret_cast<TNOXModule*>(Instance);
  std::lock_guard Lock(RegistryMutex);
  return Registry().contains(Module) ? Module : nullptr;
}

// A leading slash or backslash counts; an empty path or one such as C:\lib does not.
bool TNOXModule::IsAbsolutePath(StringView Path) { return !Path.empty() && (Path[0] == u'/' || Path[0] == u'\\'); }

bool TNOXModule::IsAnsi() const { return GetConfigCharacterSet() == csAnsi; }

// Raises the use count even if the library cannot be loaded, so a call that returns needs a
// matching UnloadModuleDLL(). A failed load is not raised here but remembered in FLoadFailure.
void TNOXModule::LoadModuleDLL() {
  // Runs for the first user, before the count goes up: if the handler throws, there is nothing to
  // undo.
  if (FModuleInstanceCount == 0)
    if (TNOXConfig* Config = RootConfig(this)) Config->DoModuleLoad(this);
  ++FModuleInstanceCount;
  // Also the way in for a library that caching kept loaded after its last user left.
  if (FModuleInstance) return;
  // A bare or relative name would be searched for along the library path: only absolute paths are
  // read or loaded.
  if (!IsAbsolutePath(FPath)) return;
  const TNOXVersionInfo Version(ToOSPath(FPath));
  FModuleVersion = Version.FileVersion();
  FModuleDescription = Version.FileDescription();
  // Clears an older error, so that the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a later call;
  // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
  FModuleInstance = dlopen(ToOSPath(FPath).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FModuleInstance) {
    FLoadFailure = DlErrorText();
    return;
  }
  BindExports(TNOXModuleExport::Validate, TNOXModuleExport::Close);
}

// A name that is not found leaves a null entry without an error; RequireExport raises when it is
// needed. Exports with two forms stay null if the character set is neither ANSI nor Unicode.
void TNOXModule::BindExports(TNOXModuleExport First, TNOXModuleExport Last) {
  const int32_t CharSet = GetConfigCharacterSet();
  const bool Variants = CharSet == csAnsi || CharSet == csUnicode;
  for (int32_t i = int32_t(First); i <= int32_t(Last); ++i)
    FExports[size_t(i)] = Variants || !Exports[i].HasVariants ? dlsym(FModuleInstance, Exports[i].Name) : nullptr;
}

void TNOXModule::LoadModule(int32_t TypeOfModule) {
  LoadModuleDLL();
  try {
    if (!FModuleSetup) {
      // Comes before the load failure, since LoadModuleDLL() does not attempt a relative path and
      // so has no failure text for it.
      if (!IsAbsolutePath(FPath)) ModuleError(FormatMsg(RsnModulePathNotAbsolute, {QuoteText(FPath, u'\'')}));
      if (!FModuleInstance) LoadError(FLoadFailure);
      // Type 0 asks for the library alone. The setup stays undone, so the next call with a real
      // type validates it and passes the callback.
      if (TypeOfModule == 0) return;
      ValidateModule(TypeOfModule);
      SetModuleCallbackFunction();
      // Set after both steps have succeeded, so a failed setup is repeated by the next call.
      FModuleSetup = true;
      FKnownModuleType = TypeOfModule;
    } else if (TypeOfModule != 0) {
      ValidateModule(TypeOfModule);
    }
    // A library serving several types gets the exports of each type it is used as.
    LoadTypeFunctions(TypeOfModule);
  } catch (...) {
    // Gives back the count that LoadModuleDLL() took.
    UnloadModuleDLL();
    throw;
  }
}

void TNOXModule::UnloadModule() { UnloadModuleDLL(); }

void TNOXModule::UnloadModuleDLL() {
  // Read before the decrement, to tell a count going from 1 to 0 from a call made at 0, which must
  // not run the unload handler.
  const bool LastUser = FModuleInstanceCount == 1;
  if (FModuleInstanceCount > 0) --FModuleInstanceCount;
  if (FModuleInstanceCount > 0) return;
  TNOXConfig* Config = RootConfig(this);
  String Failure;
  // With caching on, FreeLibrary is not reached: the library, its exports and the setup flag stay
  // for the next user.
  const bool Freed = (Config && Config->CacheModuleDLLs()) || FreeLibrary(Failure);
  if (LastUser && Config) {
    try {
      Config->DoModuleUnload(this);
    } catch (const std::exception& E) {
      UnloadError(MessageOf(E));
    }
  }
  // Raised last, so the unload handler has run even if the library could not be closed.
  if (!Freed) UnloadError(Failure);
}

// Resets the state whatever dlclose answers, because the export addresses may no longer be used.
// The module leaves the registry before the library is closed. Having no library to close counts
// as success.
bool TNOXModule::FreeLibrary(String& Failure) {
  FModuleSetup = false;
  FBoundTypes = 0;
  FExports.fill(nullptr);
  Unregister(this);
  void* Instance = FModuleInstance;
  FModuleInstance = nullptr;
  if (!Instance || dlclose(Instance) == 0) return true;
  Failure = DlErrorText();
  return false;
}

// Ends all use, ignoring caching. Connections go first, since closing their handles needs the
// library; each Drop() takes its connection off the list, which ends the loop.
void TNOXModule::ReleaseLibrary() noexcept {
  while (!FConnections.empty()) FConnections.back()->Drop();
  // Read after the connections are gone: if they were the last users, their closing has already
  // run the unload handler.
  const bool Used = FModuleInstanceCount > 0;
  FModuleInstanceCount = 0;
  String Failure;
  FreeLibrary(Failure);
  if (!Used) return;
  try {
    if (TNOXConfig* Config = RootConfig(this)) Config->DoModuleUnload(this);
  } catch (...) {
    // Nobody is left to tell.
  }
}

void TNOXModule::ValidateModule(int32_t TypeOfModule) {
  const auto Validate = ExportAs<TNOXModuleValidate>(TNOXModuleExport::Validate);
  // This export is mandatory: a library without it is refused like one of the wrong type.
  if (!Validate || !Validate(TypeOfModule)) ModuleError(FormatMsg(RsnModuleWrongType, {ModuleTypeName(TypeOfModule)}));
  const auto ValidateCharSet = ExportAs<TNOXModuleValidateCharSet>(TNOXModuleExport::ValidateCharSet);
  const int32_t CharSet = GetConfigCharacterSet();
  // This check is optional: a library without the export is taken to suit the character set.
  if (ValidateCharSet && !ValidateCharSet(CharSet))
    ModuleError(FormatMsg(RsnModuleWrongCharSet, {ModuleCharSetName(CharSet)}));
}

void TNOXModule::SetModuleCallbackFunction() {
  const auto SetCallback = ExportAs<TNOXModuleSetCallback>(TNOXModuleExport::SetCallback);
  if (!SetCallback) return;
  // Registered before the library learns the identity, as it may call back from within
  // SetCallback.
  Register(this);
  errno = 0;
  if (!SetCallback(reinterpret_cast<intptr_t>(this), NOXModuleCallback))
    CallError(ModuleExportName(TNOXModuleExport::SetCallback), GetOSErrorText(errno));
}

void TNOXModule::LoadTypeFunctions(int32_t TypeOfModule) {
  for (size_t i = 0; i < std::size(TypeExports); ++i) {
    // Type 0 matches no row and binds nothing. A library used as text filter and then as migrator
    // has the bits 2 and 8, so FBoundTypes is 10.
    if (TypeExports[i].Type != TypeOfModule || (FBoundTypes & (1u << i))) continue;
    BindExports(TypeExports[i].First, TypeExports[i].Last);
    FBoundTypes |= 1u << i;
  }
}

// Returns a usable address or raises, so callers need no null check.
void* TNOXModule::RequireExport(TNOXModuleExport Export) {
  if (void* Address = FExports[size_t(Export)]) return Address;
  const char* Name = Exports[size_t(Export)].Name;
  // Asking the library again gives the system's own text for the missing name.
  String Reason = u"undefined symbol: " + FromUtf8(Name);
  if (FModuleInstance) {
    // Clears an older error first. If the name does exist but was not bound, for instance because
    // its type was not loaded, dlsym succeeds and the text prepared above is used.
    dlerror();
    if (!dlsym(FModuleInstance, Name))
      if (String Text = DlErrorText(); !Text.empty()) Reason = Text;
  }
  CallError(FromUtf8(Name), Reason);
}

intptr_t TNOXModule::OpenModule() {
  const auto Open = reinterpret_cast<TNOXModuleOpen>(RequireExport(TNOXModuleExport::Open));
  intptr_t Handle = 0;
  errno = 0;
  // There is no handle yet to ask for a message, so the system's text is used.
  if (!Open(&Handle)) CallError(ModuleExportName(TNOXModuleExport::Open), GetOSErrorText(errno));
  return Handle;
}

void TNOXModule::CloseModule(intptr_t Handle) {
  const auto Close = reinterpret_cast<TNOXModuleClose>(RequireExport(TNOXModuleExport::Close));
  bool Closed = false;
  errno = 0;
  // Exceptions derived from std::exception become module errors here; others pass through to the
  // caller.
  try {
    Closed = Close(Handle);
  } catch (const std::exception& E) {
    ModuleError(MessageOf(E));
  }
  if (!Closed) CallError(ModuleExportName(TNOXModuleExport::Close), GetOSErrorText(errno));
}

// ---- questions -------------------------------------------------------------------------------

int32_t TNOXModule::ModuleType() {
  LoadModuleDLL();
  // Stays 10 if the library is not loaded; a loaded library that accepts none of the types gives
  // 0.
  int32_t Result = 10;
  if (FModuleInstance) {
    Result = 0;
    if (const auto Validate = ExportAs<TNOXModuleValidate>(TNOXModuleExport::Validate))
      for (int32_t Type : ModuleTypes)
        if (Validate(Type)) {
          Result = Type;
          break;
        }
  }
  // Pairs with the load above. Without other users or caching, each question loads and frees the
  // library.
  UnloadModuleDLL();
  return Result;
}

int32_t TNOXModule::ModuleCharSet() {
  LoadModuleDLL();
  int32_t Result = -1;
  // Null also when the library is not loaded, which then gives -1. ANSI is asked first, so a
  // module that accepts both sets is reported as ANSI.
  if (const auto ValidateCharSet = ExportAs<TNOXModuleValidateCharSet>(TNOXModuleExport::ValidateCharSet)) {
    if (ValidateCharSet(csAnsi))
      Result = csAnsi;
    else if (ValidateCharSet(csUnicode))
      Result = csUnicode;
  }
  UnloadModuleDLL();
  return Result;
}

// Tells something once the migrator exports are bound; before that the entry is null and the
// answer is false.
bool TNOXModule::ObjectMigratorModule() const { return FExports[size_t(TNOXModuleExport::GetObjectNames)] != nullptr; }

void TNOXModule::CheckModuleType(int32_t TypeOfModule) {
  if (ModuleType() != TypeOfModule) ModuleError(FormatMsg(RsnModuleWrongType, {ModuleTypeName(TypeOfModule)}));
}

void TNOXModule::CheckModuleCharSet(int32_t CharSetOfModule) {
  if (ModuleCharSet() != CharSetOfModule)
    ModuleError(FormatMsg(RsnModuleWrongCharSet, {ModuleCharSetName(CharSetOfModule)}));
}

// ---- errors ----------------------------------------------------------------------------------

void TNOXModule::RaiseModuleError(StringView Msg) const {
  // All module errors end here: the other methods format their reason first, and it is then
  // wrapped with the type and name of this object under one error code.
  throw ENOXException(ErrModule, FormatMsg(MsgModule, {GetTypeName(), GetName(), Msg}));
}

void TNOXModule::ModuleError(StringView Msg) { RaiseModuleError(Msg); }

void TNOXModule::LoadError(StringView OSErrorText) { RaiseModuleError(FormatMsg(RsnModuleLoad, {OSErrorText})); }

void TNOXModule::CallError(StringView CallName, StringView OSErrorText) {
  RaiseModuleError(FormatMsg(RsnModuleCall, {CallName, OSErrorText}));
}

void TNOXModule::ExecutionError(StringView Msg) { RaiseModuleError(FormatMsg(RsnModuleExecution, {Msg})); }

void TNOXModule::UnloadError(StringView Msg) { RaiseModuleError(FormatMsg(RsnModuleUnload, {Msg})); }

}  // namespace nox
