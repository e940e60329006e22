// The session manager base, progress, store file lists, store copies and the database manager base.
#include <gtest/gtest.h>
#include <time.h>

#include "fakesession.h"
#include "noxdatabasemgr.h"
#include "noxerror.h"
#include "noxhandles.h"
#include "noxparam.h"
#include "noxsessionmgr.h"
#include "noxstoremgr.h"
#include "noxstring.h"
#include "noxstream.h"

using namespace nox;
using namespace nox::test;

namespace {

// A progress on a tick counter the test moves; records every report.
class TTestProgress : public TNOXProgress {
public:
  // Starts above zero, so a time measured from 0 instead of from Start would come out 500 ms too
  // long.
  uint32_t Ticks = 500;
  // The answer that DoProgress hands back; false asks the running operation to stop.
  bool Continue = true;
  std::vector<int32_t> Reports;
  std::vector<String> Statuses;
  // Counts the calls of GetTicks, which shows how often CheckInterval really looks at the clock.
  int32_t ClockReads = 0;

protected:
  uint32_t GetTicks() override {
    ++ClockReads;
    return Ticks;
  }
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 4 gives 5.
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override { return EndTicks - StartTicks; }
  bool DoProgress() override {
    // Notes the percentage as it stands at the moment of the report, so the list shows both how
    // many reports came and when.
    Reports.push_back(ProgressInfo().PercentDone());
    return Continue;
  }
  // Stores a copy, since the text behind a view may be gone once the call returns.
  void DoStatus(StringView Msg) override { Statuses.emplace_back(Msg); }
  void DoLog(StringView) override {}
};

// The pattern i * 7, cut to eight bits, repeats only after 256 bytes, so lost or shifted data
// shows up in a comparison. A shift by a multiple of 256 would show only in the length.
TBytes Bytes(size_t Count) {
  TBytes Result(Count);
  for (size_t i = 0; i < Count; ++i) Result[i] = static_cast<uint8_t>(i * 7);
  return Result;
}

}  // namespace

TEST(SessionManager, NewSessionDefaults) {
  // The second session serves only to show that two sessions get different ids.
  TPlainSession A, B;
  EXPECT_EQ(A.RowLockProtocol(), rpPessimistic);
  EXPECT_EQ(A.RowLockRetries(), 15);
  EXPECT_EQ(A.RowLockWait(), 100);
  EXPECT_FALSE(A.DetectRowChanges());
  EXPECT_EQ(A.ODBCVersion(), 3);
  EXPECT_EQ(A.ProgressInterval(), 1000u);
  EXPECT_FALSE(A.Opened());
  EXPECT_EQ(A.UniqueID().size(), 38u);
  EXPECT_NE(A.UniqueID(), B.UniqueID());

  A.Open(u"proc", u"name", u"desc");
  EXPECT_TRUE(A.Opened());
  EXPECT_EQ(A.ProcessName(), u"proc");
  EXPECT_EQ(A.Name(), u"name");
  EXPECT_EQ(A.Description(), u"desc");
}

TEST(SessionManager, RowLockSettingsReportOnlyChanges) {
  TPlainSession S;
  // These four calls set the values a new session already has, so none may be reported. The next
  // four each change one setting and bring the count to 4.
  S.SetRowLockRetries(15);
  S.SetRowLockWait(100);
  S.SetRowLockProtocol(rpPessimistic);
  S.SetDetectRowChanges(false);
  EXPECT_EQ(S.RowLockChanges, 0);
  S.SetRowLockRetries(3);
  S.SetRowLockWait(5);
  S.SetRowLockProtocol(rpOptimistic);
  S.SetDetectRowChanges(true);
  EXPECT_EQ(S.RowLockChanges, 4);
  // Settings that have nothing to do with row locks must leave the count alone.
  S.SetODBCVersion(2);
  S.SetFlushWrites(true);
  EXPECT_EQ(S.RowLockChanges, 4);
}

TEST(SessionManager, EventsWithAndWithoutHandlers) {
  TPlainSession S;
  String User = u"u", Password = u"p";
  bool Continue = true;
  // With no handler the login counts as not handled and the name stays as it was, while progress
  // answers true so that work goes on.
  EXPECT_FALSE(S.DoLogin(User, Password, Continue));
  EXPECT_EQ(User, u"u");
  EXPECT_TRUE(S.DoProgress(50));

  // Handled becomes the result of DoLogin, and the name and password are passed by reference so
  // that the handler can fill them in.
  S.OnLogin = [](bool& Handled, String& U, String& P, bool&) {
    Handled = true;
    U = u"Admin";
    P = u"secret";
  };
  EXPECT_TRUE(S.DoLogin(User, Password, Continue));
  EXPECT_EQ(User, u"Admin");
  // The handler's second argument becomes the result: 10 is below 50 and continues, 60 stops.
  S.OnProgress = [](int32_t Percent, bool& Go) { Go = Percent < 50; };
  EXPECT_TRUE(S.DoProgress(10));
  EXPECT_FALSE(S.DoProgress(60));
}

TEST(SessionManager, DebugNotificationRunsWithEventsSuspended) {
  TPlainSession S;
  int Progress = 0;
  S.OnProgress = [&](int32_t, bool&) { ++Progress; };
  int32_t Line = 0;
  S.OnDebugNotification = [&](int32_t SourceLine, const std::exception*, bool) {
    Line = SourceLine;
    S.DoProgress(1);  // fires nothing while the handler runs
    // The running handler's own slot is empty too, so a notification raised from inside it cannot
    // call it again.
    EXPECT_FALSE(S.OnDebugNotification);
    // Leaving by an exception checks the harder path: the events must be put back even then, and
    // the exception must still reach the caller.
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(S.DebugNotification(7, nullptr, false), std::runtime_error);
  EXPECT_EQ(Line, 7);
  EXPECT_EQ(Progress, 0);
  EXPECT_TRUE(S.OnDebugNotification);  // restored on the way out
  S.DoProgress(1);
  EXPECT_EQ(Progress, 1);
}

TEST(Progress, OnlyTheOutermostOperationReports) {
  TTestProgress P;
  // With an interval of 0 each check would report, so silence below can come only from the
  // nesting.
  P.SetInterval(0);  // whatever the interval
  P.Start();
  P.Start();
  P.ProgressInfo().SetPercentDone(40);
  // At depth 2 both calls answer true, meaning carry on, without a report; the 40 percent never
  // reaches the list.
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_TRUE(P.UpdateProgress());
  // This takes the depth from 2 to 1 and reports nothing. Only the Finish that reaches 0 reports,
  // and it gives 100 whatever percentage was set.
  P.Finish();
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0}));
  P.Finish();
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0, 100}));
  P.Finish();  // unbalanced: nothing
  EXPECT_EQ(P.UseCount(), 0);
  EXPECT_EQ(P.Reports.size(), 2u);
}

TEST(Progress, ReportsAtMostOncePerIntervalAndPassesTheAnswerOn) {
  TTestProgress P;
  P.Start();
  P.ProgressInfo().SetPercentDone(10);
  // One millisecond short of the default interval of 1000, so the check answers true without
  // reporting.
  P.Ticks += 999;
  EXPECT_TRUE(P.CheckInterval());
  P.Ticks += 1;  // 1,000 ms since the start report
  // The answer counts only when a report is made: this check reports 10 percent and hands back the
  // false.
  P.Continue = false;
  EXPECT_FALSE(P.CheckInterval());
  P.Continue = true;
  P.Ticks += 500;  // only 500 ms since the last report
  EXPECT_TRUE(P.CheckInterval());
  EXPECT_EQ(P.Reports, (std::vector<int32_t>{0, 10}));
  // The total stays 0 while the operation runs and is set by Finish: 999 + 1 + 500 = 1500 ms.
  EXPECT_EQ(P.TotalTime(), 0u);
  P.Finish();
  EXPECT_EQ(P.TotalTime(), 1500u);
}

TEST(Progress, AFastLoopReadsTheClockSeldomButAReportIsNeverLate) {
  TTestProgress P;
  P.Start();
  // Calls within one millisecond: the clock is read ever more seldom.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(P.CheckInterval());
  // At one read per 64 calls, 1000 calls need about 16 reads; the limit of 40 leaves room for the
  // denser reads while the stride grows.
  EXPECT_LT(P.ClockReads, 40);
  // The interval passes: the report comes within the stride's calls.
  P.Ticks += 1000;
  int Calls = 0;
  // The cap of 200 calls turns a report that never comes into a failed test instead of an endless
  // loop.
  while (P.Reports.size() < 2 && Calls < 200) {
    P.CheckInterval();
    ++Calls;
  }
  EXPECT_EQ(P.Reports.size(), 2u);
  EXPECT_LE(Calls, 64);
  // Calls a millisecond apart read the clock every time: the report comes on the very call.
  for (int i = 0; i < 999; ++i) {
    // Time now moves with each call, so the stride must fall back to one. After 999 ms there is
    // still no new report, and the next call, at exactly 1000 ms, makes the third.
    ++P.Ticks;
    P.CheckInterval();
  }
  EXPECT_EQ(P.Reports.size(), 2u);
  ++P.Ticks;
  P.CheckInterval();
  EXPECT_EQ(P.Reports.size(), 3u);
  // An interval of 0 reports on every call, however fast.
  P.SetInterval(0);
  // Five calls add five reports to the three before, although the clock stands still and a stride
  // could have built up.
  for (int i = 0; i < 5; ++i) P.CheckInterval();
  EXPECT_EQ(P.Reports.size(), 8u);
}

TEST(Progress, ACallThatComesSlowlyAfterAFastLoopReportsAtOnce) {
  // A scan whose rows come fast from the cache and then slowly (a disk, a trigger): the stride the
  // fast rows built must not hold back the report, or a request to stop, for up to 63 slow rows.
  TTestProgress P;
  P.Start();
  // The ticks stand still here, so these calls look fast and build up the stride; only the report
  // from Start exists afterwards.
  for (int i = 0; i < 1000; ++i) P.CheckInterval();
  ASSERT_EQ(P.Reports.size(), 1u);
  // The interval passes during one slow call: real time moves on (the coarse clock ticks).
  P.Ticks += 1000;
  timespec Then{}, Now{};
  // Moving Ticks alone is not enough, because a slow call is recognised by the system's coarse
  // clock. The loop waits until that clock shows a new value; without it the next call could still
  // pass for a fast one and be skipped by the stride.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &Then);
  do clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
  while (Now.tv_sec == Then.tv_sec && Now.tv_nsec == Then.tv_nsec);
  // This single call must report; no further calls may be needed to use up the stride.
  P.CheckInterval();
  EXPECT_EQ(P.Reports.size(), 2u);
}

TEST(Progress, StatusMessagesWhileRunning) {
  TTestProgress P;
  // With nothing running, a message passes even without the user flag. While an operation runs,
  // only flagged messages pass, and only at depth 1, so the one sent after the second Start is
  // dropped as well.
  P.Status(u"idle", false);
  P.Start();
  P.Status(u"dropped", false);
  P.Status(u"user at depth 1", true);
  P.Start();
  P.Status(u"user at depth 2", true);
  P.Finish();
  P.Finish();
  EXPECT_EQ(P.Statuses, (std::vector<String>{u"idle", u"user at depth 1"}));
}

TEST(StoreFilesList, PlainEntryLayoutAndCapacity) {
  TNOXStoreFile Plain;
  Plain.SetName(u"abc");
  TNOXMemoryStream Stream;
  Plain.Save(Stream);
  // Four bytes for the file type, ten for the name (a four-byte length and three two-byte
  // characters) and 24 for the rest: 38 bytes.
  EXPECT_EQ(Stream.Size(), 4 + (4 + 3 * 2) + 24);

  TNOXStoreFilesList List;
  // One entry more than 64 forces the list to grow to 128. Clear then drops the entries but keeps
  // the room.
  for (int i = 0; i < 65; ++i) List.AddStoreFile(std::make_unique<TNOXStoreFile>());
  EXPECT_EQ(List.Capacity(), 128);
  List.Clear();
  EXPECT_EQ(List.NumStoreFiles(), 0);
  EXPECT_EQ(List.Capacity(), 128);
}

TEST(StoreFilesList, SaveLoadRestoresEveryStreamedField) {
  TNOXStoreFilesList List;
  // The file type decides which fields are streamed, so the same values are set on both kinds and
  // the differences are checked after loading.
  for (int32_t Type : {sfBackup, sfUpdate}) {
    auto F = std::make_unique<TNOXStoreFile>();
    F->SetFileType(Type);
    F->SetName(u"file" + IntegerToStr(Type));
    // Set on purpose although Save leaves it out: the loaded entry must have an empty description.
    F->SetDescription(u"not streamed");
    F->SetDatabaseName(u"db");
    F->SetDatabasePath(u"/data/db");
    F->SetCreatedOn(63000000000000LL);
    F->SetCreatedBy(u"Administrator");
    F->SetCompressionLevel(6);
    // Larger than 32 bits can hold, so a size cut to an int32_t on the way would show.
    F->SetSize(123456789012LL);
    F->SetModifiedOn(63000000000001LL);
    F->SetIncludesCatalog(true);
    F->SetCatalogVersion(20500);
    F->SetNumTables(2);
    F->Tables() = {u"Customers", u"Orders"};
    // The list takes over the entry here, and F is empty afterwards.
    List.AddStoreFile(std::move(F));
  }
  TNOXMemoryStream Stream;
  List.Save(Stream);
  Stream.SetPosition(0);
  TNOXStoreFilesList Loaded;
  Loaded.Load(Stream);
  EXPECT_EQ(Stream.Available(), 0);
  // The loop below reads two entries by index, so a wrong count must end the test here.
  ASSERT_EQ(Loaded.NumStoreFiles(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TNOXStoreFile& F = Loaded.StoreFile(i);
    EXPECT_EQ(F.FileType(), List.StoreFile(i).FileType());
    EXPECT_EQ(F.Name(), List.StoreFile(i).Name());
    EXPECT_EQ(F.Description(), u"");
    EXPECT_EQ(F.DatabaseName(), u"db");
    EXPECT_EQ(F.DatabasePath(), u"/data/db");
    EXPECT_EQ(F.CreatedOn(), 63000000000000LL);
    EXPECT_EQ(F.CreatedBy(), u"Administrator");
    EXPECT_EQ(F.CompressionLevel(), 6);
    EXPECT_EQ(F.Size(), 123456789012LL);
    EXPECT_EQ(F.ModifiedOn(), 63000000000001LL);
    EXPECT_EQ(F.Tables(), (std::vector<String>{u"Customers", u"Orders"}));
  }
  EXPECT_TRUE(Loaded.StoreFile(0).IncludesCatalog());
  EXPECT_EQ(Loaded.StoreFile(0).CatalogVersion(), 20500);
  EXPECT_FALSE(Loaded.StoreFile(1).IncludesCatalog());  // update files do not carry it
}

TEST(StoreFilesList, DamagedCountsAreRefused) {
  // A list count, and a table count, that the stream cannot hold.
  TNOXMemoryStream HugeList;
  // The count promises two thousand million entries with nothing behind it, so Load has to refuse
  // it rather than make room for them.
  HugeList.WriteInteger(0x7FFFFFFF);
  TNOXMemoryStream HugeTables;
  HugeTables.WriteInteger(1);
  TNOXStoreFile Update;
  Update.SetFileType(sfUpdate);
  Update.Save(HugeTables);
  // An update file without tables ends with its table count, so the last four bytes are
  // overwritten with 100000000. A field added after the count would make this damage the wrong
  // place.
  HugeTables.SetPosition(HugeTables.Size() - 4);
  HugeTables.WriteInteger(100000000);
  // This stream ends right after the file type, in the middle of an entry.
  TNOXMemoryStream Cut;
  Cut.WriteInteger(1);
  Cut.WriteInteger(sfPlain);
  for (TNOXMemoryStream* Stream : {&HugeList, &HugeTables, &Cut}) {
    Stream->SetPosition(0);
    TNOXStoreFilesList List;
    try {
      List.Load(*Stream);
      ADD_FAILURE() << "loaded a damaged list";
    } catch (const ENOXException& E) {
      EXPECT_EQ(E.ErrorCode(), 1306);
    }
  }
}

namespace {

// Joins a session to an in-memory store and records what a copy reports. The handlers capture
// this, so a fixture must not be copied or moved.
struct TCopyFixture {
  TPlainSession Session;
  TMemoryStore Store;
  std::vector<String> Statuses;
  std::vector<int32_t> Reports;

  TCopyFixture() {
    Session.Store = &Store;
    Session.OnStatusMessage = [this](StringView Msg) { Statuses.emplace_back(Msg); };
    // The continue flag is left untouched, so a copy runs to its end unless a test puts in its own
    // handler.
    Session.OnProgress = [this](int32_t Percent, bool&) { Reports.push_back(Percent); };
  }
};

}  // namespace

TEST(StoreCopy, FileToStreamInChunks) {
  TCopyFixture F;
  F.Store.Files[u"big.bin"] = Bytes(150000);
  F.Store.Files[u"empty.bin"] = {};
  TNOXMemoryStream Dest;
  F.Session.SaveStoreFileToStream(u"Backups", u"big.bin", Dest);
  ASSERT_EQ(Dest.Size(), 150000);
  EXPECT_EQ(TBytes(Dest.Memory(), Dest.Memory() + Dest.Size()), F.Store.Files[u"big.bin"]);

  // The lists are emptied so that the exact comparisons below cover only the second copy.
  F.Statuses.clear();
  F.Reports.clear();
  TNOXMemoryStream Empty;
  F.Session.SaveStoreFileToStream(u"Backups", u"empty.bin", Empty);
  EXPECT_EQ(Empty.Size(), 0);
  EXPECT_EQ(F.Statuses, (std::vector<String>{u"Copying the file empty.bin in the store Backups...",
                                             u"The file empty.bin in the store Backups was copied successfully"}));
  // Even with no bytes to move, the progress is started and finished.
  EXPECT_EQ(F.Reports, (std::vector<int32_t>{0, 100}));  // started and ended
  // One open and one close for each of the two copies: the store must not stay open after a copy.
  EXPECT_EQ(F.Session.StoreOpens, 2);
  EXPECT_EQ(F.Session.StoreCloses, 2);
}

TEST(StoreCopy, StreamToFileCompletesUnderItsName) {
  TCopyFixture F;
  TNOXMemoryStream Source;
  TBytes Data = Bytes(70000);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  // The copy starts at the source's current position, not at its beginning, so 69000 of the 70000
  // bytes arrive.
  Source.SetPosition(1000);
  F.Session.SaveStreamToStoreFile(u"Backups", u"out.bin", Source);
  EXPECT_EQ(F.Store.Files[u"out.bin"], TBytes(Data.begin() + 1000, Data.end()));
  EXPECT_EQ(F.Statuses.back(), u"The file out.bin in the store Backups was copied successfully");
}

TEST(StoreCopy, ACopyStoppedByTheUserLeavesNoPartialFile) {
  TCopyFixture F;
  // With an interval of 0 each check asks the handler, so the stop does not depend on how fast the
  // copy runs.
  F.Session.SetProgressInterval(0);
  // Lets the start and end reports pass and answers stop to any percentage in between, which first
  // comes up once a chunk has been copied.
  F.Session.OnProgress = [](int32_t Percent, bool& Continue) { Continue = Percent == 0 || Percent == 100; };
  TNOXMemoryStream Source;
  TBytes Data = Bytes(200000);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Source.SetPosition(0);
  // A stop by the user returns normally, so a caller learns of it only from the status message.
  // The store must still cancel the write and be closed.
  F.Session.SaveStreamToStoreFile(u"Backups", u"out.bin", Source);  // no error
  EXPECT_EQ(F.Store.Files.count(u"out.bin"), 0u);
  EXPECT_EQ(F.Store.WriteCancels, 1);
  EXPECT_EQ(Source.Position(), StoreFileChunkSize);  // stopped after the first chunk
  EXPECT_EQ(F.Statuses.back(), u"The copy of the file out.bin in the store Backups did not complete");
  EXPECT_EQ(F.Session.StoreCloses, 1);
}

TEST(StoreCopy, AReadOfNothingIsAnError) {
  TCopyFixture F;
  F.Store.Files[u"f.bin"] = Bytes(10);
  // Makes the fake store deliver nothing although ten bytes are due. Taken as a normal short read,
  // this would keep the copy waiting for bytes that never come.
  F.Store.ShortReads = true;
  TNOXMemoryStream Dest;
  try {
    F.Session.SaveStoreFileToStream(u"Backups", u"f.bin", Dest);
    FAIL();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), 1306);
    // The inner text in brackets names the file and the outer one the store, so one message tells
    // where the read failed.
    EXPECT_EQ(E.ErrorMsg(), u"Error with the store Backups (Error reading the file f.bin from the input stream)");
  }
  EXPECT_EQ(F.Store.ReadCancels, 1);
  EXPECT_EQ(F.Statuses.back(), u"The copy of the file f.bin in the store Backups did not complete");
  EXPECT_EQ(F.Session.StoreCloses, 1);
  // The 100 shows that Finish ran despite the exception. Without it the depth would stay at 1, and
  // later operations on the session would count as nested and report nothing.
  EXPECT_EQ(F.Reports, (std::vector<int32_t>{0, 100}));  // the progress was ended
}

namespace {

// A registered object that counts its destruction.
class TCounted : public TNOXHandleObject {
public:
  explicit TCounted(int* Freed) : FFreed(Freed) {}
  ~TCounted() override { ++*FFreed; }

private:
  int* FFreed;
};

class TTestStatement : public TNOXStatementManager {
public:
  // The statement takes over its parameter list through the unique_ptr, so freeing the statement
  // frees the parameters too.
  TTestStatement() : TNOXStatementManager(std::make_unique<TNOXParamValues>(csUnicode)) {}
  uint32_t ElapsedTime() override { return 0; }
  TNOXCursor* Execute() override { return nullptr; }
  bool LiveResult() override { return false; }
  String ExecutionPlan() override { return u""; }
  int32_t AffectedRowCount() override { return 0; }
  bool StmtResult() override { return false; }
};

// Stubs for the operations a real database would supply; the test below uses only Open, Close and
// the registries inherited from the base.
class TTestDatabase : public TNOXDatabaseManager {
public:
  TNOXCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TNOXStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TNOXProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TNOXScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const std::vector<String>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

}  // namespace

TEST(DatabaseManager, CloseFreesEverythingRegisteredAndRegistriesHaveTheirLimits) {
  TTestDatabase Db;
  Db.Open(ltShared);
  EXPECT_TRUE(Db.Opened());
  int Freed = 0;
  // Each registry takes over one counted object, so after Close the count of freed objects must be
  // exactly 4.
  for (TNOXHandleObjects* Registry :
       {&Db.Cursors(), &Db.StatementManagers(), &Db.ProcedureManagers(), &Db.ScriptManagers()})
    Registry->AddObject(new TCounted(&Freed), false);
  // Created with a bare new because the registry becomes its owner when it is added below. It is
  // not a TCounted, so it does not add to Freed.
  auto* Statement = new TTestStatement;
  Statement->ParamValues().CreateNew().SetName(u"p1");
  EXPECT_TRUE(Statement->WantLiveResult());
  EXPECT_FALSE(Statement->WantProgress());
  Db.StatementManagers().AddObject(Statement, false);  // freed with its parameters by Close
  Db.Close(false);
  EXPECT_FALSE(Db.Opened());
  EXPECT_EQ(Freed, 4);
  EXPECT_FALSE(Db.Cursors().ObjectExists(1));

  // Close has emptied the registries, so each can now be filled from zero up to its own limit.
  const std::pair<TNOXHandleObjects*, int32_t> Limits[] = {{&Db.Cursors(), 4096},
                                                           {&Db.StatementManagers(), 2048},
                                                           {&Db.ProcedureManagers(), 1024},
                                                           {&Db.ScriptManagers(), 2048}};
  for (const auto& [Registry, Limit] : Limits) {
    for (int32_t i = 0; i < Limit; ++i) Registry->AddObject(new TCounted(&Freed), false);
    // Held by a unique_ptr because a registry that refuses an object does not take it over; the
    // caller still has to free it.
    auto Extra = std::make_unique<TCounted>(&Freed);
    EXPECT_THROW(Registry->AddObject(Extra.get(), false), Exception) << Limit;
  }
}
