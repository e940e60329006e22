// Test doubles for the abstract session and store managers: the smallest implementations that
// let the shared logic of the bases run.
#pragma once

#include <map>

#include "noxsessionmgr.h"
#include "noxstream.h"

namespace nox::test {

// A session whose abstract operations do nothing; ticks come from a counter the test moves.
template <class TBase>
class TFakeSession : public TBase {
public:
  using TBase::TBase;

  uint32_t Ticks = 1000;
  int RowLockChanges = 0;
  int Cancels = 0;
  TNOXStoreManager* Store = nullptr;  // what OpenStore returns
  int StoreOpens = 0;
  int StoreCloses = 0;

  int32_t CharacterSet() override { return csUnicode; }
  String CurrentUserName() override { return u""; }
  uint32_t GetTicks() override { return Ticks; }
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override { return EndTicks - StartTicks; }
  void RowLockSettingsChanged() override { ++RowLockChanges; }
  String GetCollationName(int32_t) override { return u""; }
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TNOXDatabaseManager* OpenDatabase(const String&, TNOXLockType) override { return nullptr; }
  TNOXStoreManager* OpenStore(const String&, TNOXLockType LockType, bool) override {
    ++StoreOpens;
    Store->Open(LockType);
    return Store;
  }
  void CloseStore(TNOXStoreManager*& StoreManagerToClose) override {
    ++StoreCloses;
    TBase::CloseStore(StoreManagerToClose);
  }
  void CancelProgress() override { ++Cancels; }
};

// A session that is not engine-registered: it locks nothing.
class TPlainSession : public TFakeSession<TNOXSessionManager> {
public:
  void Lock(uint32_t, uint32_t) override {}
  bool TryLock(uint32_t, uint32_t) override { return true; }
  void Unlock() override {}
};

// A store in memory. A file being written lives apart from the store's files until EndWriteFile,
// as a real store writes under a temporary name and renames the file when it is complete.
class TMemoryStore : public TNOXStoreManager {
public:
  std::map<String, TBytes> Files;
  TBytes Pending;
  String PendingName;
  int ReadCancels = 0;
  int WriteCancels = 0;
  bool ShortReads = false;  // ReadFile returns 0 bytes

  void RefreshFiles(const String&) override {}
  int64_t BeginReadFile(const String& FileToRead) override {
    FReading = &Files.at(FileToRead);
    FReadPos = 0;
    return static_cast<int64_t>(FReading->size());
  }
  int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) override {
    if (ShortReads) return 0;
    int32_t Count = std::min<int32_t>(BytesToRead, static_cast<int32_t>(FReading->size() - FReadPos));
    DestStream.Write(FReading->data() + FReadPos, Count);
    FReadPos += Count;
    return Count;
  }
  void CancelReadFile() override { ++ReadCancels; }
  void EndReadFile() override { FReading = nullptr; }
  void BeginWriteFile(const String& FileToWrite) override {
    PendingName = FileToWrite;
    Pending.clear();
  }
  int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) override {
    size_t Old = Pending.size();
    Pending.resize(Old + BytesToWrite);
    return SourceStream.Read(Pending.data() + Old, BytesToWrite);
  }
  void CancelWriteFile() override {
    ++WriteCancels;
    Pending.clear();
    PendingName.clear();
  }
  void EndWriteFile() override {
    Files[PendingName] = std::move(Pending);
    PendingName.clear();
  }
  void CopyFile(const String&, const String&) override {}
  void RenameFile(const String&, const String&) override {}
  void DeleteFile(const String&) override {}

private:
  TBytes* FReading = nullptr;
  size_t FReadPos = 0;
};

}  // namespace nox::test
