// The component model: ownership, notifications, states, loading, the exception handler, bit sets,
// parameter lists and the connection base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noxdsclasses.h"
#include "noxdsdb.h"

namespace nox {
namespace {

// Records every notification it receives as "+name" or "-name".
class TRecorder : public TComponent {
public:
  // The base constructor runs before SetName, so a notification sent while the component joins its
  // owner may still show an empty name. The ownership test clears the log after its setup.
  TRecorder(TComponent* AOwner, const String& AName, std::vector<String>* ALog) : TComponent(AOwner), FLog(ALog) {
    SetName(AName);
  }
  // This body runs before the TComponent destructor. Once it has finished, notifications to the
  // dying object no longer reach the override below, which is why the log of a deleted form has no
  // "form-b" entry.
  ~TRecorder() override {
    if (FLog) FLog->push_back(u"~" + Name());
  }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (FLog) FLog->push_back(Name() + (Operation == TOperation::opInsert ? u"+" : u"-") + AComponent->Name());
    TComponent::Notification(AComponent, Operation);
  }

private:
  std::vector<String>* FLog;
};

TEST(Component, OwnerFreesOwnedLastFirstAndEveryoneHears) {
  std::vector<String> Log;
  auto* Form = new TRecorder(nullptr, u"form", &Log);
  auto* A = new TRecorder(Form, u"a", &Log);
  new TRecorder(Form, u"b", &Log);
  auto* Outside = new TRecorder(nullptr, u"x", &Log);
  // x is not owned by the form, so it hears of a's end only because of this request.
  Outside->FreeNotification(A);
  EXPECT_EQ(Form->ComponentCount(), 2);
  EXPECT_EQ(A->Owner(), Form);
  Log.clear();
  // The order differs for the two listeners. The form announces b's removal to a before b's
  // destructor body runs, giving "a-b" and then "~b"; x is told from within a's own destruction,
  // so "~a" comes before "x-a".
  delete Form;
  // The form's own destructor body runs first; then b goes (a hears it), then a, which tells x.
  const std::vector<String> Expected = {u"~form", u"a-b", u"~b", u"~a", u"x-a"};
  EXPECT_EQ(Log, Expected);
  Log.clear();
  // a is already gone, and its end must have dropped the link from x. Otherwise this delete would
  // follow a dangling pointer.
  delete Outside;
  EXPECT_EQ(Log, std::vector<String>{u"~x"});
}

TEST(Component, FreeNotificationWorksBothWaysAndCanBeUndone) {
  std::vector<String> Log;
  auto* A = new TRecorder(nullptr, u"a", &Log);
  auto* B = new TRecorder(nullptr, u"b", &Log);
  A->FreeNotification(B);
  delete B;
  EXPECT_EQ(Log, (std::vector<String>{u"~b", u"a-b"}));
  Log.clear();
  auto* C = new TRecorder(nullptr, u"c", &Log);
  A->FreeNotification(C);
  A->RemoveFreeNotification(C);
  delete C;
  EXPECT_EQ(Log, std::vector<String>{u"~c"});
  delete A;
}

TEST(Component, DesigningPassesToNewAndOwnedComponents) {
  TComponent Form(nullptr);
  auto* Before = new TComponent(&Form);
  Form.SetDesigning(true);
  auto* After = new TComponent(&Form);
  EXPECT_TRUE(Before->IsDesigning());
  EXPECT_TRUE(After->IsDesigning());
  // Removal ends the form's ownership, so After has to be deleted by hand below, while Before is
  // freed by the form's destructor.
  Form.RemoveComponent(After);
  EXPECT_EQ(After->Owner(), nullptr);
  EXPECT_EQ(Form.ComponentCount(), 1);
  delete After;
}

// A connection whose connect may fail; counts its events.
class TFakeConnection : public TCustomConnection {
public:
  using TCustomConnection::TCustomConnection;
  bool FailConnect = false;
  bool IsOpen = false;

protected:
  bool GetConnected() override { return IsOpen; }
  void DoConnect() override {
    // DatabaseError throws, so IsOpen stays false after a failed connect.
    if (FailConnect) DatabaseError(u"cannot connect");
    IsOpen = true;
  }
  void DoDisconnect() override { IsOpen = false; }
};

TEST(Connection, EventsBracketConnectAndDisconnect) {
  TFakeConnection Connection(nullptr);
  std::string Events;
  Connection.BeforeConnect = [&](TComponent*) { Events += "bc "; };
  Connection.AfterConnect = [&](TComponent*) { Events += "ac "; };
  Connection.BeforeDisconnect = [&](TComponent*) { Events += "bd "; };
  Connection.AfterDisconnect = [&](TComponent*) { Events += "ad "; };
  Connection.Open();
  // Opening an open connection does nothing: "bc ac" appears once in the expected string.
  Connection.Open();
  Connection.Close();
  EXPECT_EQ(Events, "bc ac bd ad ");
}

TEST(Connection, ConnectedSetWhileLoadingTakesEffectAtLoaded) {
  TFakeConnection Connection(nullptr);
  Connection.BeginLoading();
  // While loading, the request is only remembered; EndLoading carries it out.
  Connection.SetConnected(true);
  EXPECT_FALSE(Connection.Connected());
  Connection.EndLoading();
  EXPECT_TRUE(Connection.Connected());
  EXPECT_FALSE(Connection.IsLoading());
}

TEST(Connection, FailedLoadGoesToTheHandlerOnlyAtDesignTime) {
  std::vector<std::string> Shown;
  SetApplicationExceptionHandler([&](TComponent*, const std::exception_ptr& E) {
    try {
      // An exception_ptr cannot be inspected directly, so it is rethrown to get at the message.
      std::rethrow_exception(E);
    } catch (const std::exception& Ex) {
      Shown.push_back(Ex.what());
    }
  });
  TFakeConnection Designed(nullptr);
  Designed.SetDesigning(true);
  Designed.FailConnect = true;
  Designed.BeginLoading();
  Designed.SetConnected(true);
  // At design time the failure goes to the handler and EndLoading returns normally, with the
  // loading state ended. The second connection differs only in not being designed, and there the
  // same error reaches the caller.
  EXPECT_NO_THROW(Designed.EndLoading());
  EXPECT_EQ(Shown, std::vector<std::string>{"cannot connect"});
  EXPECT_FALSE(Designed.IsLoading());

  TFakeConnection Running(nullptr);
  Running.FailConnect = true;
  Running.BeginLoading();
  Running.SetConnected(true);
  EXPECT_THROW(Running.EndLoading(), EDatabaseError);
  // The handler is global and holds a reference to the local Shown, so it must be removed before
  // this test returns. The default handler test below also depends on that.
  SetApplicationExceptionHandler({});
}

TEST(Exceptions, DefaultHandlerIsSilentForTheAbort) {
  testing::internal::CaptureStderr();
  try {
    Abort();
  } catch (...) {
    // No exception is passed in; the handler works on the one being handled, so it has to be
    // called inside a catch block.
    HandleApplicationException(nullptr);
  }
  try {
    throw EConvertError(u"bad value");
  } catch (...) {
    HandleApplicationException(nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad value\n");
}

TEST(Bits, OpenBitIsTheLowestClearOne) {
  TBits Bits;
  EXPECT_EQ(Bits.OpenBit(), 0);
  for (int32_t I = 0; I < 40; ++I) Bits.SetBit(I, true);
  // Bits 0 to 39 are all set, so the answer is the first index past the end, 40. Clearing 33 and
  // then 2 gives 2: the lowest index counts, not the order of clearing.
  EXPECT_EQ(Bits.OpenBit(), 40);
  Bits.SetBit(33, false);
  Bits.SetBit(2, false);
  EXPECT_EQ(Bits.OpenBit(), 2);
  EXPECT_FALSE(Bits.Bit(2));
  EXPECT_TRUE(Bits.Bit(39));
  // Reading outside the range, even at a negative index, gives false.
  EXPECT_FALSE(Bits.Bit(1000));
  EXPECT_FALSE(Bits.Bit(-1));
  // Setting a bit grows the set, as the loop did, but clearing one beyond the end leaves the size
  // at 40.
  Bits.SetBit(1000, false);
  EXPECT_EQ(Bits.Size(), 40);
}

TEST(Params, FindByNameWithoutCase) {
  TParams Params;
  Params.CreateParam(ftInteger, u"Count", ptInput).SetSize(3);
  Params.CreateParam(ftString, u"Name", ptOutput);
  // Comparing addresses shows that the list's own parameter is returned, not a copy. A missing
  // name gives null here, while ParamByName throws.
  EXPECT_EQ(Params.FindParam(u"NAME"), &Params.Items(1));
  EXPECT_EQ(Params.FindParam(u"other"), nullptr);
  EXPECT_EQ(Params.ParamByName(u"count").Size(), 3);
  try {
    Params.ParamByName(u"missing");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Parameter 'missing' not found");
  }
}

}  // namespace
}  // namespace nox
