#pragma once

#include "Misc/MessageDialog.h"

#include <functional>

namespace EngineStandIn
{
// Answers every FMessageDialog::Open in place of the console while installed; an empty function
// restores the console.
using FMessageDialogResponder = std::function<EAppReturnType::Type(EAppMsgType::Type, const FText&)>;
void SetMessageDialogResponder(FMessageDialogResponder Responder);
} // namespace EngineStandIn
