// Linked into the test binaries whose configurations no program of ours reads (the server and the
// tool tests start those programs and keep the default): their processes hash passwords at the
// least cost the hash allows. A verifier at the default cost takes 64 MB and, under the sanitizers,
// a few hundred milliseconds, paid several times by every test that logs in; the verifier's format,
// the gate the hashes pass and the checks of a login are the same at any cost.
#include <sodium.h>

#include "noxusers.h"

namespace {

[[maybe_unused]] const bool CheapPasswordHashes =
    (nox::SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), true);

}  // namespace
