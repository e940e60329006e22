// A private root for each test process: before any test runs, HOME, ZEP_DRIVE, the XDG folders and
// TMPDIR are pointed into a fresh temporary folder, which the process that made it removes at its
// end. Whatever falls back on the user's home, the tool's drive, the desktop's cache or config
// folders or the temporary folder (the engine's temporary tables, the font cache of the window
// tests, a server or service started as a child) then finds and changes only this root, also when a
// test binary is run by hand. A child process that is itself a test binary (a worker re-run with a
// filter) keeps its parent's root.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* RootVariable = "NOX_TEST_ROOT";

class TPrivateRoot {
public:
  TPrivateRoot() {
    const char* Inherited = getenv(RootVariable);
    std::error_code Failed;
    if (Inherited != nullptr && std::filesystem::is_directory(Inherited, Failed)) return;
    char Template[] = "/tmp/noxtestrootXXXXXX";
    if (mkdtemp(Template) == nullptr) {
      perror("The test's private root cannot be made (mkdtemp)");
      _exit(1);
    }
    FRoot = Template;
    FOwner = getpid();
    setenv(RootVariable, Template, 1);
    // ZEP_DRIVE and HOME name the same folder: the tool's drive is the home folder unless named.
    for (const auto& [Variable, Folder] : {std::pair{"HOME", "home"}, {"ZEP_DRIVE", "home"},
                                           {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_DATA_HOME", "home/.local/share"},
                                           {"XDG_STATE_HOME", "home/.local/state"}, {"XDG_CACHE_HOME", "home/.cache"},
                                           {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}})
      setenv(Variable, Made(Folder).c_str(), 1);
  }
  ~TPrivateRoot() {
    // A forked child that ends through exit() runs this too: only the maker removes the root.
    if (FRoot.empty() || getpid() != FOwner) return;
    std::error_code Ignored;
    std::filesystem::remove_all(FRoot, Ignored);
  }
  TPrivateRoot(const TPrivateRoot&) = delete;
  TPrivateRoot& operator=(const TPrivateRoot&) = delete;

private:
  // Folder below the root, made with its parents at mode 0700 (the runtime folder must be private).
  std::string Made(const char* Folder) const {
    const std::string Path = FRoot + "/" + Folder;
    std::error_code Failed;
    std::filesystem::create_directories(Path, Failed);
    chmod(Path.c_str(), 0700);
    return Path;
  }

  std::string FRoot;
  pid_t FOwner = 0;
};

const TPrivateRoot Root;

}  // namespace
