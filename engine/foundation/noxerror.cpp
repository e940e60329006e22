// The engine exception, the rule that builds its full message, and the fillers of the templates
// that name an object's parent.
#include "noxerror.h"

#include <vector>

#include "noxstring.h"

namespace nox {

namespace {

// "Noxbase Error #<code> " followed by the message for engine codes, the message alone otherwise.
String FullMessage(int32_t code, const String& msg) {
  // Both bounds are inclusive, so 9999 (ErrOther) still gets the prefix, while 0 and 10000 return
  // the message unchanged.
  if (code < ErrFirstEngineCode || code > ErrLastEngineCode) return msg;
  String full = FormatMsg(MsgPrefix, {IntegerToStr(code)});
  full.append(msg);
  return full;
}

// A long template has placeholders for both parent texts, so a type without a name, or a name
// without a type, counts as no parent.
bool HasParent(StringView parentType, StringView parentName) {
  return !parentType.empty() && !parentName.empty();
}

}  // namespace

ENOXException::ENOXException(int32_t code, String msg) : ENOXException(code, std::move(msg), 0, 0) {}

// The base is initialized before the members, so FullMessage reads msg while it is still intact;
// only afterwards is it moved into FErrorMsg.
ENOXException::ENOXException(int32_t code, String msg, int32_t line, int32_t column)
    : Exception(FullMessage(code, msg)), FErrorCode(code), FErrorMsg(std::move(msg)), FErrorLine(line),
      FErrorColumn(column) {}

String FormatParentMsg(const TNOXParentTemplate& t, std::initializer_list<StringView> head,
                       StringView parentType, StringView parentName, std::initializer_list<StringView> tail) {
  // One flag decides both the arguments and the template, which keeps their counts equal:
  // MsgMaximumReached takes four values with a parent and two without.
  const bool useLong = HasParent(parentType, parentName);
  std::vector<StringView> args(head);
  if (useLong) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.insert(args.end(), tail);
  return FormatMsg(useLong ? t.Long : t.Short, args);
}

String FormatObjectMsg(const TNOXParentTemplate& t, StringView type, StringView name, StringView parentType,
                       StringView parentName, std::initializer_list<StringView> tail) {
  return FormatParentMsg(t, {type, name}, parentType, parentName, tail);
}

String FormatStillReferencedMsg(const TNOXObjectNames& object, StringView action,
                                const TNOXObjectNames& referrer) {
  const bool objectLong = HasParent(object.ParentType, object.ParentName);
  const bool referrerLong = HasParent(referrer.ParentType, referrer.ParentName);
  // The first word of each name is the object's form, the second the referrer's. An object with a
  // parent and a referrer without one gives LongShort and seven values: four, the action, then
  // two.
  StringView tpl = objectLong ? (referrerLong ? MsgStillReferencedLongLong : MsgStillReferencedLongShort)
                              : (referrerLong ? MsgStillReferencedShortLong : MsgStillReferencedShortShort);
  std::vector<StringView> args{object.Type, object.Name};
  if (objectLong) args.insert(args.end(), {object.ParentType, object.ParentName});
  args.push_back(action);
  args.insert(args.end(), {referrer.Type, referrer.Name});
  if (referrerLong) args.insert(args.end(), {referrer.ParentType, referrer.ParentName});
  return FormatMsg(tpl, args);
}

}  // namespace nox
