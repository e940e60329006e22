// Modules, text filters, word generators and migrators: records, references and texts (layout in
// noxmodules.h).
#include "noxmodules.h"

#include "noxconfig.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

namespace {

// Version from which module records carry their lock slot (2.04).
constexpr int64_t VersionWithModuleLockSlot = 20400;

String Quoted(StringView Text) { return QuoteText(Text, u'\''); }
String QuotedName(StringView Text) { return QuoteText(Text, u'"'); }

TNOXConfig* Root(const TNOXConfigObject* Object) { return dynamic_cast<TNOXConfig*>(Object->Config()); }

}  // namespace

// ---- modules ---------------------------------------------------------------------------------

void TNOXModule::SetPath(StringView Value) {
  if (FPath == Value) return;
  FPath = String(Value);
  SetModified(true);
}

void TNOXModule::SetLockSlot(int32_t Value) {
  if (FLockSlot == Value) return;
  FLockSlot = Value;
  SetModified(true);
}

String TNOXModule::GetTypeName() const { return u"module"; }

int64_t TNOXModule::GetMemorySize() { return TNOXLockableConfigObject::GetMemorySize() + 2 * int64_t(FPath.size()); }

void TNOXModule::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXModule*>(FromObject)) FPath = From->FPath;
}

void TNOXModule::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfig* Config = Root(this);
  if (Config && Config->FixModuleLockSlot() && FLockSlot == 0) FLockSlot = Config->GetNewModuleLockSlot();
  TNOXLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteInteger(FLockSlot);
}

void TNOXModule::Load(TNOXMemoryStream& Stream) {
  TNOXLockableConfigObject::Load(Stream);
  FPath = Stream.ReadString();
  TNOXConfig* Config = Root(this);
  const bool Repairing = Config && Config->FixModuleLockSlot();
  if (GetConfigVersion() >= VersionWithModuleLockSlot && !Repairing) FLockSlot = Stream.ReadInteger();
}

String TNOXModule::GetCreateSQL(bool, bool, bool Restricted) {
  String Text = u"CREATE MODULE " + QuotedName(GetName()) + u"\r\nPATH " + Quoted(Restricted ? String() : FPath);
  return Text + DescriptiveClauses(Description(), {});
}

String TNOXModule::GetDropSQL(bool, bool) { return u"DROP MODULE " + QuotedName(GetName()); }

int64_t TNOXModule::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Module, LockType, FLockSlot).Offset;
}

int64_t TNOXModule::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Module, LockType, FLockSlot).Length;
}

TNOXConfigObject* TNOXModules::CreateObject() { return new TNOXModule(Config()); }
String TNOXModules::GetTypeName() const { return u"module"; }

// ---- objects that name a module --------------------------------------------------------------

TNOXModule* TNOXModuleUser::Module() {
  TNOXConfig* Config = Root(this);
  if (!Config)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"module", FModuleName, {}, {}));
  return static_cast<TNOXModule*>(Config->Modules().FindByName(FModuleName, true));
}

void TNOXModuleUser::SetModule(TNOXModule* Value) {
  const String Name = Value ? Value->GetName() : String();
  if (Name == FModuleName) return;
  FModuleName = Name;
  SetModified(true);
}

void TNOXModuleUser::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXConfigObject::RegisterDependency(ReferencedObject);
  if (dynamic_cast<TNOXModule*>(ReferencedObject) && SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName))
    ReferencedObject->Dependencies().Add(this);
}

void TNOXModuleUser::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXConfigObject::ReferenceRenamed(ReferencedObject, NewName);
  if (!dynamic_cast<TNOXModule*>(ReferencedObject) || !SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName))
    return;
  FModuleName = String(NewName);
  SetModified(true);
}

int64_t TNOXModuleUser::GetMemorySize() { return TNOXConfigObject::GetMemorySize() + 2 * int64_t(FModuleName.size()); }

void TNOXModuleUser::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXConfigObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXModuleUser*>(FromObject)) FModuleName = From->FModuleName;
}

bool TNOXModuleUser::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXModuleUser*>(ObjectToCompare);
  return Other && TNOXConfigObject::Compare(ObjectToCompare, CompareID) &&
         SameTextIgnoreCase(FModuleName, Other->FModuleName);
}

void TNOXModuleUser::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfigObject::Save(Stream, CRCOnly);
  SaveFields(Stream);
}

void TNOXModuleUser::Load(TNOXMemoryStream& Stream) {
  TNOXConfigObject::Load(Stream);
  LoadFields(Stream);
}

void TNOXModuleUser::SaveFields(TNOXMemoryStream& Stream) { Stream.WriteString(FModuleName); }

void TNOXModuleUser::LoadFields(TNOXMemoryStream& Stream) { FModuleName = Stream.ReadString(); }

String TNOXModuleUser::CreateText(StringView Kind, StringView Clauses) {
  String Text = u"CREATE " + String(Kind) + u" " + QuotedName(GetName()) + String(Clauses);
  Text += u"\r\nMODULE " + QuotedName(Module()->GetName());
  return Text + DescriptiveClauses(Description(), {});
}

// ---- text filters ----------------------------------------------------------------------------

void TNOXTextFilter::SetFilterType(StringView Value) {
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
  return Other && TNOXModuleUser::Compare(ObjectToCompare, CompareID) && FFilterType == Other->FFilterType;
}

void TNOXTextFilter::SaveFields(TNOXMemoryStream& Stream) {
  Stream.WriteString(FFilterType);
  TNOXModuleUser::SaveFields(Stream);
}

void TNOXTextFilter::LoadFields(TNOXMemoryStream& Stream) {
  FFilterType = Stream.ReadString();
  TNOXModuleUser::LoadFields(Stream);
}

String TNOXTextFilter::GetCreateSQL(bool, bool, bool) {
  return CreateText(u"TEXT FILTER", u"\r\nTYPE " + Quoted(FFilterType));
}

String TNOXTextFilter::GetDropSQL(bool, bool) { return u"DROP TEXT FILTER " + QuotedName(GetName()); }

TNOXConfigObject* TNOXTextFilters::CreateObject() { return new TNOXTextFilter(Config()); }
String TNOXTextFilters::GetTypeName() const { return u"text filter"; }

TNOXTextFilter* TNOXTextFilters::FindByType(StringView SearchType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextIgnoreCase(GetTextFilter(i)->FilterType(), SearchType)) return GetTextFilter(i);
  return nullptr;
}

// ---- word generators -------------------------------------------------------------------------

String TNOXWordGenerator::GetTypeName() const { return u"word generator"; }

void TNOXWordGenerator::DoUpdateDependencies() {
  TNOXConfigServices* Services = ConfigServices(Config());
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
  return ModuleName().empty() ? String() : CreateText(u"WORD GENERATOR", {});
}

String TNOXWordGenerator::GetDropSQL(bool, bool) { return u"DROP WORD GENERATOR " + QuotedName(GetName()); }

TNOXConfigObject* TNOXWordGenerators::CreateObject() { return new TNOXWordGenerator(Config()); }
String TNOXWordGenerators::GetTypeName() const { return u"word generator"; }

// ---- migrators -------------------------------------------------------------------------------

String TNOXMigrator::GetTypeName() const { return u"migrator"; }

String TNOXMigrator::GetCreateSQL(bool, bool, bool) { return CreateText(u"MIGRATOR", {}); }

String TNOXMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + QuotedName(GetName()); }

TNOXConfigObject* TNOXMigrators::CreateObject() { return new TNOXMigrator(Config()); }
String TNOXMigrators::GetTypeName() const { return u"migrator"; }

}  // namespace nox
