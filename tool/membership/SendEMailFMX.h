// The membership program's e-mail sending settings: the outgoing mail server, the sender's name,
// address and password, and the port, one 488-byte record in the settings folder's
// "E-MailSetup.HRW". This program only reads the file; the record's format holds the password as
// plain text, so nothing here ever shows or logs the record.
#pragma once

#include "ZEPRecord.h"

namespace zep {

// tEMailRec, 488 bytes.
namespace EMailFields {
inline constexpr uint32_t Size = 488;
using L = TZEPLayout<Size>;
inline constexpr auto OGServer = L::ShortString(u"OGServer", 0, 120);
inline constexpr auto SenderName = L::ShortString(u"SenderName", 121, 120);
inline constexpr auto SenderEMail = L::ShortString(u"SenderEMail", 242, 120);
inline constexpr auto Password = L::ShortString(u"Password", 363, 120);
inline constexpr auto Port = L::Int32(u"Port", 484);
}  // namespace EMailFields

// The e-mail sending settings.
class tEMailSetup {
public:
  TZEPRecord EMailRec{EMailFields::Size};
  // The file's name: settings folder and "E-MailSetup.HRW".
  static String EMailFile();
  // Reads the record into this object; on an input/output error sets the defaults (empty texts,
  // port 25) in memory only.
  void ReadEMailSetup();
};

// Creates the unit's process-wide e-mail setup object (again: afresh).
void SendEMailFMXStartUp();
// Releases it.
void SendEMailFMXShutDown();
// The process-wide object; raises nox::Exception before SendEMailFMXStartUp.
tEMailSetup& EMailSetup();

}  // namespace zep
