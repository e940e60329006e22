// Disk files that count the reads made through them: what a check that should read nothing (an
// unchanged table or configuration file, found so through its change sequence) did read.
#pragma once

#include <cstdint>
#include <memory>

#include "noxosfilemgr.h"

namespace nox::test {

class TReadCountingFileManager : public TNOXOSFileManager {
public:
  TReadCountingFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;
  int32_t Reads = 0;
};

class TReadCountingFile : public TNOXOSFile {
public:
  explicit TReadCountingFile(TReadCountingFileManager* Owner) : TNOXOSFile(Owner), FOwner(Owner) {}
  using TNOXOSFile::Read;
  int32_t Read(void* Buffer, int32_t Count) override {
    ++FOwner->Reads;
    return TNOXOSFile::Read(Buffer, Count);
  }

private:
  TReadCountingFileManager* FOwner;
};

inline std::unique_ptr<TNOXFile> TReadCountingFileManager::CreateFileObject() {
  return std::make_unique<TReadCountingFile>(this);
}

}  // namespace nox::test
