// These tests open local sessions below the components, so the binary starts the execution layer
// once, as any program that drives sessions without the engine component must.
#include <gtest/gtest.h>

#include "noxexecstart.h"

namespace nox::test {
namespace {

class TExecutionLayerStart : public ::testing::Environment {
public:
  void SetUp() override { StartExecutionLayer(); }
};

[[maybe_unused]] ::testing::Environment* const ExecutionLayerStart =
    ::testing::AddGlobalTestEnvironment(new TExecutionLayerStart);

}  // namespace
}  // namespace nox::test
