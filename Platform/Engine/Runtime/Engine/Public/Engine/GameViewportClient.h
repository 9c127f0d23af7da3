#pragma once

#include "Templates/SharedPointer.h"
#include "UObject/UnrealType.h"

#include "GameViewportClient.generated.h"

// Slate's: callers that use the window include its header.
class SWindow;

UCLASS()
class UGameViewportClient : public UObject
{
    GENERATED_BODY()

public:
    TSharedPtr<SWindow> GetWindow() const { return Window; }
    void SetWindow(TSharedPtr<SWindow> InWindow) { Window = std::move(InWindow); }

private:
    TSharedPtr<SWindow> Window;
};
