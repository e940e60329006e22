// The indexed local cursor's key and sequence ranges. Ranges are filters of the cursor's filter
// layers; until the filter classes are built in, a cursor has no range and setting one raises the
// filter error.
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxstring.h"

namespace nox {

namespace {
[[noreturn]] void RaiseRangesNotAvailable() {
  throw ENOXException(ErrFilter, FormatMsg(MsgFilter, {u"Ranges are not available yet"}));
}
}  // namespace

bool TNOXIndexedLocalCursor::GetRangeInEffect() { return false; }

TNOXKeyValues* TNOXIndexedLocalCursor::GetRangeStartValues() { return nullptr; }

TNOXKeyValues* TNOXIndexedLocalCursor::GetRangeEndValues() { return nullptr; }

bool TNOXIndexedLocalCursor::CheckRangeFilter(TNOXRangeFilter&, TNOXRowValues&, int32_t) { return true; }

void TNOXIndexedLocalCursor::DropLayerRange() {}

void TNOXIndexedLocalCursor::SetRange(TNOXKeyValues&, TNOXKeyValues&) {
  Logged(fcSetRange, [] { RaiseRangesNotAvailable(); });
}

void TNOXIndexedLocalCursor::CancelRange() {
  Logged(fcCancelRange, [&] { SkipFilteredRows(0); });
}

void TNOXIndexedLocalCursor::SetSequenceRange(int32_t, int32_t) {
  Logged(fcSetSequenceRange, [] { RaiseRangesNotAvailable(); });
}

void TNOXIndexedLocalCursor::CancelSequenceRange() {
  Logged(fcCancelSequenceRange, [&] { SkipFilteredRows(0); });
}

}  // namespace nox
