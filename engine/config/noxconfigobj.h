// Configuration objects and lists: the base of every object of the server-wide configuration and of
// a database catalog (`TNOXConfigObject`), the owning and non-owning lists of them
// (`TNOXConfigObjects`), selections ordered by dependency (`TNOXSelectedConfigObjects`) and the
// differences between two versions of a selection (`TNOXConfigObjectsDifference`).
//
// Record of an object (little-endian; a string is an int32 character count and the characters,
// UTF-16LE in a Unicode configuration, one code-page byte each in an ANSI one; a Boolean one byte):
//   full form:     ID int32 | Name string* | Description string* | Hidden bool | ReadOnly bool
//   checksum form: Name string* | Hidden bool
//   (* only when GetNameRequired answers true). Subclasses append their fields to both forms.
// Record of an owning list: int32 N = the number of non-system elements, then their records in
// list order. System elements are never written; the roots re-create them.
//
// The root of an object (the configuration or the catalog) is itself a configuration object. It
// answers the services the objects ask of it by overriding GetConfigCharacterSet, GetConfigVersion,
// GetModified, SetModified, GetNextID and DoObjectRemoved.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXMemoryStream;
struct TNOXParentTemplate;
class TNOXConfigObject;
class TNOXConfigObjects;
class TNOXSelectedConfigObjects;

// Orders two objects: negative, zero or positive.
using TNOXConfigObjectsCompare = int (*)(const TNOXConfigObject* First, const TNOXConfigObject* Second);

// The highest configuration and catalog format version this engine reads and the one it writes
// (2.05, in ten-thousandths).
inline constexpr int64_t CatalogFormatVersion = 20500;

// What BuildAlterSQL is asked to produce.
enum TNOXAlterType : int32_t { atAdd = 0, atAlter = 1, atDrop = 2 };

class TNOXConfigObject {
public:
  // Keeps the root (nullptr for an object outside any configuration); Position -1, the rest empty.
  explicit TNOXConfigObject(TNOXConfigObject* OwnerConfig);
  virtual ~TNOXConfigObject();
  TNOXConfigObject(const TNOXConfigObject&) = delete;
  TNOXConfigObject& operator=(const TNOXConfigObject&) = delete;

  // --- identity and flags ---
  TNOXConfigObject* Config() const { return FConfig; }
  TNOXConfigObject* Parent() const { return FParent; }
  void SetParent(TNOXConfigObject* Value) { FParent = Value; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t NewPosition() const { return FNewPosition; }
  void SetNewPosition(int32_t Value) { FNewPosition = Value; }
  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool Value) { FLoaded = Value; }
  bool Removed() const { return FRemoved; }
  void SetRemoved(bool Value) { FRemoved = Value; }
  int32_t ID() const { return FID; }
  // Stores the ID and marks the root modified when it differs.
  void SetID(int32_t Value);
  // Stores the name without trailing blanks and marks the root modified when it differs.
  void SetName(StringView Value);
  const String& InternalName() const { return FInternalName; }
  void SetInternalName(StringView Value) { FInternalName = String(Value); }
  const String& Description() const { return FDescription; }
  // Stores the description and marks the root modified when it differs.
  void SetDescription(StringView Value);
  bool Hidden() const { return FHidden; }
  bool ReadOnly() const { return FReadOnly; }
  bool SystemObject() const { return FSystemObject; }
  bool Temporary() const { return FTemporary; }
  bool TemporaryForSession() const { return FTemporaryForSession; }
  bool ProcessingDependencies() const { return FProcessingDependencies; }
  bool DependenciesSet() const { return FDependenciesSet; }
  int32_t DependencyOrder() const { return FDependencyOrder; }
  void SetDependencyOrder(int32_t Value) { FDependencyOrder = Value; }
  // The objects that reference this one; created on first use.
  TNOXSelectedConfigObjects& Dependencies() { return *GetDependencies(); }

  // The CRC-32 of the checksum form of the record.
  uint32_t CRC32();

  // --- errors (each raises) ---
  // 100: the object's metadata is wrong; Line and Column travel in the exception.
  [[noreturn]] virtual void MetadataError(StringView Msg, int32_t Line, int32_t Column);
  // 100 when StoredVersion (read by a root from its file) is newer than CatalogFormatVersion.
  void CheckVersion(int64_t StoredVersion);
  // 100 when a root's stored LastID is below HighestLoadedID: new objects would take IDs in use.
  void CheckLastID(int32_t LastID, int32_t HighestLoadedID);
  // 406: Name is not a valid identifier for this object.
  [[noreturn]] virtual void InvalidIdentifierError(StringView Name);
  // 200: the operation is refused on a system object.
  [[noreturn]] virtual void SystemObjectError();
  // 201: this object cannot be OperationName ("dropped", "altered") while Referencing uses it.
  [[noreturn]] virtual void StillReferencedError(TNOXConfigObject* Referencing, StringView OperationName);

  // --- root services (the roots override these) ---
  // 0 ANSI, 1 Unicode; -1 without a root.
  virtual int32_t GetConfigCharacterSet() const;
  // The root's format version in ten-thousandths; 0 without a root.
  virtual int64_t GetConfigVersion() const;
  // The root's change flag; false without a root.
  virtual bool GetModified() const;
  // Passes Value to the root unless there is no root or Parent, or the object is system or temporary.
  virtual void SetModified(bool Value);
  // The next object ID of the root; only roots hand out IDs (the base answers 0).
  virtual int32_t GetNextID();
  // Called by a list's load for an object the stored list no longer holds, before it is freed.
  virtual void DoObjectRemoved(TNOXConfigObject* RemovedObject);
  // Called for every ID an object of the root loads (nothing in the base).
  virtual void NoteLoadedID(int32_t) {}
  // Tells the root that hands out this object's IDs the ID just loaded.
  virtual void ReportLoadedID();

  // --- flags ---
  virtual void SetHidden(bool Value);
  virtual void SetReadOnly(bool Value);
  virtual void SetSystemObject(bool Value);
  virtual void SetTemporary(bool Value);
  virtual void SetTemporaryForSession(bool Value);

  // --- naming ---
  virtual String GetName() const;
  virtual bool GetNameRequired() const;
  virtual bool GetNameValidation() const;
  // The lower-case word that names the object's kind in messages.
  virtual String GetTypeName() const;
  virtual String GetParentName() const;
  virtual String GetParentTypeName() const;
  // The identifier test names must pass.
  virtual bool IsValidIdentifier(StringView Name) const;
  // Raises 406 for a missing, malformed or (for a stored object) longer than 40 characters name.
  virtual void ValidateName(StringView Name);

  // --- dependencies ---
  virtual void ResetReferences();
  virtual bool GetHasDependencies();
  virtual bool GetHasMutualDependencies();
  virtual TNOXSelectedConfigObjects* GetDependencies();
  virtual void DoUpdateDependencies() {}
  virtual void DoAlterDependencies(StringView NewName);
  virtual void DoResetID(int32_t NewID);
  virtual void DoDropDependencies() {}
  virtual TNOXConfigObject* GetDependencyParentObject();
  virtual void RegisterDependency(TNOXConfigObject* ReferencedObject);
  virtual void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID);
  virtual void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName);
  virtual void ReferenceDropped(TNOXConfigObject* ReferencedObject);
  // True when SourceObject is this object or the object that owns it.
  virtual bool IsDependencyObject(TNOXConfigObject* SourceObject);
  // Adds the object (unless hidden) to Selection with DependencyOrder 0.
  virtual void AddToSelection(TNOXSelectedConfigObjects* Selection);
  // Builds the ALTER text for adding, altering (towards OtherObject) or dropping the object.
  virtual void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator);
  // Draws an ID from the root when the object has a root and none yet.
  virtual void AssignNewID();
  virtual int64_t GetMemorySize();
  virtual int64_t GetMemoryCount();

  // --- life cycle and persistence ---
  virtual void Reset();
  // Replaces the ID by a fresh one of the root; DoResetID sees both.
  virtual void ResetID();
  // Copies Position, ID, Name, Description, Hidden and ReadOnly from FromObject.
  virtual void Assign(TNOXConfigObject* FromObject, bool CopyReferences);
  // Same ID (when CompareID), same name without case, same description.
  virtual bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID);
  // Same class and same name without case.
  virtual bool Same(TNOXConfigObject* ObjectToCompare);
  // Writes the full record, or the checksum form when CRCOnly.
  virtual void Save(TNOXMemoryStream& Stream, bool CRCOnly);
  // Reads the full record.
  virtual void Load(TNOXMemoryStream& Stream);
  virtual void Validate();
  virtual void Compile() {}
  virtual void Decompile() {}
  // Raises 200 for a system object.
  virtual void CheckSystemObject();
  // Fills Dependencies once (DoUpdateDependencies), sorted by ID without duplicates.
  virtual void UpdateDependencies();
  // Forgets the dependencies found so far and fills them again.
  void RebuildDependencies();
  // Raises 201 naming the first dependency when the object is still referenced.
  virtual void CheckDependencies(StringView OperationName);
  virtual void AlterDependencies(StringView NewName);
  virtual void DropDependencies();
  // True when SourceObject references this object (only not yet ordered referencers when OrderedOnly).
  virtual bool DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly);
  virtual String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted);
  virtual String GetPostCreateSQL();
  virtual String GetAlterSQL();
  virtual String GetPreDropSQL();
  virtual String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly);

  // The ID of the next record in Stream; the position stays where it was.
  static int32_t PeekID(TNOXMemoryStream& Stream);

protected:
  // The short or the long ("in the %s %s") form of a message template, filled with the type name,
  // the name, the parent texts when both are present, then Tail.
  String FormatNamed(const TNOXParentTemplate& Template, std::initializer_list<StringView> Tail = {}) const;

  String FName;
  String FDescription;

private:
  TNOXConfigObject* FConfig;
  int32_t FPosition = -1;
  int32_t FNewPosition = 0;
  bool FLoaded = false;
  bool FRemoved = false;
  int32_t FID = 0;
  TNOXConfigObject* FParent = nullptr;
  String FInternalName;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  std::unique_ptr<TNOXSelectedConfigObjects> FDependencies;
  bool FProcessingDependencies = false;
  bool FDependenciesSet = false;
  int32_t FDependencyOrder = 0;
};

// A list of configuration objects. An owning list (the default) frees its elements; a list whose
// GetDefaultOwnsObjects answers false (a selection) only holds references. Elements are held as
// plain pointers because both kinds share one array; an owning list deletes them itself.
class TNOXConfigObjects : public TNOXConfigObject {
public:
  // An owning list.
  explicit TNOXConfigObjects(TNOXConfigObject* OwnerConfig);
  ~TNOXConfigObjects() override;

  int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
  // Resizes: an owning list frees the elements beyond Value or fills new places from GetNewObject;
  // a selection only shrinks.
  void SetCount(int32_t Value);
  int32_t Capacity() const { return FCapacity; }
  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t LastLocalID() const { return FLastLocalID; }
  TNOXConfigObject* Objects(int32_t Index) const { return FObjects[static_cast<size_t>(Index)]; }

  // --- overrides ---
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  void AddToSelection(TNOXSelectedConfigObjects* Selection) override;
  void AssignNewID() override {}
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void ResetID() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Merges the stored list into this one by ID (see the unit comment of the .cpp).
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // --- list operations ---
  // A new element of the list's element class, not yet in the list (nullptr in the base).
  virtual TNOXConfigObject* CreateObject();
  // Raises 400 when an element has the same name as NewObject.
  virtual void CheckDuplicateName(TNOXConfigObject* NewObject);
  // Names equal ignoring case (subclasses compare other fields).
  virtual bool SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2);
  [[noreturn]] virtual void AlreadyExistsError(TNOXConfigObject* ExistingObject);
  [[noreturn]] virtual void IDNotFoundError(int32_t SearchID);
  [[noreturn]] virtual void NameNotFoundError(StringView SearchName);
  [[noreturn]] virtual void MaxCountError();
  virtual int32_t GetMaxCount() const;
  virtual bool GetDefaultOwnsObjects() const;
  // Hook called at the end of every Add, Insert, Delete, Clear, Assign and Load.
  virtual void Changed() {}
  // Hook called when one element leaves an owning list that keeps the others (Delete, a shrinking
  // SetCount, an element a load no longer finds), after it left and before it may be freed.
  virtual void ElementRemoved(TNOXConfigObject*) {}
  virtual TNOXConfigObject* FindByID(int32_t SearchID, bool RaiseException);
  // The index, from FromPos on, of the element that the stored record at Stream's position belongs
  // to, or -1 for a new element; Stream's position is left where it was. The base matches by ID.
  virtual int32_t FindStoredElement(TNOXMemoryStream& Stream, int32_t FromPos);
  virtual TNOXConfigObject* FindByName(StringView SearchName, bool RaiseException);
  virtual TNOXConfigObject* FindByInternalName(StringView SearchName, bool RaiseException);
  // Frees (owning) or forgets (selection) every element.
  virtual void Clear();
  // CreateObject with Parent and the list's system and temporary flags set.
  virtual TNOXConfigObject* GetNewObject();
  // Appends NewObject; an owning list takes ownership only when Add returns (not when it raises).
  virtual void Add(TNOXConfigObject* NewObject);
  // Inserts NewObject at InsertPos; ownership as with Add.
  virtual void Insert(int32_t InsertPos, TNOXConfigObject* NewObject);
  // Raises 406 or 400 when ObjectToRename cannot take NewName.
  virtual void CheckRename(TNOXConfigObject* ObjectToRename, StringView NewName);
  // Takes the element at DeletePos out of the list without freeing it.
  virtual void Delete(int32_t DeletePos);
  // ", CR LF": what joins the CREATE texts of the elements.
  virtual String GetCreateSQLSeparator() const;

  // Owning list: takes ObjectToRemove out (the caller frees it) and announces it to the root
  // (DoObjectRemoved); selection: forgets its last place. Nothing happens when the object is not an
  // element of the list.
  void Remove(TNOXConfigObject* ObjectToRemove);
  // Raises 405 when the list is full.
  void CheckMaxCount();
  // Prefix followed by the smallest number from 1 that no element's name has.
  String GetUniqueName(StringView Prefix);
  // A valid identifier from Prefix and the process-wide counter that no element has as internal name.
  String GetUniqueInternalName(StringView Prefix);
  // Quicksort of the references (not stable).
  void Sort(TNOXConfigObjectsCompare CompareFunction);

protected:
  // A list that owns its elements or not; subclasses pass what their GetDefaultOwnsObjects answers.
  TNOXConfigObjects(TNOXConfigObject* OwnerConfig, bool OwnsObjects);
  // Gives NewObject a local ID (temporary objects) or a root ID.
  void AssignObjectID(TNOXConfigObject* NewObject);
  // Makes room for Needed references (multiples of 8, never shrinking).
  void Reserve(int32_t Needed);
  // Position of every element from FromPos on = its index.
  void RenumberPositions(int32_t FromPos);
  void FreeElement(TNOXConfigObject* Element);

  std::vector<TNOXConfigObject*> FObjects;

private:
  void InsertReference(int32_t InsertPos, TNOXConfigObject* NewObject);
  // Raises 100 once Stream has been read past its end.
  void CheckNotPastEnd(const TNOXMemoryStream& Stream);
  void LoadIntoEmptyList(TNOXMemoryStream& Stream, int32_t StoredCount);
  void MergeByID(TNOXMemoryStream& Stream, int32_t StoredCount);
  void QuickSort(int32_t L, int32_t R, TNOXConfigObjectsCompare CompareFunction);

  int32_t FCapacity = 0;
  bool FOwnsObjects = true;
  int32_t FLastLocalID = 0;
};

// A non-owning list that can be ordered so that every object follows the objects it references.
class TNOXSelectedConfigObjects : public TNOXConfigObjects {
public:
  explicit TNOXSelectedConfigObjects(TNOXConfigObject* OwnerConfig);

  bool Built() const { return FBuilt; }
  bool GetDefaultOwnsObjects() const override { return false; }
  TNOXConfigObject* GetConfigObject(int32_t Index) const { return Objects(Index); }
  void SortByID();
  void SortByDependencyOrder();
  // On a list sorted by ID: drops each element whose ID equals its predecessor's.
  void RemoveDuplicates();
  // Numbers the elements 1, 2, ... so that each follows the elements it references.
  void SetDependencyOrder();
  // Fills the selection (empty in the base).
  virtual void SelectObjects() {}
  // A new object of SourceObject's kind for an added object of a difference (nullptr in the base).
  virtual TNOXConfigObject* GetNewObjectFor(TNOXConfigObject* SourceObject);
  // Unless built: select, sort by ID, number by dependency, sort by that number.
  void Build();
  void Clear() override;
  // Adds the object that holds this selection to the dependencies of ReferencedObject.
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject*, StringView) override {}
  void ReferenceDropped(TNOXConfigObject*) override {}

private:
  bool FBuilt = false;
};

// The objects added, altered and dropped between a source and a target selection.
class TNOXConfigObjectsDifference : public TNOXSelectedConfigObjects {
public:
  explicit TNOXConfigObjectsDifference(TNOXConfigObject* OwnerConfig);
  ~TNOXConfigObjectsDifference() override;

  // The objects this difference created for additions; it frees them.
  TNOXSelectedConfigObjects& NewObjects() { return *FNewObjects; }
  void Clear() override;
  // Lists the added and altered objects of TargetObjects, then the dropped ones of SourceObjects.
  virtual void Build(TNOXSelectedConfigObjects& SourceObjects, TNOXSelectedConfigObjects& TargetObjects,
                     Char StatementTerminator);

private:
  void FreeNewObjects();
  std::unique_ptr<TNOXSelectedConfigObjects> FNewObjects;
};

// Ascending ID: -1, 0 or 1.
int CompareByID(const TNOXConfigObject* First, const TNOXConfigObject* Second);
// Ascending DependencyOrder: -1, 0 or 1.
int CompareByDependencyOrder(const TNOXConfigObject* First, const TNOXConfigObject* Second);

// Removes trailing blanks, then every trailing CR LF pair.
String TrimDescription(StringView Text);

// Sets Object's Field to Value and marks Object modified, unless they are equal.
template <class T>
void ChangeSetting(TNOXConfigObject& Object, T& Field, const T& Value) {
  if (Field == Value) return;
  Field = Value;
  Object.SetModified(true);
}

// The pieces of the SQL text that objects make of themselves: the line break between clauses, an
// identifier in double quotes, a text in single quotes, and a text without trailing blanks and line
// breaks in single quotes (embedded quotes doubled).
inline constexpr StringView CRLF = u"\r\n";
String QuotedName(StringView Name);
String QuotedString(StringView Text);
String QuotedLiteral(StringView Text);

// Sizes that depend on the character set (0 ANSI, 1 Unicode; anything else counts as ANSI).
int32_t GetMinIndexPageSize(int32_t CharacterSet);
int32_t GetDefaultIndexPageSize(int32_t CharacterSet);
int32_t GetMinBlobBlockSize(int32_t CharacterSet);
int32_t GetDefaultBlobBlockSize(int32_t CharacterSet);
int32_t GetMinPublishBlockSize(int32_t CharacterSet);
int32_t GetDefaultPublishBlockSize(int32_t CharacterSet);

// Bit (Privilege mod 32) of a privilege mask.
bool HasPrivilegeBit(uint32_t Mask, int32_t Privilege);
void AddPrivilegeBit(uint32_t& Mask, int32_t Privilege);
// "Select" ... "All" for 0..11, empty otherwise.
String GetPrivilegeName(int32_t Number);
// The number of a privilege name (case and trailing blanks ignored); -1 when unknown.
int32_t GetPrivilegeNumber(StringView Name);

// Next value of the process-wide internal-name counter: 1, 2, ... wrapping to 1 after the largest int32.
int32_t GetNextInternalNameNumber();

// Name tables used by job schedules and the SQL language.
extern const StringView DayNames[14];          // "Mon".."Sun", then "Monday".."Sunday"
extern const StringView WeekOrdinalNames[5];   // "First".."Last"
extern const StringView PrivilegeNames[12];    // "Select".."All"

}  // namespace nox
