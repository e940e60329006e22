// Shared by the configuration and catalog body targets: a body put into a valid configuration or
// catalog file (header, padding and encryption written by the engine's own file manager), kept in
// memory files, and read back by a root through the same manager as sessions read it.
#pragma once

#include <sodium.h>

#include <cstring>

#include "body_damage.h"
#include "fuzz_seed.h"
#include "noxlockmgr.h"
#include "noxmemfilemgr.h"
#include "noxobjmgr.h"

// A session's configuration draws a password verifier for its Administrator, which costs about
// 100 ms by design; the targets make a configuration per input and never log in, so the verifier
// is a fixed text of the same form here. Weak, so that both body targets link into one replay binary
// (it still takes the place of libsodium's, which is a shared library's).
extern "C" __attribute__((weak)) int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const, unsigned long long,
                                 unsigned long long, size_t) {
  static const char Verifier[] = "$argon2id$v=19$m=65536,t=2,p=1$ZnV6emZ1enpmdXp6$ZnV6emZ1enpmdXp6ZnV6emZ1enpmdXp6";
  std::memcpy(out, Verifier, sizeof Verifier);
  return 0;
}

namespace noxfuzz {

using namespace nox;
using namespace nox::test;

inline constexpr char16_t BodyFileName[] = u"fuzz.NOXCfg";

// One session's lock manager over the shared lock file.
class TFuzzLockManager : public TNOXLockManager {
public:
  TFuzzLockManager(TNOXLockableConfigObject* Root, TNOXFileManager* Files) : TNOXLockManager(Root, Files) {
    SetFileName(u"fuzz.NOXLck");
    Open();
  }
  int32_t GetSessionLockSlot() override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

private:
  int32_t FSlot = 0;
};

// The file manager of a root, with a fixed signature and encryption password.
class TFuzzFileManager : public TNOXConfigObjectManager {
public:
  TFuzzFileManager(TNOXLockableConfigObject* Root, TNOXFileManager* Files, TNOXLockManager* Locks)
      : TNOXConfigObjectManager(Root, Files, Locks) {
    SetFileName(BodyFileName);
    SetBackupCopyFileName(String(BodyFileName) + u".Old");
    Initialize();
  }
  TNOXDigest GetSignatureDigest() override { return Digest(u"fuzz signature"); }
  bool ValidateSignature(const TNOXDigest& D) override { return D.Compare(Digest(u"fuzz signature")); }
  bool GetEncrypted() override { return true; }
  TNOXDigest GetPasswordDigest() override { return Digest(u"fuzz password"); }

private:
  static TNOXDigest Digest(StringView Text) {
    TNOXDigest D;
    D.SetAsString(Text);
    return D;
  }
};

// A root whose body is given bytes: the engine's file manager writes them as a file body.
class TRawRoot : public TNOXLockableConfigObject {
public:
  explicit TRawRoot(const TBytes& BodyToWrite) : TNOXLockableConfigObject(nullptr), FBody(BodyToWrite) {
    SetName(u"Raw");
  }
  int32_t GetConfigCharacterSet() const override { return csUnicode; }
  int64_t GetLockOffset(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::Config, T, 0).Offset; }
  int64_t GetLockRange(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::Config, T, 0).Length; }
  bool GetModified() const override { return true; }
  void SetModified(bool) override {}
  String GetTypeName() const override { return u"configuration"; }
  void Save(TNOXMemoryStream& Stream, bool) override {
    if (!FBody.empty()) Stream.Write(FBody.data(), int32_t(FBody.size()));
  }
  void Load(TNOXMemoryStream&) override {}

private:
  const TBytes& FBody;
};

// Writes Body as the file, replacing what was there (the update counter moves on).
inline void WriteBodyFile(TNOXFileManager& Files, const TBytes& Body) {
  TRawRoot Root(Body);
  TFuzzLockManager Locks(&Root, &Files);
  TFuzzFileManager Manager(&Root, &Files, &Locks);
  Manager.Open();
  Manager.BeginUpdate();
  Manager.EndUpdate();
}

// A root kept in step with the file, as a session keeps its configuration or catalog.
struct TFileSession {
  TFileSession(TNOXLockableConfigObject& Root, TNOXFileManager& Files) : Locks(&Root, &Files), Manager(&Root, &Files, &Locks) {}
  TFuzzLockManager Locks;
  TFuzzFileManager Manager;
};

// Stops the run unless Root reads Valid through the file: a harness that refused every body
// would find nothing.
inline void CheckValidBodyLoads(TNOXLockableConfigObject& Root, const TBytes& Valid) {
  TNOXMemoryFileManager Files(nullptr);
  WriteBodyFile(Files, Valid);
  TFileSession Session(Root, Files);
  NOXFUZZ_CHECK(EngineStep([&] { Session.Manager.Open(); }));
}

// The whole work on a body behind a valid file: the session opens the file; a file that does not
// load is replaced by the valid one, as the backup copy would be; a loaded one is written again
// and refreshed over the loaded state. Then Use runs, and the session writes the root back.
template <class FUse>
void ExerciseBodyFile(TNOXLockableConfigObject& Root, TNOXMemoryFileManager& Files, const TBytes& Body,
                      const TBytes& Valid, FUse&& Use) {
  WriteBodyFile(Files, Body);
  TFileSession Session(Root, Files);
  const bool Loaded = EngineStep([&] { Session.Manager.Open(); });
  WriteBodyFile(Files, Loaded ? Body : Valid);
  EngineStep([&] {
    Session.Manager.BeginRead();
    Session.Manager.EndRead();
  });
  Use();
  EngineStep([&] {
    Session.Manager.BeginUpdate();
    Root.SetModified(true);
    try {
      Session.Manager.EndUpdate();
    } catch (const ENOXException&) {
      Session.Manager.CancelUpdate();
      throw;
    }
  });
}

}  // namespace noxfuzz
