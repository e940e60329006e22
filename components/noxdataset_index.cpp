// The dataset's bookmark format follows the cursor's active index: rebuilding what depends on it
// when a table switches its index while open.
#include "noxdataset.h"

#include "noxcursor.h"

namespace nox {

void TNOXDataSet::ResetBookmarkFormat() {
  CursorCall([this] {
    if (FOldRecordBuffer) FreeRecordBuffer(FOldRecordBuffer);
    if (FFilterRecordBuffer) FreeRecordBuffer(FFilterRecordBuffer);
    ComputeBookmarkSize();
    FBookmarkValues1 = std::make_unique<TNOXContainedBookmarkValues>(FHandle.get());
    FBookmarkValues2 = std::make_unique<TNOXContainedBookmarkValues>(FHandle.get());
    ComputeBufferOffsets();
    FOldRecordBuffer = AllocRecordBuffer();
    FFilterRecordBuffer = AllocRecordBuffer();
    // A filter-row hook reads the filter-record buffer's row: the new one.
    if (FHandle->FilterRow()) FHandle->SetFilterRow(&BufferRow(FFilterRecordBuffer));
  });
}

}  // namespace nox
