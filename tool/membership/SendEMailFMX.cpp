// The membership program's e-mail sending settings (see SendEMailFMX.h).
#include "SendEMailFMX.h"

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

// Keeps one process-wide settings object, available between start-up and shut-down, and fills its
// record from the settings file or, on an input/output error, with defaults.
TZEPUnitObject<tEMailSetup> GEMailSetup;

}  // namespace

String tEMailSetup::EMailFile() { return SettingsFileName(CoreFolders().SettingsFolder, u"E-MailSetup.HRW"); }

void tEMailSetup::ReadEMailSetup() {
  using namespace EMailFields;
  try {
    // Only EInOutError leads to the defaults; any other exception passes on to the caller.
    ReadRecordFile(EMailFile(), EMailRec);
  } catch (const EInOutError&) {
    for (const auto& Field : {OGServer, SenderName, SenderEMail, Password}) EMailRec.Set(Field, String());
    EMailRec.Set(Port, 25);
  }
}

void SendEMailFMXStartUp() { GEMailSetup.StartUp(); }

void SendEMailFMXShutDown() { GEMailSetup.ShutDown(); }

tEMailSetup& EMailSetup() { return GEMailSetup.Get(u"SendEMailFMX"); }

}  // namespace zep
