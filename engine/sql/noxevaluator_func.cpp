// Built-in function evaluation: the handlers of the function table.
#include <stdexcept>

#include "noxevaluator.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw std::logic_error("not built"); }

}  // namespace

void TNOXExprEvaluator::FillFunctionsTable() {
  auto set = [this](TNOXTokenOperator op, THandler handler) { FFunctionsTable[op - toABORTED] = handler; };
  set(toABORTED, &TNOXExprEvaluator::EvaluateAborted);
  set(toABS, &TNOXExprEvaluator::EvaluateAbs);
  set(toACOS, &TNOXExprEvaluator::EvaluateAcos);
  set(toASIN, &TNOXExprEvaluator::EvaluateAsin);
  set(toATAN, &TNOXExprEvaluator::EvaluateAtan);
  set(toATAN2, &TNOXExprEvaluator::EvaluateAtan2);
  set(toAVG, &TNOXExprEvaluator::EvaluateAvg);
  set(toBOF, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCARDINALITY, &TNOXExprEvaluator::EvaluateCardinality);
  set(toCAST, &TNOXExprEvaluator::EvaluateCast);
  set(toCEILING, &TNOXExprEvaluator::EvaluateCeiling);
  set(toCOALESCE, &TNOXExprEvaluator::EvaluateCoalesce);
  set(toCOLCOUNT, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCOLNAME, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCONCAT, &TNOXExprEvaluator::EvaluateConcat);
  set(toCOS, &TNOXExprEvaluator::EvaluateCos);
  set(toCOT, &TNOXExprEvaluator::EvaluateCot);
  set(toCOUNT, &TNOXExprEvaluator::EvaluateCount);
  set(toCURCOMPUTER, &TNOXExprEvaluator::EvaluateCurrentComputer);
  set(toCURDATABASE, &TNOXExprEvaluator::EvaluateCurrentDatabase);
  set(toCURDATE, &TNOXExprEvaluator::EvaluateCurrentDate);
  set(toCURGUID, &TNOXExprEvaluator::EvaluateCurrentGuid);
  set(toCURTIME, &TNOXExprEvaluator::EvaluateCurrentTime);
  set(toCURTIMESTAMP, &TNOXExprEvaluator::EvaluateCurrentTimeStamp);
  set(toCURUSER, &TNOXExprEvaluator::EvaluateCurrentUser);
  set(toCURVERSION, &TNOXExprEvaluator::EvaluateCurrentVersion);
  set(toDEGREES, &TNOXExprEvaluator::EvaluateDegrees);
  set(toEOF, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toERRORCODE, &TNOXExprEvaluator::EvaluateErrorFunction);
  set(toERRORMSG, &TNOXExprEvaluator::EvaluateErrorFunction);
  set(toEXISTS, &TNOXExprEvaluator::EvaluateExistsFunction);
  set(toEXP, &TNOXExprEvaluator::EvaluateExp);
  set(toEXTRACTDAY, &TNOXExprEvaluator::EvaluateExtractDay);
  set(toEXTRACTDAYOFWEEK, &TNOXExprEvaluator::EvaluateExtractDayOfWeek);
  set(toEXTRACTDAYOFYEAR, &TNOXExprEvaluator::EvaluateExtractDayOfYear);
  set(toEXTRACTHOUR, &TNOXExprEvaluator::EvaluateExtractHour);
  set(toEXTRACTMINUTE, &TNOXExprEvaluator::EvaluateExtractMinute);
  set(toEXTRACTMONTH, &TNOXExprEvaluator::EvaluateExtractMonth);
  set(toEXTRACTMSECOND, &TNOXExprEvaluator::EvaluateExtractMSecond);
  set(toEXTRACTSECOND, &TNOXExprEvaluator::EvaluateExtractSecond);
  set(toEXTRACTWEEK, &TNOXExprEvaluator::EvaluateExtractWeek);
  set(toEXTRACTYEAR, &TNOXExprEvaluator::EvaluateExtractYear);
  set(toFLOOR, &TNOXExprEvaluator::EvaluateFloor);
  set(toICASE, &TNOXExprEvaluator::EvaluateCase);
  set(toIFNULL, &TNOXExprEvaluator::EvaluateIfNull);
  set(toIIF, &TNOXExprEvaluator::EvaluateIif);
  set(toINTRANS, &TNOXExprEvaluator::EvaluateInTransaction);
  set(toLASTIDENTITY, &TNOXExprEvaluator::EvaluateLastIdentity);
  set(toLEFT, &TNOXExprEvaluator::EvaluateLeft);
  set(toLENGTH, &TNOXExprEvaluator::EvaluateLength);
  set(toLIST, &TNOXExprEvaluator::EvaluateList);
  set(toLOADINGUPDATES, &TNOXExprEvaluator::EvaluateLoadingUpdates);
  set(toLOG, &TNOXExprEvaluator::EvaluateLog);
  set(toLOG10, &TNOXExprEvaluator::EvaluateLog10);
  set(toLOWER, &TNOXExprEvaluator::EvaluateLower);
  set(toMAX, &TNOXExprEvaluator::EvaluateMax);
  set(toMIN, &TNOXExprEvaluator::EvaluateMin);
  set(toNULLIF, &TNOXExprEvaluator::EvaluateNullIf);
  set(toOCCURS, &TNOXExprEvaluator::EvaluateOccurs);
  set(toOPERATION, &TNOXExprEvaluator::EvaluateOperation);
  set(toPI, &TNOXExprEvaluator::EvaluatePi);
  set(toPOS, &TNOXExprEvaluator::EvaluatePos);
  set(toPOWER, &TNOXExprEvaluator::EvaluatePower);
  set(toQUOTEDSTR, &TNOXExprEvaluator::EvaluateQuotedStr);
  set(toRADIANS, &TNOXExprEvaluator::EvaluateRadians);
  set(toRAND, &TNOXExprEvaluator::EvaluateRand);
  set(toREPEATSTR, &TNOXExprEvaluator::EvaluateRepeatStr);
  set(toREPLACE, &TNOXExprEvaluator::EvaluateReplace);
  set(toRIGHT, &TNOXExprEvaluator::EvaluateRight);
  set(toROUND, &TNOXExprEvaluator::EvaluateRound);
  set(toROWCOUNT, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toROWSAFFECTED, &TNOXExprEvaluator::EvaluateStatementFunction);
  set(toRUNSUM, &TNOXExprEvaluator::EvaluateRunSum);
  set(toSENSITIVE, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toSIGN, &TNOXExprEvaluator::EvaluateSign);
  set(toSIN, &TNOXExprEvaluator::EvaluateSin);
  set(toSQRT, &TNOXExprEvaluator::EvaluateSqrt);
  set(toSTDDEV, &TNOXExprEvaluator::EvaluateStdDev);
  set(toSTMTRESULT, &TNOXExprEvaluator::EvaluateStmtResult);
  set(toSUBSTRING, &TNOXExprEvaluator::EvaluateSubstring);
  set(toSUM, &TNOXExprEvaluator::EvaluateSum);
  set(toSUMSQUARE, &TNOXExprEvaluator::EvaluateSumSquare);
  set(toTAN, &TNOXExprEvaluator::EvaluateTan);
  set(toTRIMBOTH, &TNOXExprEvaluator::EvaluateTrimBoth);
  set(toTRIMLEADING, &TNOXExprEvaluator::EvaluateTrimLeading);
  set(toTRIMTRAILING, &TNOXExprEvaluator::EvaluateTrimTrailing);
  set(toTRUNCATE, &TNOXExprEvaluator::EvaluateTruncate);
  set(toUDF, &TNOXExprEvaluator::EvaluateUDF);
  set(toUPPER, &TNOXExprEvaluator::EvaluateUpper);
}

void TNOXExprEvaluator::EvaluateAcos(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAsin(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAtan(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAtan2(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCos(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCot(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateDegrees(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExp(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLog(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLog10(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluatePi(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluatePower(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRadians(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSin(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSqrt(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateTan(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAbs(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCeiling(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateFloor(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRound(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateTruncate(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSign(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRand(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateConcat(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLeft(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRight(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSubstring(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLength(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLower(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateUpper(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluatePos(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateOccurs(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateQuotedStr(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRepeatStr(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateReplace(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateTrimBoth(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateTrimLeading(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateTrimTrailing(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCurrentDate(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCurrentTime(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCurrentTimeStamp(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCurrentGuid(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractYear(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractMonth(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractDay(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractHour(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractMinute(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractSecond(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractMSecond(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractWeek(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractDayOfWeek(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExtractDayOfYear(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCoalesce(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateIfNull(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateIif(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateNullIf(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCase(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateCast(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAvg(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateStdDev(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateRunSum(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateExistsFunction(TNOXExprToken&) { NotBuilt(); }

}  // namespace nox
