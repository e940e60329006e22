// The status messages that long operations of a local session report.
#include "noxlocalsession.h"

namespace nox {

void TNOXLocalSessionManager::CreationStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::AlterationStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::DropStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::RenameStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::EmptyStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::VerifyStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::OptimizationStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::ImportStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::ExportStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::BackupStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::RestoreStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::MigrationStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::PublishStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::UnpublishStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::SaveUpdatesStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::LoadUpdatesStatusMessage(int32_t, TNOXConfigObject&) {}
void TNOXLocalSessionManager::ComparisonStatusMessage(int32_t, TNOXConfigObject&, TNOXConfigObject&) {}
void TNOXLocalSessionManager::CopyFileStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::RenameFileStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::DeleteFileStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::GrantPrivilegeStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::RevokePrivilegeStatusMessage(int32_t, TNOXConfigObject&, StringView) {}
void TNOXLocalSessionManager::GrantRoleStatusMessage(int32_t, TNOXConfigObject&, TNOXConfigObject&) {}
void TNOXLocalSessionManager::RevokeRoleStatusMessage(int32_t, TNOXConfigObject&, TNOXConfigObject&) {}
void TNOXLocalSessionManager::SetStatusMessage(StringView) {}
void TNOXLocalSessionManager::ResetStatusMessage(TNOXConfigObject&) {}
void TNOXLocalSessionManager::EnableStatusMessage(TNOXConfigObject&) {}
void TNOXLocalSessionManager::DisableStatusMessage(TNOXConfigObject&) {}
void TNOXLocalSessionManager::StatementStatusMessage(int32_t, StringView, int64_t, bool, int64_t, bool) {}

}  // namespace nox
