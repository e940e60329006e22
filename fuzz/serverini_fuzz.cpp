// Fuzzes the server settings file reader: any bytes end in settings or a refusal, and settings
// that were read apply to an engine component without error.
#include "ZEPServerIni.h"
#include "fuzz_seed.h"
#include "noxcomps.h"
#include "server_fixture.h"

namespace {

noxfuzz::Seed LinesSeed(const std::vector<std::string>& Lines) {
  noxfuzz::Seed Bytes;
  for (const std::string& Line : Lines) {
    Bytes.insert(Bytes.end(), Line.begin(), Line.end());
    Bytes.push_back('\r');
    Bytes.push_back('\n');
  }
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(
      argc, argv,
      {LinesSeed(zep::testing_support::ToolServerIniLines("/srv/zep")),
       LinesSeed({"[server]", "Current Folder=work", "Configuration Folder=..\\Data",
                  "Server Authorized Addresses=10.*<#CR#><#LF#><#CR#><#LF#>192.168.1.5", "Server Port=65535",
                  "Server Maximum Dead Sessions=-2147483648", "Log Error Events=0"})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One engine component for the run: applying never starts it.
  static nox::TNOXEngine Engine(nullptr);
  zep::TZEPServerIni Ini;
  try {
    Ini = zep::TZEPServerIni::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "/srv/ZEPServer.ini");
  } catch (const zep::EZEPServerIniError&) {
    return 0;
  }
  // A setter that refused a checked value would end the run here as an uncaught exception.
  Ini.ApplyTo(Engine);
  return 0;
}
