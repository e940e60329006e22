// Modules, text filters, word generators and migrators: records, references, texts, the reload
// by name, and what the three kinds of module users do with their module (layout in noxmodules.h).
#include "noxmodules.h"

#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxmoduleapi.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxusers.h"

namespace nox {

namespace {

// Version from which module records carry their lock slot (2.04).
constexpr int64_t VersionWithModuleLockSlot = 20400;

}  // namespace

// ---- modules ---------------------------------------------------------------------------------

void TNOXModule::SetPath(StringView Value) {
  // Compared exactly, since file names may differ by case alone. An equal path returns before the
  // release, so setting it again leaves the loaded library and its open handles alone.
  if (FPath == Value) return;
  // The release comes before the new path is stored: open handles are closed by the library that
  // issued them, and the next LoadModule starts from the new path.
  ReleaseLibrary();
  FPath = String(Value);
  SetModified(true);
}

// The slot feeds GetLockOffset and GetLockRange. Change it only while no lock of this module is
// held, or the unlock would be computed from another slot than the lock.
void TNOXModule::SetLockSlot(int32_t Value) {
  if (FLockSlot == Value) return;
  FLockSlot = Value;
  SetModified(true);
}

String TNOXModule::GetTypeName() const { return u"module"; }

// Two bytes for each UTF-16 unit of the path: a path of 20 characters adds 40 to the base size.
int64_t TNOXModule::GetMemorySize() { return TNOXLockableConfigObject::GetMemorySize() + 2 * int64_t(FPath.size()); }

void TNOXModule::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXModule*>(FromObject);
  // An object of another class passes on only what the base copies. The lock slot is not copied
  // either, so this module goes on locking its own area.
  if (!From || From->FPath == FPath) return;
  ReleaseLibrary();
  FPath = From->FPath;
}

// The module holds no list of its users by itself. It asks the lists whose objects may name it,
// and each object compares the name it holds. Without a root configuration there is nobody to tell
// and the call does nothing.
template <class F>
void TNOXModule::ForEachReferencingList(F&& Call) {
  TNOXConfig* Config = RootConfig(this);
  if (!Config) return;
  TNOXConfigObjects* Lists[] = {&Config->Databases(), &Config->TextFilters(), &Config->WordGenerators(),
                                &Config->Migrators()};
  for (TNOXConfigObjects* List : Lists) Call(*List);
}

void TNOXModule::DoUpdateDependencies() {
  ForEachReferencingList([this](TNOXConfigObjects& List) { List.RegisterDependency(this); });
}

// Must run while the module still has its old name: TNOXModuleUser::ReferenceRenamed finds its
// module by comparing GetName() with the name it holds, and would match nothing once NewName is in
// place.
void TNOXModule::DoAlterDependencies(StringView NewName) {
  ForEachReferencingList([this, NewName](TNOXConfigObjects& List) { List.ReferenceRenamed(this, NewName); });
}

void TNOXModule::DoDropDependencies() {
  ForEachReferencingList([this](TNOXConfigObjects& List) { List.ReferenceDropped(this); });
}

void TNOXModule::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfig* Config = RootConfig(this);
  // Slot 0 means none assigned. The new slot is stored in the object, also on a CRCOnly pass, so a
  // later save finds it nonzero and writes the same number again.
  if (Config && Config->FixModuleLockSlot() && FLockSlot == 0) FLockSlot = Config->GetNewModuleLockSlot();
  TNOXLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteInteger(FLockSlot);
}

void TNOXModule::Load(TNOXMemoryStream& Stream) {
  TNOXLockableConfigObject::Load(Stream);
  // Stored directly, without SetPath, so loading neither marks the module modified nor releases a
  // library. For a module matched in a reload, FindStoredElement has already released the library
  // if the path differs.
  FPath = Stream.ReadString();
  TNOXConfig* Config = RootConfig(this);
  const bool Repairing = Config && Config->FixModuleLockSlot();
  // A record older than 2.04 (say version 20300) ends after the path, and so does one read while
  // slots are being repaired; reading an integer there would eat into the next data. FLockSlot
  // then keeps its value, 0 in a new object, which Save replaces during a repair.
  if (GetConfigVersion() >= VersionWithModuleLockSlot && !Repairing) FLockSlot = Stream.ReadInteger();
}

// Restricted keeps the statement complete but writes an empty path, so the library's location is
// not shown.
String TNOXModule::GetCreateSQL(bool, bool, bool Restricted) {
  String Text = u"CREATE MODULE " + QuotedName(GetName()) + u"\r\nPATH " + QuotedString(Restricted ? String() : FPath);
  return Text + DescriptiveClauses(Description(), {});
}

String TNOXModule::GetDropSQL(bool, bool) { return u"DROP MODULE " + QuotedName(GetName()); }

// Offset and length come from the same GetLockArea arguments. Keep the two methods alike, or a
// lock would cover a range that does not belong to its offset.
int64_t TNOXModule::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Module, LockType, FLockSlot).Offset;
}

int64_t TNOXModule::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Module, LockType, FLockSlot).Length;
}

TNOXConfigObject* TNOXModules::CreateObject() { return new TNOXModule(Config()); }
String TNOXModules::GetTypeName() const { return u"module"; }

// Reads the coming record into a temporary module to learn its name, slot and path, then looks for
// the held module from FromPos on. With a held module "Zip" in slot 3, a stored "zip" matches with
// slot 3 or 0, while slot 5 gives -1, as that is another module under the same name.
int32_t TNOXModules::FindStoredElement(TNOXMemoryStream& Stream, int32_t FromPos) {
  const int32_t Start = Stream.Position();
  TNOXModule Stored(Config());
  Stored.SetParent(this);
  Stored.Load(Stream);
  // Rewinds to the start of the record, because this is only a look ahead and the record still has
  // to be loaded by whoever asked.
  Stream.SetPosition(Start);
  for (int32_t k = FromPos; k < Count(); ++k) {
    TNOXModule* Module = GetModule(k);
    if (!SameTextIgnoreCase(Module->GetName(), Stored.GetName())) continue;
    // A record read without its lock slot (the configuration repairs them) keeps the held one.
    if (Stored.LockSlot() != 0 && Stored.LockSlot() != Module->LockSlot()) return -1;
    // Done here, while the held module still has its old path, because Load overwrites the path
    // without releasing anything.
    if (Module->Path() != Stored.Path()) Module->ReleaseLibrary();
    return k;
  }
  return -1;
}

void TNOXModules::CheckChange(TNOXUser* User, StringView OperationName, StringView ModuleName, StringView Path) {
  auto* Root = dynamic_cast<TNOXConfig*>(Config());
  // Tested before the path, so a user without the right gets 502 whatever the path is. A missing
  // root configuration counts as a refusal, not as permission.
  if (!Root || !Root->IsAdministrator(User))
    throw ENOXException(ErrAdminRequired, FormatMsg(MsgAdminRequired, {OperationName}));
  if (!TNOXModule::IsAbsolutePath(Path))
    throw ENOXException(ErrModule, FormatMsg(MsgModule, {GetTypeName(), ModuleName,
                                                         FormatMsg(RsnModulePathNotAbsolute, {QuotedString(Path)})}));
}

// ---- objects that name a module --------------------------------------------------------------

TNOXModule* TNOXModuleUser::Module() {
  TNOXConfig* Config = RootConfig(this);
  if (!Config)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"module", FModuleName, {}, {}));
  // With true a missing name raises instead of giving null; OpenModule and CreateText dereference
  // the result without a test. The cast holds because TNOXModules::CreateObject makes nothing but
  // TNOXModule objects.
  return static_cast<TNOXModule*>(Config->Modules().FindByName(FModuleName, true));
}

void TNOXModuleUser::SetModule(TNOXModule* Value) {
  // A null Value clears the name. TakeModuleName drops the open handle before the name changes and
  // returns false for an equal name, so the object is marked modified only on a real change.
  if (TakeModuleName(FModuleName, Value ? Value->GetName() : String(), FConnection)) SetModified(true);
}

void TNOXModuleUser::OpenModule() {
  // The name is looked up only at this point. From then on the connection keeps the module itself,
  // so calls on an open handle need no further search.
  if (!FConnection.IsOpen()) FConnection.Open(*Module(), GetModuleType());
}

// Call this before reading ModuleHandle(), which has no valid handle until the connection is open.
// The reference is taken from the connection, so module and handle belong together.
TNOXModule& TNOXModuleUser::OpenedModule() {
  OpenModule();
  return *FConnection.Module();
}

void TNOXModuleUser::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXConfigObject::RegisterDependency(ReferencedObject);
  if (dynamic_cast<TNOXModule*>(ReferencedObject) && SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName))
    ReferencedObject->Dependencies().Add(this);
}

void TNOXModuleUser::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXConfigObject::ReferenceRenamed(ReferencedObject, NewName);
  // The class test matters because objects of other kinds may have the same name as the module.
  // The name test relies on the module still having its old name.
  if (!dynamic_cast<TNOXModule*>(ReferencedObject) || !SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName))
    return;
  // Set directly and not through TakeModuleName: it is the same module under a new name, so an
  // open handle stays valid and need not be dropped.
  FModuleName = String(NewName);
  SetModified(true);
}

int64_t TNOXModuleUser::GetMemorySize() { return TNOXConfigObject::GetMemorySize() + 2 * int64_t(FModuleName.size()); }

void TNOXModuleUser::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXConfigObject::Assign(FromObject, CopyReferences);
  // Only the name is taken over, never the other object's handle. If the names differ, this
  // object's own handle is dropped and the next call opens the new module.
  if (auto* From = dynamic_cast<TNOXModuleUser*>(FromObject))
    TakeModuleName(FModuleName, From->FModuleName, FConnection);
}

bool TNOXModuleUser::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXModuleUser*>(ObjectToCompare);
  return Other && TNOXConfigObject::Compare(ObjectToCompare, CompareID) &&
         SameTextIgnoreCase(FModuleName, Other->FModuleName);
}

void TNOXModuleUser::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfigObject::Save(Stream, CRCOnly);
  // SaveFields is virtual, so a derived class decides what follows the base record. Load runs the
  // same two steps, and both must keep the same order.
  SaveFields(Stream);
}

void TNOXModuleUser::Load(TNOXMemoryStream& Stream) {
  TNOXConfigObject::Load(Stream);
  LoadFields(Stream);
}

void TNOXModuleUser::SaveFields(TNOXMemoryStream& Stream) { Stream.WriteString(FModuleName); }

void TNOXModuleUser::LoadFields(TNOXMemoryStream& Stream) {
  // Goes through TakeModuleName so that a reload naming another module drops the handle on the old
  // one, while an unchanged name keeps it open.
  TakeModuleName(FModuleName, Stream.ReadString(), FConnection);
}

String TNOXModuleUser::CreateText(StringView Kind, StringView Clauses) {
  String Text = u"CREATE " + String(Kind) + u" " + QuotedName(GetName()) + String(Clauses);
  // Uses the module's own name rather than the held one, so the text shows the module's spelling,
  // and raises 401 if no such module exists.
  Text += u"\r\nMODULE " + QuotedName(Module()->GetName());
  return Text + DescriptiveClauses(Description(), {});
}

// ---- text filters ----------------------------------------------------------------------------

void TNOXTextFilter::SetFilterType(StringView Value) {
  // Setting "HTML" over "html" changes nothing and keeps the old spelling.
  if (SameTextIgnoreCase(FFilterType, Value)) return;
  FFilterType = String(Value);
  SetModified(true);
}

String TNOXTextFilter::GetTypeName() const { return u"text filter"; }

int64_t TNOXTextFilter::GetMemorySize() { return TNOXModuleUser::GetMemorySize() + 2 * int64_t(FFilterType.size()); }

void TNOXTextFilter::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXModuleUser::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXTextFilter*>(FromObject)) FFilterType = From->FFilterType;
}

bool TNOXTextFilter::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXTextFilter*>(ObjectToCompare);
  // The filter type is compared exactly here, unlike in SetFilterType: "HTML" and "html" make two
  // filters differ.
  return Other && TNOXModuleUser::Compare(ObjectToCompare, CompareID) && FFilterType == Other->FFilterType;
}

void TNOXTextFilter::SaveFields(TNOXMemoryStream& Stream) {
  // The type is written ahead of the inherited module name, so the base call comes last.
  // LoadFields has to read in this order.
  Stream.WriteString(FFilterType);
  TNOXModuleUser::SaveFields(Stream);
}

void TNOXTextFilter::LoadFields(TNOXMemoryStream& Stream) {
  FFilterType = Stream.ReadString();
  TNOXModuleUser::LoadFields(Stream);
}

String TNOXTextFilter::GetCreateSQL(bool, bool, bool) {
  return CreateText(u"TEXT FILTER", u"\r\nTYPE " + QuotedString(FFilterType));
}

String TNOXTextFilter::GetDropSQL(bool, bool) { return u"DROP TEXT FILTER " + QuotedName(GetName()); }

TNOXConfigObject* TNOXTextFilters::CreateObject() { return new TNOXTextFilter(Config()); }
String TNOXTextFilters::GetTypeName() const { return u"text filter"; }

TNOXTextFilter* TNOXTextFilters::FindByType(StringView SearchType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextIgnoreCase(GetTextFilter(i)->FilterType(), SearchType)) return GetTextFilter(i);
  return nullptr;
}

void TNOXTextFilters::CloseModules() {
  // Closing does not disable a filter: its next FilterText opens the module again through
  // OpenedModule.
  for (int32_t i = 0; i < Count(); ++i) GetTextFilter(i)->CloseModule();
}

// OpenModule hands this type to the connection, which has the library validated for it and the
// matching exports bound.
int32_t TNOXTextFilter::GetModuleType() const { return mtTextFilter; }

String TNOXTextFilter::FilterText(uint32_t Collation, StringView FilterType, StringView TextToFilter) {
  TNOXModule& Filter = OpenedModule();
  // The FilterType passed on is the caller's argument, which hides the FilterType() of this
  // object; the module gets the type of the text at hand.
  Filter.CallTextFilter(ModuleHandle(), Collation, TextToFilter, FilterType);
  // Text() belongs to the module and is overwritten by its next filter call, possibly for another
  // filter, so the result is returned as a copy.
  return Filter.Text();
}

// ---- word generators -------------------------------------------------------------------------

String TNOXWordGenerator::GetTypeName() const { return u"word generator"; }

void TNOXWordGenerator::DoUpdateDependencies() {
  TNOXConfigServices* Services = ConfigServices(Config());
  // Reaches the databases through the services interface. If either the services or the list is
  // missing, there is nothing to register.
  if (TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr) Databases->RegisterDependency(this);
}

void TNOXWordGenerator::DoAlterDependencies(StringView NewName) {
  TNOXConfigServices* Services = ConfigServices(Config());
  if (TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr)
    Databases->ReferenceRenamed(this, NewName);
}

void TNOXWordGenerator::DoDropDependencies() {
  TNOXConfigServices* Services = ConfigServices(Config());
  if (TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr) Databases->ReferenceDropped(this);
}

String TNOXWordGenerator::GetCreateSQL(bool, bool, bool) {
  // Without this test CreateText would look up a module with an empty name and raise.
  return ModuleName().empty() ? String() : CreateText(u"WORD GENERATOR", {});
}

String TNOXWordGenerator::GetDropSQL(bool, bool) { return u"DROP WORD GENERATOR " + QuotedName(GetName()); }

TNOXConfigObject* TNOXWordGenerators::CreateObject() { return new TNOXWordGenerator(Config()); }
String TNOXWordGenerators::GetTypeName() const { return u"word generator"; }

void TNOXWordGenerators::CloseModules() {
  for (int32_t i = 0; i < Count(); ++i) GetWordGenerator(i)->CloseModule();
}

int32_t TNOXWordGenerator::GetModuleType() const { return mtWordGenerator; }

String TNOXWordGenerator::GetNextTextIndexWord(uint32_t Collation, StringView Text, bool SearchWords,
                                               int32_t& Position) {
  TNOXModule& Generator = OpenedModule();
  // Position goes in and out: start at 1 and pass the same variable again for each further word
  // until the result is empty. Resetting it starts the text over.
  return Generator.CallWordGenerator(ModuleHandle(), Collation, SearchWords, Position, Text);
}

// ---- migrators -------------------------------------------------------------------------------

TNOXMigrator::TNOXMigrator(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}

// Defined here, not in the header, because FParamValues points to a type the header only declares;
// deleting it needs the full definition from noxparam.h.
TNOXMigrator::~TNOXMigrator() = default;

String TNOXMigrator::GetTypeName() const { return u"migrator"; }

int32_t TNOXMigrator::GetModuleType() const { return mtMigrator; }

// Created at the first use, with the character set the configuration has then, and the same object
// is returned ever after. The values live only in memory: the record and the CREATE text leave
// them out.
TNOXParamValues& TNOXMigrator::ParamValues() {
  if (!FParamValues) FParamValues = std::make_unique<TNOXParamValues>(GetConfigCharacterSet());
  return *FParamValues;
}

// The handle argument must be read after OpenedModule() has opened the connection. C++17
// guarantees this, evaluating the object expression before the arguments; the methods below rely
// on it too.
void TNOXMigrator::GetParams() { OpenedModule().CallGetParams(ModuleHandle(), ParamValues()); }
void TNOXMigrator::SetParams() { OpenedModule().CallSetParams(ModuleHandle(), ParamValues()); }

void TNOXMigrator::GetObjectNames(TNOXStringsList& ObjectNames) {
  OpenedModule().CallGetObjectNames(ModuleHandle(), ObjectNames);
}
void TNOXMigrator::GetTableNames(TNOXStringsList& TableNames) {
  OpenedModule().CallGetTableNames(ModuleHandle(), TableNames);
}
void TNOXMigrator::GetViewNames(TNOXStringsList& ViewNames) {
  OpenedModule().CallGetViewNames(ModuleHandle(), ViewNames);
}
void TNOXMigrator::GetFunctionNames(TNOXStringsList& FunctionNames) {
  OpenedModule().CallGetFunctionNames(ModuleHandle(), FunctionNames);
}
void TNOXMigrator::GetProcedureNames(TNOXStringsList& ProcedureNames) {
  OpenedModule().CallGetProcedureNames(ModuleHandle(), ProcedureNames);
}
void TNOXMigrator::GetIndexNames(StringView TableName, TNOXStringsList& IndexNames) {
  OpenedModule().CallGetIndexNames(ModuleHandle(), TableName, IndexNames);
}
void TNOXMigrator::GetTriggerNames(StringView TableName, TNOXStringsList& TriggerNames) {
  OpenedModule().CallGetTriggerNames(ModuleHandle(), TableName, TriggerNames);
}

String TNOXMigrator::GetCreateObjectStatement(StringView ObjectName, StringView ObjectType, bool PostCreate) {
  // The module's method takes PostCreate before ObjectType, the other way round from this one.
  return OpenedModule().CallGetCreateObjectStatement(ModuleHandle(), ObjectName, PostCreate, ObjectType);
}
String TNOXMigrator::GetCreateTableStatement(StringView TableName) {
  return OpenedModule().CallGetCreateTableStatement(ModuleHandle(), TableName);
}
String TNOXMigrator::GetCreateIndexStatement(StringView TableName, StringView IndexName) {
  // Table first, then index. Both are plain text views, so a swapped pair would compile unnoticed.
  return OpenedModule().CallGetCreateIndexStatement(ModuleHandle(), TableName, IndexName);
}
String TNOXMigrator::GetCreateTriggerStatement(StringView TableName, StringView TriggerName) {
  return OpenedModule().CallGetCreateTriggerStatement(ModuleHandle(), TableName, TriggerName);
}
String TNOXMigrator::GetCreateViewStatement(StringView ViewName) {
  return OpenedModule().CallGetCreateViewStatement(ModuleHandle(), ViewName);
}
String TNOXMigrator::GetCreateFunctionStatement(StringView FunctionName) {
  return OpenedModule().CallGetCreateFunctionStatement(ModuleHandle(), FunctionName);
}
String TNOXMigrator::GetCreateProcedureStatement(StringView ProcedureName) {
  return OpenedModule().CallGetCreateProcedureStatement(ModuleHandle(), ProcedureName);
}
int32_t TNOXMigrator::GetRowsToInsert(StringView TableName) {
  return OpenedModule().CallGetRowsToInsert(ModuleHandle(), TableName);
}
String TNOXMigrator::GetInsertStatement(StringView TableName) {
  // The migrator keeps no row counter; the module tracks which row is next. Take the number of
  // calls from GetRowsToInsert.
  return OpenedModule().CallGetInsertStatement(ModuleHandle(), TableName);
}

String TNOXMigrator::GetCreateSQL(bool, bool, bool) { return CreateText(u"MIGRATOR", {}); }

String TNOXMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + QuotedName(GetName()); }

TNOXConfigObject* TNOXMigrators::CreateObject() { return new TNOXMigrator(Config()); }
String TNOXMigrators::GetTypeName() const { return u"migrator"; }

}  // namespace nox
