// File systems that refuse what some drives refuse, for tests of the engine's fallbacks: installed in
// place of renameat2 and link (the engine's seams in noxosfilemgr.h), a class answers a rename flag
// or a hard link as such a file system does (EINVAL for a rename flag, EPERM for a link) and passes
// everything else to the kernel.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "noxosfilemgr.h"

namespace nox::test {

// What a file system gives of renameat2's flags and hard links.
enum class TFileSystemClass {
  Full,           // ext4, xfs, tmpfs: both flags and links
  NoRenameFlags,  // NFS, FUSE drivers on the older library: neither flag, links where the drive has them
  NoExchange,     // the kernel's exFAT and CIFS drivers: RENAME_NOREPLACE only
  NoLinks,        // both flags, no hard links
  Bare,           // FAT and exFAT through FUSE: no flag, no links
};

inline const char* FileSystemClassName(TFileSystemClass Class) {
  switch (Class) {
    case TFileSystemClass::Full: return "Full";
    case TFileSystemClass::NoRenameFlags: return "NoRenameFlags";
    case TFileSystemClass::NoExchange: return "NoExchange";
    case TFileSystemClass::NoLinks: return "NoLinks";
    case TFileSystemClass::Bare: return "Bare";
  }
  return "?";
}

// Every class, for parameterised tests.
inline constexpr TFileSystemClass AllFileSystemClasses[] = {
    TFileSystemClass::Full, TFileSystemClass::NoRenameFlags, TFileSystemClass::NoExchange,
    TFileSystemClass::NoLinks, TFileSystemClass::Bare};

// Installs Class for the lifetime of the object (process-wide, as the seams are); the kernel's
// answers again afterwards.
class TLimitedFileSystem {
public:
  explicit TLimitedFileSystem(TFileSystemClass Class) {
    FClass = Class;
    FPriorRename = SetOSRename(&Rename);
    FPriorLink = SetOSLink(&Link);
  }
  ~TLimitedFileSystem() {
    SetOSRename(FPriorRename);
    SetOSLink(FPriorLink);
    FClass = TFileSystemClass::Full;
  }
  TLimitedFileSystem(const TLimitedFileSystem&) = delete;
  TLimitedFileSystem& operator=(const TLimitedFileSystem&) = delete;

  // The number of renames and links refused since the class was installed.
  static int Refusals() { return FRefusals; }

private:
  static bool Refuses(unsigned Flags) {
    if (Flags == 0) return false;
    switch (FClass.load()) {
      case TFileSystemClass::NoRenameFlags:
      case TFileSystemClass::Bare: return true;
      case TFileSystemClass::NoExchange: return (Flags & RENAME_EXCHANGE) != 0;
      default: return false;
    }
  }
  static int Rename(const char* From, const char* To, unsigned Flags) {
    if (Refuses(Flags)) {
      ++FRefusals;
      errno = EINVAL;
      return -1;
    }
    return renameat2(AT_FDCWD, From, AT_FDCWD, To, Flags);
  }
  static int Link(const char* From, const char* To) {
    if (FClass == TFileSystemClass::NoLinks || FClass == TFileSystemClass::Bare) {
      ++FRefusals;
      errno = EPERM;
      return -1;
    }
    return ::link(From, To);
  }

  static inline std::atomic<TFileSystemClass> FClass{TFileSystemClass::Full};
  static inline std::atomic<int> FRefusals{0};
  TRenameFunction FPriorRename;
  TLinkFunction FPriorLink;
};

}  // namespace nox::test
