#pragma once

#include "Internationalization/Text.h"

namespace EAppMsgType
{
enum Type
{
    Ok,
    YesNo,
    OkCancel,
    YesNoCancel,
};
}

namespace EAppReturnType
{
enum Type
{
    No,
    Yes,
    YesAll,
    NoAll,
    Cancel,
    Ok,
    Retry,
    Continue,
};
}

// A modal message box: the call returns the user's answer. Without a window system the console
// asks (stdin); tests install a responder instead.
struct FMessageDialog
{
    static EAppReturnType::Type Open(EAppMsgType::Type MessageType, const FText& Message, const FText* OptTitle = nullptr);
};
