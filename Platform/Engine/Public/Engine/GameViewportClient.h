/*
 * Holds the game's window as a shared pointer; GetWindow hands back another owner of it and
 * SetWindow replaces it.
 */
#pragma once

#include "UObject/UnrealType.h"
#include "Widgets/SWindow.h"

#include "GameViewportClient.generated.h"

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
