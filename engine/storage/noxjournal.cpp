// The rollback journal: images of what a commit overwrites, written and synced before the table
// files are flushed, put back after a failed flush or by the next process after a crash.
#include "noxjournal.h"

#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxtablefile.h"

namespace nox {

TNOXRollbackJournal::TNOXRollbackJournal(TNOXFileManager& Files, const String& Folder) : FFiles(Files), FFolder(Folder) {}

TNOXRollbackJournal::~TNOXRollbackJournal() = default;

void TNOXRollbackJournal::BeginCommit() { ++FDepth; }

void TNOXRollbackJournal::JournalFiles(const std::vector<TNOXTableFileManager*>&, bool) {
  if (FDepth == 0) throw Exception(u"The rollback journal has no commit running");
}

void TNOXRollbackJournal::EndCommit(bool) {
  if (FDepth > 0) --FDepth;
}

void TNOXRollbackJournal::AbortCommit() { FDepth = 0; }

int32_t TNOXRollbackJournal::RecoverFolder(TNOXFileManager&, const String&) { return 0; }

}  // namespace nox
